import itertools

import numpy as np

from training.experts import gl2_bfs


def gl_order(n):
    order = 1
    for k in range(n):
        order *= 2**n - 2**k
    return order


def test_distances_cover_exactly_the_invertible_matrices():
    n, edges = 3, [(0, 2), (1, 2)]
    dist = gl2_bfs.distance_table(n, edges, cache=False)
    assert (dist != gl2_bfs.UNREACHABLE).sum() == gl_order(n)
    for code in range(1 << (n * n)):
        m = gl2_bfs.unpack(code, n)
        invertible = round(abs(np.linalg.det(m))) % 2 == 1
        assert (dist[code] != gl2_bfs.UNREACHABLE) == invertible


def test_optimal_moves_reach_the_identity_in_the_table_distance():
    n, edges = 4, [(0, 1), (0, 3), (2, 3)]
    moves = gl2_bfs.directed_moves(edges)
    dist = gl2_bfs.distance_table(n, edges, cache=False)
    rng = np.random.default_rng(0)
    reachable = np.flatnonzero(dist != gl2_bfs.UNREACHABLE)
    for code in rng.choice(reachable, 200):
        m = gl2_bfs.unpack(code, n).astype(np.int64)
        steps = 0
        while not np.array_equal(m, np.eye(n, dtype=np.int64)):
            best = gl2_bfs.optimal_moves(dist, gl2_bfs.pack(m), n, moves)
            assert best
            p, q = moves[best[0]]
            m[q] ^= m[p]
            steps += 1
        assert steps == dist[code]


def test_a_single_cnot_is_at_distance_one():
    n, edges = 3, [(0, 2), (1, 2)]
    dist = gl2_bfs.distance_table(n, edges, cache=False)
    for p, q in itertools.permutations(range(3), 2):
        m = np.eye(3, dtype=np.int64)
        m[q] ^= m[p]
        expected = 1 if (p, q) in gl2_bfs.directed_moves(edges) else None
        if expected:
            assert dist[gl2_bfs.pack(m)] == 1
        else:
            assert dist[gl2_bfs.pack(m)] > 1
