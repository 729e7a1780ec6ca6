"""Quality reports, measured through the built product module.

    python -m training.quality linear|clifford|permutation|pauli [--targets N] [--models 0-4]
    python -m training.quality routing [--limit K]

For every linear-function model whose embedded weights are trained (not the
all-zero placeholder): run(model_id, 10, data) of the product on a fixed,
seeded set of uniformly random invertible matrices, every result verified,
next to the optimum (n <= 5, exact distance tables), the tree-elimination
expert, and pyzx's Steiner-Gauss on the same graph. Writes
training/reports/linear.json, renders linear.md (table) and linear.png (plot).

For every trained Clifford model (indices of catalog.models("clifford")): run(model, 10, cells) of
the product on a fixed set of uniformly random Cliffords (stim's sampler, kept in
clifford_targets.npz), every result verified, next to the symplectic tree expert and Qiskit's best
classical result on the same graph (the cheaper of its greedy and Aaronson-Gottesman syntheses,
each transpiled at optimization level 3). Writes clifford.json and clifford.md.

For every trained permutation model: run(model, 10, data) on uniformly random permutations,
every result verified, its swap count and depth next to the inversion count (the optimum on
a line) and Qiskit's approximate token swapper (best of 4 trials) on the same graph. Writes
training/reports/permutation.json and permutation.md.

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
import functools
import json
import time
from pathlib import Path

import numpy as np

from korvel_zul import catalog, convert, reports, verify
from korvel_zul.token_swapper import token_swaps
from training import inventory, progress, safetensors_io
from training.experts import gl2_bfs, tree_elimination
from training.linear import EXACT_LIMIT, Problem

REPORTS = Path(__file__).resolve().parent / "reports"
RUNS = 10


def cached(name: str, compute):
    """A deterministic baseline figure, computed once per machine (kept next to the checkpoints):
    the classical pipelines take longer than the models they are compared with."""
    path = progress.CHECKPOINTS / "baselines.json"
    store = json.loads(path.read_text()) if path.exists() else {}
    if name not in store:
        store[name] = compute()
        path.parent.mkdir(parents=True, exist_ok=True)
        path.with_suffix(".tmp").write_text(json.dumps(store, indent=1, sort_keys=True) + "\n")
        path.with_suffix(".tmp").replace(path)
    return store[name]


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


def measure_linear(model_id: int, targets: np.ndarray, synthesis) -> dict:
    problem = Problem(model_id)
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
    return row


def linear_report(count: int, only: set[int] | None, previous: dict) -> dict:
    import korvel_zul_ai_local_transpiler_rs as native

    synthesis = native.LinearFunctionSynthesis()
    report = {"runs": RUNS, "models": {}}  # each row records its own target count
    for model_id, entry in enumerate(inventory.entries("linear_function")):
        if only is not None and model_id not in only and str(model_id) in previous.get("models", {}):
            report["models"][str(model_id)] = previous["models"][str(model_id)]
            continue
        if is_placeholder("linear_function", entry):
            report["models"][str(model_id)] = {"n": catalog.num_qubits("linear", model_id), "trained": False}
            continue
        problem = Problem(model_id)
        targets = problem.random_targets(count, np.random.default_rng(20261213 + model_id))
        row = measure_linear(model_id, targets, synthesis)
        row["trained"] = True
        row["gate_met"] = linear_gate(row)
        report["models"][str(model_id)] = row
        print(f"model {model_id}: {row}", flush=True)
    return report


def linear_gate(row: dict) -> bool:
    if row["solved"] < 1.0:
        return False
    if "optimum_mean" in row:
        return row["mean_cnots"] <= 1.05 * row["optimum_mean"]
    return row["mean_cnots"] <= row["expert_mean"] and row["mean_cnots"] < row["steiner_gauss_mean"]


def render_linear(report: dict) -> str:
    lines = [
        f"# Linear-function models: run(model_id, {report['runs']}, .) on seeded random invertible matrices",
        "",
        "| model | n | targets | solved | mean CNOTs | max | optimum | expert | Steiner-Gauss (pyzx) | ours / optimum "
        "| ours / Steiner-Gauss | ms per call | gate |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    for model_id, row in report["models"].items():
        if not row.get("trained"):
            lines.append(f"| {model_id} | {row['n']} | | not trained yet | | | | | | | | | |")
            continue
        opt = row.get("optimum_mean", row.get("ring_optimum_mean"))
        mean = row["mean_cnots"]
        lines.append(
            f"| {model_id} | {row['n']} | {row['targets']} | {row['solved']:.1%} | {mean:.2f} | {row['max_cnots']} | "
            f"{'' if opt is None else f'{opt:.2f}'} | {row['expert_mean']:.2f} | {row['steiner_gauss_mean']:.2f} | "
            f"{'' if opt is None else f'{mean / opt:.3f}'} | {mean / row['steiner_gauss_mean']:.3f} | "
            f"{1000 * row['seconds_per_call']:.1f} | {'met' if row['gate_met'] else 'not met'} |")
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


def measure_permutation(model_id: int, count: int, synthesis) -> dict:
    from training.experts.ring_swaps import RingSwapExpert, ring_order
    from training.experts.token_swapping import inversions, is_line

    name = catalog.models("permutation")[model_id]
    rng = np.random.default_rng(20261213 + model_id)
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


def named_report(family: str, measure, gate, count: int, only: set[int] | None, previous: dict) -> dict:
    """The report of a family whose models are keyed by name (permutation, pauli)."""
    synthesis = catalog.synthesis(family)
    report = {"runs": RUNS, "targets_per_model": count, "models": {}}
    for model_id, entry in enumerate(inventory.entries(family)):
        name = entry["name"]
        if only is not None and model_id not in only and name in previous.get("models", {}):
            report["models"][name] = previous["models"][name]
            continue
        if is_placeholder(family, entry):
            report["models"][name] = {"n": catalog.num_qubits(family, name), "trained": False}
            continue
        row = measure(model_id, count, synthesis)
        row["trained"] = True
        row["gate_met"] = gate(row)
        report["models"][name] = row
        print(f"{name}: {row}", flush=True)
    return report


def render_permutation(report: dict) -> str:
    lines = [
        f"# Permutation models: run(model, {report['runs']}, .) on {report['targets_per_model']} uniformly random "
        "permutations per model",
        "",
        "| model | n | solved | mean swaps | mean depth | max swaps | optimum (line: inversions; ring: exact) "
        "| token swapper swaps "
        "| token swapper depth | swaps / token swapper | ms per call | gate |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    for name, row in report["models"].items():
        if not row.get("trained"):
            lines.append(f"| {name} | {row['n']} | not trained yet | | | | | | | | | |")
            continue
        opt = row.get("optimum_mean", row.get("ring_optimum_mean"))
        lines.append(
            f"| {name} | {row['n']} | {row['solved']:.1%} | {row['mean_swaps']:.2f} | {row['mean_depth']:.2f} | "
            f"{row['max_swaps']} | {'' if opt is None else f'{opt:.2f}'} | {row['token_swapper_swaps']:.2f} | "
            f"{row['token_swapper_depth']:.2f} | {row['mean_swaps'] / row['token_swapper_swaps']:.3f} | "
            f"{1000 * row['seconds_per_call']:.1f} | {'met' if row['gate_met'] else 'not met'} |")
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


def measure_pauli(model_id: int, count: int, synthesis) -> dict:
    from training.pauli import Problem, expert_mean

    problem = Problem(model_id)
    targets = problem.targets(count, np.random.default_rng(20261213 + model_id))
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
    qiskit_mean = cached(f"pauli/{problem.name}/{count}", lambda: float(np.mean(
        [qiskit_pauli_cx(tableau, labels, problem.n, problem.edges) for tableau, labels in targets])))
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
        f"# Pauli-network models: run(model, {report['runs']}, .) on {report['targets_per_model']} random networks "
        "per model (a random Clifford or the identity, k random rotations, k uniform in 1..3n)",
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
            lines.append(f"| {name} | {row['n']} | {row['solved']:.1%} | | | | {row['expert_mean']:.2f} | "
                         f"{row['qiskit_mean']:.2f} | | | not met |")
            continue
        lines.append(
            f"| {name} | {row['n']} | {row['solved']:.1%} | {row['mean_cx']:.2f} | {row['mean_cx_depth']:.2f} | "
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


def measure_clifford(index: int, targets: np.ndarray, synthesis) -> dict:
    from korvel_zul import baseline
    from training import clifford

    problem = clifford.Problem(index)
    cx, depth, failures, elapsed = [], [], 0, 0.0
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
        depth.append(m["depth"])
    expert = [gate_metrics(problem.expert_gates(t), problem.n) for t in targets]
    qiskit = cached(f"clifford/{problem.name}/{len(targets)}",
                    lambda: [baseline.clifford_cnots(t.tolist(), problem.edges) for t in targets])
    return {
        "name": problem.name,
        "n": problem.n,
        "targets": len(targets),
        "solved": 1 - failures / len(targets),
        "mean_cnots": float(np.mean(cx)) if cx else None,
        "max_cnots": int(max(cx)) if cx else None,
        "mean_depth": float(np.mean(depth)) if depth else None,
        "expert_mean": float(np.mean([e["cx"] for e in expert])),
        "expert_depth": float(np.mean([e["depth"] for e in expert])),
        "qiskit_greedy_mean": float(np.mean([q["greedy"] for q in qiskit])),
        "qiskit_ag_mean": float(np.mean([q["ag"] for q in qiskit])),
        "qiskit_mean": float(np.mean([min(q.values()) for q in qiskit])),
        "seconds_per_call": elapsed / len(targets),
    }


def clifford_report(count: int, only: set[int] | None, previous: dict) -> dict:
    from training import clifford

    synthesis = catalog.synthesis("clifford")
    report = {"runs": RUNS, "targets_per_model": count, "models": {}}
    for index, name in enumerate(catalog.models("clifford")):
        if only is not None and index not in only:
            report["models"][name] = previous.get("models", {}).get(
                name, {"n": catalog.num_qubits("clifford", name), "trained": False})
            continue
        if is_placeholder("clifford", inventory.entry("clifford", name)):
            report["models"][name] = {"n": catalog.num_qubits("clifford", name), "trained": False}
            continue
        problem = clifford.Problem(index)
        row = measure_clifford(index, clifford.eval_targets(problem, count), synthesis)
        row["trained"] = True
        row["gate_met"] = row["solved"] == 1.0 and row["mean_cnots"] <= row["qiskit_mean"]
        report["models"][name] = row
        print(f"{name}: {row}", flush=True)
    return report


def render_clifford(report: dict) -> str:
    lines = [
        f"# Clifford models: run(model, {report['runs']}, .) on {report['targets_per_model']} uniformly random "
        "Cliffords per model (stim)",
        "",
        "| model | n | solved | mean CX | max | mean depth | expert CX | Qiskit greedy | Qiskit AG | Qiskit best "
        "| ours / Qiskit best | ms per call | gate |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    for name, row in report["models"].items():
        if not row.get("trained"):
            lines.append(f"| {name} | {row['n']} | not trained yet | | | | | | | | | | |")
            continue
        mean = row["mean_cnots"]
        ratio = "" if mean is None else f"{mean / row['qiskit_mean']:.3f}"
        depth = "" if mean is None else f"{row['mean_depth']:.1f}"
        lines.append(
            f"| {name} | {row['n']} | {row['solved']:.1%} | {'' if mean is None else f'{mean:.2f}'} | "
            f"{row['max_cnots']} | {depth} | {row['expert_mean']:.2f} | "
            f"{row['qiskit_greedy_mean']:.2f} | {row['qiskit_ag_mean']:.2f} | {row['qiskit_mean']:.2f} | {ratio} | "
            f"{1000 * row['seconds_per_call']:.1f} | {'met' if row['gate_met'] else 'not met'} |")
    return "\n".join(lines) + "\n"


FAMILIES = {
    "linear": (linear_report, render_linear, plot_linear),
    "clifford": (clifford_report, render_clifford, None),
    "permutation": (functools.partial(named_report, "permutation", measure_permutation, permutation_gate),
                    render_permutation, None),
    "pauli": (functools.partial(named_report, "pauli", measure_pauli, pauli_gate), render_pauli, None),
}


PACKAGED = Path(__file__).resolve().parent.parent / "python" / "korvel_zul" / reports.PACKAGED


def refresh_packaged() -> None:
    """Rewrites the figures the product package ships from the reports, so that the two agree."""
    PACKAGED.write_text(json.dumps(reports.packaged(REPORTS), indent=1, sort_keys=True) + "\n")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("family", choices=sorted([*FAMILIES, "routing"]))
    parser.add_argument("--targets", type=int, help="targets per model (500; Clifford 200)")
    parser.add_argument("--models", help="measure only these model ids (e.g. 0-4,7); keep the others' rows")
    parser.add_argument("--limit", type=int, help="routing: only the first K validation instances")
    args = parser.parse_args()
    REPORTS.mkdir(exist_ok=True)
    if args.family == "routing":
        write_routing(args.limit)
        refresh_packaged()
        return
    only = set(progress.parse_ids(args.models)) if args.models else None
    measure, render, plot = FAMILIES[args.family]
    path = REPORTS / f"{args.family}.json"
    previous = json.loads(path.read_text()) if path.exists() else {}
    if "models" not in previous:
        previous = {}
    report = measure(args.targets or (200 if args.family == "clifford" else 500), only, previous)
    path.write_text(json.dumps(report, indent=1) + "\n")
    (REPORTS / f"{args.family}.md").write_text(render(report))
    if plot is not None:
        plot(report, REPORTS / f"{args.family}.png")
    refresh_packaged()
    print(render(report))


if __name__ == "__main__":
    main()
