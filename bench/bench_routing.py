"""Routing against Qiskit's SabreSwap on the Benchpress circuits.

Each circuit of <repo root>/../shared/circuits is reduced to its two-qubit
skeleton (training/sabre.py: gates on three or more qubits, Toffolis and the
files' own composite gates, are first decomposed with Qiskit's definitions,
barriers and one-qubit gates are dropped, and every two-qubit gate becomes a
DirectedCnot from its first qubit to its second). Both
routers start from the trivial layout on a 27-qubit (Falcon) and a 127-qubit
(Eagle) heavy-hex map, with the same number of trials; a circuit runs on every
map it fits. Wall time is that of the `route` call against SabreSwap's `run`.

Cost is counted in CNOTs, a SWAP as 3, twice:
- "raw": what each router returns. Ours simplifies its output as it goes, and
  dropping one-qubit gates leaves many CNOT pairs that cancel, so this credits
  it with cancellations that are not routing.
- "clean": both outputs with every SWAP written as three CNOTs and then the
  same peephole pass (Qiskit's InverseCancellation, repeated until nothing
  changes), which compares the routing itself.

    python -m bench routing            # every circuit
    python -m bench routing qft qaoa   # only folders or files whose name contains a word
"""
from __future__ import annotations

import math
import sys
import time
from pathlib import Path

import korvel_zul_ai_local_transpiler_rs as native
from korvel_zul import devices, graphs
from training.sabre import TRIALS, clean_cost, costs, route_sabre, skeleton

CIRCUITS = Path(__file__).resolve().parent.parent.parent / "shared" / "circuits"
DEVICES = {"falcon_27": (devices.FALCON_27_EDGES, 27), "eagle_127": (devices.heavy_hex(127).coupling_map, 127)}


def route_ours(gates, edges, dists, n):
    start = time.perf_counter()
    routed, _ = native.CircuitRouting().route(gates, TRIALS, edges, dists, {}, ["n_cnots", "layers"], n)
    elapsed = time.perf_counter() - start
    return *costs(routed, n), elapsed


def geometric_mean(xs) -> float:
    return math.exp(sum(map(math.log, xs)) / len(xs))


def compare(words, what: str, route_both) -> None:
    """One row per circuit and device and a summary per device. route_both(k, width, gates, edges, dists, n)
    gets circuit k's skeleton and returns None to skip it, or (CNOTs routed, ours raw, ours clean, ours
    seconds, SABRE raw, SABRE clean, SABRE seconds)."""
    paths = sorted(p for p in CIRCUITS.rglob("*.qasm") if not words or any(w in str(p) for w in words))
    print(f"{len(paths)} circuits from {CIRCUITS}, {what}; cost in CNOTs (SWAP = 3)")
    print(f"{'device':10} {'circuit':46} {'cx in':>6} {'ours':>6} {'sabre':>6} {'raw':>6} {'clean':>6} "
          f"{'clean':>6} {'clean':>6} {'t ours':>7} {'t sabre':>7} {'time':>6}")
    print(f"{'':10} {'':46} {'':>6} {'raw':>6} {'raw':>6} {'ratio':>6} {'ours':>6} {'sabre':>6} {'ratio':>6} "
          f"{'s':>7} {'s':>7} {'ratio':>6}")
    for device, (edges, n) in DEVICES.items():
        dists = graphs.distances(n, edges)
        rows = []
        for k, path in enumerate(paths):
            width, gates = skeleton(path)
            outcome = route_both(k, width, gates, edges, dists, n) if width <= n else None
            if outcome is None:
                continue
            count, ours_raw, ours_clean, t_ours, sabre_raw, sabre_clean, t_sabre = outcome
            rows.append((ours_raw, sabre_raw, ours_clean, sabre_clean, t_ours, t_sabre))
            print(f"{device:10} {str(path.relative_to(CIRCUITS)):46} {count:6} {ours_raw:6} {sabre_raw:6} "
                  f"{ours_raw / sabre_raw:6.3f} {ours_clean:6} {sabre_clean:6} {ours_clean / sabre_clean:6.3f} "
                  f"{t_ours:7.4f} {t_sabre:7.4f} {t_ours / t_sabre:6.2f}", flush=True)
        if not rows:
            continue
        col = list(zip(*rows))
        print(f"{device}: {len(rows)} circuits, ours / SABRE as geometric mean (and ratio of totals): "
              f"raw CNOTs {geometric_mean([a / b for a, b in zip(col[0], col[1])]):.3f} "
              f"({sum(col[0]) / sum(col[1]):.3f}), "
              f"clean CNOTs {geometric_mean([a / b for a, b in zip(col[2], col[3])]):.3f} "
              f"({sum(col[2]) / sum(col[3]):.3f}), "
              f"wall time {geometric_mean([a / b for a, b in zip(col[4], col[5])]):.2f} "
              f"({sum(col[4]) / sum(col[5]):.2f})", flush=True)


def main() -> None:
    def route_both(k, width, gates, edges, dists, n):
        if clean_cost(gates, width) == 0:
            return None  # nothing left to route once equal pairs cancel
        return (len(gates), *route_ours(gates, edges, dists, n), *route_sabre(gates, edges, n))

    compare([w for w in sys.argv[1:] if w not in ("routing", "bench_routing")], f"{TRIALS} trials each", route_both)


if __name__ == "__main__":
    main()
