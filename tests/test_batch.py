"""Batch compilation (korvel_zul.qiskit.batch): a list of circuits through local worker processes
and through a Ray instance started here, checked against each input's operator with the layouts."""
import os
import random
import subprocess
import sys

import pytest
from qiskit import QuantumCircuit, qasm2
from qiskit.circuit import Gate
from qiskit.circuit.random import random_circuit
from qiskit.quantum_info import Operator
from qiskit_ibm_runtime.fake_provider import FakeJakartaV2

from korvel_zul.qiskit import BatchError, Failure, transpile
from korvel_zul.qiskit import batch
from korvel_zul.qiskit.batch import circuit_seeds, cost, plan, threaded
import circuit_oracle
from test_qiskit import assert_same_operator, classical_circuit

BACKEND = FakeJakartaV2()
FAST = {"seconds": 0, "compare_sabre": False}


@pytest.fixture(scope="module")
def ray_context():
    ray = pytest.importorskip("ray")
    context = ray.init(num_cpus=2, include_dashboard=False)
    yield context
    ray.shutdown()


# Ray's own binaries would start under the sanitizer run's preloaded ASan runtime: "slow" keeps
# them out of it.
@pytest.fixture(params=["processes", pytest.param("ray", marks=pytest.mark.slow)])
def executor(request):
    """The executor argument: local processes, or the context of a local two-CPU Ray instance."""
    return request.getfixturevalue("ray_context") if request.param == "ray" else "processes"


def circuits(count: int) -> list[QuantumCircuit]:
    """Distinct random circuits (distinct operators, so a result in the wrong place shows), named."""
    out = []
    for i in range(count):
        qc = random_circuit(3 + i % 3, 5, max_operands=2, seed=100 + i)
        qc.name = f"random-{i}"
        out.append(qc)
    return out


def chain(i: int, n: int = 4) -> QuantumCircuit:
    """Rotations on neighbours of a line only: a perfect layout exists on the device and there is no
    linear or Clifford block to resynthesize, so no native search draws anything and the compiled
    circuit depends on the seed alone."""
    rng = random.Random(i)
    qc = QuantumCircuit(n, name=f"chain-{i}")
    for _ in range(8):
        a = rng.randrange(n - 1)
        [qc.rzz, qc.cp, qc.crx][rng.randrange(3)](rng.uniform(0.1, 3), a, a + 1)
        qc.u(rng.random(), rng.random(), rng.random(), rng.randrange(n))
    return qc


class _Fatal(Gate):
    """A gate whose unpickling ends the process that unpickles it."""

    def __init__(self):
        super().__init__("fatal", 1, [])

    def __reduce__(self):
        return os._exit, (3,)


class _Unshippable(Gate):
    """A gate that cannot be pickled, so its circuit cannot reach a worker."""

    def __init__(self):
        super().__init__("unshippable", 1, [])

    def __reduce__(self):
        raise TypeError("this gate stays in its process")


def test_a_batch_compiles_every_circuit_to_its_own_operator_in_input_order(executor):
    sources = circuits(30)
    compiled = transpile(sources, BACKEND, seed=5, executor=executor, **FAST)
    assert [c.name for c in compiled] == [c.name for c in sources]
    for out, qc in zip(compiled, sources):
        assert_same_operator(out, qc)


def test_a_batch_keeps_measurements_registers_and_classical_control(executor):
    measured = random_circuit(5, 6, max_operands=2, measure=True, seed=31)
    measured.name = "measured"
    sources = [classical_circuit(), measured, *circuits(4)]
    compiled = transpile(sources, BACKEND, seed=2, executor=executor, jobs=2, **FAST)
    for out, qc in zip(compiled, sources):
        assert out.cregs == qc.cregs
        if qc.num_clbits:
            circuit_oracle.assert_equivalent(qc, out, trials=2)
        else:
            assert_same_operator(out, qc)
    assert {"if_else", "for_loop", "switch_case", "measure", "reset"} <= set(compiled[0].count_ops())


def test_a_batch_repeats_with_its_seed_and_matches_each_circuit_compiled_alone(executor):
    sources = [chain(i) for i in range(12)]
    first = transpile(sources, BACKEND, seed=9, executor=executor, jobs=3, **FAST)
    again = transpile(sources, BACKEND, seed=9, executor=executor, jobs=2, **FAST)
    alone = [transpile(qc, BACKEND, seed=s, **FAST) for qc, s in zip(sources, circuit_seeds(9, len(sources)))]
    assert first == again == alone


