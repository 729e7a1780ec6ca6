"""The tour: the product's main job on embedded defaults, ending in one summary table.

For each synthesis family a few random instances on stock models, then the routing of circuits the
tour builds itself (QFT, GHZ and a random circuit) on the 27-qubit heavy-hex device, with `route`
and with the transpile search. Every result is verified independently and, when Qiskit is
installed, compared with the classical baseline (see korvel_zul.baseline). Instances are drawn from
the seed; the engines' own draws are not seeded, so figures vary a little between tours.
"""
from __future__ import annotations

import sys
import time
from dataclasses import dataclass

import numpy as np

from . import baseline, catalog, convert, devices, gf2, problems, reports, verify
from .text_table import table

SYNTHESIS_RUNS = 8
ROUTING_RUNS = 8
TRANSPILE_SECONDS = 2
DEVICE = "falcon_27"

# (family, stock models) of the instances; --quick takes the first of each. Linear functions stay
# at 3 and 4 qubits: an unguided walk gives up on 5 only after its step cap, some 15 s a run.
SYNTHESIS = [
    ("linear", [0, 1, 2]),
    ("clifford", ["mc_ft_3qL_v2", "vec_4qT_v1", "mc_ft_5qT_v1"]),
    ("permutation", ["permutation_sb3_8qL_v1", "permutation_sb3_12qO_v1", "permutation_sb3_27q_mirla_v1"]),
    ("pauli", ["pauli_network_4q_L_4", "pauli_network_5q_T_4", "pauli_network_6q_Y_1_ft"]),
]


@dataclass
class Row:
    job: str
    instance: str
    qubits: int
    cnots: str = "-"
    qiskit: str = "-"
    seconds: str = "-"
    result: str = ""

    def cells(self) -> list[str]:
        return [self.job, self.instance, str(self.qubits), self.cnots, self.qiskit, self.seconds, self.result]


# --- random instances -----------------------------------------------------------------------------


def random_symplectic(n: int, rng) -> np.ndarray:
    """The interleaved symplectic matrix of 10·n² random h, s and cx gates on any qubits."""
    gates = []
    for _ in range(10 * n * n):
        kind = rng.integers(3)
        if kind == 2:
            a, b = (int(q) for q in rng.choice(n, 2, replace=False))
            gates.append(("cx", (a, b), (0, 0)))
        else:
            gates.append((("h", "s")[kind], (int(rng.integers(n)), 0), (0, 0)))
    return convert.clifford_symplectic(gates, n)


def random_rotations(n: int, count: int, rng) -> list[str]:
    labels = []
    while len(labels) < count:
        letters = "".join(rng.choice(list("IXYZ"), n))
        if set(letters) != {"I"}:
            labels.append(("-" if rng.integers(2) else "") + letters)
    return labels


def random_problem(family: str, model, rng):
    n = catalog.num_qubits(family, model)
    if family == "linear":
        return problems.LinearProblem(gf2.random_invertible(n, rng))
    if family == "permutation":
        return problems.PermutationProblem([int(v) for v in rng.permutation(n)])
    if family == "clifford":
        return problems.CliffordProblem(convert.grid_from_symplectic(random_symplectic(n, rng)))
    tableau = convert.interleaved_to_block(random_symplectic(n, rng))
    angles = [round(float(a), 3) for a in rng.uniform(0.1, 3.0, n + 2)]
    return problems.PauliProblem(bytes(tableau.reshape(-1)), random_rotations(n, n + 2, rng), angles)


# --- circuits to route ----------------------------------------------------------------------------


