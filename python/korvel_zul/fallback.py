"""Classical syntheses that honour a coupling graph, for the inputs the policy does not solve.

Each returns a result in the native engine's format for the family, in the labels of the edges it
is given, and checks it with the family's verifier before returning it (VerificationError is a
bug here, not a miss):

- linear functions: Steiner-tree Gaussian elimination over GF(2) (Kissinger and Meijer, "CNOT
  circuit extraction for topologically-constrained quantum memories", 2019; Nash, Gheorghiu and
  Mosca, 2020). Pivots are taken in an order that keeps the rest of the graph connected, and each
  pivot's column and then its row are cleared along a Steiner tree of the rows involved.
- permutations: Qiskit's approximate token swapper on the graph, given the whole mapping, fixed
  points included (left out, their tokens may be moved and not brought back).
- Cliffords: Qiskit's greedy Clifford synthesis, every two-qubit gate off the graph carried out
  by swapping its first qubit along a shortest path next to the second and back. It is far from
  the best on sparse graphs, but always gives a circuit.
- Pauli networks: the rotations in the order given (so every dependency holds), each turned into
  Z on one qubit, its X and Y letters by h and sx and then its Z letters folded along a Steiner
  tree of its support, and emitted there; then the Clifford fallback undoes what is left of the
  tableau.
"""
from __future__ import annotations

from collections import deque

import numpy as np

from . import convert, graphs, verify

