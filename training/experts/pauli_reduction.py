"""A Pauli-network expert on the engine's observation, and a network to walk it on.

The observation is the engine's matrix under a relabelling: 2n rows (X rows, then Z rows of
each qubit) over the 2n tableau columns and the lowest `horizon` pending rotations. Every
column is a Pauli vector that each gate updates by the engine's row operations (H swaps rows q
and n + q, S: row n + q ^= row q, SX: row q ^= row n + q, CX (q0, q1): row q0 ^= row q1, then
row n + q1 ^= row n + q0), so both phases below are reductions of Pauli columns on the tree:

1. While rotations are shown: take the free ones (each commutes with every lower pending
   rotation) whose support spans the smallest subtree; a leaf w of that subtree and its
   neighbour u inside it. With u in the support, CX (w, u) clears w when w holds X and u an X
   bit; CX (u, w) clears w when w holds Z and u a Z bit; otherwise the single-qubit gate on w
   that makes one of them apply. With u outside the support, the CX that copies w's X or Z
   bit onto u. A rotation leaves at the CX that makes it single-qubit.
2. Then the tableau: the first qubit l of a fixed leaf order whose columns are not yet X_l and
   Z_l. Its X column is gathered onto l as above, then turned to X (H from Z, S from Y); its Z
   column likewise, with only the CX gates that keep X_l (CX (l, u), never onto l), then
   turned to Z (SX from Y). A finished qubit is left alone from then on.
Labels are the union over the equally placed leaves; of the rotations tied for the smallest
subtree only the first (in the pending order, which no relabelling changes) is reduced. With the
union over tied rotations too, a policy that always takes the same move of each label set (as a
trained network does) looped on about a quarter of the networks.
"""
from __future__ import annotations

import numpy as np

from training.experts.token_swapping import bfs_distances, elimination_order


class PauliExpert:
    def __init__(self, num_qubits: int, edges, actions, horizon: int, first_rotation: bool = False):
        self.n, self.h = num_qubits, horizon
        self.first_rotation = first_rotation
        self.edges = [tuple(e) for e in edges]
        self.dist = bfs_distances(num_qubits, self.edges)
        self.neighbours = [[b for a, b in self.edges if a == q] + [a for a, b in self.edges if b == q]
                           for q in range(num_qubits)]
        self.index = {(name, tuple(qubits)): k for k, (name, qubits) in enumerate(actions)}
        self.outputs = len(actions) + 1
        self.order = elimination_order(self.dist)

    # --- observation ------------------------------------------------------------------------------
    def split(self, obs) -> tuple[np.ndarray, list[np.ndarray]]:
        n = self.n
        m = np.asarray(obs, dtype=np.uint8).reshape(2 * n, 2 * n + self.h)
        shown = [m[:, 2 * n + k] for k in range(self.h) if m[:, 2 * n + k].any()]
        return m[:, :2 * n], shown

    def labels(self, observations: np.ndarray) -> np.ndarray:
        masks = np.zeros((len(observations), self.outputs), dtype=bool)
        for k, obs in enumerate(observations):
            for gate in self.moves(obs):
                masks[k, self.index[gate]] = True
        return masks

    def moves(self, obs) -> set:
        tableau, shown = self.split(obs)
        if shown:
            return self.rotation_moves(shown)
        return self.tableau_moves(tableau)

    # --- helpers ----------------------------------------------------------------------------------
    def factor(self, p: np.ndarray, q: int) -> str:
        return "IXZY"[int(p[q]) + 2 * int(p[self.n + q])]

    def support(self, p: np.ndarray) -> set[int]:
        return {q for q in range(self.n) if p[q] or p[self.n + q]}

    def subtree(self, nodes: set[int]) -> set[int]:
        """The smallest subtree holding `nodes`: every qubit on a path between two of them."""
        nodes = sorted(nodes)
        out = set(nodes)
        for i, a in enumerate(nodes):
            for b in nodes[i + 1:]:
                out |= {v for v in range(self.n) if self.dist[a, v] + self.dist[v, b] == self.dist[a, b]}
        return out

    def gather(self, p: np.ndarray, keep: set[int], keeps_x: int | None = None) -> set:
        """Moves that shrink the support of `p` towards the subtree spanning it and `keep`;
        with `keeps_x` = l, only moves that leave the column X_l alone (no CX onto l)."""
        support = self.support(p)
        tree = self.subtree(support | keep)
        out = set()
        for w in tree - keep:
            inner = [u for u in self.neighbours[w] if u in tree]
            if len(inner) != 1:
                continue
            u, f = inner[0], self.factor(p, w)
            candidates = set()
            if u in support:
                fu = self.factor(p, u)
                if f == "X" and fu in "XY" and u != keeps_x:
                    candidates.add(("cx", (w, u)))
                elif f == "Z" and fu in "ZY":
                    candidates.add(("cx", (u, w)))
                else:
                    want = {"X"} if fu == "X" else {"Z"} if fu == "Z" or u == keeps_x else {"X", "Z"}
                    candidates |= {(g, (w,)) for g in self.turns(f, want)}
            else:
                if f in "XY":
                    candidates.add(("cx", (u, w)))
                if f in "ZY":
                    candidates.add(("cx", (w, u)))
            if keeps_x is not None:
                candidates = {c for c in candidates if not (c[0] == "cx" and c[1][1] == keeps_x)}
            out |= candidates
        return out

    @staticmethod
    def turns(f: str, want: set[str]) -> list[str]:
        """Single-qubit gates taking the factor f to one in `want` (H: X<->Z, S: X<->Y, SX: Z<->Y)."""
        table = {"h": {"X": "Z", "Z": "X", "Y": "Y"}, "s": {"X": "Y", "Y": "X", "Z": "Z"},
                 "sx": {"Z": "Y", "Y": "Z", "X": "X"}}
        return [g for g, image in table.items() if image[f] in want]

    # --- phase 1 ----------------------------------------------------------------------------------
    def rotation_moves(self, shown: list[np.ndarray]) -> set:
        n = self.n
        free = []
        for j, p in enumerate(shown):
            if all((p[:n] @ q[n:] + p[n:] @ q[:n]) % 2 == 0 for q in shown[:j]):
                free.append(p)
        heavy = [p for p in free if len(self.support(p)) > 1]
        if self.first_rotation:
            # Only the lowest pending rotation, which is always free: a choice the policy can read
            # off one column, where the smallest subtree needs every shown rotation's commutation.
            heavy = heavy[:1] if heavy and heavy[0] is shown[0] else []
        if not heavy:
            return self.emitting_cx(free)
        # Only the first of the rotations tied for the smallest subtree: a move that helps one tied
        # rotation can undo another's (S on a qubit turns one's X into Y and the other's Y into X),
        # and a policy that takes such moves in turn never finishes.
        sizes = [len(self.subtree(self.support(p))) for p in heavy]
        return self.gather(heavy[int(np.argmin(sizes))], set())

    def emitting_cx(self, free: list[np.ndarray]) -> set:
        """The free rotations are single-qubit and leave at the next CX: one that keeps them so."""
        gates = [("cx", (a, b)) for a, b in self.edges] + [("cx", (b, a)) for a, b in self.edges]
        keeping = set()
        for gate in gates:
            q0, q1 = gate[1]
            if all(not (p[q1] and not p[q0] and self.support(p) == {q1})
                   and not (p[self.n + q0] and not p[self.n + q1] and self.support(p) == {q0}) for p in free):
                keeping.add(gate)
        return keeping or set(gates)

    # --- phase 2 ----------------------------------------------------------------------------------
    def tableau_moves(self, tableau: np.ndarray) -> set:
        n = self.n
        for l in self.order:
            x_col, z_col = tableau[:, l], tableau[:, n + l]
            if not (self.support(x_col) == {l} and self.factor(x_col, l) == "X"):
                if self.support(x_col) == {l}:
                    return {(g, (l,)) for g in self.turns(self.factor(x_col, l), {"X"})}
                return self.gather(x_col, {l})
            if not (self.support(z_col) == {l} and self.factor(z_col, l) == "Z"):
                if self.support(z_col) == {l}:
                    return {("sx", (l,))}  # Y -> Z keeping X
                return self.gather(z_col, {l}, keeps_x=l)
        return set()


