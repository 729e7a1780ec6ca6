"""Quality reports, measured through the built product module.

    python -m training.quality linear|clifford|permutation|pauli [--targets N] [--draws 3] [--seed S] [--models 0-4]
    python -m training.quality routing [--limit K]

Every family's models are measured on fresh targets: each run draws its own seed (or takes
--seed), and each model gets --draws independent target sets from it, which no training or repair
step has seen. A row gives the median of the draws' means with their minimum and maximum, the
failure rate over every target, and the references' means over the same targets; a model meets
its gate only when every draw does. Results of a run are kept in training/checkpoints/ under its
seed, so that a run stopped half way resumes with the same --seed.

For every linear-function model whose embedded weights are trained (not the all-zero
placeholder): run(model_id, 10, data) of the product on uniformly random invertible matrices,
every result verified, next to the optimum (n <= 5, exact distance tables), the tree-elimination
expert, and pyzx's Steiner-Gauss on the same graph. Writes training/reports/linear.json, renders
linear.md (table) and linear.png (plot).

For every trained Clifford model (indices of catalog.models("clifford")): run(model, 10, cells) of
the product on uniformly random Cliffords, every result verified, next to the symplectic tree
expert and Qiskit's best classical result on the same graph (the cheapest of its greedy,
Aaronson-Gottesman and full syntheses, each transpiled at optimization level 3). Ours and the
expert's are also counted after the companion package's peephole pass (korvel_zul.peephole),
which every circuit the package returns goes through: that is the comparison the gate against
the expert is read on. Writes clifford.json and clifford.md.

For every trained permutation model: run(model, 10, data) on uniformly random permutations,
every result verified, its swap count and depth next to the inversion count (the optimum on
a line) and Qiskit's approximate token swapper (best of 4 trials, given the whole mapping) on the
same graph. Writes training/reports/permutation.json and permutation.md.

For every trained Pauli-network model: run(model, 10, .) on a random Clifford or the identity
(half each) with k random rotations, k uniform in 1..3n, every result verified, its CX count
and depth next to a classical pipeline on the same topology (Qiskit's Pauli evolution
synthesis and Clifford synthesis, transpiled at optimization level 3 onto the coupling graph
with the qubits in place, any permutation its router leaves undone by the token swapper, a
swap counting three CX). Writes training/reports/pauli.json and pauli.md.

The routing report is described in training/routing_report.py.
"""
from __future__ import annotations

import argparse
import json
import multiprocessing
import secrets
import statistics
import time
import zlib
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

import numpy as np

from korvel_zul import catalog, convert, reports, verify
from korvel_zul.token_swapper import token_swaps
from training import inventory, progress, safetensors_io
from training.experts import gl2_bfs, tree_elimination
from training.linear_problem import EXACT_LIMIT, Problem
from training.linear_walks import near_matrix

REPORTS = Path(__file__).resolve().parent / "reports"
RUNS = 10


def is_placeholder(family: str, entry: dict) -> bool:
    arrays = safetensors_io.read(inventory.MODELS / entry["file"])
    return all(not np.any(a) for a in arrays.values())


def steiner_gauss_count(target: np.ndarray, edges: list[tuple[int, int]]) -> int:
    from pyzx.linalg import Mat2
    from pyzx.routing.architecture import Architecture
    from pyzx.routing.cnot_mapper import steiner_gauss
    from pyzx.routing.parity_maps import CNOT_tracker

    n = len(target)
    coupling = np.zeros((n, n), dtype=int)
    for a, b in edges:
        coupling[a, b] = coupling[b, a] = 1
    architecture = Architecture("tree", coupling_matrix=coupling)
    # pyzx works in its own qubit order: hand it the matrix in that order and map its CNOTs back.
    order = architecture.qubit_map
    tracker = CNOT_tracker(n)
    steiner_gauss(Mat2([[int(target[a][b]) for b in order] for a in order]), architecture, full_reduce=True, x=tracker)
    pairs = [(order[g.control], order[g.target]) for g in tracker.gates]
    verify.linear(target, pairs, edges)  # the baseline must be right too
    return len(pairs)


def token_swapper(perm, num_qubits: int, edges, trials: int = 4) -> list[tuple[int, int]]:
    """Qiskit's approximate token swapper (best of `trials`): swaps that send the token at
    qubit i to perm[i], fixed points included (see korvel_zul.token_swapper)."""
    return token_swaps({i: int(v) for i, v in enumerate(perm)}, num_qubits, [tuple(e) for e in edges], trials)