def test_failed_circuits_are_reported_by_name_and_the_others_returned(executor):
    sources = circuits(8)
    too_wide = QuantumCircuit(BACKEND.num_qubits + 1, name="too-wide")
    too_wide.cx(0, BACKEND.num_qubits)
    fatal = QuantumCircuit(2, name="kills-its-worker")
    fatal.append(_Fatal(), [0])
    unshippable = QuantumCircuit(2, name="unshippable")
    unshippable.cx(0, 1)
    unshippable.append(_Unshippable(), [1])
    batch = sources[:3] + [too_wide] + sources[3:6] + ["not a circuit", fatal, unshippable] + sources[6:]
    with pytest.raises(BatchError) as raised:
        transpile(batch, BACKEND, seed=1, executor=executor, jobs=2, **FAST)
    error = raised.value
    assert [(f.index, f.name) for f in error.failures] == [(3, "too-wide"), (7, "#7"), (8, "kills-its-worker"),
                                                           (9, "unshippable")]
    assert "qubits" in error.failures[0].error and "str" in error.failures[1].error
    assert error.failures[3].error == "TypeError: this gate stays in its process"
    assert len(error.results) == len(batch)
    good = [r for r in error.results if not isinstance(r, Failure)]
    assert len(good) == len(sources)
    for out, qc in zip(good, sources):
        assert_same_operator(out, qc)


def _summary(circuit, compiled):
    if circuit.name == "random-2":
        raise RuntimeError("no summary for this one")
    return circuit.name, compiled.num_qubits, os.getpid()


def test_finish_runs_in_the_workers_and_its_results_take_the_circuits_places():
    sources = circuits(5)
    with pytest.raises(BatchError) as raised:
        batch.run_batch(sources, BACKEND, seed=3, jobs=2, finish=_summary, **FAST)
    assert [(f.index, f.error) for f in raised.value.failures] == [(2, "RuntimeError: no summary for this one")]
    results = [r for i, r in enumerate(raised.value.results) if i != 2]
    assert [r[:2] for r in results] == [(qc.name, BACKEND.num_qubits) for i, qc in enumerate(sources) if i != 2]
    assert os.getpid() not in {r[2] for r in results}


def test_circuit_seeds_depend_on_the_call_seed_and_the_position_only():
    seeds = circuit_seeds(7, 50)
    assert len(set(seeds)) == 50
    assert circuit_seeds(7, 5) == seeds[:5]
    assert circuit_seeds(8, 5) != seeds[:5]
    assert circuit_seeds(None, 3) == [None] * 3


@pytest.mark.parametrize("count,runs,jobs,cores", [
    (100, 8, None, 15), (100, 8, 2, 15), (3, 8, None, 15), (100, 1, None, 4), (100, 8, 32, 15), (1, 8, None, 1),
])
def test_the_plan_never_asks_for_more_threads_than_cores(count, runs, jobs, cores):
    workers, per_circuit = plan(count, runs, jobs, cores)
    assert workers == min(jobs or cores, count)
    assert 1 <= per_circuit <= runs
    assert workers * per_circuit <= max(cores, workers)
    if workers * runs <= cores:
        assert per_circuit == runs  # the requested runs are kept where the cores allow them


def test_cost_ranks_by_two_qubit_work_not_length():
    long_but_light = QuantumCircuit(3)
    for _ in range(200):
        long_but_light.rz(0.1, 0)
    long_but_light.cx(0, 1)
    toffolis = QuantumCircuit(3)
    for _ in range(10):
        toffolis.ccx(0, 1, 2)
    wide = QuantumCircuit(12)
    for k in range(33):
        wide.cx(k % 11, k % 11 + 1)
    assert cost(long_but_light) < cost(toffolis) < cost(wide)
    assert cost(QuantumCircuit(5)) == 0


@pytest.mark.parametrize("costs,workers,expected", [
    ({0: 100, **{i: 1 for i in range(1, 21)}}, 4, {0}),     # one circuit holds most of the batch
    ({i: 10 for i in range(30)}, 4, set()),                  # even work: every circuit on one thread
    ({0: 50, 1: 50, 2: 1}, 1, set()),                        # one worker: nothing idles
    ({0: 20, 1: 20, 2: 20, 3: 20, 4: 1}, 2, set()),          # each within half a worker's share
])
def test_threads_go_to_circuits_that_outweigh_a_worker_share(costs, workers, expected):
    assert threaded(costs, workers) == expected


