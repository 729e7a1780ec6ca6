"""Resource faults and resource use: thread creation that fails and memory on long circuits. Each
measurement runs in a child process of its own."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

LINE3 = dict(coupling_map=[(0, 1), (1, 2)], dists=[[0, 1, 2], [1, 0, 1], [2, 1, 0]], err_map={}, num_qubits=3)


def run_child(code, timeout=600):
    """Runs `code` in a fresh interpreter (inheriting the environment, so the sanitizer build too)
    and returns the JSON object it prints last."""
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                         timeout=timeout, cwd=os.path.dirname(os.path.abspath(__file__)))
    assert out.returncode == 0, f"child exited with {out.returncode}:\n{out.stdout}\n{out.stderr[-3000:]}"
    return json.loads(out.stdout.strip().splitlines()[-1])


# Constructors report faulty model entries, and `run` of PermutationSynthesis discarded runs, on
# the process's standard output; with that closed, or a pipe nobody reads any more, the reports are
# lost but the calls go on. The child answers on standard error.
STDOUT_CHILD = """
    import json, os, sys
    import korvel_zul_ai_local_transpiler_rs as native

    if {broken_pipe}:
        read_end, write_end = os.pipe()
        os.dup2(write_end, 1)
        os.close(read_end)
    else:
        os.close(1)
    name = "permutation_sb3_8qL_v1"
    info = [{{}}, {{"model_name": name, "qubits": "1", "coupling_map_hash": "h", "default_n_steps": "100"}}]
    perm = native.PermutationSynthesis(info, {{name: [(0, 1)] * 7}}, {{name: [[0, 1]]}}, "/models/permutation-ai-models")
    clifford = native.CliffordSynthesis([{{}}, {{"model_name": "x"}}], {{}}, {{}}, {{}}, "")  # two reports
    report = {{"clifford": type(clifford).__name__}}
    try:
        perm.run(name, 3, [1, 0])  # every run names qubit 1 of a one-qubit model: reported, discarded
    except RuntimeError as error:
        report["run"] = str(error)
    report["synthesize"] = perm.synthesize(name, [1, 0])
    sys.stderr.write(json.dumps(report) + "\\n")
"""


@pytest.mark.parametrize("broken_pipe", [False, True], ids=["closed", "broken pipe"])
def test_diagnostics_survive_a_closed_or_broken_stdout(broken_pipe):
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(STDOUT_CHILD.format(broken_pipe=broken_pipe))],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-3000:]
    report = json.loads(out.stderr.strip().splitlines()[-1])
    assert report == {"clifford": "CliffordSynthesis", "run": "No solution found in 3 permutation synthesis runs.",
                      "synthesize": [[0, 1]]}


# The child caps its own address space a few MiB above what it has mapped, so that no new thread
# stack (8 MiB by default) fits. RLIMIT_AS binds root too, unlike RLIMIT_NPROC, and the cap lives
# and dies with the child.
SPAWN_CHILD = """
    import json, resource
    import korvel_zul_ai_local_transpiler_rs as native

    LINE3 = {line3}
    router = native.CircuitRouting()

    def mapped():
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024

    def attempt(call):
        try:
            return ["returned", str(call())]
        except BaseException as error:
            return [type(error).__name__, str(error), isinstance(error, Exception)]

    def route(runs):
        return router.route([(0, (0, 2))], runs, LINE3["coupling_map"], LINE3["dists"], {{}}, ["n_cnots"], 3)

    def transpile(runs):
        return router.transpile([(0, (0, 2))], runs, 2, 1, 1, [[0, 1, 2]], LINE3["coupling_map"], LINE3["dists"],
                                {{}}, ["n_cnots"], 3, 0)

    report = {{}}
    for name, headroom in (("no thread", 4), ("one thread", 12)):
        for method in (route, transpile):
            resource.setrlimit(resource.RLIMIT_AS, (mapped() + headroom * 2**20, resource.RLIM_INFINITY))
            outcome = attempt(lambda: method(4))
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            report[name + " " + method.__name__] = outcome
    report["afterwards"] = attempt(lambda: route(4))
    print(json.dumps(report))
"""


def test_thread_creation_failure_is_reported_not_fatal():
    report = run_child(SPAWN_CHILD.format(line3=LINE3))
    if report["no thread route"][0] == "returned":
        pytest.skip("a capped address space did not make thread creation fail on this machine: " + str(report))
    for name in ("no thread", "one thread"):
        kind, message, is_exception = report[name + " route"]
        assert (kind, is_exception) == ("NativeAbort", False), report
        assert message.startswith("failed to spawn thread"), report
        assert report[name + " transpile"][:2] == ["RuntimeError", "Panic error"], report
    assert report["afterwards"][0] == "returned", report


# How far the resident memory of a child rises above its level before the call while it routes a
# circuit of `gates` CNOTs and SWAPs between qubits up to three edges apart on the 27-qubit
# heavy-hex device. Writing 5 to clear_refs restarts the kernel's peak (VmHWM) at the current size.
MEMORY_CHILD = """
    import json, random, time
    import korvel_zul_ai_local_transpiler_rs as native
    from routing_helpers import HEAVY_HEX_27, bfs_distances

    def status(key):
        with open("/proc/self/status") as lines:
            return next(int(line.split()[1]) for line in lines if line.startswith(key + ":"))

    gates = {gates}
    dists = bfs_distances(27, HEAVY_HEX_27)
    rng = random.Random(gates)
    near = [(a, b) for a in range(27) for b in range(27) if 1 <= dists[a][b] <= 3]
    circuit = [(rng.choice([0, 0, 1]), rng.choice(near)) for _ in range(gates)]
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    before = status("VmRSS")
    start = time.monotonic()
    routed, _ = native.CircuitRouting().route(circuit, 1, HEAVY_HEX_27, dists, {{}}, ["n_cnots"], 27)
    seconds = time.monotonic() - start
    print(json.dumps({{"kib": status("VmHWM") - before, "routed": len(routed), "seconds": seconds}}))
"""


@pytest.mark.slow
def test_memory_grows_linearly_with_the_circuit():
    sizes = [25_000, 50_000, 100_000]
    growth = {g: run_child(MEMORY_CHILD.format(gates=g)) for g in sizes}
    print("peak RSS growth while routing:", {g: (r["kib"], r["routed"], round(r["seconds"], 1))
                                            for g, r in growth.items()})
    per_gate = {g: growth[g]["kib"] * 1024 / g for g in sizes}
    # Linear: four times the gates take about four times the memory (a quadratic term would make it
    # sixteen), and each gate stays within a few KiB.
    assert growth[100_000]["kib"] < 6 * growth[25_000]["kib"], per_gate
    assert per_gate[100_000] < 4096, per_gate
