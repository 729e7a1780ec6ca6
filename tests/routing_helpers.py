"""Devices for routing tests and an independent check of routed CNOT/SWAP circuits."""
from __future__ import annotations

import numpy as np

from korvel_zul import graphs

DISTS_MAX = graphs.DISTS_MAX_VALUE
CNOT, SWAP = 0, 1

# IBM Falcon: 27 qubits on a heavy-hexagon lattice.
HEAVY_HEX_27 = [
    (0, 1), (1, 2), (1, 4), (2, 3), (3, 5), (4, 7), (5, 8), (6, 7), (7, 10), (8, 9), (8, 11), (10, 12), (11, 14),
    (12, 13), (12, 15), (13, 14), (14, 16), (15, 18), (16, 19), (17, 18), (18, 21), (19, 20), (19, 22), (21, 23),
    (22, 25), (23, 24), (24, 25), (25, 26),
]


def heavy_hex_127() -> list[tuple[int, int]]:
    """IBM Eagle: seven rows of 15 qubits (14 in the first and last), joined by
    four bridge qubits between consecutive rows, alternately at columns 0, 4, 8,
    12 and 2, 6, 10, 14."""
    rows, index = [], 0
    for r in range(7):
        columns = range(14) if r == 0 else range(1, 15) if r == 6 else range(15)
        row = {}
        for c in columns:
            row[c] = index
            index += 1
        rows.append(row)
        if r < 6:
            bridges = {}
            for c in ((0, 4, 8, 12) if r % 2 == 0 else (2, 6, 10, 14)):
                bridges[c] = index
                index += 1
            rows.append(bridges)
    edges = []
    for k in range(0, len(rows), 2):
        row = rows[k]
        cs = sorted(row)
        edges += [(row[a], row[b]) for a, b in zip(cs, cs[1:])]
        if k + 2 < len(rows):
            for c, bridge in rows[k + 1].items():
                edges += [(row[c], bridge), (bridge, rows[k + 2][c])]
    assert index == 127 and len(edges) == 144
    return edges


def line(n: int) -> list[tuple[int, int]]:
    return [(i, i + 1) for i in range(n - 1)]


def bfs_distances(n: int, edges) -> list[list[int]]:
    """Shortest-path lengths in edges, DISTS_MAX where no path exists."""
    return graphs.distances(n, edges)


def linear_map(n: int, gates) -> np.ndarray:
    """The GF(2) matrix M with x -> M x for a circuit of CNOTs and SWAPs."""
    m = np.eye(n, dtype=np.uint8)
    for code, (a, b) in gates:
        if code == CNOT:
            m[b] ^= m[a]
        elif code == SWAP:
            m[[a, b]] = m[[b, a]]
        else:
            raise ValueError(f"gate code {code} is neither a CNOT nor a SWAP")
    return m


def placement_matrix(targets) -> np.ndarray:
    """P with (P x)[targets[i]] = x[i]."""
    p = np.zeros((len(targets), len(targets)), dtype=np.uint8)
    p[list(targets), range(len(targets))] = 1
    return p


def check_placed(circuit, gates, start, end, edges, n: int) -> None:
    """The routed gates act only on coupling edges and, started with logical
    qubit start[p] on each physical qubit p, implement the input circuit and
    leave logical qubit q on physical qubit end[q]."""
    coupled = {frozenset(e) for e in edges}
    for code, (a, b) in gates:
        assert frozenset((a, b)) in coupled, f"gate {code} on ({a}, {b}) is not on a coupling edge"
    assert sorted(start) == list(range(n)), f"start {start} is not a permutation"
    assert sorted(end) == list(range(n)), f"end {end} is not a permutation"
    np.testing.assert_array_equal(linear_map(n, gates) @ placement_matrix(start).T % 2,
                                  placement_matrix(end) @ linear_map(n, circuit) % 2)


def check_routed(circuit, result, edges, n: int) -> None:
    """A route result: the routed circuit, started after the folded SWAPs of
    perm and read through log_to_phys, implements the input."""
    gates, (perm, phys_to_log, log_to_phys) = result
    assert [phys_to_log[p] for p in log_to_phys] == list(range(n))
    # Folded SWAPs would have run first: the routed gates see x[perm[p]] on wire p.
    check_placed(circuit, gates, perm, log_to_phys, edges, n)
