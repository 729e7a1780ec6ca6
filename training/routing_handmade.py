"""Hand-built weights for the routing policy.

    python -m training.routing_handmade

writes models/routing/routing_policy.safetensors.

What the network sees. For each of up to 16 candidate SWAPs c and each of up
to 8 lookahead layers l, the router sums over the operations of layer l how
much the SWAP would shorten their distances, and feeds the network only the
sign x[c, l] in {-1, 0, +1} of that sum (input i = 8c + l). Slots past the
number of candidates have all-zero inputs and stand for "do nothing".

The weights. Hidden unit 2i carries the positive part of input i and unit
2i + 1 its negative part (w_in[i, 2i] = 1, w_in[i, 2i + 1] = -1, b_in = 0),
so the output can weight gains and losses of every layer separately. Output c
reads only its own 16 hidden units:

    score(c) = LAYER_GAIN[0] * x[c, 0] + sum over l >= 1 of LAYER_GAIN[l] * max(x[c, l], 0)

LAYER_GAIN falls with depth and LAYER_GAIN[0] exceeds the sum of all the
others, so the front layer decides: a SWAP that helps the front beats any
that does not, and among equals the one that also brings later operations
closer (nearer layers first) wins. b_out = 0.

Why the do-nothing slot never wins. Suppose `dists` holds the coupling
graph's shortest-path lengths and the two qubits of every operation are
connected (the driver refuses circuits where they are not). The policy is
asked only when every front operation sits on two qubits at distance >= 2,
or execute_front would have executed it. Take the first front operation X
(after the shuffle), on physical qubits pa and pb. Some neighbour s of pa is
one step closer to pb, so the SWAP on (pa, s) shortens X's distance by 1. The
candidate list starts with the edges of pa, so that edge is among the
candidates (when pa has at most 16 edges). Front operations share no qubit
(each waits for the previous operation on both its qubits; only the free
second qubit of the two ordering-only kinds escapes this), so the SWAP moves at most one other front operation Y, and by at most one
step, since pa and s are adjacent: x[e, 0] >= 0. Later layers only ever add,
so score(e) >= 0, while an empty slot scores exactly 0. Candidates fill
slots 0..n-1, empty slots come after, and ties go to the lowest slot, so the
maximum is always taken by a real candidate: every decision applies a SWAP.

Charging losses in later layers would break this. A crowded front can have
no SWAP with x[., 0] > 0 at all (for example eight operations packed on a
4 x 4 grid where every helpful move pushes a neighbour away), then the best
candidates have x[., 0] = 0, any later loss puts them below an empty slot,
and the router would repeat the same empty step for ever, since nothing in
its state changes. Decisions that help the front strictly shrink the sum of
front distances; on such a plateau the shuffles break ties at random.
"""
from __future__ import annotations

import numpy as np

from training import export

CANDIDATES = 16
LAYERS = 8
FEATURES = CANDIDATES * LAYERS
HIDDEN = 2 * FEATURES

# Powers of two, so half-precision rounding keeps them exact.
LAYER_GAIN = [1.0, 0.25, 0.125, 0.0625, 0.03125, 0.015625, 0.0078125, 0.00390625]


def build() -> dict[str, np.ndarray]:
    assert LAYER_GAIN[0] > sum(LAYER_GAIN[1:])
    w_in = np.zeros((FEATURES, HIDDEN), np.float32)
    w_out = np.zeros((HIDDEN, CANDIDATES), np.float32)
    for c in range(CANDIDATES):
        for layer in range(LAYERS):
            i = c * LAYERS + layer
            w_in[i, 2 * i] = 1.0
            w_in[i, 2 * i + 1] = -1.0
            w_out[2 * i, c] = LAYER_GAIN[layer]
            if layer == 0:
                w_out[2 * i + 1, c] = -LAYER_GAIN[0]
    return {
        "w_in": w_in,
        "b_in": np.zeros(HIDDEN, np.float32),
        "w_out": w_out,
        "b_out": np.zeros(CANDIDATES, np.float32),
    }


def main() -> None:
    export.export_model("routing", "routing_policy", build())
    print("wrote the routing policy")


if __name__ == "__main__":
    main()
