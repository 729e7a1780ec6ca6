"""Layout and routing search against Qiskit's SabreLayout with its SabreSwap routing, on the Benchpress circuits.

The circuits are reduced to their CNOT skeletons as in bench_routing, on the same 27- and 127-qubit
heavy-hex maps, and then to what is left after cancelling adjacent equal CNOTs (training/sabre.py's
peephole pass), so that both searches route the same circuit and neither is credited with pairs
that only cancel because one-qubit gates were dropped. Both searches get the same trials:
- TRIALS random starting layouts: our `shots` (seeded random permutations), SabreLayout's `layout_trials`;
- each refined by ROUNDS forward-and-backward rounds and a final forward routing: our `inner_its` =
  2 x ROUNDS + 1 alternating passes with `its` = 1, SabreLayout's `max_iterations` = ROUNDS;
- TRIALS routing runs: ours in every pass (`runs`), SabreLayout's `swap_trials` in its final routing.
SabreLayout runs first; our budget `max_seconds` is its wall time rounded up to whole seconds (the
budget is checked between passes, so the pass under way when it expires still completes). Wall
time is that of the `transpile` call against SabreLayout's `run`. Each of our results is checked
with the package's GF(2) check (korvel_zul.verify) before it is counted. Costs are CNOTs with a SWAP as 3, "raw"
and "clean" as in bench_routing.

    python -m bench layout_search            # every circuit
    python -m bench layout_search qft qaoa   # only folders or files whose name contains a word
"""
from __future__ import annotations

import math
import sys
import time

import numpy as np

import korvel_zul_ai_local_transpiler_rs as native
from korvel_zul import verify
from training.sabre import ROUNDS, TRIALS, cancelled, costs, transpile_sabre

from .bench_routing import compare


def transpile_ours(gates, edges, dists, n, seed, max_seconds):
    rng = np.random.default_rng(seed)
    layout = [[int(q) for q in rng.permutation(n)] for _ in range(TRIALS)]
    start = time.perf_counter()
    result = native.CircuitRouting().transpile(
        gates, TRIALS, 2 * ROUNDS + 1, 1, TRIALS, layout, edges, dists, {}, ["n_cnots", "layers"], n, max_seconds)
    elapsed = time.perf_counter() - start
    verify.routing(gates, result, edges, n, "transpile")
    return *costs(result[0], n), elapsed


def main() -> None:
    def route_both(k, width, gates, edges, dists, n):
        gates = cancelled(gates, width)
        if not gates:
            return None  # nothing left to route
        sabre_raw, sabre_clean, t_sabre = transpile_sabre(gates, edges, n, width)
        return (len(gates), *transpile_ours(gates, edges, dists, n, k, math.ceil(t_sabre)),
                sabre_raw, sabre_clean, t_sabre)

    compare([w for w in sys.argv[1:] if w not in ("layout_search", "bench_layout_search")],
            f"{TRIALS} layouts, {ROUNDS} rounds and {TRIALS} routing trials each", route_both)


if __name__ == "__main__":
    main()