def test_a_worker_lets_qiskit_use_threads_for_the_largest_and_the_last(monkeypatch):
    seen = []
    monkeypatch.setattr(batch, "_compile", lambda shipped, payload, seed: seen.append(
        (payload, os.environ["QISKIT_IN_PARALLEL"])))
    monkeypatch.setenv("QISKIT_IN_PARALLEL", "TRUE")
    started = bytearray(6)
    batch._start_worker((None, 3, {}), started, 6, 2, {0}, None)
    for i in range(6):
        batch._worker_compile(i, i, None)
    # Circuit 0 is the heavy one; 4 and 5 start with fewer circuits waiting than the 2 workers.
    assert seen == [(0, "FALSE"), (1, "TRUE"), (2, "TRUE"), (3, "TRUE"), (4, "FALSE"), (5, "FALSE")]
    seen.clear()
    batch._start_worker((None, 3, {}), bytearray(3), 3, 1, set(), None)
    for i in range(3):
        batch._worker_compile(i, i, None)
    assert seen == [(0, "TRUE"), (1, "TRUE"), (2, "TRUE")]  # one worker: one core throughout


def test_a_single_circuit_is_compiled_here_as_before():
    qc = chain(0)
    out = transpile(qc, BACKEND, seed=3, **FAST)
    assert isinstance(out, QuantumCircuit)
    assert_same_operator(out, qc)


# --- the command line -------------------------------------------------------------------------------


def placed_operator_matches(source: QuantumCircuit, routed: QuantumCircuit, initial, final) -> bool:
    """Logical qubit i starting on physical initial[i] and ending on final[i], the routed circuit acts
    as the source (the device as wide as the source)."""
    from qiskit.circuit.library import PermutationGate

    n = routed.num_qubits
    placed = QuantumCircuit(n)
    placed.append(PermutationGate([initial.index(p) for p in range(n)]), range(n))
    placed.compose(routed, inplace=True)
    expected = source.copy()
    expected.append(PermutationGate([final.index(p) for p in range(n)]), range(n))
    return Operator(placed).equiv(Operator(expected))


def korvel_zul(*args, cwd):
    command = os.path.join(os.path.dirname(sys.executable), "korvel-zul")
    return subprocess.run([command, *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=600)


def test_the_command_compiles_several_files_into_a_directory(tmp_path):
    width = BACKEND.num_qubits  # no ancillas, so the printed layouts are whole placements
    sources = {f"c{i}.qasm": random_circuit(width, 3, max_operands=2, seed=200 + i) for i in range(3)}
    for name, qc in sources.items():
        (tmp_path / name).write_text(qasm2.dumps(qc))
    (tmp_path / "broken.qasm").write_text("OPENQASM 2.0;\nqreg q[2];\nnot_a_gate q[0];\n")
    run = korvel_zul("transpile", *sources, "broken.qasm", "--backend", "fake_jakarta", "--seconds", "0",
                     "--jobs", "2", "-o", "out", cwd=tmp_path)
    assert run.returncode == 2, run.stdout + run.stderr
    assert "broken.qasm" in run.stderr and "Traceback" not in run.stderr
    assert "compiled 3 of 4 circuits" in run.stdout
    assert not (tmp_path / "out" / "broken.qasm").exists()
    for name, qc in sources.items():
        report = run.stdout.split(f"{name} -> ", 1)[1]
        initial, final = ([int(p) for p in report.split(f"{which} layout (logical -> physical): ", 1)[1]
                           .split("\n", 1)[0].split()] for which in ("initial", "final"))
        routed = qasm2.load(str(tmp_path / "out" / name), custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
        assert placed_operator_matches(qc, routed, initial, final)


@pytest.mark.parametrize("files,output,says", [
    (["a.qasm", "b.qasm"], ".", "holds the input file"),  # would write over the inputs
    (["a.qasm", "sub/a.qasm"], "out", "same name"),
    (["a.qasm", "b.qasm"], "a.qasm", "need -o DIR"),
])
def test_the_command_refuses_outputs_that_would_overwrite_inputs_or_each_other(tmp_path, files, output, says):
    text = qasm2.dumps(chain(0))
    for name in files:
        (tmp_path / name).parent.mkdir(exist_ok=True)
        (tmp_path / name).write_text(text)
    run = korvel_zul("transpile", *files, "--backend", "fake_jakarta", "-o", output, cwd=tmp_path)
    assert run.returncode == 2 and says in run.stderr, run.stderr
    assert all((tmp_path / name).read_text() == text for name in files)
