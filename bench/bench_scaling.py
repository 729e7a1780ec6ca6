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

    python -m bench scaling                                  # up to 3·10^5 gates
    python -m bench scaling --sizes 1000 10000 100000 1000000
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

ROOT = Path(__file__).resolve().parent.parent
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
    ap.add_argument("--worker", nargs=4, metavar=("KIND", "DEVICE", "GATES", "RUNS"), help=argparse.SUPPRESS)
    return ap.parse_known_args(argv)[0]


def main() -> None:
    args = parse([w for w in sys.argv[1:] if w not in ("scaling", "bench_scaling")])
    if args.worker:
        kind, device, count, runs = args.worker
        print(json.dumps(measure(kind, device, int(count), int(runs))))
        return
    print(f"random CNOTs, trivial layout, one fresh process per call; load average {os.getloadavg()[0]:.1f}")
    print(f"{'device':14} {'gates':>8} {'ours':>9} {'peer':>12} {'runs':>4} {'t ours':>8} {'t peer':>8} "
          f"{'time':>6} {'B/gate':>7} {'B/gate':>7} {'mem':>5} {'cnot':>6}")
    print(f"{'':14} {'':>8} {'':>9} {'':>12} {'':>4} {'s':>8} {'s':>8} {'ratio':>6} {'ours':>7} {'peer':>7} "
          f"{'ratio':>5} {'ratio':>6}")
    for device in args.devices:
        for count in args.sizes:
            for ours_kind, peer_kind, runs in PAIRS:
                if ours_kind == "transpile" and count > args.transpile_max:
                    continue
                peer = fresh(peer_kind, device, count, runs)
                ours = fresh(ours_kind, device, count, runs)
                print(f"{device:14} {count:8} {ours_kind:>9} {peer_kind:>12} {runs:4} {ours['seconds']:8.3f} "
                      f"{peer['seconds']:8.3f} {ours['seconds'] / peer['seconds']:6.2f} "
                      f"{ours['bytes'] / count:7.0f} {peer['bytes'] / count:7.0f} "
                      f"{ours['bytes'] / max(peer['bytes'], 1):5.2f} {ours['cnots'] / peer['cnots']:6.3f}", flush=True)
    print(f"load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
