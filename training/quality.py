"""Quality reports, measured through the built product module.

    python -m training.quality linear [--targets 500] [--models 0-4]
    python -m training.quality clifford [--targets 200] [--models 0,4-5]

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
"""
from __future__ import annotations

import argparse
import json
import time
from pathlib import Path

import numpy as np

from korvel_zul import catalog, verify
from training import inventory, safetensors_io
from training.experts import gl2_bfs, tree_elimination
from training.linear import EXACT_LIMIT, Problem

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
    report = {"runs": RUNS, "targets_per_model": count, "models": {}}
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
        f"# Linear-function models: run(model_id, {report['runs']}, .) on {report['targets_per_model']} random "
        "invertible matrices per model",
        "",
        "| model | n | solved | mean CNOTs | max | optimum | expert | Steiner-Gauss (pyzx) | ours / optimum "
        "| ours / Steiner-Gauss | ms per call | gate |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    for model_id, row in report["models"].items():
        if not row.get("trained"):
            lines.append(f"| {model_id} | {row['n']} | not trained yet | | | | | | | | | |")
            continue
        opt = row.get("optimum_mean")
        mean = row["mean_cnots"]
        lines.append(
            f"| {model_id} | {row['n']} | {row['solved']:.1%} | {mean:.2f} | {row['max_cnots']} | "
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
    qiskit = [baseline.clifford_cnots(t.tolist(), problem.edges) for t in targets]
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


def parse_ids(text: str | None) -> set[int] | None:
    if not text:
        return None
    ids = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        ids.update(range(int(lo), int(hi or lo) + 1))
    return ids


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("family", choices=["linear", "clifford"])
    parser.add_argument("--targets", type=int, help="targets per model (linear 500, clifford 200)")
    parser.add_argument("--models", help="measure only these model ids (e.g. 0-4,7); keep the others' rows")
    args = parser.parse_args()
    REPORTS.mkdir(exist_ok=True)
    only = parse_ids(args.models)
    family = args.family
    path = REPORTS / f"{family}.json"
    previous = json.loads(path.read_text()) if path.exists() else {}
    if "models" not in previous:
        previous = {}
    if family == "linear":
        report = linear_report(args.targets or 500, only, previous)
        text = render_linear(report)
        plot_linear(report, REPORTS / "linear.png")
    else:
        report = clifford_report(args.targets or 200, only, previous)
        text = render_clifford(report)
    path.write_text(json.dumps(report, indent=1) + "\n")
    (REPORTS / f"{family}.md").write_text(text)
    print(text)


if __name__ == "__main__":
    main()
