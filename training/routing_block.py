"""The routing policy as one block shared by every candidate SWAP.

The router feeds its network only the signs x[c, l] of how much candidate SWAP
c shortens the operations of lookahead layer l, and the hand-built weights
(training/routing_handmade.py) score each candidate from its own 8 inputs
through its own 16 hidden units, the same block for all 16 candidates. The
search keeps that structure and tunes the shared block: an 8 x 16 input
matrix, 16 hidden biases and 16 output weights (160 numbers, which expand to
the 37,136 parameters with every off-block entry zero). Sharing the block
keeps the policy indifferent to the candidates' order, which the router
shuffles anyway; b_out stays zero, since a bias common to all slots changes
no decision.
"""
from __future__ import annotations

import numpy as np

from training import export, routing_handmade

LAYERS = routing_handmade.LAYERS
CANDIDATES = routing_handmade.CANDIDATES
BLOCK_HIDDEN = routing_handmade.HIDDEN // CANDIDATES  # hidden units per candidate
DIM = LAYERS * BLOCK_HIDDEN + 2 * BLOCK_HIDDEN


def expand(theta: np.ndarray) -> dict[str, np.ndarray]:
    """The full policy arrays of a block vector: candidate c reads inputs 8c..8c+7 through
    hidden units 16c..16c+15."""
    theta = np.asarray(theta, np.float32)
    w_block = theta[: LAYERS * BLOCK_HIDDEN].reshape(LAYERS, BLOCK_HIDDEN)
    b_block = theta[LAYERS * BLOCK_HIDDEN: LAYERS * BLOCK_HIDDEN + BLOCK_HIDDEN]
    out_block = theta[LAYERS * BLOCK_HIDDEN + BLOCK_HIDDEN:]
    w_in = np.zeros((CANDIDATES * LAYERS, CANDIDATES * BLOCK_HIDDEN), np.float32)
    w_out = np.zeros((CANDIDATES * BLOCK_HIDDEN, CANDIDATES), np.float32)
    for c in range(CANDIDATES):
        w_in[c * LAYERS:(c + 1) * LAYERS, c * BLOCK_HIDDEN:(c + 1) * BLOCK_HIDDEN] = w_block
        w_out[c * BLOCK_HIDDEN:(c + 1) * BLOCK_HIDDEN, c] = out_block
    return {"w_in": w_in, "b_in": np.tile(b_block, CANDIDATES), "w_out": w_out,
            "b_out": np.zeros(CANDIDATES, np.float32)}


def contract(arrays: dict[str, np.ndarray]) -> np.ndarray:
    """The block vector of arrays that have the shared block structure (candidate 0's block)."""
    return np.concatenate([arrays["w_in"][:LAYERS, :BLOCK_HIDDEN].reshape(-1), arrays["b_in"][:BLOCK_HIDDEN],
                           arrays["w_out"][:BLOCK_HIDDEN, 0]]).astype(np.float64)


def handmade_theta() -> np.ndarray:
    theta = contract(routing_handmade.build())
    assert all(np.array_equal(expand(theta)[k], v) for k, v in routing_handmade.build().items())
    return theta


def block_scores(theta: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Every sign pattern of one candidate's 8 inputs ([6561, 8], the front layer first) and the
    score the block gives it, in half precision as exported."""
    arrays = {k: export.round_to_half(v) for k, v in expand(theta).items()}
    w = arrays["w_in"][:LAYERS, :BLOCK_HIDDEN].astype(np.float64)
    b = arrays["b_in"][:BLOCK_HIDDEN].astype(np.float64)
    out = arrays["w_out"][:BLOCK_HIDDEN, 0].astype(np.float64)
    patterns = np.array(np.meshgrid(*[[-1, 0, 1]] * LAYERS, indexing="ij")).reshape(LAYERS, -1).T
    return patterns, np.maximum(patterns @ w + b, 0) @ out


def front_gain_beats_doing_nothing(theta: np.ndarray) -> bool:
    """Whether a candidate that shortens the front layer always outscores an empty slot (all-zero
    inputs), whatever it does to later layers. The hand-built weights go further (see
    routing_handmade); the search may trade that for fewer CNOTs, but weights that could idle while
    a helpful SWAP exists are never exported."""
    patterns, scores = block_scores(theta)
    empty = scores[np.all(patterns == 0, axis=1)][0]
    return bool(np.all(scores[patterns[:, 0] == 1] > empty))


def blob(theta: np.ndarray) -> bytes:
    """The weights as the export writes them (half-precision values)."""
    return export.rounded_blob(expand(theta))
