"""Coupling graphs: drawings, generators, distances, automorphisms and isomorphisms.

A graph is a qubit count plus a list of undirected edges (a, b) with a < b, sorted. Drawings are the
ASCII pictures used in the docs; they are also the data: `parse_drawing` reads the edges from them, so
a picture can never disagree with the graph it shows.
"""
from __future__ import annotations

import re
from collections import deque
from dataclasses import dataclass

#: What the routing engine stores for a pair of qubits that no path connects.
DISTS_MAX_VALUE = 2147483647

Edge = tuple[int, int]


def canonical_edges(edges) -> list[Edge]:
    """Undirected edges as sorted (low, high) pairs without duplicates."""
    out = sorted({(min(a, b), max(a, b)) for a, b in edges})
    for a, b in out:
        if a == b:
            raise ValueError(f"self-loop on qubit {a}")
    return out


def edge_text(edges) -> str:
    """The edge list in the "0-1 1-2" form of the linear-function graph table."""
    return " ".join(f"{a}-{b}" for a, b in edges)


def parse_edge_text(text: str) -> list[Edge]:
    return canonical_edges(tuple(int(q) for q in pair.split("-")) for pair in text.split())


# --- drawings -------------------------------------------------------------------------------------

_NUMBER = re.compile(r"\d+")


def parse_drawing(drawing: str) -> tuple[int, list[Edge]]:
    """Reads (num_qubits, edges) from a drawing.

    Qubits are decimal numbers. Two numbers on one line joined only by dashes (and blanks) are an
    edge; a "|" joins the number above it with the number below it (the numbers whose text covers
    the column of the bar). The qubits must be exactly 0..n-1.
    """
    lines = drawing.split("\n")
    numbers = [[(m.start(), m.end(), int(m.group())) for m in _NUMBER.finditer(line)] for line in lines]
    edges = []
    for row, line in enumerate(lines):
        for (_, end, a), (start, _, b) in zip(numbers[row], numbers[row][1:]):
            gap = line[end:start].strip()
            if gap and set(gap) == {"-"}:
                edges.append((a, b))
            elif gap:
                raise ValueError(f"line {row}: cannot read {gap!r} between {a} and {b}")
        for col, ch in enumerate(line):
            if ch == "|":
                edges.append((_number_at(numbers, row - 1, col), _number_at(numbers, row + 1, col)))
            elif ch not in " -" and not ch.isdigit():
                raise ValueError(f"line {row}: unexpected {ch!r}")
    qubits = sorted(q for row in numbers for _, _, q in row)
    if qubits != list(range(len(qubits))):
        raise ValueError(f"the qubits drawn are not 0..{len(qubits) - 1} once each")
    return len(qubits), canonical_edges(edges)


def _number_at(numbers, row: int, col: int) -> int:
    if 0 <= row < len(numbers):
        for start, end, q in numbers[row]:
            if start <= col < end:
                return q
    raise ValueError(f"a bar at line {row}, column {col} does not touch a qubit")


def render_drawing(positions: dict[int, tuple[int, int]], edges) -> str:
    """Draws qubits placed at grid (row, column) positions.

    Rows of qubits are drawn two text lines apart so that a vertical edge gets its bar on the line
    between them; a vertical edge must join neighbouring rows, a horizontal one any two cells of a row
    with no qubit between them.
    """
    if not positions:
        return ""
    cell = len(str(max(positions))) + 3
    rows = 2 * max(r for r, _ in positions.values()) + 1
    width = cell * (max(c for _, c in positions.values()) + 1)
    canvas = [[" "] * width for _ in range(rows)]
    for q, (r, c) in positions.items():
        canvas[2 * r][cell * c:cell * c + len(str(q))] = str(q)
    occupied = set(positions.values())
    for a, b in edges:
        (ra, ca), (rb, cb) = sorted((positions[a], positions[b]))
        if ra == rb and not any((ra, c) in occupied for c in range(ca + 1, cb)):
            left = a if positions[a] == (ra, ca) else b
            start, end = cell * ca + len(str(left)), cell * cb
            dashes = ["-"] * (end - start)
            if len(dashes) >= 3:
                dashes[0] = dashes[-1] = " "
            canvas[2 * ra][start:end] = dashes
        elif ca == cb and rb == ra + 1:
            canvas[2 * ra + 1][cell * ca] = "|"
        else:
            raise ValueError(f"edge {a}-{b} cannot be drawn")
    return "\n".join("".join(line).rstrip() for line in canvas)


