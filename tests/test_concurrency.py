"""Several Python threads share one object of each class and call it at once.

Every result is checked by the independent verifiers against the input of the thread that asked
for it, so a result that leaked between threads, or a random stream or buffer shared by them,
shows as a wrong circuit. Some arguments convert through Python code that gives up the interpreter
lock, so that other threads run whole calls while a conversion is half done, and some calls fail
on purpose while the others go on.
"""
import random
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

from conftest import is_native_abort
from korvel_zul import catalog, verify
from korvel_zul.gf2 import random_invertible
from routing_helpers import HEAVY_HEX_27, bfs_distances
from test_clifford_synthesis import grid_of
from test_clifford_synthesis import synthesis as clifford_synthesis
from test_pauli_synthesis import NAME as PAULI_NAME
from test_pauli_synthesis import TWO_QUBIT_GATES, make_synthesis, random_instance
from test_permutation_synthesis import NAME as PERMUTATION_NAME
from test_permutation_synthesis import relabelling
from test_permutation_synthesis import synthesis as permutation_synthesis

THREADS = 4


class Yielding:
    """A number whose conversion sleeps, letting other threads run in the middle of it."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        time.sleep(0.0001)
        return self.value

    def __float__(self):
        time.sleep(0.0001)
        return float(self.value)


def yielding(values, rng, share=0.3):
    return [Yielding(v) if rng.random() < share else v for v in values]


@pytest.fixture(autouse=True)
def frequent_switches():
    """Makes the interpreter switch threads twenty times as often as it does by default (more often
    only slows every thread down)."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(interval / 20)
    yield
    sys.setswitchinterval(interval)


