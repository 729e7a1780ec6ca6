"""A batch of Clifford walks, as the product walks them, for training on the policy's own walks
(training.ppo).

Before every step a walk draws a symmetry m of the device and a side. The policy sees the grid
through the symmetry (obs[a] = cells[σ_m[a]]), or its inverse view (the transposed grid with bits
a and d of every code exchanged); output v < len(actions) is the gate act_perms[m][v], applied on
the input side (grid columns) or, from the inverse view, on the output side (grid rows); the last
output changes nothing. A walk ends at the identity, or, cut off, after `step_cap` steps, and
starts again from a fresh target: a uniformly random Clifford, or with probability `near` a few
random actions from the identity.

A step costs the CX it applies plus `step_cost` (one-qubit gates cost almost nothing, and standing
still never pays), and `revisit_cost` more when it leads back to a grid the walk has held before:
whatever it did since was waste (a CX taken back, an h undone), and the product, taking the first
maximal output, would go round such a loop again. A walk cut off also pays the tree expert's CX
from where it stopped plus `cutoff_cost`, so a walk that wanders never looks cheaper than one that
finishes.
"""
from __future__ import annotations

import numpy as np

from training.clifford_problem import SWAP_AD, Problem, identity_grid, near_identity_states

A, B, C, D = 8, 4, 2, 1
H, S, CX = 0, 1, 2


def gate_table(actions) -> np.ndarray:
    """[len(actions), 3]: kind (H, S, CX), q0, q1 of every action."""
    kinds = {"h": H, "s": S, "cx": CX}
    return np.array([(kinds[name], q[0], q[-1]) for name, q in actions], dtype=np.int64)


def apply_gates(grids: np.ndarray, walks: np.ndarray, gates: np.ndarray, output_side: np.ndarray) -> None:
    """Applies gates[k] (kind, q0, q1) to grids[walks[k]] ([walks, n, n] codes) in place, on the
    output side (rows) where output_side[k], else on the input side (columns)."""
    for side in (False, True):
        g = grids.transpose(0, 2, 1) if side else grids  # a row of the grid is a column of its transpose
        pick = output_side == side
        for kind in (H, S, CX):
            sel = pick & (gates[:, 0] == kind)
            w, q0, q1 = walks[sel], gates[sel, 1], gates[sel, 2]
            if not len(w):
                continue
            x = g[w, :, q0]
            if kind == H:
                g[w, :, q0] = ((x & (A | B)) >> 2) | ((x & (C | D)) << 2) if side else \
                    ((x & (A | C)) >> 1) | ((x & (B | D)) << 1)
            elif kind == S:
                g[w, :, q0] = x ^ ((x & (A | B)) >> 2) if side else x ^ ((x & (B | D)) << 1)
            else:
                low, high = (C | D, A | B) if side else (A | C, B | D)
                control = x ^ (g[w, :, q1] & low)
                g[w, :, q0] = control
                g[w, :, q1] ^= control & high


