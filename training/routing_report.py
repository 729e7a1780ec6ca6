"""The routing policy's quality report: the product against Qiskit's SABRE on the validation set.

    python -m training.quality routing

For every validation instance of training.routing (circuit and device), through the built product
module with its embedded policy:
- `route` from the trivial layout against SabreSwap from the trivial layout, both with TRIALS trials;
  the hand-built policy (through korvel_factory) is routed too, as the reference the tuning starts from;
- `transpile` (TRIALS random start layouts, ROUNDS forward-and-backward rounds and a final forward
  pass, TRIALS runs per pass) against SabreLayout with its SabreSwap routing (TRIALS layout trials,
  ROUNDS iterations, TRIALS swap trials), on the circuit left after cancelling adjacent equal CNOTs;
  and the same search with one run per pass, which makes about as many routings as SabreLayout.
CNOTs count a SWAP as 3: "raw" is what each router returns, "clean" is after writing SWAPs as CNOTs
and the same peephole cancellation for both (training/sabre.py). Every routed circuit of ours
is checked by korvel_zul.verify.routing before it is counted. Writes training/reports/routing.json,
routing.md and routing.png.
"""
from __future__ import annotations

import math
import time
from pathlib import Path

import numpy as np

from korvel_zul import verify
from training import inventory, routing_block, routing_instances, routing_scores, safetensors_io
from training.sabre import cancelled, costs, route_sabre, transpile_sabre

TRIALS = 4
ROUNDS = 3
TRANSPILE_SECONDS = 600  # a cap only: the search ends after its passes, long before


def geometric_mean(xs) -> float:
    return math.exp(sum(map(math.log, xs)) / len(xs))


def embedded_is_handmade() -> bool:
    stock = safetensors_io.read(inventory.MODELS / inventory.entry("routing", "routing_policy")["file"])
    hand = routing_block.expand(routing_block.handmade_theta())
    return all(np.array_equal(stock[k], v) for k, v in hand.items())


def measure(item: routing_instances.Instance, router, handmade) -> dict:
    dev = routing_scores.device(item.device)
    n = dev.num_qubits
    row = {"circuit": item.name, "device": item.device, "cnots_in": len(item.gates)}

    start = time.perf_counter()
    result = router.route(item.gates, TRIALS, metrics_names=routing_scores.METRICS, **dev.routing_args())
    row["route_seconds"] = time.perf_counter() - start
    verify.routing(item.gates, result, dev.coupling_map, n, "route")
    row["route_raw"], row["route_clean"] = costs(result[0], n)
    hand = handmade.route(item.gates, TRIALS, metrics_names=routing_scores.METRICS, **dev.routing_args())
    verify.routing(item.gates, hand, dev.coupling_map, n, "route")
    row["handmade_route_raw"] = routing_scores.cnot_count(hand[0])
    row["sabre_swap_raw"], row["sabre_swap_clean"], row["sabre_swap_seconds"] = route_sabre(
        item.gates, dev.coupling_map, n, TRIALS)

    gates = cancelled(item.gates, item.width)
    row["transpile_cnots_in"] = len(gates)
    if gates:
        rng = np.random.default_rng(len(item.key))
        layouts = [[int(q) for q in rng.permutation(n)] for _ in range(TRIALS)]
        start = time.perf_counter()
        result = router.transpile(gates, TRIALS, 2 * ROUNDS + 1, 1, TRIALS, layouts, metrics_names=routing_scores.METRICS,
                                  max_seconds=TRANSPILE_SECONDS, **dev.routing_args())
        row["transpile_seconds"] = time.perf_counter() - start
        verify.routing(gates, result, dev.coupling_map, n, "transpile")
        row["transpile_raw"], row["transpile_clean"] = costs(result[0], n)
        # The same search with one run per pass: as many routings as SabreLayout makes.
        start = time.perf_counter()
        result = router.transpile(gates, 1, 2 * ROUNDS + 1, 1, TRIALS, layouts, metrics_names=routing_scores.METRICS,
                                  max_seconds=TRANSPILE_SECONDS, **dev.routing_args())
        row["transpile_1run_seconds"] = time.perf_counter() - start
        verify.routing(gates, result, dev.coupling_map, n, "transpile")
        row["transpile_1run_raw"] = routing_scores.cnot_count(result[0])
        row["sabre_layout_raw"], row["sabre_layout_clean"], row["sabre_layout_seconds"] = transpile_sabre(
            gates, dev.coupling_map, n, item.width, TRIALS, ROUNDS)
    return row


def ratios(rows: list[dict], ours: str, theirs: str) -> float:
    pairs = [(r[ours], r[theirs]) for r in rows if r.get(theirs)]
    return geometric_mean([max(a, 1e-9) / b for a, b in pairs])


def summary(rows: list[dict]) -> dict:
    # A skeleton whose CNOTs all cancel in pairs (one-qubit gates between them were dropped) has
    # nothing to route: such rows are shown but compared in no ratio, as in bench_routing.
    rows = [r for r in rows if r["transpile_cnots_in"] > 0]
    s = {
        "compared": len(rows),
        "tuned_over_handmade_route": ratios(rows, "route_raw", "handmade_route_raw"),
        "route_cnot_ratio": ratios(rows, "route_raw", "sabre_swap_raw"),
        "route_clean_ratio": ratios(rows, "route_clean", "sabre_swap_clean"),
        "route_time_ratio": ratios(rows, "route_seconds", "sabre_swap_seconds"),
        "handmade_route_ratio": ratios(rows, "handmade_route_raw", "sabre_swap_raw"),
        "transpile_cnot_ratio": ratios(rows, "transpile_raw", "sabre_layout_raw"),
        "transpile_clean_ratio": ratios(rows, "transpile_clean", "sabre_layout_clean"),
        "transpile_time_ratio": ratios(rows, "transpile_seconds", "sabre_layout_seconds"),
        "transpile_1run_cnot_ratio": ratios(rows, "transpile_1run_raw", "sabre_layout_raw"),
        "transpile_1run_time_ratio": ratios(rows, "transpile_1run_seconds", "sabre_layout_seconds"),
    }
    s["gate_met"] = s["route_cnot_ratio"] <= 1.0 and s["transpile_cnot_ratio"] <= 1.0
    s["beyond_met"] = all(s[f"{k}_cnot_ratio"] <= 0.9 and s[f"{k}_time_ratio"] <= 2.0 for k in ("route", "transpile"))
    return s