def in_threads(work, threads=THREADS, timeout=300):
    """Runs work(i) for i in range(threads), one thread each, all released together; returns the
    results in order, or raises the first failure."""
    barrier = threading.Barrier(threads)
    results, errors = [None] * threads, []

    def body(i):
        try:
            barrier.wait()
            results[i] = work(i)
        except BaseException as error:  # noqa: BLE001 - NativeAbort is no Exception; re-raised below
            errors.append(error)

    workers = [threading.Thread(target=body, args=(i,)) for i in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join(timeout)
    assert not any(worker.is_alive() for worker in workers), "a thread did not finish"
    if errors:
        raise errors[0]
    return results


def expect_abort(call):
    with pytest.raises(BaseException) as info:
        call()
    assert is_native_abort(info.value), repr(info.value)


def test_linear_function_synthesis_shared(native):
    synth = native.LinearFunctionSynthesis()
    edges = catalog.topology("linear", 0)

    def work(i):
        rng = np.random.default_rng(i)
        pyrng = random.Random(i)
        for k in range(15):
            m = random_invertible(3, rng)
            data = yielding(m.reshape(-1).tolist(), pyrng)
            pairs = synth.synthesize(0, data) if k % 2 else synth.run(Yielding(0), 3, data)
            verify.linear(m, pairs, edges)
            if k % 5 == i % 5:
                expect_abort(lambda: synth.synthesize(29, data))
                with pytest.raises(ValueError):
                    synth.run(0, 2, [1, 1, 0, 1, 1, 0, 0, 0, 1])
        return True

    assert all(in_threads(work))


CLIFFORD_GATES = [("h", [0]), ("s", [0]), ("h", [1]), ("s", [1]), ("cx", [0, 1])]


def clifford_grids(seed, count):
    """Grids of random circuits over CLIFFORD_GATES. Made on the calling thread: stim's first
    conversion to NumPy deadlocks when two threads make it at once (a lazily built static in its
    bindings that imports NumPy while holding the interpreter lock)."""
    rng = random.Random(seed)
    return [grid_of([rng.choice(CLIFFORD_GATES) for _ in range(rng.randrange(1, 25))], 3) for _ in range(count)]


def test_clifford_synthesis_shared(native):
    # Every output of symmetry m is gate m: a random walk over a group of 720 elements.
    obj, name = clifford_synthesis(native, 3, CLIFFORD_GATES, steps=100_000)
    grids = [clifford_grids(i, 8) for i in range(THREADS)]

    def work(i):
        rng = random.Random(i)
        for k, cells in enumerate(grids[i]):
            data = yielding(cells, rng)
            gates = obj.synthesize(name, data) if k % 2 else obj.run(name, Yielding(2), data)
            verify.clifford(cells, gates, [(0, 1)])
            if k % 4 == i % 4:
                with pytest.raises(RuntimeError, match="^Model missing not found$"):
                    obj.synthesize("missing", data)
                expect_abort(lambda: obj.synthesize(name, cells[:-1] + [16]))
        return True

    assert all(in_threads(work))


def test_permutation_synthesis_shared(native):
    pairs = [(2, 5), (5, 6), (6, 2)]
    obj = permutation_synthesis(native, [relabelling(p) for p in pairs])

    def work(i):
        rng = random.Random(i)
        for k in range(15):
            data = list(range(8))
            for _ in range(rng.randrange(1, 6)):
                a, b = rng.sample([2, 5, 6], 2)
                data[a], data[b] = data[b], data[a]
            args = yielding(data, rng)
            swaps = obj.synthesize(PERMUTATION_NAME, args) if k % 2 else obj.run(PERMUTATION_NAME, 2, args)
            verify.permutation(data, swaps, pairs)
            if k % 5 == i % 5:
                expect_abort(lambda: obj.synthesize(PERMUTATION_NAME, [1, 0, 2, 3, 4, 5, 6, 7, 9, 8]))
        return True

    assert all(in_threads(work))


def test_pauli_synthesis_shared(native):
    obj = make_synthesis(native, TWO_QUBIT_GATES)
    rng = random.Random(3)
    inputs = [[random_instance(rng) for _ in range(6)] for _ in range(THREADS)]  # stim's generator stays here

    def work(i):
        rng = random.Random(i)
        for k, (tableau, labels) in enumerate(inputs[i]):
            table = yielding(list(tableau), rng) if k % 3 == 0 else tableau
            gates = obj.synthesize(PAULI_NAME, table, labels) if k % 2 else obj.run(PAULI_NAME, 2, table, labels)
            verify.pauli(tableau, labels, gates)
            if k % 3 == i % 3:
                expect_abort(lambda: obj.synthesize(PAULI_NAME, tableau, ["IIZZ", "zz"]))
        return True

    assert all(in_threads(work))


@pytest.fixture(scope="module")
def device27():
    return dict(coupling_map=HEAVY_HEX_27, dists=bfs_distances(27, HEAVY_HEX_27), err_map={}, num_qubits=27)


def random_circuit(rng, n, length):
    return [(rng.choice([0, 0, 1]), tuple(rng.sample(range(n), 2))) for _ in range(length)]


def test_circuit_routing_shared(native, device27):
    """Calls that start their own worker threads, from several Python threads at once; they all
    join, and each routed circuit implements its own input."""
    router = native.CircuitRouting()

    def work(i):
        rng = random.Random(i)
        for k in range(8):
            circuit = random_circuit(rng, 27, rng.randrange(1, 80))
            args = [(code, (Yielding(a), b)) for code, (a, b) in circuit] if k % 3 == 0 else circuit
            if k % 2:
                result = router.transpile(args, 3, 2, 1, 1, [list(range(27))], metrics_names=["n_cnots", "layers"],
                                          max_seconds=5, **device27)
                verify.routing(circuit, result, HEAVY_HEX_27, 27, kind="transpile")
            else:
                result = router.route(args, 3, metrics_names=["n_cnots", "layers"], **device27)
                verify.routing(circuit, result, HEAVY_HEX_27, 27)
            if k % 4 == i % 4:
                expect_abort(lambda: router.route(circuit, 2, metrics_names=["depth"], **device27))
        return threading.active_count()

    before = threading.active_count()
    in_threads(work)
    assert threading.active_count() == before


def test_every_class_at_once(native, device27):
    """One thread per class, each on its own object, all running together."""
    synth = native.LinearFunctionSynthesis()
    clifford, clifford_name = clifford_synthesis(native, 3, CLIFFORD_GATES, steps=100_000)
    pairs = [(2, 5), (5, 6), (6, 2)]
    permutation = permutation_synthesis(native, [relabelling(p) for p in pairs])
    router = native.CircuitRouting()

    def linear(rng):
        m = random_invertible(3, np.random.default_rng(rng.randrange(2**32)))
        verify.linear(m, synth.run(0, 2, m.reshape(-1).tolist()))

    grids = clifford_grids(0, 12)

    def clifford_call(rng):
        cells = grids.pop()
        verify.clifford(cells, clifford.run(clifford_name, 2, cells))

    def permutation_call(rng):
        data = [0, 1, 5, 3, 4, 6, 2, 7]
        verify.permutation(data, permutation.synthesize(PERMUTATION_NAME, yielding(data, rng)), pairs)

    def route(rng):
        circuit = random_circuit(rng, 27, rng.randrange(1, 60))
        verify.routing(circuit, router.route(circuit, 2, metrics_names=["n_cnots"], **device27), HEAVY_HEX_27, 27)

    calls = [linear, clifford_call, permutation_call, route]

    def work(i):
        rng = random.Random(i)
        for _ in range(6):
            calls[i % len(calls)](rng)
        return True

    assert all(in_threads(work, threads=2 * len(calls)))


def test_first_aborts_from_several_threads_share_one_exception_class():
    """NativeAbort is created on first need; threads that abort at the same moment in a fresh
    interpreter must all see the same class."""
    code = textwrap.dedent("""
        import sys, threading
        import korvel_zul_ai_local_transpiler_rs as native
        sys.setswitchinterval(1e-6)
        synth = native.LinearFunctionSynthesis()
        barrier = threading.Barrier(8)
        seen = []

        def work():
            barrier.wait()
            try:
                synth.synthesize(29, [])
            except BaseException as error:
                seen.append(type(error))

        workers = [threading.Thread(target=work) for _ in range(8)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        print(len(seen), len(set(seen)), seen[0].__name__, issubclass(seen[0], Exception))
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert out.stdout.split() == ["8", "1", "NativeAbort", "False"], out.stdout + out.stderr
