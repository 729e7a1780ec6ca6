"""Row-and-column elimination of a GF(2) matrix along a coupling tree.

The matrix is a list of row ints (bit j of row i is entry (i, j)); a CNOT
(p, q) adds row p to row q, as the linear-function engine does, and p, q must
be neighbours in the tree. To remove a leaf l of the remaining tree:

1. column l becomes the unit vector e_l: on the Steiner tree of l and the rows
   with a 1 in column l (rooted at l), fill its zeros from a child (children
   first), then clear every non-root node from its parent (children first);
2. row l becomes e_l: express row l + e_l as a sum of the other remaining rows
   (they span it, since column l now is e_l), and add those rows into row l
   along their Steiner tree. Steiner points that are not in the sum send their
   own row up once beforehand (top-down), so that it cancels when their
   subtree's sum passes through them (bottom-up).

The leaf whose removal costs least goes first. `expert_moves` adds a one-step
lookahead: every move whose successor has the shortest elimination is a label.
"""
from __future__ import annotations

from collections.abc import Sequence


def _adjacency(n: int, edges: Sequence[tuple[int, int]]) -> list[list[int]]:
    adj: list[list[int]] = [[] for _ in range(n)]
    for a, b in edges:
        adj[a].append(b)
        adj[b].append(a)
    return adj


def _rooted(root: int, active: set[int], adj: list[list[int]]) -> tuple[list[int], dict[int, int]]:
    """Pre-order of the active tree from `root`, and each node's parent."""
    order, parent, stack = [], {root: -1}, [root]
    while stack:
        v = stack.pop()
        order.append(v)
        for w in adj[v]:
            if w in active and w not in parent:
                parent[w] = v
                stack.append(w)
    return order, parent


def _steiner(order: list[int], parent: dict[int, int], terminals: set[int]) -> list[int]:
    """Nodes (in pre-order) of the smallest subtree holding the root and every terminal."""
    keep = set(terminals) | {order[0]}
    for v in reversed(order):
        if v in keep and parent[v] >= 0:
            keep.add(parent[v])
    return [v for v in order if v in keep]


def _solve(rows: list[int], basis: list[int], target: int) -> set[int]:
    """The set X of `basis` row indices whose rows XOR to `target`."""
    pivots: list[tuple[int, int, int]] = []  # (pivot bit, reduced row, combination mask over basis positions)
    for k, v in enumerate(basis):
        r, mask = rows[v], 1 << k
        for bit, pr, pm in pivots:
            if r >> bit & 1:
                r ^= pr
                mask ^= pm
        if r:
            pivots.append(((r & -r).bit_length() - 1, r, mask))
    mask = 0
    for bit, pr, pm in pivots:
        if target >> bit & 1:
            target ^= pr
            mask ^= pm
    if target:
        raise ValueError("matrix is not invertible over GF(2)")
    return {basis[k] for k in range(len(basis)) if mask >> k & 1}


def _eliminate_leaf(rows: list[int], leaf: int, active: set[int], adj: list[list[int]], ops: list) -> None:
    def cnot(p: int, q: int) -> None:
        rows[q] ^= rows[p]
        ops.append((p, q))

    order, parent = _rooted(leaf, active, adj)
    bit = 1 << leaf
    tree = _steiner(order, parent, {v for v in active if rows[v] & bit})
    for v in reversed(tree):  # children before parents
        if not rows[v] & bit:
            child = next(c for c in tree if parent.get(c) == v and rows[c] & bit)
            cnot(child, v)
    for v in reversed(tree[1:]):
        cnot(parent[v], v)

    sum_set = _solve(rows, [v for v in order if v != leaf], rows[leaf] ^ bit)
    tree = _steiner(order, parent, sum_set)
    for v in tree[1:]:  # top-down: Steiner points send their own row up once
        if v not in sum_set:
            cnot(v, parent[v])
    for v in reversed(tree[1:]):
        cnot(v, parent[v])


def eliminate(rows: Sequence[int], n: int, edges: Sequence[tuple[int, int]]) -> list[tuple[int, int]]:
    """A CNOT sequence that, applied in order as row additions, turns `rows` into the identity."""
    adj = _adjacency(n, edges)
    rows = list(rows)
    active = set(range(n))
    ops: list[tuple[int, int]] = []
    while len(active) > 1:
        leaves = [v for v in sorted(active) if sum(w in active for w in adj[v]) <= 1]
        best = None
        for leaf in leaves:
            trial_rows, trial_ops = list(rows), []
            _eliminate_leaf(trial_rows, leaf, active, adj, trial_ops)
            if best is None or len(trial_ops) < len(best[2]):
                best = (leaf, trial_rows, trial_ops)
        leaf, rows, leaf_ops = best
        ops.extend(leaf_ops)
        active.remove(leaf)
    return ops


def rows_of(matrix) -> list[int]:
    return [sum(int(matrix[i][j]) << j for j in range(len(matrix))) for i in range(len(matrix))]


def expert_moves(rows: Sequence[int], n: int, edges: Sequence[tuple[int, int]],
                 moves: Sequence[tuple[int, int]]) -> tuple[list[int], int]:
    """Indices of the moves whose successor has the shortest elimination, and that length plus one."""
    costs = []
    for p, q in moves:
        nxt = list(rows)
        nxt[q] ^= nxt[p]
        costs.append(1 + len(eliminate(nxt, n, edges)))
    best = min(costs)
    return [k for k, c in enumerate(costs) if c == best], best