ENGINES = {
    "linear": "classical: Steiner-tree Gaussian elimination",
    "permutation": "classical: approximate token swapper",
    "clifford": "classical: greedy Clifford synthesis, routed by swaps",
    "pauli": "classical: rotations folded along Steiner trees, then the Clifford fallback",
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


# --- linear functions -----------------------------------------------------------------------------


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


def _pivot(adjacency, remaining: set[int]) -> int:
    """A node whose removal leaves the rest connected: one farthest from the smallest node, since no
    shortest path to the smallest node passes through it."""
    anchor = min(remaining)
    reach = _bfs(adjacency, [anchor], remaining)
    return list(reach)[-1]


def linear(matrix, num_qubits: int, edges) -> list[tuple[int, int]]:
    """Row additions (p, q), row p added to row q, on coupling edges, that reduce the matrix to the
    identity."""
    m = convert.linear_matrix(matrix).copy()
    adjacency = graphs.adjacency(num_qubits, edges)
    _require_connected(num_qubits, adjacency)
    pairs: list[tuple[int, int]] = []

    def add(p: int, q: int) -> None:
        m[q] ^= m[p]
        pairs.append((p, q))

    remaining = set(range(num_qubits))
    while remaining:
        c = _pivot(adjacency, remaining)
        # Column c: every row of the tree takes a 1 (children before parents), then the 1s below
        # the root are cleared from the deepest up.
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
        if rest:
            # Row c: the rows S that sum with it to the unit row, solved on the remaining block, are
            # gathered into it along a Steiner tree. A Steiner node of the tree first adds itself to
            # one child, so that its own row cancels when that child is added back; the root only
            # receives, so column c stays clear.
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
        remaining.discard(c)
    verify.linear(matrix, pairs, edges)
    return pairs


# --- permutations ---------------------------------------------------------------------------------


def permutation(data, num_qubits: int, edges) -> list[tuple[int, int]]:
    """Swaps on coupling edges that compose to the permutation (see verify.permutation)."""
    import rustworkx
    from qiskit.transpiler.passes.routing.algorithms import ApproximateTokenSwapper

    data = convert.permutation_data(data)
    _require_connected(num_qubits, graphs.adjacency(num_qubits, edges))
    graph = rustworkx.PyGraph()
    graph.add_nodes_from(range(num_qubits))
    graph.add_edges_from_no_data([tuple(e) for e in edges])
    # The swapper moves the token on node data[i] to node i; the whole mapping, fixed points too.
    mapping = {v: i for i, v in enumerate(data)}
    pairs = [(int(a), int(b)) for a, b in ApproximateTokenSwapper(graph, seed=0).map(mapping)]
    verify.permutation(data, pairs, edges)
    return pairs


# --- Cliffords ------------------------------------------------------------------------------------


def _path(adjacency, a: int, b: int) -> list[int]:
    parent = _bfs(adjacency, [a], set(range(len(adjacency))))
    path = [b]
    while path[-1] != a:
        path.append(parent[path[-1]])
    return path[::-1]


def _swap(a: int, b: int) -> list:
    return [("cx", (a, b), (0, 0)), ("cx", (b, a), (0, 0)), ("cx", (a, b), (0, 0))]


def _two_qubit_records(name: str, a: int, b: int) -> list:
    """A two-qubit gate as h, s and cx records on (a, b), which must be an edge."""
    h = ("h", (b, 0), (0, 0))
    if name == "cx":
        return [("cx", (a, b), (0, 0))]
    if name == "cz":
        return [h, ("cx", (a, b), (0, 0)), h]
    if name == "swap":
        return _swap(a, b)
    raise ValueError(f"no Clifford records for {name}")


# One-qubit gates as h and s records, up to Paulis (the records do not track them).
_ONE_QUBIT = {"h": "h", "s": "s", "sdg": "sss", "sx": "hsh", "sxdg": "hsssh", "x": "", "y": "", "z": "",
              "id": ""}


def clifford(cells, num_qubits: int, edges) -> list:
    """h, s and cx records (cx: control q0), every cx on a coupling edge, that give the grid's
    symplectic matrix (see verify.clifford)."""
    from qiskit.synthesis import synth_clifford_greedy

    adjacency = graphs.adjacency(num_qubits, edges)
    _require_connected(num_qubits, adjacency)
    circuit = synth_clifford_greedy(convert.grid_to_clifford(cells))
    records = []
    for instruction in circuit.data:
        name = instruction.operation.name
        qubits = [circuit.find_bit(b).index for b in instruction.qubits]
        if len(qubits) == 1:
            if name not in _ONE_QUBIT:
                raise ValueError(f"no Clifford records for {name}")
            records += [(g, (qubits[0], 0), (0, 0)) for g in _ONE_QUBIT[name]]
            continue
        a, b = qubits
        path = _path(adjacency, a, b)
        # The state of a walks to the neighbour of b, the gate acts there, and it walks back.
        walk = [record for u, v in zip(path[:-2], path[1:-1]) for record in _swap(u, v)]
        records += walk + _two_qubit_records(name, path[-2], b) + walk[::-1]
    verify.clifford(cells, records, edges)
    return records


# --- Pauli networks -------------------------------------------------------------------------------


def _pauli_records(clifford_records) -> list:
    """Clifford records (cx: control q0) as Pauli network records (cx: control q1)."""
    return [(name, (q1, q0) if name == "cx" else (q0, q1), rotation) for name, (q0, q1), rotation in clifford_records]


def _clifford_records(pauli_records) -> list:
    """The Clifford records of a Pauli network's records, sx as h s h; emissions are left out."""
    out = []
    for name, (q0, q1), rotation in pauli_records:
        if name == "cx":
            out.append(("cx", (q1, q0), rotation))
        elif name == "sx":
            out += [(g, (q0, q1), rotation) for g in "hsh"]
        elif name in ("h", "s"):
            out.append((name, (q0, q1), rotation))
    return out


def pauli(tableau, rotations, num_qubits: int, edges) -> list:
    """Records of a Pauli network on coupling edges that emit every rotation and undo the tableau
    (see verify.pauli)."""
    adjacency = graphs.adjacency(num_qubits, edges)
    _require_connected(num_qubits, adjacency)
    everything = set(range(num_qubits))
    paulis = [list(convert.parse_pauli_label(label)) for label in rotations]
    records = []

    def apply(name: str, q0: int, q1: int = 0) -> None:
        records.append((name, (q0, q1), (0, 0)))
        for p in paulis:
            p[2] = verify.conjugate(p[0], p[1], p[2], name, q0, q1)

    for index, p in enumerate(paulis):
        x, z = p[0], p[1]
        support = [q for q in range(num_qubits) if x[q] or z[q]]
        for q in support:
            if x[q]:
                apply("sx" if z[q] else "h", q)
        root = support[0]
        parent = _steiner_tree(adjacency, root, support, everything)
        for v in _post_order(root, parent):
            if z[v]:
                # A cx record's control q1 takes its target's Z: first the parent takes v's, then v
                # takes the parent's back, which clears it.
                if not z[parent[v]]:
                    apply("cx", v, parent[v])
                apply("cx", parent[v], v)
        records.append(("rz", (root, 0), (index, verify.rotation_sign(*p))))
    t = convert.block_to_interleaved(convert.pauli_tableau_matrix(tableau))
    done = convert.clifford_symplectic(_clifford_records(records), num_qubits).astype(int) @ t % 2
    rest = clifford(convert.grid_from_symplectic(convert.gf2_inverse(done)), num_qubits, edges)
    records += _pauli_records(rest)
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