def near_identity(count: int, make, solve) -> dict:
    """Ours on `count` targets a few random actions from the identity, the shape of the blocks a
    resynthesis pass collects from real circuits: make() -> (target, the cost of the actions that
    made it), solve(target) -> our verified cost (RuntimeError when the search fails)."""
    ours, makers, failures = [], [], 0
    for _ in range(count):
        target, maker = make()
        try:
            cost = solve(target)
        except RuntimeError:
            failures += 1
            continue
        ours.append(cost)
        makers.append(maker)
    return {
        "near_targets": count,
        "near_solved": 1 - failures / count,
        "near_mean": float(np.mean(ours)) if ours else None,
        "near_maker_mean": float(np.mean(makers)) if makers else None,
        "near_above_maker": float(np.mean([o > m for o, m in zip(ours, makers)])) if ours else None,
    }


def word_length(n: int, rng: np.random.Generator) -> int:
    """How many random actions make a near-identity target: 1 to 3n."""
    return int(rng.integers(1, 3 * n + 1))


def near_linear(problem, rng: np.random.Generator):
    """An invertible matrix made by 1 to 3n CNOTs on the model's edges, and their count."""
    return near_matrix(problem.n, problem.edges, rng)


def measure_linear(model_id: int, rng: np.random.Generator, count: int, synthesis) -> dict:
    problem = Problem(model_id)
    targets = problem.random_targets(count, rng)
    lengths, failures, elapsed = [], 0, 0.0
    for t in targets:
        data = t.reshape(-1).astype(float).tolist()
        start = time.perf_counter()
        try:
            pairs = synthesis.run(model_id, RUNS, data)
        except RuntimeError:
            failures += 1
            continue
        finally:
            elapsed += time.perf_counter() - start
        verify.linear(t, pairs, problem.edges)
        lengths.append(len(pairs))
    expert = [len(tree_elimination.eliminate(tree_elimination.rows_of(t), problem.n, problem.edges)) for t in targets]
    baseline = [steiner_gauss_count(t, problem.edges) for t in targets]
    row = {
        "n": problem.n,
        "targets": len(targets),
        "solved": 1 - failures / len(targets),
        "mean_cnots": float(np.mean(lengths)) if lengths else None,
        "max_cnots": int(max(lengths)) if lengths else None,
        "expert_mean": float(np.mean(expert)),
        "steiner_gauss_mean": float(np.mean(baseline)),
        "seconds_per_call": elapsed / len(targets),
    }
    if problem.n <= EXACT_LIMIT:
        row["optimum_mean"] = float(np.mean([problem.dist[gl2_bfs.pack(t)] for t in targets]))

    def solve(t):
        pairs = synthesis.run(model_id, RUNS, t.reshape(-1).astype(float).tolist())
        verify.linear(t, pairs, problem.edges)
        return len(pairs)

    row.update(near_identity(count, lambda: near_linear(problem, rng), solve))
    return row


def linear_gate(row: dict) -> bool:
    if row["solved"] < 1.0:
        return False
    if "optimum_mean" in row:
        return row["mean_cnots"] <= 1.05 * row["optimum_mean"]
    return row["mean_cnots"] <= row["expert_mean"] and row["mean_cnots"] < row["steiner_gauss_mean"]


def drawn(report: dict, what: str) -> str:
    """The line under a report's title: what was drawn, how often, from which seed."""
    if "draws" not in report:
        return f"{report.get('targets_per_model', '')} {what} per model, one fixed set"
    return (f"{runs_drawn(report, what)}. Ours: the median of the "
            "draws' means (their minimum-maximum); solved and the references: over every target; gate: met in "
            "every draw. Near identity (where shown): as many targets per draw made by 1 to 3n random actions of "
            "the model on its topology, ours against the cost of those actions.")


def runs_drawn(report: dict, what: str) -> str:
    """How the rows were drawn: a run of some models (--models) keeps the other rows, which may
    come from runs of other seeds and sizes."""
    runs: dict = {}
    for index, row in enumerate(report["models"].values()):
        if "seed" in row:
            draws = row.get("draws", report["draws"])
            per_draw = row["targets"] // draws if row.get("targets") else report["targets_per_model"]
            runs.setdefault((row["seed"], draws, per_draw), []).append(index)
    if len(runs) <= 1:
        return (f"{report['draws']} independent draws of {report['targets_per_model']} {what} per model, fresh for "
                f"this run (seed {report['seed']}; `--seed {report['seed']}` repeats them)")
    parts = []
    for (seed, draws, per_draw), ids in sorted(runs.items(), key=lambda item: item[1]):
        listed = ",".join(map(str, ids))
        parts.append(f"model{'s' if len(ids) > 1 else ''} {listed}: {draws} draws of {per_draw} (seed {seed}; "
                     f"`--seed {seed} --models {listed} --draws {draws} --targets {per_draw}` repeats them)")
    return f"Independent draws of {what} per model, each fresh for the run that measured it: " + "; ".join(parts)


