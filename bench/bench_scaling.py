"""Routing and layout search at scale against Qiskit's SABRE, on random CNOT circuits.

Circuits: CNOTs between two uniformly random distinct qubits (seeded), from 10^3 gates up, on the
127-qubit heavy-hex map and a 20 x 20 grid, routed from the trivial layout:
- `route` with 1 and 8 runs against SabreSwap (decay heuristic) with 1 and 8 trials;
- `transpile` against SabreLayout with the same search as bench_layout_search (TRIALS layouts,
  ROUNDS rounds, TRIALS routing runs) and no time budget, on the smaller sizes only.
Every measurement is a fresh process, the peer's and ours alternating point by point, so both meet
the same machine state. Per point: wall time of the call (ours / peer), the growth of the process's
peak resident set over the call divided by the input gates (the input itself, our gate list or
SABRE's DAG, is built before), and the CNOTs of the result with a SWAP as 3 (ours / peer).
Every point is measured `--rounds` times; the report gives each ratio's median [min, max] over
the rounds, each ratio taken within its round.

Writes reports/scaling.json (every measurement) and reports/scaling.md.

    python -m bench scaling                                  # up to 3·10^5 gates
    python -m bench scaling --sizes 1000 10000 100000 1000000 --rounds 2
    python -m bench scaling --devices heavy_hex_127 --transpile-max 0
"""
from __future__ import annotations

import argparse
import json
import os
import random
import resource
import subprocess
import sys
import time
from pathlib import Path

from bench.bench_steps import load_average, machine, spread

ROOT = Path(__file__).resolve().parent.parent
REPORTS = ROOT / "reports"
DEVICES = ("heavy_hex_127", "grid_20x20")
SIZES = (1_000, 10_000, 100_000, 300_000)
TRANSPILE_MAX = 10_000
SEED = 2024
# (ours, peer, runs): the pairs each point compares.
PAIRS = (("route", "sabre_swap", 1), ("route", "sabre_swap", 8), ("transpile", "sabre_layout", 4))


def random_cnots(n: int, count: int, seed: int) -> list[tuple[int, tuple[int, int]]]:
    rng = random.Random(seed)
    gates = []
    while len(gates) < count:
        a, b = rng.randrange(n), rng.randrange(n)
        if a != b:
            gates.append((0, (a, b)))
    return gates


def peak_bytes() -> int:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def measure(kind: str, device_name: str, count: int, runs: int) -> dict:
    """One timed call in this process: seconds, peak memory growth in bytes and CNOTs (SWAP = 3)."""
    from korvel_zul import devices
    device = devices.device(device_name)
    n, edges = device.num_qubits, [tuple(e) for e in device.coupling_map]
    gates = random_cnots(n, count, SEED)
    if kind in ("route", "transpile"):
        import korvel_zul_ai_local_transpiler_rs as native
        router = native.CircuitRouting()
        metrics = ["n_cnots", "layers"]
        if kind == "route":
            call = lambda: router.route(gates, runs, edges, device.dists, {}, metrics, n)[0]  # noqa: E731
        else:
            from training.sabre import ROUNDS, TRIALS
            layout = [random.Random(SEED + s).sample(range(n), n) for s in range(TRIALS)]
            call = lambda: router.transpile(  # noqa: E731
                gates, runs, 2 * ROUNDS + 1, 1, TRIALS, layout, edges, device.dists, {}, metrics, n, 2**31)[0]
        before = peak_bytes()
        start = time.perf_counter()
        routed = call()
        seconds = time.perf_counter() - start
        cnots = sum(3 if code == 1 else 1 for code, _ in routed)
    else:
        from qiskit.transpiler import CouplingMap
        from qiskit.transpiler.passes import SabreLayout, SabreSwap
        from training.sabre import ROUNDS, TRIALS, cnot_dag
        dag = cnot_dag(gates, n)
        coupling = CouplingMap(edges)
        if kind == "sabre_swap":
            router = SabreSwap(coupling, heuristic="decay", seed=SEED, trials=runs)
        else:
            router = SabreLayout(coupling, seed=SEED, max_iterations=ROUNDS, swap_trials=runs, layout_trials=TRIALS)
        before = peak_bytes()
        start = time.perf_counter()
        out = router.run(dag)
        seconds = time.perf_counter() - start
        cnots = sum(3 if node.op.name == "swap" else 1 for node in out.two_qubit_ops())
    return {"seconds": seconds, "bytes": peak_bytes() - before, "cnots": cnots}


def fresh(kind: str, device: str, count: int, runs: int) -> dict:
    out = subprocess.run([sys.executable, "-m", "bench.bench_scaling", "--worker", kind, device, str(count), str(runs)],
                         capture_output=True, text=True, check=True, cwd=ROOT)
    return json.loads(out.stdout.splitlines()[-1])


def parse(argv):
    ap = argparse.ArgumentParser(prog="python -m bench scaling")
    ap.add_argument("--devices", nargs="+", default=list(DEVICES))
    ap.add_argument("--sizes", nargs="+", type=int, default=list(SIZES))
    ap.add_argument("--transpile-max", type=int, default=TRANSPILE_MAX, help="largest size for transpile (0: none)")
    ap.add_argument("--rounds", type=int, default=1, help="measurements of every point, interleaved by round")
    ap.add_argument("--report", type=Path, default=REPORTS, help="directory for scaling.json and scaling.md")
    ap.add_argument("--worker", nargs=4, metavar=("KIND", "DEVICE", "GATES", "RUNS"), help=argparse.SUPPRESS)
    return ap.parse_known_args(argv)[0]