class CliffordWalks:
    def __init__(self, problem: Problem, walks: int, step_cap: int, rng: np.random.Generator, near: float = 0.0,
                 step_cost: float = 0.05, revisit_cost: float = 1.0, cutoff_cost: float = 20.0):
        from korvel_zul import catalog

        self.problem = problem
        self.n = n = problem.n
        self.step_cap = step_cap
        self.rng = rng
        self.near = near
        self.step_cost = step_cost
        self.cutoff_cost = cutoff_cost
        self.revisit_cost = revisit_cost
        self.hash_weights = rng.integers(1, 2 ** 63, size=n * n, dtype=np.uint64)
        self.gates = gate_table(problem.actions)
        symmetries = catalog.symmetries("clifford", problem.name)
        self.act_perms = np.array([catalog.action_permutation(problem.actions, pi) for pi in symmetries])
        sigma = np.asarray(problem.cell_perms)
        self.cells_of = np.stack([sigma, sigma[:, problem.transpose]], axis=1)  # [symmetry, side, cell]
        self.identity = identity_grid(n)
        self.grids = self.fresh(walks)
        self.cx = np.zeros(walks, dtype=np.int64)  # CX applied so far
        self.steps = np.zeros(walks, dtype=np.int64)
        self.costs = np.zeros(walks, dtype=np.float32)  # of the last step
        self.view = np.zeros(walks, dtype=np.int64)
        self.side = np.zeros(walks, dtype=bool)  # True: the inverse view, gates on the output side
        self.seen = [{h} for h in self.hashes(self.grids)]  # the grids of each walk so far
        self.draw()

    def hashes(self, grids: np.ndarray) -> list[int]:
        with np.errstate(over="ignore"):
            return (grids.astype(np.uint64) * self.hash_weights).sum(axis=1, dtype=np.uint64).tolist()

    def fresh(self, count: int) -> np.ndarray:
        near = self.rng.random(count) < self.near
        grids = np.empty((count, self.n * self.n), dtype=np.uint8)
        if near.any():
            grids[near] = near_identity_states(self.problem, int(near.sum()), self.rng)
        if (~near).any():
            grids[~near] = self.problem.random_targets(int((~near).sum()))
        return grids

    def draw(self) -> None:
        self.view = self.rng.integers(len(self.act_perms), size=len(self.grids))
        self.side = self.rng.random(len(self.grids)) < 0.5

    def observed(self) -> np.ndarray:
        """The grids as the policy sees them, [walks, n*n] codes."""
        rows = np.arange(len(self.grids))[:, None]
        obs = self.grids[rows, self.cells_of[self.view, self.side.astype(np.int64)]]
        obs[self.side] = SWAP_AD[obs[self.side]]
        return obs

    def observations(self) -> np.ndarray:
        """The policy's input: channel c holds bit c of every code, as bit - 0.5 (model.clifford_input)."""
        obs = self.observed()
        bits = (obs[:, None, :] >> np.arange(4, dtype=np.uint8)[None, :, None]) & 1
        return (bits.astype(np.float32) - 0.5).reshape(len(obs), 4, self.n, self.n)

    def step(self, actions: np.ndarray) -> tuple[np.ndarray, list[int]]:
        """Applies one output per walk; sets `costs`; returns which walks ended and the CX counts of
        those that reached the identity (walks cut off are not counted)."""
        moving = np.flatnonzero(actions < len(self.gates))
        gates = self.gates[self.act_perms[self.view[moving], actions[moving]]]
        grids = self.grids.reshape(-1, self.n, self.n)
        apply_gates(grids, moving, gates, self.side[moving])
        cx = np.zeros(len(self.grids), dtype=np.int64)
        cx[moving] = gates[:, 0] == CX
        self.cx += cx
        self.steps += 1
        self.costs = (cx + self.step_cost).astype(np.float32)
        for w, h in enumerate(self.hashes(self.grids)):
            if h in self.seen[w]:
                self.costs[w] += self.revisit_cost
            else:
                self.seen[w].add(h)
        solved = (self.grids == self.identity).all(axis=1)
        cut = ~solved & (self.steps >= self.step_cap)
        for w in np.flatnonzero(cut):
            self.costs[w] += self.cutoff_cost + expert_cx(self.problem, self.grids[w])
        ended = solved | cut
        finished = self.cx[solved].tolist()
        if ended.any():
            self.grids[ended] = self.fresh(int(ended.sum()))
            self.cx[ended] = 0
            self.steps[ended] = 0
            for w, h in zip(np.flatnonzero(ended), self.hashes(self.grids[ended])):
                self.seen[w] = {h}
        self.draw()
        return ended, finished


def expert_cx(problem: Problem, grid: np.ndarray) -> int:
    return sum(1 for name, _, _ in problem.expert_gates(grid) if name == "cx")
