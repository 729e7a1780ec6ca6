"""Classical syntheses that honour a coupling graph, for the inputs the policy does not solve.

Each returns a result in the native engine's format for the family, in the labels of the edges it
is given, and checks it with the family's verifier before returning it (VerificationError is a
bug here, not a miss):

- linear functions: Steiner-tree Gaussian elimination over GF(2) (Kissinger and Meijer, "CNOT
  circuit extraction for topologically-constrained quantum memories", 2019; Nash, Gheorghiu and
  Mosca, 2020). Each pivot's column and then its row are cleared along a Steiner tree of the rows
  involved; the next pivot is the cheapest to clear among the qubits whose removal keeps the rest
  of the graph connected.
- permutations: Qiskit's approximate token swapper on the graph, given the whole mapping, fixed
  points included (left out, their tokens may be moved and not brought back).
- Cliffords: the same elimination on the symplectic matrix, one qubit c at a time in that order:
  the image of Z_c is turned into Z_c (its letters made Z, then folded onto c along a Steiner
  tree), then the image of X_c into X_c by gates that keep Z_c, after which c is done; c is the
  cheapest such qubit (a cx weighing four one-qubit gates). Measured on Qiskit's random_clifford
  seeds 0..29, mean CX: 20.0 on mc_ft_5qL_v1, 40.9 on vec_ft_7qT_v1, 70.9 on vec_ft_9qH_v1, 71.9
  on vec_ft_9qY_v1 (taking the qubit farthest from the smallest instead: 21.1, 44.0, 74.3, 76.6;
  Qiskit's greedy synthesis routed by swaps along shortest paths: 94.9, 231.3, 486.6, 509.2).
- Pauli networks: the rotations in the order given (so every dependency holds), each folded
  into Z on one qubit of its support as the Cliffords' images are, and emitted there; then the
  Clifford elimination undoes what is left of the tableau.
"""
from __future__ import annotations

from collections import deque

import numpy as np

from . import convert, graphs, verify
from .token_swapper import token_swaps

ENGINES = {
    "linear": "classical: Steiner-tree Gaussian elimination",
    "permutation": "classical: approximate token swapper",
    "clifford": "classical: Steiner-tree Clifford elimination",
    "pauli": "classical: rotations folded along Steiner trees, then Steiner-tree Clifford elimination",
}


def _bfs(adjacency, sources, allowed) -> dict[int, int | None]:
    """Parent of each node reached from the sources inside `allowed` (a source's parent is None)."""
    parent = {s: None for s in sources}
    queue = deque(sources)
    while queue:
        v = queue.popleft()
        for w in sorted(adjacency[v]):
            if w in allowed and w not in parent:
                parent[w] = v
                queue.append(w)
    return parent


def _require_connected(num_qubits: int, adjacency) -> None:
    if num_qubits and len(_bfs(adjacency, [0], set(range(num_qubits)))) != num_qubits:
        raise ValueError("the coupling graph is not connected, so no circuit on it can implement every input")


# --- Steiner trees --------------------------------------------------------------------------------


def _steiner_tree(adjacency, root: int, terminals, allowed) -> dict[int, int]:
    """Parent of each non-root node of a tree in `allowed` that joins the root to the terminals:
    the nearest terminal not yet joined is joined by a shortest path, until none is left. Every
    leaf is a terminal."""
    parent: dict[int, int] = {}
    tree = {root}
    left = set(terminals) - tree
    while left:
        reach = _bfs(adjacency, sorted(tree), allowed)
        # BFS order is distance order, so the first terminal reached is a nearest one.
        nearest = next(v for v in reach if v in left)
        v = nearest
        while v not in tree:
            parent[v] = reach[v]
            tree.add(v)
            v = reach[v]
        left -= tree
    return parent


def _post_order(root: int, parent: dict[int, int]) -> list[int]:
    """Non-root nodes, every child before its parent."""
    children: dict[int, list[int]] = {}
    for v, p in parent.items():
        children.setdefault(p, []).append(v)
    order, stack = [], [root]
    while stack:
        v = stack.pop()
        order.append(v)
        stack.extend(sorted(children.get(v, ())))
    return [v for v in reversed(order) if v != root]


def _removable(adjacency, remaining: set[int]) -> list[int]:
    """The nodes whose removal leaves the rest of `remaining` connected, in increasing order."""
    out = []
    for v in sorted(remaining):
        rest = remaining - {v}
        if not rest or len(_bfs(adjacency, [min(rest)], rest)) == len(rest):
            out.append(v)
    return out


def _cheapest_step(adjacency, remaining: set[int], trial):
    """(node, cost, outcome) of the removable node whose elimination step costs least, the first on
    ties; trial(node) performs the step on a copy and returns (cost, outcome)."""
    return min(((v, *trial(v)) for v in _removable(adjacency, remaining)), key=lambda t: t[1])


