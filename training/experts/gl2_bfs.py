"""Exact CNOT distances over GL(n, 2) on a coupling graph, for n <= 5.

A matrix is packed into an int: bit i*n + j holds entry (i, j). A CNOT (p, q)
adds row p to row q, the move the linear-function engine makes. Every move
is its own inverse, so the distance from M to the identity equals the
breadth-first distance from the identity to M, and one table serves every
target. For n = 5 the table has 2^25 one-byte entries (32 MiB).
"""
from __future__ import annotations

from pathlib import Path

import numpy as np

UNREACHABLE = 255
CACHE = Path(__file__).resolve().parent.parent / "cache"


def directed_moves(edges: list[tuple[int, int]]) -> list[tuple[int, int]]:
    """Both directions of every undirected edge, sorted: the engine's action order."""
    return sorted({(a, b) for a, b in edges} | {(b, a) for a, b in edges})


def pack(matrix: np.ndarray) -> int:
    n = matrix.shape[0]
    bits = np.asarray(matrix, dtype=np.int64).reshape(-1) & 1
    return int((bits << np.arange(n * n, dtype=np.int64)).sum())


def unpack(code: int, n: int) -> np.ndarray:
    return ((int(code) >> np.arange(n * n)) & 1).reshape(n, n).astype(np.uint8)


def apply_move(codes: np.ndarray, n: int, p: int, q: int) -> np.ndarray:
    row_mask = (1 << n) - 1
    return codes ^ (((codes >> (n * p)) & row_mask) << (n * q))


def identity_code(n: int) -> int:
    return sum(1 << (i * n + i) for i in range(n))


def distance_table(n: int, edges: list[tuple[int, int]], cache: bool = True) -> np.ndarray:
    """dist[code] for every n x n binary matrix: CNOT count to the identity, 255 when singular."""
    moves = directed_moves(edges)
    key = "_".join(f"{a}-{b}" for a, b in sorted(edges))
    path = CACHE / f"gl2_n{n}_{key}.npy"
    if cache and path.exists():
        return np.load(path)
    dist = np.full(1 << (n * n), UNREACHABLE, dtype=np.uint8)
    frontier = np.array([identity_code(n)], dtype=np.int64)
    dist[frontier] = 0
    depth = 0
    while frontier.size:
        depth += 1
        if depth >= UNREACHABLE:
            raise RuntimeError("distance table overflow")
        nxt = np.concatenate([apply_move(frontier, n, p, q) for p, q in moves])
        nxt = nxt[dist[nxt] == UNREACHABLE]
        nxt = np.unique(nxt)
        dist[nxt] = depth
        frontier = nxt
    if cache:
        CACHE.mkdir(exist_ok=True)
        np.save(path, dist)
    return dist


def optimal_moves(dist: np.ndarray, code: int, n: int, moves: list[tuple[int, int]]) -> list[int]:
    """Indices of the moves that bring `code` one step closer to the identity."""
    d = int(dist[code])
    codes = np.array([code], dtype=np.int64)
    return [k for k, (p, q) in enumerate(moves) if d > 0 and int(dist[apply_move(codes, n, p, q)[0]]) == d - 1]