def solved_share(share: float) -> str:
    """A solved rate as a percentage that never reads 100.0% while a target was lost (1 in
    10,000 rounds up to it at one decimal)."""
    text = f"{share:.1%}"
    if share < 1.0 and text == "100.0%":
        text = f"{int(share * 10_000) / 100:.2f}%"
    return text


def near_cells(row: dict) -> str:
    """The near-identity columns of a row: solved, ours over the making actions' cost, and how
    often ours cost more than they did."""
    if row.get("near_solved") is None:
        return " | | |"
    if row.get("near_mean") is None:
        return f" {solved_share(row['near_solved'])} | | |"
    ratio = row["near_mean"] / row["near_maker_mean"] if row["near_maker_mean"] else float("nan")
    return f" {solved_share(row['near_solved'])} | {ratio:.3f} | {row['near_above_maker']:.1%} |"


NEAR_HEADER = " near identity: solved | ours / making actions | ours above them |"
NEAR_RULE = "---|---|---|"


def render_linear(report: dict) -> str:
    lines = [
        f"# Linear-function models: run(model_id, {report['runs']}, .) on uniformly random invertible matrices",
        "",
        drawn(report, "matrices"),
        "",
        "| model | n | targets | solved | mean CNOTs | max | optimum | expert | Steiner-Gauss (pyzx) | ours / optimum "
        "| ours / expert | ours / Steiner-Gauss | ms per call | gate |" + NEAR_HEADER,
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|" + NEAR_RULE,
    ]
    for model_id, row in report["models"].items():
        if not row.get("trained"):
            lines.append(f"| {model_id} | {row['n']} | | not trained yet | | | | | | | | | | |")
            continue
        opt = row.get("optimum_mean", row.get("ring_optimum_mean"))
        mean = row["mean_cnots"]
        if mean is None:
            lines.append(f"| {model_id} | {row['n']} | {row['targets']} | {solved_share(row['solved'])} | | | | | | | | | | not met |")
            continue
        lines.append(
            f"| {model_id} | {row['n']} | {row['targets']} | {solved_share(row['solved'])} | {figure(row, 'mean_cnots')} | "
            f"{row['max_cnots']} | "
            f"{'' if opt is None else f'{opt:.2f}'} | {row['expert_mean']:.2f} | {row['steiner_gauss_mean']:.2f} | "
            f"{'' if opt is None else f'{mean / opt:.3f}'} | {mean / row['expert_mean']:.3f} | "
            f"{mean / row['steiner_gauss_mean']:.3f} | "
            f"{1000 * row['seconds_per_call']:.1f} | {'met' if row['gate_met'] else 'not met'} |" + near_cells(row))
    return "\n".join(lines) + "\n"