# --- linear functions -----------------------------------------------------------------------------


def _linear_step(m, c: int, remaining: set[int], adjacency, add) -> None:
    """Makes column c and then row c of m unit by row additions add(p, q) inside `remaining`."""
    # Column c: every row of the tree takes a 1 (children before parents), then the 1s below the
    # root are cleared from the deepest up.
    ones = [r for r in remaining if m[r, c]]
    parent = _steiner_tree(adjacency, c, ones, remaining)
    order = _post_order(c, parent)
    for v in order:
        if m[v, c] and not m[parent[v], c]:
            add(v, parent[v])
    for v in order:
        if m[v, c]:
            add(parent[v], v)
    rest = sorted(remaining - {c})
    if not rest:
        return
    # Row c: the rows S that sum with it to the unit row, solved on the remaining block, are
    # gathered into it along a Steiner tree. A Steiner node of the tree first adds itself to one
    # child, so that its own row cancels when that child is added back; the root only receives, so
    # column c stays clear.
    block = m[np.ix_(rest, rest)]
    weights = m[c, rest].astype(int) @ convert.gf2_inverse(block).astype(int) % 2
    chosen = {r for r, w in zip(rest, weights) if w}
    parent = _steiner_tree(adjacency, c, chosen, remaining)
    order = _post_order(c, parent)
    children: dict[int, list[int]] = {}
    for v in order:
        children.setdefault(parent[v], []).append(v)
    for v in order:
        if v not in chosen:
            add(v, children[v][0])
    for v in order:
        add(v, parent[v])


def _linear_trial(m, c: int, remaining: set[int], adjacency):
    """(additions, (matrix, pairs)) of the step on c, done on a copy of m."""
    trial, pairs = m.copy(), []

    def add(p: int, q: int) -> None:
        trial[q] ^= trial[p]
        pairs.append((p, q))

    _linear_step(trial, c, remaining, adjacency, add)
    return len(pairs), (trial, pairs)


def linear(matrix, num_qubits: int, edges) -> list[tuple[int, int]]:
    """Row additions (p, q), row p added to row q, on coupling edges, that reduce the matrix to the
    identity. Qubits are eliminated one at a time, each time the one of fewest additions among
    those whose removal keeps the rest connected."""
    m = convert.linear_matrix(matrix).copy()
    adjacency = graphs.adjacency(num_qubits, edges)
    _require_connected(num_qubits, adjacency)
    pairs: list[tuple[int, int]] = []
    remaining = set(range(num_qubits))
    while remaining:
        c, _, (m, step) = _cheapest_step(adjacency, remaining, lambda v: _linear_trial(m, v, remaining, adjacency))
        pairs += step
        remaining.discard(c)
    verify.linear(matrix, pairs, edges)
    return pairs


# --- permutations ---------------------------------------------------------------------------------


def permutation(data, num_qubits: int, edges) -> list[tuple[int, int]]:
    """Swaps on coupling edges that compose to the permutation (see verify.permutation)."""
    data = convert.permutation_data(data)
    _require_connected(num_qubits, graphs.adjacency(num_qubits, edges))
    # The token on node data[i] goes to node i.
    pairs = token_swaps({v: i for i, v in enumerate(data)}, num_qubits, [tuple(e) for e in edges])
    verify.permutation(data, pairs, edges)
    return pairs


# --- Cliffords ------------------------------------------------------------------------------------


def _fold(m, column: int, root: int, letter: int, remaining, adjacency, apply) -> None:
    """Turns the Pauli in a column of m (rows x0, z0, x1, z1, ...) into X (letter 0) or Z (letter
    1) on the root alone, by apply(name, q0, q1), which takes a Clifford record (cx: control q0)
    and applies it to m. Every letter is made the wanted one (for X the root's must be X already),
    then they are folded onto the root along a Steiner tree in `remaining`: a cx spreads X from
    control to target and Z from target to control, so a node passes its letter to its parent and
    takes it back cleared."""
    support = [q for q in remaining if m[2 * q, column] or m[2 * q + 1, column]]
    for q in support:
        if q == root and letter == 0:
            continue
        x, z = m[2 * q, column], m[2 * q + 1, column]
        if x and z:
            apply("s", q, 0)  # Y to X
        if bool(x) != (letter == 0):
            apply("h", q, 0)
    parent = _steiner_tree(adjacency, root, support, remaining)
    for v in _post_order(root, parent):
        p = parent[v]
        if m[2 * v + letter, column]:
            toward, back = ((v, p), (p, v)) if letter == 0 else ((p, v), (v, p))
            if not m[2 * p + letter, column]:
                apply("cx", *toward)
            apply("cx", *back)


def _acting(m, num_qubits: int, record) -> None:
    m[:] = convert.clifford_symplectic([record], num_qubits).astype(int) @ m % 2