# --- generators -----------------------------------------------------------------------------------


@dataclass(frozen=True)
class Layout:
    """A graph with a grid position for every qubit (used for drawing)."""

    num_qubits: int
    edges: list[Edge]
    positions: dict[int, tuple[int, int]]

    def drawing(self) -> str:
        return render_drawing(self.positions, self.edges)


def line(n: int) -> Layout:
    return Layout(n, [(q, q + 1) for q in range(n - 1)], {q: (0, q) for q in range(n)})


def ring(n: int) -> Layout:
    """A cycle, drawn as two rows joined at both ends (an odd ring has one wider edge below)."""
    if n < 3:
        raise ValueError("a ring needs at least 3 qubits")
    top = (n + 1) // 2
    positions = {q: (0, q) for q in range(top)}
    positions.update({q: (1, 2 * top - 1 - q) for q in range(top, n - 1)})
    positions[n - 1] = (1, 0)
    return Layout(n, canonical_edges([(q, (q + 1) % n) for q in range(n)]), positions)


def grid(rows: int, cols: int) -> Layout:
    positions = {r * cols + c: (r, c) for r in range(rows) for c in range(cols)}
    edges = [(r * cols + c, r * cols + c + 1) for r in range(rows) for c in range(cols - 1)]
    edges += [(r * cols + c, (r + 1) * cols + c) for r in range(rows - 1) for c in range(cols)]
    return Layout(rows * cols, canonical_edges(edges), positions)


def heavy_hex_patch(row_spans, gaps, shift: int = 0) -> Layout:
    """A patch of the heavy-hex lattice.

    The lattice has rows of qubits joined along each row, and bridge qubits between consecutive rows:
    the bridges of gap g (between rows g and g + 1) sit in the columns c with c = 2g + shift (mod 4),
    so each row alternates bridges up and down every second column and consecutive gaps are offset by
    two columns; this makes the twelve-qubit heavy hexagons. Row r holds the columns of row_spans[r]
    (inclusive). A bridge of an inner gap exists where both of its rows hold its column; gaps -1 and
    len(row_spans) - 1, when listed, put pendant bridges above the first and below the last row.
    Qubits are numbered in reading order: each row, then the bridges below it, left to right.
    """
    rows = len(row_spans)
    positions: dict[tuple[int, int], int] = {}

    def place(site):
        positions[site] = len(positions)

    def bridges(g):
        cols = []
        for c in range(min(lo for lo, _ in row_spans), max(hi for _, hi in row_spans) + 1):
            if (c - 2 * g - shift) % 4:
                continue
            touching = [r for r in (g, g + 1) if 0 <= r < rows]
            if all(row_spans[r][0] <= c <= row_spans[r][1] for r in touching):
                cols.append(c)
        return cols

    if -1 in gaps:
        for c in bridges(-1):
            place((-1, c))
    for r, (lo, hi) in enumerate(row_spans):
        for c in range(lo, hi + 1):
            place((2 * r, c))
        if r in gaps:
            for c in bridges(r):
                place((2 * r + 1, c))
    edges = []
    for (gr, c), q in positions.items():
        if (gr, c + 1) in positions and gr % 2 == 0:
            edges.append((q, positions[(gr, c + 1)]))
        if gr % 2 != 0:
            for neighbour in ((gr - 1, c), (gr + 1, c)):
                if neighbour in positions:
                    edges.append((q, positions[neighbour]))
    top = -1 if -1 in gaps else 0
    grid_positions = {q: (gr - top, c - min(c for _, c in positions)) for (gr, c), q in positions.items()}
    return Layout(len(positions), canonical_edges(edges), grid_positions)