class Network:
    """The engine's Pauli network in Python, for the expert's own walks."""

    def __init__(self, tableau: np.ndarray, rotations: list[np.ndarray]):
        self.n = len(tableau) // 2
        self.m = np.concatenate([tableau] + [r[:, None] for r in rotations], axis=1).astype(np.uint8)
        self.pending = list(range(len(rotations)))

    def solved(self) -> bool:
        return not self.pending and np.array_equal(self.m[:, :2 * self.n], np.eye(2 * self.n, dtype=np.uint8))

    def observe(self, horizon: int, perm=None) -> np.ndarray:
        n = self.n
        o = np.zeros((2 * n, 2 * n + horizon), dtype=np.uint8)
        o[:, :2 * n] = self.m[:, :2 * n]
        for k, r in enumerate(self.pending[:horizon]):
            o[:, 2 * n + k] = self.m[:, 2 * n + r]
        if perm is not None:
            perm = np.asarray(perm)
            rows = np.concatenate([perm, n + perm])
            o = o[rows]
            o[:, :2 * n] = o[:, rows]
        return o.reshape(-1)

    def apply(self, name: str, qubits) -> int:
        """Applies a gate; returns how many rotations left."""
        n, m = self.n, self.m
        q = qubits[0]
        if name == "h":
            m[[q, n + q]] = m[[n + q, q]]
        elif name == "s":
            m[n + q] ^= m[q]
        elif name == "sx":
            m[q] ^= m[n + q]
        else:
            q0, q1 = qubits
            m[q0] ^= m[q1]
            m[n + q1] ^= m[n + q0]
            return self.emit()
        return 0

    def emit(self) -> int:
        n, left = self.n, 0
        while True:
            gone = []
            for j, r in enumerate(self.pending):
                col = self.m[:, 2 * n + r]
                blocked = any((col[:n] @ self.m[n:, 2 * n + s] + col[n:] @ self.m[:n, 2 * n + s]) % 2
                              for s in self.pending[:j])
                if not blocked and (col[:n] | col[n:]).sum() <= 1:
                    gone.append(r)
            if not gone:
                return left
            left += len(gone)
            self.pending = [r for r in self.pending if r not in gone]