def report(limit: int | None = None) -> dict:
    import korvel_factory
    import korvel_zul_ai_local_transpiler_rs as native

    _, val = routing_instances.split(routing_instances.instances())
    val = val[:limit] if limit else val
    router = native.CircuitRouting()
    handmade = korvel_factory.RoutingPolicy(routing_block.blob(routing_block.handmade_theta()))
    rows = []
    for k, item in enumerate(val):
        row = measure(item, router, handmade)
        rows.append(row)
        print(f"[{k + 1}/{len(val)}] {item.key}: route {row['route_raw']} vs SabreSwap {row['sabre_swap_raw']}, "
              f"transpile {row.get('transpile_raw')} vs SabreLayout {row.get('sabre_layout_raw')}", flush=True)
    entry = {"trained": not embedded_is_handmade(), **summary(rows)}
    return {"trials": TRIALS, "rounds": ROUNDS, "instances": len(rows), "models": {"routing_policy": entry},
            "rows": rows}


def render(rep: dict) -> str:
    e = rep["models"]["routing_policy"]
    policy = "tuned" if e["trained"] else "hand-built"
    lines = [
        f"# Routing policy ({policy}) against SABRE on {rep['instances']} validation circuits",
        "",
        f"Ratios over the {e['compared']} circuits left with something to route once adjacent equal CNOTs "
        f"cancel (the others have no transpile columns below). Tuned over hand-built `route` CNOTs: "
        f"{e['tuned_over_handmade_route']:.3f}.",
        "",
        f"`route` (trivial layout, {rep['trials']} runs) against SabreSwap ({rep['trials']} trials); `transpile` "
        f"({rep['trials']} layouts, {rep['rounds']} rounds, {rep['trials']} runs per pass) against SabreLayout. "
        "CNOTs with a SWAP as 3; ratios are ours / SABRE; every routed circuit verified.",
        "",
        "| | CNOTs raw (geo. mean ratio) | CNOTs clean | wall time |",
        "|---|---|---|---|",
        f"| route vs SabreSwap | {e['route_cnot_ratio']:.3f} | {e['route_clean_ratio']:.3f} | "
        f"{e['route_time_ratio']:.2f} |",
        f"| hand-built route vs SabreSwap | {e['handmade_route_ratio']:.3f} | | |",
        f"| transpile vs SabreLayout | {e['transpile_cnot_ratio']:.3f} | {e['transpile_clean_ratio']:.3f} | "
        f"{e['transpile_time_ratio']:.2f} |",
        f"| transpile, 1 run per pass, vs SabreLayout | {e['transpile_1run_cnot_ratio']:.3f} | | "
        f"{e['transpile_1run_time_ratio']:.2f} |",
        "",
        f"Gate (both CNOT ratios <= 1.0): {'met' if e['gate_met'] else 'not met'}. "
        f"10% fewer CNOTs at <= 2x SABRE's time: {'met' if e['beyond_met'] else 'not met'}.",
        "",
        "| device | circuit | CNOTs in | route | hand-built | SabreSwap | ratio | s ours | s SABRE | transpile "
        "| SabreLayout | ratio | s ours | s SABRE |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    for r in rep["rows"]:
        t = (f"{r['transpile_raw']} | {r['sabre_layout_raw']} | {r['transpile_raw'] / r['sabre_layout_raw']:.3f} | "
             f"{r['transpile_seconds']:.3f} | {r['sabre_layout_seconds']:.3f}") if r.get("sabre_layout_raw") else \
            "| | | |"
        lines.append(f"| {r['device']} | {r['circuit']} | {r['cnots_in']} | {r['route_raw']} | "
                     f"{r['handmade_route_raw']} | {r['sabre_swap_raw']} | {r['route_raw'] / r['sabre_swap_raw']:.3f} | "
                     f"{r['route_seconds']:.3f} | {r['sabre_swap_seconds']:.3f} | {t} |")
    return "\n".join(lines) + "\n"


def plot(rep: dict, path: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rows = [r for r in rep["rows"] if r["transpile_cnots_in"] > 0]  # those the ratios compare
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.5))
    for ax, (ours, theirs, title) in zip(axes, [("route_raw", "sabre_swap_raw", "route vs SabreSwap"),
                                                ("transpile_raw", "sabre_layout_raw", "transpile vs SabreLayout")]):
        pts = [(r[theirs], r[ours], r["device"]) for r in rows if r.get(theirs)]
        for dev in sorted({d for *_, d in pts}):
            xs, ys = zip(*[(x, y) for x, y, d in pts if d == dev])
            ax.scatter(xs, ys, label=dev, s=18)
        top = max(max(x, y) for x, y, _ in pts)
        ax.plot([1, top], [1, top], "k--", lw=0.8, label="equal")
        ax.plot([1, top], [0.9, 0.9 * top], "k:", lw=0.8, label="10% fewer")
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("SABRE CNOTs")
        ax.set_ylabel("our CNOTs")
        ax.set_title(title)
        ax.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
