"""Layout and routing search against Qiskit's SabreLayout with its SabreSwap routing, on the Benchpress circuits.

The circuits are reduced to their CNOT skeletons as in bench_routing, on the same 27- and 127-qubit
heavy-hex maps, and then to what is left after cancelling adjacent equal CNOTs (bench_routing's
peephole pass), so that both searches route the same circuit and neither is credited with pairs
that only cancel because one-qubit gates were dropped. Both searches get the same trials:
- TRIALS random starting layouts: our `shots` (seeded random permutations), SabreLayout's `layout_trials`;
- each refined by ROUNDS forward-and-backward rounds and a final forward routing: our `inner_its` =
  2 x ROUNDS + 1 alternating passes with `its` = 1, SabreLayout's `max_iterations` = ROUNDS;
- TRIALS routing runs: ours in every pass (`runs`), SabreLayout's `swap_trials` in its final routing.
SabreLayout runs first; our budget `max_seconds` is its wall time rounded up to whole seconds (the
budget is checked between passes, so the pass under way when it expires still completes). Wall
time is that of the `transpile` call against SabreLayout's `run`. Each of our results is checked
with the GF(2) oracle of the tests before it is counted. Costs are CNOTs with a SWAP as 3, "raw"
and "clean" as in bench_routing.

    python -m bench transpile            # every circuit
    python -m bench transpile qft qaoa   # only folders or files whose name contains a word
"""
from __future__ import annotations

import math
import sys
import time

import numpy as np
from qiskit import QuantumCircuit
from qiskit.converters import circuit_to_dag
from qiskit.transpiler import CouplingMap
from qiskit.transpiler.passes import SabreLayout

import korvel_zul_ai_local_transpiler_rs as native

from .bench_routing import CIRCUITS, DEVICES, TRIALS, cancelled, clean_cost, geometric_mean, skeleton
from routing_helpers import bfs_distances, check_placed  # noqa: E402  (tests/ is on the path via bench_routing)

ROUNDS = 3


def cnot_cost(gates) -> int:
    return sum(3 if code == 1 else 1 for code, _ in gates)


def transpile_ours(gates, edges, dists, n, seed, max_seconds):
    rng = np.random.default_rng(seed)
    layout = [[int(q) for q in rng.permutation(n)] for _ in range(TRIALS)]
    start = time.perf_counter()
    routed, (start_layout, _, end_layout) = native.CircuitRouting().transpile(
        gates, TRIALS, 2 * ROUNDS + 1, 1, TRIALS, layout, edges, dists, {}, ["n_cnots", "layers"], n, max_seconds)
    elapsed = time.perf_counter() - start
    check_placed(gates, routed, start_layout, end_layout, edges, n)
    return cnot_cost(routed), clean_cost(routed, n), elapsed


def transpile_sabre(gates, edges, n, width):
    qc = QuantumCircuit(width)
    for _, (a, b) in gates:
        qc.cx(a, b)
    layout_pass = SabreLayout(CouplingMap(edges), seed=2024, max_iterations=ROUNDS, swap_trials=TRIALS,
                              layout_trials=TRIALS)
    dag = circuit_to_dag(qc)
    start = time.perf_counter()
    out = layout_pass.run(dag)
    elapsed = time.perf_counter() - start
    routed = [(1 if node.op.name == "swap" else 0, tuple(out.find_bit(q).index for q in node.qargs))
              for node in out.topological_op_nodes()]
    return cnot_cost(routed), clean_cost(routed, n), elapsed


def main() -> None:
    words = [w for w in sys.argv[1:] if w not in ("transpile", "bench_transpile")]
    paths = sorted(p for p in CIRCUITS.rglob("*.qasm") if not words or any(w in str(p) for w in words))
    print(f"{len(paths)} circuits from {CIRCUITS}; {TRIALS} layouts, {ROUNDS} rounds and {TRIALS} routing trials "
          f"each; cost in CNOTs (SWAP = 3)")
    print(f"{'device':10} {'circuit':46} {'cx in':>6} {'ours':>6} {'sabre':>6} {'raw':>6} {'clean':>6} "
          f"{'clean':>6} {'clean':>6} {'t ours':>7} {'t sabre':>7} {'time':>6}")
    print(f"{'':10} {'':46} {'':>6} {'raw':>6} {'raw':>6} {'ratio':>6} {'ours':>6} {'sabre':>6} {'ratio':>6} "
          f"{'s':>7} {'s':>7} {'ratio':>6}")
    for device, (edges, n) in DEVICES.items():
        dists = bfs_distances(n, edges)
        rows = []
        for k, path in enumerate(paths):
            width, gates = skeleton(path)
            if width > n:
                continue
            gates = cancelled(gates, width)
            if not gates:
                continue  # nothing left to route
            sabre_raw, sabre_clean, t_sabre = transpile_sabre(gates, edges, n, width)
            ours_raw, ours_clean, t_ours = transpile_ours(gates, edges, dists, n, k, math.ceil(t_sabre))
            rows.append((ours_raw, sabre_raw, ours_clean, sabre_clean, t_ours, t_sabre))
            print(f"{device:10} {str(path.relative_to(CIRCUITS)):46} {len(gates):6} {ours_raw:6} {sabre_raw:6} "
                  f"{ours_raw / sabre_raw:6.3f} {ours_clean:6} {sabre_clean:6} {ours_clean / sabre_clean:6.3f} "
                  f"{t_ours:7.3f} {t_sabre:7.3f} {t_ours / t_sabre:6.2f}", flush=True)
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


if __name__ == "__main__":
    main()