def plot_linear(report: dict, path: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rows = [(int(k), r) for k, r in report["models"].items() if r.get("trained")]
    if not rows:
        return
    ids = [k for k, _ in rows]
    fig, ax = plt.subplots(figsize=(10, 4))
    ax.plot(ids, [r["mean_cnots"] for _, r in rows], "o-", label="policy, best of 10")
    ax.plot(ids, [r["expert_mean"] for _, r in rows], "s--", label="tree-elimination expert")
    ax.plot(ids, [r["steiner_gauss_mean"] for _, r in rows], "^:", label="Steiner-Gauss (pyzx)")
    opt = [(k, r["optimum_mean"]) for k, r in rows if "optimum_mean" in r]
    if opt:
        ax.plot(*zip(*opt), "k*", label="optimum")
    ax.set_xlabel("model_id")
    ax.set_ylabel("mean CNOT count")
    ax.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def write_routing(limit: int | None) -> None:
    from training import routing_report

    report = routing_report.report(limit)
    (REPORTS / "routing.json").write_text(json.dumps(report, indent=1) + "\n")
    (REPORTS / "routing.md").write_text(routing_report.render(report))
    routing_report.plot(report, REPORTS / "routing.png")
    print(routing_report.render(report))


def swap_depth(pairs, num_qubits: int) -> int:
    level = [0] * num_qubits
    for x, y in pairs:
        level[x] = level[y] = max(level[x], level[y]) + 1
    return max(level, default=0)


def measure_permutation(model_id: int, rng: np.random.Generator, count: int, synthesis) -> dict:
    from training.experts.ring_swaps import RingSwapExpert, ring_order
    from training.experts.token_swapping import inversions, is_line

    name = catalog.models("permutation")[model_id]
    n = catalog.num_qubits("permutation", name)
    targets = np.array([rng.permutation(n) for _ in range(count)])
    n, edges = catalog.num_qubits("permutation", name), catalog.topology("permutation", name)
    swaps, depths, failures, elapsed = [], [], 0, 0.0
    for t in targets:
        data = [int(v) for v in t]
        start = time.perf_counter()
        try:
            pairs = synthesis.run(name, RUNS, data)
        except RuntimeError:
            failures += 1
            continue
        finally:
            elapsed += time.perf_counter() - start
        verify.permutation(data, pairs, edges)
        swaps.append(len(pairs))
        depths.append(swap_depth(pairs, n))
    baseline = [token_swapper(t, n, edges) for t in targets]

    def make():
        while True:
            perm, k = list(range(n)), word_length(n, rng)
            for _ in range(k):
                a, b = edges[int(rng.integers(len(edges)))]
                perm[a], perm[b] = perm[b], perm[a]
            if perm != list(range(n)):
                return perm, k

    def solve(perm):
        pairs = synthesis.run(name, RUNS, perm)
        verify.permutation(perm, pairs, edges)
        return len(pairs)

    near = near_identity(count, make, solve)
    row = {
        "n": n,
        "targets": len(targets),
        "solved": 1 - failures / len(targets),
        "mean_swaps": float(np.mean(swaps)) if swaps else None,
        "mean_depth": float(np.mean(depths)) if depths else None,
        "max_swaps": int(max(swaps)) if swaps else None,
        "token_swapper_swaps": float(np.mean([len(b) for b in baseline])),
        "token_swapper_depth": float(np.mean([swap_depth(b, n) for b in baseline])),
        "seconds_per_call": elapsed / len(targets),
        **near,
    }
    if is_line(n, edges):
        row["optimum_mean"] = float(np.mean([inversions(t) for t in targets]))
    elif ring_order(n, edges) is not None:
        # Shown next to ours; the gate on a ring stays the token swapper's.
        row["ring_optimum_mean"] = float(np.mean(RingSwapExpert(n, edges).distances(targets)))
    return row


def permutation_gate(row: dict) -> bool:
    if row["solved"] < 1.0:
        return False
    if "optimum_mean" in row:
        return row["mean_swaps"] <= 1.02 * row["optimum_mean"]
    return row["mean_swaps"] <= row["token_swapper_swaps"] and row["mean_depth"] <= row["token_swapper_depth"]


def render_permutation(report: dict) -> str:
    lines = [
        f"# Permutation models: run(model, {report['runs']}, .) on uniformly random permutations",
        "",
        drawn(report, "permutations"),
        "",
        "| model | n | solved | mean swaps | mean depth | max swaps | optimum (line: inversions; ring: exact) "
        "| token swapper swaps "
        "| token swapper depth | swaps / token swapper | ms per call | gate |" + NEAR_HEADER,
        "|---|---|---|---|---|---|---|---|---|---|---|---|" + NEAR_RULE,
    ]
    for name, row in report["models"].items():
        if not row.get("trained"):
            lines.append(f"| {name} | {row['n']} | not trained yet | | | | | | | | | |")
            continue
        opt = row.get("optimum_mean", row.get("ring_optimum_mean"))
        if row["mean_swaps"] is None:
            lines.append(f"| {name} | {row['n']} | {solved_share(row['solved'])} | | | | | | | | | not met |")
            continue
        lines.append(
            f"| {name} | {row['n']} | {solved_share(row['solved'])} | {figure(row, 'mean_swaps')} | {row['mean_depth']:.2f} | "
            f"{row['max_swaps']} | {'' if opt is None else f'{opt:.2f}'} | {row['token_swapper_swaps']:.2f} | "
            f"{row['token_swapper_depth']:.2f} | {row['mean_swaps'] / row['token_swapper_swaps']:.3f} | "
            f"{1000 * row['seconds_per_call']:.1f} | {'met' if row['gate_met'] else 'not met'} |" + near_cells(row))
    return "\n".join(lines) + "\n"


def qiskit_pauli_cx(tableau: bytes, labels: list[str], n: int, edges) -> int:
    from qiskit import QuantumCircuit, transpile
    from qiskit.circuit.library import PauliEvolutionGate
    from qiskit.quantum_info import Pauli
    from qiskit.transpiler import CouplingMap

    qc = QuantumCircuit(n)
    for k, label in enumerate(labels):
        angle = 0.3 + 0.1 * k
        qc.append(PauliEvolutionGate(Pauli(label.lstrip("+-")), time=-angle if label.startswith("-") else angle),
                  range(n))
    qc.append(convert.pauli_tableau_to_clifford(tableau), range(n))
    coupling = CouplingMap([[a, b] for a, b in edges] + [[b, a] for a, b in edges])
    routed = transpile(qc, coupling_map=coupling, basis_gates=["cx", "rz", "sx", "x"], optimization_level=3,
                       initial_layout=list(range(n)), seed_transpiler=0)
    final = routed.layout.final_index_layout() if routed.layout is not None else list(range(n))
    back = [0] * n
    for q, p in enumerate(final):
        back[p] = q  # the token on physical p belongs on qubit q
    return routed.count_ops().get("cx", 0) + 3 * len(token_swapper(back, n, edges))


def cx_depth(gates, num_qubits: int) -> int:
    level = [0] * num_qubits
    for name, (q0, q1), _ in gates:
        if name == "cx":
            level[q0] = level[q1] = max(level[q0], level[q1]) + 1
    return max(level, default=0)


def measure_pauli(model_id: int, rng: np.random.Generator, count: int, synthesis) -> dict:
    from training.pauli_problem import Problem, expert_mean

    problem = Problem(model_id)
    targets = problem.targets(count, rng)
    counts, depths, failures, elapsed = [], [], 0, 0.0
    for tableau, labels in targets:
        start = time.perf_counter()
        try:
            gates = synthesis.run(problem.name, RUNS, tableau, labels)
        except RuntimeError:
            failures += 1
            continue
        finally:
            elapsed += time.perf_counter() - start
        verify.pauli(tableau, labels, gates, problem.edges)
        counts.append(sum(1 for g in gates if g[0] == "cx"))
        depths.append(cx_depth(gates, problem.n))
    qiskit_mean = float(np.mean([qiskit_pauli_cx(tableau, labels, problem.n, problem.edges)
                                 for tableau, labels in targets]))
    return {
        "n": problem.n,
        "targets": count,
        "solved": 1 - failures / count,
        "mean_cx": float(np.mean(counts)) if counts else None,
        "mean_cx_depth": float(np.mean(depths)) if depths else None,
        "max_cx": int(max(counts)) if counts else None,
        "expert_mean": expert_mean(problem, targets, np.random.default_rng(0)),
        "qiskit_mean": qiskit_mean,
        "seconds_per_call": elapsed / count,
    }


def pauli_gate(row: dict) -> bool:
    return row["solved"] == 1.0 and row["mean_cx"] <= row["qiskit_mean"]


def render_pauli(report: dict) -> str:
    lines = [
        f"# Pauli-network models: run(model, {report['runs']}, .) on random networks (a random Clifford or the "
        "identity, k random rotations, k uniform in 1..3n)",
        "",
        drawn(report, "networks"),
        "",
        "| model | n | solved | mean CX | mean CX depth | max CX | expert | Qiskit pipeline | ours / Qiskit "
        "| ms per call | gate |",
        "|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    for name, row in report["models"].items():
        if not row.get("trained"):
            lines.append(f"| {name} | {row['n']} | not trained yet | | | | | | | | |")
            continue
        if row["mean_cx"] is None:
            lines.append(f"| {name} | {row['n']} | {solved_share(row['solved'])} | | | | {row['expert_mean']:.2f} | "
                         f"{row['qiskit_mean']:.2f} | | | not met |")
            continue
        lines.append(
            f"| {name} | {row['n']} | {solved_share(row['solved'])} | {figure(row, 'mean_cx')} | {row['mean_cx_depth']:.2f} | "
            f"{row['max_cx']} | {row['expert_mean']:.2f} | {row['qiskit_mean']:.2f} | "
            f"{row['mean_cx'] / row['qiskit_mean']:.3f} | {1000 * row['seconds_per_call']:.1f} | "
            f"{'met' if row['gate_met'] else 'not met'} |")
    return "\n".join(lines) + "\n"


def gate_metrics(gates, n: int) -> dict:
    """CX count, and depth counting h, s and cx, as the engine measures a result."""
    layer = [0] * n
    cx = 0
    for name, (q0, q1), _ in gates:
        if name == "cx":
            cx += 1
            layer[q0] = layer[q1] = max(layer[q0], layer[q1]) + 1
        else:
            layer[q0] += 1
    return {"cx": cx, "depth": max(layer, default=0)}


def random_cliffords(n: int, count: int, rng: np.random.Generator) -> np.ndarray:
    """Uniformly random Cliffords other than the identity as grids [count, n*n] (Qiskit's sampler,
    which takes a seed)."""
    from qiskit.quantum_info import random_clifford

    from training.clifford_problem import is_identity

    out = []
    while len(out) < count:
        grid = convert.clifford_grid(random_clifford(n, seed=rng))
        if not is_identity(np.array(grid), n):
            out.append(grid)
    return np.array(out, dtype=np.uint8).reshape(count, n * n)


def measure_clifford(index: int, rng: np.random.Generator, count: int, synthesis) -> dict:
    from korvel_zul import baseline, peephole
    from training import clifford_problem

    problem = clifford_problem.Problem(index)
    targets = random_cliffords(problem.n, count, rng)
    cx, cx_after, depth, failures, elapsed = [], [], [], 0, 0.0
    for t in targets:
        cells = t.tolist()
        start = time.perf_counter()
        try:
            gates = synthesis.run(problem.name, RUNS, cells)
        except RuntimeError:
            failures += 1
            continue
        finally:
            elapsed += time.perf_counter() - start
        verify.clifford(cells, gates, problem.edges)
        m = gate_metrics(gates, problem.n)
        cx.append(m["cx"])
        cx_after.append(gate_metrics(peephole.simplify("clifford", gates), problem.n)["cx"])
        depth.append(m["depth"])
    expert_gates = [problem.expert_gates(t) for t in targets]
    expert = [gate_metrics(g, problem.n) for g in expert_gates]
    expert_after = float(np.mean([gate_metrics(peephole.simplify("clifford", g), problem.n)["cx"]
                                  for g in expert_gates]))
    qiskit = [baseline.clifford_cnots(t.tolist(), problem.edges) for t in targets]

    def make():
        from qiskit import QuantumCircuit
        from qiskit.quantum_info import Clifford

        while True:
            qc, k = QuantumCircuit(problem.n), word_length(problem.n, rng)
            for _ in range(k):
                name, qubits = problem.actions[int(rng.integers(len(problem.actions)))]
                getattr(qc, name)(*qubits)
            grid = convert.clifford_grid(Clifford(qc))
            if not clifford_problem.is_identity(np.array(grid), problem.n):
                return grid, qc.count_ops().get("cx", 0)

    def solve(grid):
        gates = synthesis.run(problem.name, RUNS, list(grid))
        verify.clifford(list(grid), gates, problem.edges)
        return gate_metrics(gates, problem.n)["cx"]

    near = near_identity(len(targets), make, solve)
    return {
        "name": problem.name,
        "n": problem.n,
        "targets": len(targets),
        "solved": 1 - failures / len(targets),
        "mean_cnots": float(np.mean(cx)) if cx else None,
        "max_cnots": int(max(cx)) if cx else None,
        "mean_depth": float(np.mean(depth)) if depth else None,
        "peephole_mean": float(np.mean(cx_after)) if cx_after else None,
        "expert_mean": float(np.mean([e["cx"] for e in expert])),
        "expert_peephole_mean": expert_after,
        # Against the expert, both after the peephole pass, every target solved.
        "expert_gate_met": failures == 0 and bool(cx_after) and float(np.mean(cx_after)) <= expert_after,
        "expert_depth": float(np.mean([e["depth"] for e in expert])),
        "qiskit_greedy_mean": float(np.mean([q["greedy"] for q in qiskit])),
        "qiskit_ag_mean": float(np.mean([q["ag"] for q in qiskit])),
        "qiskit_full_mean": float(np.mean([q["full"] for q in qiskit])),
        "qiskit_mean": float(np.mean([min(q.values()) for q in qiskit])),
        "seconds_per_call": elapsed / len(targets),
        **near,
    }


def render_clifford(report: dict) -> str:
    lines = [
        f"# Clifford models: run(model, {report['runs']}, .) on uniformly random Cliffords",
        "",
        drawn(report, "Cliffords (Qiskit's random_clifford)"),
        "",
        "After the peephole: ours and the expert's circuits with adjacent cancelling pairs removed, as the companion "
        "package returns them; at most the expert: in every draw, every target solved.",
        "",
        "| model | n | solved | mean CX | max | mean depth | expert CX | ours / expert | Qiskit greedy | Qiskit AG "
        "| Qiskit full | Qiskit best | ours / Qiskit best | ms per call | gate |" + NEAR_HEADER + PEEPHOLE_HEADER,
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|" + NEAR_RULE + PEEPHOLE_RULE,
    ]
    for name, row in report["models"].items():
        if not row.get("trained"):
            lines.append(f"| {name} | {row['n']} | not trained yet | | | | | | | | | | | | |" + " |" * 7)
            continue
        mean = row["mean_cnots"]
        ratio = "" if mean is None else f"{mean / row['qiskit_mean']:.3f}"
        expert = "" if mean is None else f"{mean / row['expert_mean']:.3f}"
        depth = "" if mean is None else f"{row['mean_depth']:.1f}"
        full = "" if row.get("qiskit_full_mean") is None else f"{row['qiskit_full_mean']:.2f}"
        lines.append(
            f"| {name} | {row['n']} | {solved_share(row['solved'])} | {figure(row, 'mean_cnots')} | "
            f"{'' if row['max_cnots'] is None else row['max_cnots']} | {depth} | {row['expert_mean']:.2f} | {expert} | "
            f"{row['qiskit_greedy_mean']:.2f} | {row['qiskit_ag_mean']:.2f} | {full} | {row['qiskit_mean']:.2f} | "
            f"{ratio} | {1000 * row['seconds_per_call']:.1f} | {'met' if row['gate_met'] else 'not met'} |" + near_cells(row)
            + peephole_cells(row))
    return "\n".join(lines) + "\n"


PEEPHOLE_HEADER = " after the peephole: ours | expert | ours / expert | at most the expert |"
PEEPHOLE_RULE = "---|---|---|---|"


def peephole_cells(row: dict) -> str:
    if row.get("peephole_mean") is None:
        return " | | | |"
    met = "yes" if row["expert_gate_met"] else "no"
    return (f" {figure(row, 'peephole_mean')} | {row['expert_peephole_mean']:.2f} | "
            f"{row['peephole_mean'] / row['expert_peephole_mean']:.3f} | {met} |")


def clifford_gate(row: dict) -> bool:
    return row["solved"] == 1.0 and row["mean_cnots"] <= row["qiskit_mean"]


@dataclass(frozen=True)
class Family:
    """How a family's report is measured and shown: `key` is the row's figure of ours."""

    inventory: str
    measure: Callable
    key: str
    gate: Callable
    render: Callable
    plot: Callable | None
    targets: int
    also: tuple[str, ...] = ()  # figures of ours given as a spread besides `key`


FAMILIES = {
    "linear": Family("linear_function", measure_linear, "mean_cnots", linear_gate, render_linear, plot_linear, 500),
    "clifford": Family("clifford", measure_clifford, "mean_cnots", clifford_gate, render_clifford, None, 200,
                       also=("peephole_mean",)),
    "permutation": Family("permutation", measure_permutation, "mean_swaps", permutation_gate, render_permutation,
                          None, 500),
    "pauli": Family("pauli", measure_pauli, "mean_cx", pauli_gate, render_pauli, None, 500),
}


def models(family: str) -> list[tuple[int, str, int, bool]]:
    """(model id, report key, qubits, trained) of every model of the family."""
    kind = FAMILIES[family]
    out = []
    for model_id, entry in enumerate(inventory.entries(kind.inventory)):
        key = str(model_id) if family == "linear" else entry["name"]
        n = catalog.num_qubits(family, model_id if family == "linear" else key)
        out.append((model_id, key, n, not is_placeholder(kind.inventory, entry)))
    return out


def draw_rng(seed: int, family: str, model_id: int, draw: int) -> np.random.Generator:
    """The generator of one draw of one model: independent across draws, models and families."""
    return np.random.default_rng([seed, zlib.crc32(family.encode()), model_id, draw])


_SYNTHESIS = {}


def measure_draw(task: tuple) -> tuple:
    """(key, draw, row) of one draw of one model, in a worker process."""
    family, model_id, key, draw, seed, count = task
    if family not in _SYNTHESIS:
        if family == "linear":
            import korvel_zul_ai_local_transpiler_rs as native

            _SYNTHESIS[family] = native.LinearFunctionSynthesis()
        else:
            _SYNTHESIS[family] = catalog.synthesis(family)
    row = FAMILIES[family].measure(model_id, draw_rng(seed, family, model_id, draw), count, _SYNTHESIS[family])
    return key, draw, row


def spread(rows: list[dict], key: str, gate, also: tuple[str, ...] = ()) -> dict:
    """One model's row from the rows of its draws (equal target counts): ours (`key`, and each
    figure in `also`) as the median of the draws' means with their minimum and maximum, the solved
    share over every target, each reference's mean over every target, maxima as maxima, a flag
    only if set in every draw; the gate met only if met in every draw."""
    targets = sum(r["targets"] for r in rows)
    out = {}
    for name, value in rows[0].items():
        values = [r[name] for r in rows if r.get(name) is not None]
        if name.startswith("max_"):
            out[name] = max(values) if values else None
        elif isinstance(value, bool):
            out[name] = all(values)
        elif name.endswith("targets"):
            out[name] = sum(values)
        elif isinstance(value, float):
            out[name] = float(np.mean(values)) if values else None
        else:
            out[name] = value
    for name in also:
        means = [r[name] for r in rows if r.get(name) is not None]
        out.update({name: statistics.median(means) if means else None,
                    f"{name}_min": min(means) if means else None, f"{name}_max": max(means) if means else None})
    means = [r[key] for r in rows if r[key] is not None]
    out.update({
        "targets": targets,
        "draws": len(rows),
        "solved": sum(r["solved"] * r["targets"] for r in rows) / targets,
        key: statistics.median(means) if means else None,
        f"{key}_min": min(means) if means else None,
        f"{key}_max": max(means) if means else None,
        "draw_means": [r[key] for r in rows],
        "gate_met": all(gate(r) for r in rows),
        "trained": True,
    })
    out["failures"] = round((1 - out["solved"]) * targets)
    return out


def figure(row: dict, key: str) -> str:
    """Ours as "median (min-max)" over the draws."""
    if row.get(key) is None:
        return ""
    if row.get(f"{key}_min") is None:
        return f"{row[key]:.2f}"
    return f"{row[key]:.2f} ({row[f'{key}_min']:.2f}-{row[f'{key}_max']:.2f})"


def measure_family(family: str, count: int, draws: int, seed: int, only: set[int] | None, previous: dict,
                   processes: int) -> dict:
    """The family's report: every trained model (those in `only`, else all) measured on `draws`
    fresh target sets from `seed`; the rows of models left out are kept from `previous`."""
    kind = FAMILIES[family]
    done_path = progress.CHECKPOINTS / f"quality_{family}_{seed}_{count}.json"
    done = json.loads(done_path.read_text()) if done_path.exists() else {}
    listed = models(family)
    measured = [(i, key) for i, key, _, trained in listed if trained and (only is None or i in only)]
    tasks = [(family, i, key, d, seed, count) for i, key in measured for d in range(draws)
             if f"{key}/{d}" not in done]
    if tasks:
        print(f"{family}: {len(tasks)} draws to measure on {processes} processes (seed {seed})", flush=True)
        # Spawned: the native module's threads make forking unsafe.
        with multiprocessing.get_context("spawn").Pool(processes) as pool:
            for key, d, row in pool.imap_unordered(measure_draw, tasks):
                done[f"{key}/{d}"] = row
                done_path.parent.mkdir(parents=True, exist_ok=True)
                done_path.with_suffix(".tmp").write_text(json.dumps(done, indent=1) + "\n")
                done_path.with_suffix(".tmp").replace(done_path)
                print(f"  {key} draw {d}: {kind.key} {row[kind.key]}, solved {row['solved']:.2%}", flush=True)
    report = {"runs": RUNS, "targets_per_model": count, "draws": draws, "seed": seed, "models": {}}
    chosen = {key for _, key in measured}
    for model_id, key, n, trained in listed:
        if key in chosen:
            row = spread([done[f"{key}/{d}"] for d in range(draws)], kind.key, kind.gate, kind.also)
            report["models"][key] = {**row, "seed": seed}
        elif trained:
            report["models"][key] = previous.get("models", {}).get(key, {"n": n, "trained": False})
        else:
            report["models"][key] = {"n": n, "trained": False}
    return report


PACKAGED = Path(__file__).resolve().parent.parent / "python" / "korvel_zul" / reports.PACKAGED


def refresh_packaged() -> None:
    """Rewrites the figures the product package ships from the reports, so that the two agree."""
    PACKAGED.write_text(json.dumps(reports.packaged(REPORTS), indent=1, sort_keys=True) + "\n")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("family", choices=sorted([*FAMILIES, "routing"]))
    parser.add_argument("--targets", type=int, help="targets per model and draw (500; Clifford 200)")
    parser.add_argument("--draws", type=int, default=3, help="independent target sets per model (default 3)")
    parser.add_argument("--seed", type=int, help="the run's seed (default: a fresh one, printed and reported)")
    parser.add_argument("--processes", type=int, help="worker processes (default: half the cores)")
    parser.add_argument("--models", help="measure only these model ids (e.g. 0-4,7); keep the others' rows")
    parser.add_argument("--limit", type=int, help="routing: only the first K validation instances")
    args = parser.parse_args()
    REPORTS.mkdir(exist_ok=True)
    if args.family == "routing":
        write_routing(args.limit)
        refresh_packaged()
        return
    if args.draws < 1:
        raise SystemExit("--draws must be at least 1")
    only = set(progress.parse_ids(args.models)) if args.models else None
    kind = FAMILIES[args.family]
    seed = args.seed if args.seed is not None else secrets.randbits(32)
    path = REPORTS / f"{args.family}.json"
    previous = json.loads(path.read_text()) if path.exists() else {}
    if "models" not in previous:
        previous = {}
    processes = args.processes or max(1, (multiprocessing.cpu_count() or 2) // 2)
    report = measure_family(args.family, args.targets or kind.targets, args.draws, seed, only, previous, processes)
    path.write_text(json.dumps(report, indent=1) + "\n")
    (REPORTS / f"{args.family}.md").write_text(kind.render(report))
    if kind.plot is not None:
        kind.plot(report, REPORTS / f"{args.family}.png")
    refresh_packaged()
    print(kind.render(report))


if __name__ == "__main__":
    main()