def main() -> None:
    args = parse([w for w in sys.argv[1:] if w not in ("scaling", "bench_scaling")])
    if args.worker:
        kind, device, count, runs = args.worker
        print(json.dumps(measure(kind, device, int(count), int(runs))))
        return
    meta = {"machine": machine(), "load_start": load_average(), "rounds": args.rounds, "seed": SEED,
            "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}
    print(f"random CNOTs, trivial layout, one fresh process per call; load average {meta['load_start']}")
    print(f"{'device':14} {'gates':>8} {'ours':>9} {'peer':>12} {'runs':>4} {'t ours':>8} {'t peer':>8} "
          f"{'time':>6} {'B/gate':>7} {'B/gate':>7} {'mem':>5} {'cnot':>6}")
    print(f"{'':14} {'':>8} {'':>9} {'':>12} {'':>4} {'s':>8} {'s':>8} {'ratio':>6} {'ours':>7} {'peer':>7} "
          f"{'ratio':>5} {'ratio':>6}")
    points = [(device, count, ours_kind, peer_kind, runs) for device in args.devices for count in args.sizes
              for ours_kind, peer_kind, runs in PAIRS if ours_kind != "transpile" or count <= args.transpile_max]
    measured = []
    for round_ in range(args.rounds):
        for device, count, ours_kind, peer_kind, runs in points:
            peer = fresh(peer_kind, device, count, runs)
            ours = fresh(ours_kind, device, count, runs)
            measured.append({"round": round_, "device": device, "gates": count, "ours": ours_kind,
                             "peer": peer_kind, "runs": runs, "ours_result": ours, "peer_result": peer})
            print(f"{device:14} {count:8} {ours_kind:>9} {peer_kind:>12} {runs:4} {ours['seconds']:8.3f} "
                  f"{peer['seconds']:8.3f} {ours['seconds'] / peer['seconds']:6.2f} "
                  f"{ours['bytes'] / count:7.0f} {peer['bytes'] / count:7.0f} "
                  f"{ours['bytes'] / max(peer['bytes'], 1):5.2f} {ours['cnots'] / peer['cnots']:6.3f}", flush=True)
    meta["load_end"] = load_average()
    print(f"load average {meta['load_end']}")
    rows = summarise(measured, points)
    args.report.mkdir(parents=True, exist_ok=True)
    (args.report / "scaling.json").write_text(json.dumps({"meta": meta, "measured": measured, "rows": rows}, indent=1))
    (args.report / "scaling.md").write_text(markdown(rows, meta))


def summarise(measured: list[dict], points: list[tuple]) -> list[dict]:
    """Per point: seconds and bytes per gate of both sides, and the ratios, over the rounds."""
    rows = []
    for device, count, ours_kind, peer_kind, runs in points:
        ms = [m for m in measured if (m["device"], m["gates"], m["ours"], m["runs"]) == (device, count, ours_kind, runs)]
        ours, peer = [m["ours_result"] for m in ms], [m["peer_result"] for m in ms]
        rows.append({
            "device": device, "gates": count, "ours": ours_kind, "peer": peer_kind, "runs": runs,
            "ours_seconds": spread([o["seconds"] for o in ours]), "peer_seconds": spread([p["seconds"] for p in peer]),
            "time_ratio": spread([o["seconds"] / p["seconds"] for o, p in zip(ours, peer)]),
            "ours_bytes_per_gate": spread([o["bytes"] / count for o in ours]),
            "peer_bytes_per_gate": spread([p["bytes"] / count for p in peer]),
            "memory_ratio": spread([o["bytes"] / max(p["bytes"], 1) for o, p in zip(ours, peer)]),
            "cnot_ratio": spread([o["cnots"] / p["cnots"] for o, p in zip(ours, peer)]),
        })
    return rows


def markdown(rows: list[dict], meta: dict) -> str:
    def f(s: dict, digits: int = 2) -> str:
        if s["min"] == s["max"]:
            return f"{s['median']:.{digits}f}"
        return f"{s['median']:.{digits}f} [{s['min']:.{digits}f}, {s['max']:.{digits}f}]"

    lines = [
        "# Routing at scale against SABRE",
        "",
        f"`make bench` (bench/bench_scaling.py) on {meta['machine']}, {meta['date']}, {meta['rounds']} round(s); "
        f"load average at the start: {meta['load_start']}, at the end: {meta['load_end']}.",
        "",
        f"Random CNOTs between uniformly random distinct qubits (seed {meta['seed']}), routed from the trivial "
        "layout. `route` with 1 and 8 runs against Qiskit's SabreSwap (decay heuristic, seeded) with 1 and 8 "
        "trials; `transpile` (layout and routing search, TRIALS layouts and routing runs, no time budget) against "
        "SabreLayout with the same numbers of layout trials, rounds and swap trials. One fresh process per call, "
        "ours and the peer's alternating point by point. Time: wall time of the call; memory: growth of the "
        "process's peak resident set over the call per input gate; CNOTs: with a SWAP as 3. Figures: median "
        "[min, max] over the rounds; ratios ours / peer, taken within a round.",
        "",
        "| device | gates | ours | peer | runs | ours s | peer s | time ratio | ours B/gate | peer B/gate | memory ratio | CNOT ratio |",
        "|---|---:|---|---|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in rows:
        lines.append(
            f"| {r['device']} | {r['gates']} | `{r['ours']}` | {r['peer']} | {r['runs']} | {f(r['ours_seconds'], 3)} | "
            f"{f(r['peer_seconds'], 3)} | {f(r['time_ratio'])} | {f(r['ours_bytes_per_gate'], 0)} | "
            f"{f(r['peer_bytes_per_gate'], 0)} | {f(r['memory_ratio'])} | {f(r['cnot_ratio'], 3)} |")
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    main()
