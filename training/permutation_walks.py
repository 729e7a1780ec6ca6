"""A batch of permutation walks, as the product walks them, for training on the policy's own
walks (training.ppo).

Before every step a walk draws a symmetry σ of the device and a side: with probability one
half the permutation it holds is replaced by its inverse. The policy sees obs[j] = σ[perm[τ[j]]]
(τ = σ⁻¹) as the one-hot matrix of bit - 0.5; output v < len(edges) swaps, for the edge (a, b),
the entries σ[a] and σ[b] of the permutation held; the last output changes nothing. A walk ends
at the identity, or, cut off, after `step_cap` steps, and starts again from a fresh uniformly
random permutation other than the identity.

Every swap costs one (`costs`), and `revisit_cost` more when it leads back to a permutation the
walk has held before (up to the side it is seen from): a policy whose first maximal output goes
round such a cycle never finishes, and sampled walks rarely show it that a cycle costs anything
until it is cut off.
"""
from __future__ import annotations

import numpy as np


class PermutationWalks:
    def __init__(self, n: int, edges, symmetries, walks: int, step_cap: int, rng: np.random.Generator,
                 revisit_cost: float = 0.0):
        self.n = n
        self.edges = np.asarray(edges, dtype=np.int64).reshape(-1, 2)
        self.sigma = np.asarray(symmetries, dtype=np.int64)
        self.tau = np.argsort(self.sigma, axis=1)
        self.step_cap = step_cap
        self.rng = rng
        self.revisit_cost = revisit_cost
        self.perms = self.fresh(walks)
        self.inverted = np.zeros(walks, dtype=bool)  # perms holds the inverse of the walk's permutation
        self.seen: list[set[bytes]] = [set() for _ in range(walks)]
        self.costs = np.ones(walks, dtype=np.float32)
        self.remember(np.arange(walks))
        self.lengths = np.zeros(walks, dtype=np.int64)  # swaps applied
        self.steps = np.zeros(walks, dtype=np.int64)
        self.view = np.zeros(walks, dtype=np.int64)  # the symmetry of the coming step
        self.draw(np.arange(walks))

    def fresh(self, count: int) -> np.ndarray:
        perms = np.argsort(self.rng.random((count, self.n)), axis=1)
        solved = (perms == np.arange(self.n)).all(axis=1)
        if solved.any():
            perms[solved] = self.fresh(int(solved.sum()))
        return perms

    def draw(self, walks: np.ndarray) -> None:
        """The symmetry and side of the next step of `walks`."""
        self.view[walks] = self.rng.integers(len(self.sigma), size=len(walks))
        flip = walks[self.rng.random(len(walks)) < 0.5]
        self.perms[flip] = np.argsort(self.perms[flip], axis=1)
        self.inverted[flip] = ~self.inverted[flip]

    def remember(self, walks: np.ndarray) -> np.ndarray:
        """Records the permutations `walks` hold; returns those of them held before (none are
        tracked without a revisit cost)."""
        if not self.revisit_cost:
            return np.zeros(0, dtype=np.int64)
        held = self.perms[walks].copy()
        back = self.inverted[walks]
        held[back] = np.argsort(held[back], axis=1)
        again = []
        for w, perm in zip(walks, held):
            key = perm.astype(np.uint8).tobytes()
            if key in self.seen[w]:
                again.append(w)
            self.seen[w].add(key)
        return np.asarray(again, dtype=np.int64)

    def observed(self) -> np.ndarray:
        """The permutations as the policy sees them, [walks, n]."""
        sigma, tau = self.sigma[self.view], self.tau[self.view]
        rows = np.arange(len(self.perms))[:, None]
        return sigma[rows, self.perms[rows, tau]]

    def observations(self) -> np.ndarray:
        obs = self.observed()
        one_hot = np.full((len(obs), self.n * self.n), -0.5, dtype=np.float32)
        one_hot[np.arange(len(obs))[:, None], np.arange(self.n) * self.n + obs] = 0.5
        return one_hot

    def step(self, actions: np.ndarray) -> tuple[np.ndarray, list[int]]:
        """Applies one output per walk; returns which walks ended and the swap counts of those
        that reached the identity (walks cut off at the step cap are not counted)."""
        moving = np.flatnonzero(actions < len(self.edges))
        sigma = self.sigma[self.view[moving]]
        a, b = self.edges[actions[moving], 0], self.edges[actions[moving], 1]
        x, y = sigma[np.arange(len(moving)), a], sigma[np.arange(len(moving)), b]
        self.perms[moving, x], self.perms[moving, y] = self.perms[moving, y], self.perms[moving, x]
        self.lengths[moving] += 1
        self.steps += 1
        self.costs = np.ones(len(self.perms), dtype=np.float32)
        self.costs[self.remember(np.arange(len(self.perms)))] += self.revisit_cost
        solved = (self.perms == np.arange(self.n)).all(axis=1)
        ended = solved | (self.steps >= self.step_cap)
        finished = self.lengths[solved].tolist()
        if ended.any():
            self.perms[ended] = self.fresh(int(ended.sum()))
            self.inverted[ended] = False
            self.lengths[ended] = 0
            self.steps[ended] = 0
            for w in np.flatnonzero(ended):
                self.seen[w] = set()
            self.remember(np.flatnonzero(ended))
        self.draw(np.arange(len(self.perms)))
        return ended, finished