# What a cx weighs against a one-qubit gate when the elimination compares pivots.
_CX_WEIGHT = 4


def _clifford_step(m, c: int, remaining, adjacency, apply) -> None:
    """Makes qubit c's rows and columns unit: the image of Z_c is turned into Z_c, then the image of
    X_c, which anticommutes with it, into X_c by gates that keep Z_c (s on c, cx with c as control)."""
    _fold(m, 2 * c + 1, c, 1, remaining, adjacency, apply)
    if m[2 * c + 1, 2 * c]:
        apply("s", c, 0)
    _fold(m, 2 * c, c, 0, remaining, adjacency, apply)


def _clifford_trial(m, c: int, remaining, adjacency, num_qubits: int):
    """(cost, (matrix, records)) of the step on c, done on a copy of m."""
    trial, records = m.copy(), []

    def apply(name: str, q0: int, q1: int) -> None:
        records.append((name, (q0, q1), (0, 0)))
        _acting(trial, num_qubits, records[-1])

    _clifford_step(trial, c, remaining, adjacency, apply)
    return sum(_CX_WEIGHT if name == "cx" else 1 for name, _, _ in records), (trial, records)


def clifford(cells, num_qubits: int, edges) -> list:
    """h, s and cx records (cx: control q0), every cx on a coupling edge, that give the grid's
    symplectic matrix (see verify.clifford). Qubits are eliminated one at a time, each time the one
    of least cost among those whose removal keeps the rest connected."""
    m = convert.symplectic_from_grid(cells)
    adjacency = graphs.adjacency(num_qubits, edges)
    _require_connected(num_qubits, adjacency)
    reduction = []
    remaining = set(range(num_qubits))
    while remaining:
        c, _, (m, step) = _cheapest_step(adjacency, remaining,
                                         lambda v: _clifford_trial(m, v, remaining, adjacency, num_qubits))
        reduction += step
        remaining.discard(c)
    # The reduction takes the matrix to the identity; each of its records is its own inverse on
    # the symplectic matrix, so the reduction reversed builds the matrix.
    records = reduction[::-1]
    verify.clifford(cells, records, edges)
    return records


# --- Pauli networks -------------------------------------------------------------------------------


def _pauli_records(clifford_records) -> list:
    """Clifford records (cx: control q0) as Pauli network records (cx: control q1)."""
    return [(name, (q1, q0) if name == "cx" else (q0, q1), rotation) for name, (q0, q1), rotation in clifford_records]


def pauli(tableau, rotations, num_qubits: int, edges) -> list:
    """Records of a Pauli network on coupling edges that emit every rotation and undo the tableau
    (see verify.pauli)."""
    adjacency = graphs.adjacency(num_qubits, edges)
    _require_connected(num_qubits, adjacency)
    everything = set(range(num_qubits))
    paulis = [list(convert.parse_pauli_label(label)) for label in rotations]
    # The rotations as columns, to fold; `paulis` keeps their signs.
    columns = np.array([[bit for pair in zip(x, z) for bit in pair] for x, z, _ in paulis],
                       dtype=np.uint8).reshape(len(paulis), 2 * num_qubits).T.copy()
    reduction, records = [], []

    def apply(name: str, q0: int, q1: int) -> None:
        reduction.append((name, (q0, q1), (0, 0)))
        _acting(columns, num_qubits, reduction[-1])
        records.extend(_pauli_records(reduction[-1:]))
        _, (r0, r1), _ = records[-1]
        for p in paulis:
            p[2] = verify.conjugate(p[0], p[1], p[2], name, r0, r1)

    for index, (x, z, _) in enumerate(paulis):
        root = next(q for q in range(num_qubits) if x[q] or z[q])
        _fold(columns, index, root, 1, everything, adjacency, apply)
        records.append(("rz", (root, 0), (index, verify.rotation_sign(*paulis[index]))))
    t = convert.block_to_interleaved(convert.pauli_tableau_matrix(tableau))
    done = convert.clifford_symplectic(reduction, num_qubits).astype(int) @ t % 2
    records += _pauli_records(clifford(convert.grid_from_symplectic(convert.gf2_inverse(done)), num_qubits, edges))
    verify.pauli(tableau, rotations, records, edges)
    return records


def synthesize(problem, edges) -> list:
    """The fallback result for a problem of the family (in its own labels) on coupling edges."""
    n = problem.num_qubits
    if problem.family == "linear":
        return linear(problem.matrix, n, edges)
    if problem.family == "permutation":
        return permutation(problem.data, n, edges)
    if problem.family == "clifford":
        return clifford(problem.cells, n, edges)
    if problem.family == "pauli":
        return pauli(problem.tableau, problem.rotations, n, edges)
    raise ValueError(f"no classical fallback for the {problem.family} family")