def qft(n: int):
    from qiskit import QuantumCircuit

    qc = QuantumCircuit(n, name="qft")
    for j in reversed(range(n)):
        qc.h(j)
        for k in reversed(range(j)):
            qc.cp(np.pi / 2 ** (j - k), k, j)
    for q in range(n // 2):
        qc.swap(q, n - 1 - q)
    return qc


def ghz(n: int, rng):
    """A GHZ state prepared along a random spanning order of the qubits (so not along the device)."""
    from qiskit import QuantumCircuit

    qc = QuantumCircuit(n, name="ghz")
    order = [int(q) for q in rng.permutation(n)]
    qc.h(order[0])
    for k in range(1, n):
        qc.cx(order[int(rng.integers(k))], order[k])
    return qc


def random_circuit(n: int, two_qubit_gates: int, rng):
    from qiskit import QuantumCircuit

    qc = QuantumCircuit(n, name="random")
    for _ in range(two_qubit_gates):
        for q in rng.choice(n, 2, replace=False):
            getattr(qc, rng.choice(["h", "sx", "t"]))(int(q))
        a, b = (int(q) for q in rng.choice(n, 2, replace=False))
        if rng.integers(4):
            qc.cx(a, b)
        else:
            qc.rzz(round(float(rng.uniform(0.1, 3.0)), 3), a, b)
    return qc


# --- jobs -----------------------------------------------------------------------------------------


def _qiskit_installed() -> bool:
    try:
        import qiskit  # noqa: F401
    except ImportError:
        return False
    return True


def synthesis_job(family: str, model, problem, trained: dict, compare: bool) -> Row:
    placement = problems.place(family, problem.num_qubits, model)
    row = Row(family, f"{catalog.shape(family, model) + ' ' if family != 'linear' else ''}{model}",
              problem.num_qubits)
    if compare:
        row.qiskit = str(baseline.synthesis_cnots(problem, placement.edges))
    untrained = (family, str(model)) not in trained
    began = time.perf_counter()
    try:
        result = problems.solve(problem, catalog.synthesis(family), placement, SYNTHESIS_RUNS)
    except RuntimeError as error:
        if not str(error).startswith(problems.NO_SOLUTION):
            raise
        row.seconds = f"{time.perf_counter() - began:.3f}"
        row.result = "no solution (untrained policy)" if untrained else f"no solution in {SYNTHESIS_RUNS} runs"
        return row
    row.seconds = f"{time.perf_counter() - began:.3f}"
    try:
        problem.verify(result, placement.edges)
    except verify.VerificationError as error:
        row.result = f"FAILED: {error}"
        return row
    row.cnots = str(problems.ops_cost(problem.ops(result), problem.num_qubits)["cnots"])
    row.result = "verified" + (" (untrained policy)" if untrained else "")
    return row


def routing_job(name: str, qc, device, seconds: int | None, compare: bool) -> Row:
    from . import routing

    search = "route" if seconds is None else f"transpile {seconds}s"
    row = Row(f"routing ({search})", f"{name} on {DEVICE}", qc.num_qubits)
    if compare:
        row.qiskit = str(baseline.routing(qc, device, layout_search=seconds is not None)[0]["cnots"])
    try:
        routed = routing.route_circuit(qc, device, ROUTING_RUNS, seconds)
        row.seconds = f"{routed.seconds:.3f}"
        row.cnots = str(routed.cost()["cnots"])
        routing.verify_routed(routed, device)
        row.result = "verified"
    except verify.VerificationError as error:
        row.result = f"FAILED: {error}"
    return row


def jobs(seed: int, quick: bool, trained: dict):
    """(label, thunk) of every job of the tour, instances drawn now so that they do not depend on
    which jobs run."""
    rng = np.random.default_rng(seed)
    compare = _qiskit_installed()
    out = []
    for family, models in SYNTHESIS:
        for model in models[:1] if quick else models:
            problem = random_problem(family, model, rng)
            out.append((f"{family} {model}",
                        lambda f=family, m=model, p=problem: synthesis_job(f, m, p, trained, compare)))
    if not compare:
        out.append(("routing", lambda: Row("routing", "needs Qiskit (pip install 'korvel-zul[qiskit]')", 0)))
        return out
    device = devices.device(DEVICE)
    circuits = [("ghz", ghz(10, rng))] if quick else [
        ("qft", qft(10)), ("ghz", ghz(27, rng)), ("random", random_circuit(16, 60, rng))]
    for seconds in (None,) if quick else (None, TRANSPILE_SECONDS):
        for name, qc in circuits:
            out.append((f"routing {name}", lambda n=name, c=qc, s=seconds: routing_job(n, c, device, s, compare)))
    return out


def _progress(done: int, total: int, label: str, stream) -> None:
    width = 30
    filled = width * done // total
    bar = f"[{'#' * filled}{'.' * (width - filled)}] {done}/{total} {label}"
    if stream.isatty():
        stream.write(f"\r{bar:<78}" + ("\n" if done == total else ""))
    else:
        stream.write(bar + "\n")
    stream.flush()


def run(seed: int = 0, quick: bool = False, reports_directory=None, out=None, progress=None) -> int:
    out = out or sys.stdout
    progress = progress or sys.stderr
    trained = reports.load(reports_directory)
    todo = jobs(seed, quick, trained)
    rows = []
    began = time.perf_counter()
    for k, (label, job) in enumerate(todo):
        _progress(k, len(todo), label, progress)
        rows.append(job())
    _progress(len(todo), len(todo), "done", progress)
    verified = sum(r.result.startswith("verified") for r in rows)
    unsolved = sum(r.result.startswith("no solution") for r in rows)
    failed = sum(r.result.startswith("FAILED") for r in rows)
    other = len(rows) - verified - unsolved - failed
    print(table(["job", "instance", "qubits", "CNOTs", "Qiskit", "time s", "result"], [r.cells() for r in rows]),
          file=out)
    print(f"\n{len(rows)} jobs in {time.perf_counter() - began:.1f} s: {verified} verified, {unsolved} without "
          f"solution, {failed} failed verification" + (f", {other} not run" if other else ""), file=out)
    print("CNOTs: every two-qubit gate at the CNOTs of its translation (a swap three, a cp two). Qiskit: the classical baseline on the same "
          "coupling graph (korvel_zul.baseline).", file=out)
    return 1 if failed else 0