def falcon_27() -> Layout:
    """The 27-qubit IBM Falcon map (FakeKolkata, FakeMontreal, FakeMumbai, ...) in IBM's numbering:
    two rows of ten, the lower one column to the right, joined by three bridges, with two pendant
    qubits above the upper row and two below the lower one."""
    upper, lower = [0, 1, 4, 7, 10, 12, 15, 18, 21, 23], [3, 5, 8, 11, 14, 16, 19, 22, 25, 26]
    positions = {q: (1, c) for c, q in enumerate(upper)}
    positions.update({q: (3, c + 1) for c, q in enumerate(lower)})
    positions.update({6: (0, 3), 17: (0, 7), 2: (2, 1), 13: (2, 5), 24: (2, 9), 9: (4, 3), 20: (4, 7)})
    # Every two neighbouring sites hold an edge: along the rows, and up and down from each bridge or pendant.
    at = {site: q for q, site in positions.items()}
    edges = [(q, at[(r + dr, c + dc)]) for (r, c), q in at.items() for dr, dc in ((0, 1), (1, 0))
             if (r + dr, c + dc) in at]
    return Layout(27, canonical_edges(edges), positions)


def heavy_hex(rows: int, cols: int) -> Layout:
    """rows full rows of cols qubits with every bridge between them (no pendants)."""
    return heavy_hex_patch([(0, cols - 1)] * rows, range(rows - 1))


# --- queries --------------------------------------------------------------------------------------


def adjacency(num_qubits: int, edges) -> list[set[int]]:
    adj = [set() for _ in range(num_qubits)]
    for a, b in edges:
        adj[a].add(b)
        adj[b].add(a)
    return adj


def distances(num_qubits: int, edges) -> list[list[int]]:
    """Shortest-path edge counts by breadth-first search; DISTS_MAX_VALUE where no path exists."""
    adj = adjacency(num_qubits, edges)
    out = []
    for source in range(num_qubits):
        row = [DISTS_MAX_VALUE] * num_qubits
        row[source] = 0
        queue = deque([source])
        while queue:
            u = queue.popleft()
            for v in adj[u]:
                if row[v] == DISTS_MAX_VALUE:
                    row[v] = row[u] + 1
                    queue.append(v)
        out.append(row)
    return out


def automorphisms(num_qubits: int, edges) -> list[tuple[int, ...]]:
    """Every qubit map π with {π(a), π(b)} an edge exactly when {a, b} is, in lexicographic order
    (so the identity comes first)."""
    return sorted(_isomorphisms(num_qubits, edges, edges))


def isomorphism(num_qubits: int, edges, other_edges) -> tuple[int, ...] | None:
    """A qubit map π with {π(a), π(b)} in other_edges exactly when {a, b} is in edges (both graphs
    on num_qubits qubits), the identity when it is one; None when the graphs differ in shape."""
    if canonical_edges(edges) == canonical_edges(other_edges):
        return tuple(range(num_qubits))
    return next(_isomorphisms(num_qubits, edges, other_edges), None)


def _isomorphisms(num_qubits: int, edges, other_edges):
    adj = adjacency(num_qubits, edges)
    other = adjacency(num_qubits, other_edges)
    degree = [len(a) for a in adj]
    other_degree = [len(a) for a in other]
    if sorted(degree) != sorted(other_degree) or len(canonical_edges(edges)) != len(canonical_edges(other_edges)):
        return
    order, parent = [], {}
    for root in sorted(range(num_qubits), key=lambda q: -degree[q]):
        if root in parent:
            continue
        parent[root] = None
        queue = deque([root])
        while queue:
            u = queue.popleft()
            order.append(u)
            for v in sorted(adj[u]):
                if v not in parent:
                    parent[v] = u
                    queue.append(v)
    image = [-1] * num_qubits
    used = [False] * num_qubits

    def extend(k: int):
        if k == num_qubits:
            yield tuple(image)
            return
        v = order[k]
        p = parent[v]
        candidates = other[image[p]] if p is not None else range(num_qubits)
        for w in candidates:
            if used[w] or other_degree[w] != degree[v]:
                continue
            if any((image[u] in other[w]) != (u in adj[v]) for u in order[:k]):
                continue
            image[v], used[w] = w, True
            yield from extend(k + 1)
            image[v], used[w] = -1, False

    yield from extend(0)


def is_involution(perm) -> bool:
    return all(perm[perm[q]] == q for q in range(len(perm)))
