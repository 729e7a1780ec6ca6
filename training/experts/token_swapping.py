"""Swap experts for permutations on a coupling graph, in the engine's observed frame.

A state is a list `obs` whose entry i is the destination of the token at qubit i; the
action on edge (a, b) exchanges obs[a] and obs[b], and the goal is obs[i] = i.

- On a line (edges (i, i + 1)) the swap count of any solution is at least the inversion
  count and every swap of an out-of-order adjacent pair lowers it by one: those swaps are
  exactly the count-optimal moves.
- Elsewhere the labels come in tiers, the first non-empty one wins:
  1. happy swaps: both tokens move closer to their destinations (the total distance drops
     by two);
  2. settling swaps: the total distance stays, one token moves closer and the one it
     displaces is at least two steps nearer its own home, so the sum of squared distances
     drops (the approximate token swapper's unhappy swap, into the place of a token already
     home, is one);
  3. the token bound for the first qubit of a fixed elimination order that is not yet home
     steps towards it, inside the graph that remains once the earlier qubits are removed.
  Tiers 1 and 2 never move a token of the finished prefix of that order nor lengthen the
  pending token's path, so every label lowers (finished prefix, pending path, total
  distance, sum of squares) and every walk that follows the labels ends.
"""
from __future__ import annotations

from collections import deque

import numpy as np


def is_line(num_qubits: int, edges) -> bool:
    return sorted(tuple(e) for e in edges) == [(i, i + 1) for i in range(num_qubits - 1)]


def inversions(perm) -> int:
    perm = np.asarray(perm)
    return int(sum(np.sum(perm[i] > perm[i + 1:]) for i in range(len(perm))))


def bfs_distances(num_qubits: int, edges, keep=None) -> np.ndarray:
    """All-pairs distances inside the qubits `keep` (all by default); n*n where unreachable."""
    keep = np.ones(num_qubits, dtype=bool) if keep is None else keep
    adjacent = [[] for _ in range(num_qubits)]
    for a, b in edges:
        if keep[a] and keep[b]:
            adjacent[a].append(b)
            adjacent[b].append(a)
    dist = np.full((num_qubits, num_qubits), num_qubits * num_qubits, dtype=np.int64)
    for s in np.flatnonzero(keep):
        dist[s, s] = 0
        queue = deque([s])
        while queue:
            v = queue.popleft()
            for u in adjacent[v]:
                if dist[s, u] > dist[s, v] + 1:
                    dist[s, u] = dist[s, v] + 1
                    queue.append(u)
    return dist


def elimination_order(dist: np.ndarray) -> list[int]:
    """Qubits farthest from a centre first: what remains after any prefix stays connected."""
    n = len(dist)
    centre = int(np.argmin(dist.max(axis=1)))
    return sorted(range(n), key=lambda q: (-dist[centre, q], q))


class SwapExpert:
    """Label sets over the policy outputs (one per edge, then the no-op, never labelled)."""

    def __init__(self, num_qubits: int, edges):
        self.n = num_qubits
        self.edges = np.asarray([tuple(e) for e in edges], dtype=np.int64).reshape(-1, 2)
        self.line = is_line(num_qubits, edges)
        self.dist = bfs_distances(num_qubits, edges)
        self.order = elimination_order(self.dist)
        self.remaining_dist = []  # distances once the first j qubits of the order are removed
        keep = np.ones(num_qubits, dtype=bool)
        for q in self.order:
            self.remaining_dist.append(bfs_distances(num_qubits, edges, keep))
            keep[q] = False

    def labels(self, states: np.ndarray) -> np.ndarray:
        """Masks [k, edges + 1] for non-identity states [k, n]."""
        states = np.asarray(states, dtype=np.int64).reshape(-1, self.n)
        a, b = self.edges[:, 0], self.edges[:, 1]
        ta, tb = states[:, a], states[:, b]  # the tokens on each edge's ends, [k, edges]
        masks = np.zeros((len(states), len(self.edges) + 1), dtype=bool)
        if self.line:
            masks[:, :-1] = ta > tb
            return masks
        before_a, after_a = self.dist[a, ta], self.dist[b, ta]
        before_b, after_b = self.dist[b, tb], self.dist[a, tb]
        a_closer, b_closer = after_a < before_a, after_b < before_b
        happy = a_closer & b_closer
        settling = (a_closer & (before_b <= before_a - 2)) | (b_closer & (before_a <= before_b - 2))
        for k, obs in enumerate(states):
            allowed, pending = self.pending_moves(obs)
            for tier in (happy[k] & allowed, settling[k] & allowed, pending):
                if tier.any():
                    masks[k, :-1] = tier
                    break
        return masks

    def pending_moves(self, obs: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """(moves that keep the finished prefix and the pending token's path, the pending
        token's steps towards its qubit) for one state."""
        home = obs == np.arange(self.n)
        j = 0
        while home[self.order[j]]:
            j += 1
        target, dist = self.order[j], self.remaining_dist[j]
        where = int(np.flatnonzero(obs == target)[0])
        a, b = self.edges[:, 0], self.edges[:, 1]
        finished = np.zeros(self.n, dtype=bool)
        finished[self.order[:j]] = True
        keeps_prefix = ~finished[a] & ~finished[b]
        # Only a swap that moves the pending token changes its distance.
        moved_to = np.where(a == where, b, np.where(b == where, a, where))
        allowed = keeps_prefix & (dist[moved_to, target] <= dist[where, target])
        pending = keeps_prefix & (dist[moved_to, target] < dist[where, target])
        return allowed, pending

    def walk(self, state, rng: np.random.Generator | None = None) -> list[tuple[int, int]]:
        """The expert's own solution: the first label each step, or a random one with `rng`."""
        return label_walk(self, state, rng)


def label_walk(expert, state, rng: np.random.Generator | None = None) -> list[tuple[int, int]]:
    """Follow an expert's labels from `state` to the identity (the first label each step, or a
    random one with `rng`); the swaps taken."""
    obs = np.array(state, dtype=np.int64)
    swaps: list[tuple[int, int]] = []
    while not np.array_equal(obs, np.arange(expert.n)):
        choices = np.flatnonzero(expert.labels(obs[None])[0])
        v = int(choices[0] if rng is None else rng.choice(choices))
        a, b = expert.edges[v]
        obs[a], obs[b] = obs[b], obs[a]
        swaps.append((int(a), int(b)))
    return swaps
