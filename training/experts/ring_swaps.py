"""Exact swap distances of permutations on a ring, and the expert they give.

On a cycle of n qubits the swaps generate the affine symmetric group's quotient: a
solution lifts to an affine permutation w (token at position i travels to i + d_i on the
integers, d_i = destination - i modulo n, the displacements summing to zero), and the
fewest swaps is the least affine length over those lifts (Jerrum 1985; Shi's formula
length(w) = sum over i < j of |floor((w(j) - w(i)) / n)|). An optimal lift moves every
token less than once round, so each d_i is r_i or r_i - n with r_i in [0, n); the sum
fixes how many take the second value, at most C(n, n/2) lifts to try.

The expert labels every swap that lowers that distance by one: exactly the optimal moves,
the same in every view the engine shows (the distance of a permutation and of its inverse
agree, and an automorphism of the ring keeps it), so every walk along the labels is
optimal and none can loop.
"""
from __future__ import annotations

import itertools
import math
from functools import lru_cache

import numpy as np

from training.experts.token_swapping import label_walk


def ring_order(num_qubits: int, edges) -> list[int] | None:
    """The qubits in cyclic order when the graph is a single cycle through all of them, else None."""
    edges = [tuple(e) for e in edges]
    if num_qubits < 3 or len(edges) != num_qubits:
        return None
    adjacent: list[list[int]] = [[] for _ in range(num_qubits)]
    for a, b in edges:
        adjacent[a].append(b)
        adjacent[b].append(a)
    if any(len(set(a)) != 2 for a in adjacent):
        return None
    order, previous = [0], -1
    while len(order) < num_qubits:
        here = order[-1]
        step = next(v for v in adjacent[here] if v != previous)
        if step == 0:
            return None  # a shorter cycle: the graph is not connected
        previous = here
        order.append(step)
    return order if order[-1] in adjacent[0] else None


@lru_cache(maxsize=None)
def _lift_choices(n: int, k: int) -> np.ndarray:
    """Every 0/1 row with exactly k ones: which tokens travel backwards. [C(n, k), n]"""
    rows = np.zeros((math.comb(n, k), n), dtype=np.int16)
    for row, chosen in enumerate(itertools.combinations(range(n), k)):
        rows[row, list(chosen)] = 1
    return rows


def ring_distances(states: np.ndarray, chunk_cells: int = 1 << 22) -> np.ndarray:
    """The fewest swaps that sort each row [m, n] on the ring 0-1-...-(n-1)-0.

    Row entry i is the destination of the token at position i."""
    states = np.asarray(states, dtype=np.int64).reshape(-1, np.shape(states)[-1])
    m, n = states.shape
    positions = np.arange(n)
    forward = (states - positions) % n                     # r_i
    backwards = forward.sum(axis=1) // n                   # how many d_i must be r_i - n
    upper_i, upper_j = np.triu_indices(n, 1)
    out = np.empty(m, dtype=np.int64)
    for k in np.unique(backwards):
        rows = np.flatnonzero(backwards == k)
        lifts = _lift_choices(n, int(k))                    # [L, n]
        per_row = len(lifts) * len(upper_i)
        step = max(1, chunk_cells // per_row)
        for s in range(0, len(rows), step):
            chunk = rows[s:s + step]
            base = (positions + forward[chunk]).astype(np.int16)          # [c, n]
            w = base[:, None, :] - np.int16(n) * lifts[None, :, :]         # [c, L, n]
            gaps = w[:, :, upper_j] - w[:, :, upper_i]                     # [c, L, pairs]
            lengths = np.abs(np.floor_divide(gaps, np.int16(n))).sum(axis=2, dtype=np.int32)
            out[chunk] = lengths.min(axis=1)
    return out


class RingSwapExpert:
    """Label sets over the policy outputs (one per edge, then the no-op, never labelled):
    the swaps that lower the exact distance by one."""

    line = False

    def __init__(self, num_qubits: int, edges):
        order = ring_order(num_qubits, edges)
        if order is None:
            raise ValueError("the coupling graph is not a ring")
        self.n = num_qubits
        self.edges = np.asarray([tuple(e) for e in edges], dtype=np.int64).reshape(-1, 2)
        self.order = np.asarray(order)               # ring position -> qubit
        self.place = np.argsort(self.order)          # qubit -> ring position

    def distances(self, states: np.ndarray) -> np.ndarray:
        states = np.asarray(states, dtype=np.int64).reshape(-1, self.n)
        # Relabel qubits (positions and destinations) by their place on the ring.
        return ring_distances(self.place[states[:, self.order]])

    def labels(self, states: np.ndarray) -> np.ndarray:
        """Masks [k, edges + 1] for non-identity states [k, n]."""
        states = np.asarray(states, dtype=np.int64).reshape(-1, self.n)
        k, e = len(states), len(self.edges)
        after = np.repeat(states, e, axis=0).reshape(k, e, self.n)
        a, b = self.edges[:, 0], self.edges[:, 1]
        slots = np.arange(e)
        after[:, slots, a], after[:, slots, b] = states[:, b], states[:, a]
        now = self.distances(states)
        later = self.distances(after.reshape(-1, self.n)).reshape(k, e)
        masks = np.zeros((k, e + 1), dtype=bool)
        masks[:, :-1] = later == now[:, None] - 1
        return masks

    def walk(self, state, rng: np.random.Generator | None = None) -> list[tuple[int, int]]:
        """An optimal solution: the first label each step, or a random one with `rng`."""
        return label_walk(self, state, rng)
