"""Ctrl-C during a long call: each call below would run for hours; SIGINT must end it with
KeyboardInterrupt, its worker threads joined, and the object usable afterwards. Each call runs in
a child process of its own, which is sent the signal once the call is under way."""
import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

CHILD = """
    import json, os, random, signal, sys, time
    import korvel_zul_ai_local_transpiler_rs as native
    from korvel_zul import catalog

    # Python's own Ctrl-C handler, whatever the launcher left: a job started in the background of a
    # shell without job control inherits SIGINT ignored, and Python then installs no handler.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    def threads():
        return len(os.listdir("/proc/self/task"))

    def leaked(before):
        # A joined thread can stay listed for a moment while the kernel finishes its exit.
        for _ in range(200):
            if threads() <= before:
                break
            time.sleep(0.01)
        return threads() - before

    n = 27
    line = dict(coupling_map=[(i, i + 1) for i in range(n - 1)],
                dists=[[abs(i - j) for j in range(n)] for i in range(n)], err_map={{}}, num_qubits=n)
    rng = random.Random(1)
    circuit = [(0, tuple(rng.sample(range(n), 2))) for _ in range({gates})]
    router = native.CircuitRouting()
    calls = {{
        # one pass of 400,000 gates, four threads: the wait for the runs is what is interrupted
        "route": lambda: router.route(circuit, 4, metrics_names=["n_cnots"], **line),
        # a million passes with an hour's budget: between passes, and inside each one's wait
        "transpile": lambda: router.transpile(circuit, 2, 2, 10**6, 1, [list(range(n))],
                                              metrics_names=["n_cnots"], max_seconds=3600, **line),
        # a billion attempts each: between attempts
        "linear": lambda: catalog.synthesis("linear").run(13, 10**9, {matrix}),
        "clifford": lambda: catalog.synthesis("clifford").run("mc_ft_3qL_v2", 10**9, [7, 10, 12, 1, 9, 2, 15, 2, 6]),
        "permutation": lambda: catalog.synthesis("permutation").run("permutation_sb3_8qL_v1", 10**9,
                                                                      [7, 6, 5, 4, 3, 2, 1, 0]),
    }}
    call = calls[sys.argv[1]]
    before = threads()
    print("calling", flush=True)
    try:
        call()
        report = {{"ended": "returned"}}
    except KeyboardInterrupt:
        report = {{"ended": "KeyboardInterrupt"}}
    report["leaked threads"] = leaked(before)
    report["routes afterwards"] = router.route([(0, (0, 2))], 1, metrics_names=["n_cnots"], **line)[0] != []
    print(json.dumps(report), flush=True)
"""


def linear_matrix(n=8, seed=3):
    """A random invertible n x n matrix over GF(2), row-major: row additions applied to the identity."""
    import random

    rng = random.Random(seed)
    rows = [[int(r == c) for c in range(n)] for r in range(n)]
    for _ in range(4 * n):
        a, b = rng.sample(range(n), 2)
        rows[a] = [x ^ y for x, y in zip(rows[a], rows[b])]
    return [float(x) for row in rows for x in row]


@pytest.mark.parametrize("call", ["route", "transpile", "linear", "clifford", "permutation"])
def test_sigint_ends_a_long_call_with_keyboard_interrupt(call):
    code = textwrap.dedent(CHILD.format(gates=400_000 if call == "route" else 2000, matrix=linear_matrix()))
    child = subprocess.Popen([sys.executable, "-c", code, call], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, cwd=os.path.dirname(os.path.abspath(__file__)))
    try:
        assert child.stdout.readline().strip() == "calling", child.stderr.read()[-3000:]
        time.sleep(1.0)  # well inside the call, which never ends on its own within the timeout below
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    assert child.returncode == 0, err[-3000:]
    report = json.loads(out.strip().splitlines()[-1])
    assert report == {"ended": "KeyboardInterrupt", "leaked threads": 0, "routes afterwards": True}
