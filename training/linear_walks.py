"""A batch of linear-function walks, as the product walks them, for training on the policy's own
walks (training.ppo).

The observation is the matrix itself, row-major, as 0.0/1.0 floats; output k < len(moves)
applies moves[k] = (p, q), adding row p to row q over GF(2); the last output changes nothing.
A walk ends at the identity, or, cut off, after `step_cap` steps, and starts again from a fresh
uniformly random invertible matrix other than the identity (which the product solves without a
step), or with probability `near` from 1 to 3n random moves away from it: the blocks a
resynthesis pass collects are mostly that close, and a policy trained on uniform targets alone
can run away from them for hundreds of steps.
"""
from __future__ import annotations

import numpy as np

from korvel_zul.gf2 import random_invertible


def near_matrix(n: int, edges, rng: np.random.Generator) -> tuple[np.ndarray, int]:
    """An invertible matrix other than the identity made by 1 to 3n CNOTs on `edges`, each in a
    random direction, and their count."""
    while True:
        m, k = np.eye(n, dtype=np.uint8), int(rng.integers(1, 3 * n + 1))
        for _ in range(k):
            a, b = edges[int(rng.integers(len(edges)))]
            if rng.random() < 0.5:
                a, b = b, a
            m[b] ^= m[a]
        if not np.array_equal(m, np.eye(n, dtype=np.uint8)):
            return m, k


class MatrixWalks:
    def __init__(self, n: int, moves, walks: int, step_cap: int, rng: np.random.Generator, near: float = 0.0):
        self.n = n
        self.near = near
        self.moves = np.asarray(moves, dtype=np.int64)
        self.edges = [(p, q) for p, q in moves if p < q]  # moves holds both directions of each
        self.step_cap = step_cap
        self.rng = rng
        self.identity = np.eye(n, dtype=np.uint8)
        self.states = self.fresh(walks)
        self.lengths = np.zeros(walks, dtype=np.int64)  # moves applied, the walk's CNOT count
        self.steps = np.zeros(walks, dtype=np.int64)

    def fresh(self, count: int) -> np.ndarray:
        states = random_invertible(self.n, self.rng, count)
        close = np.flatnonzero(self.rng.random(count) < self.near) if self.near else []
        for w in close:
            states[w] = near_matrix(self.n, self.edges, self.rng)[0]
        solved = (states == self.identity).all(axis=(1, 2))
        if solved.any():
            states[solved] = self.fresh(int(solved.sum()))
        return states

    def observations(self) -> np.ndarray:
        return self.states.reshape(len(self.states), -1).astype(np.float32)

    def step(self, actions: np.ndarray) -> tuple[np.ndarray, list[int]]:
        """Applies one output per walk; returns which walks ended and the lengths of those that
        reached the identity (walks cut off at the step cap are not counted)."""
        moving = np.flatnonzero(actions < len(self.moves))
        p, q = self.moves[actions[moving], 0], self.moves[actions[moving], 1]
        self.states[moving, q] ^= self.states[moving, p]
        self.lengths[moving] += 1
        self.steps += 1
        solved = (self.states == self.identity).all(axis=(1, 2))
        ended = solved | (self.steps >= self.step_cap)
        finished = self.lengths[solved].tolist()
        if ended.any():
            self.states[ended] = self.fresh(int(ended.sum()))
            self.lengths[ended] = 0
            self.steps[ended] = 0
        return ended, finished
