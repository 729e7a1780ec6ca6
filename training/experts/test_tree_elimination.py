import numpy as np
import pytest

from korvel_zul.gf2 import random_invertible
from training.experts import gl2_bfs, tree_elimination

TREES = [
    (3, [(0, 2), (1, 2)]),
    (5, [(0, 2), (1, 2), (2, 3), (3, 4)]),
    (7, [(0, 1), (1, 2), (2, 4), (3, 6), (4, 5), (5, 6)]),
    (9, [(0, 1), (1, 4), (2, 3), (2, 5), (4, 6), (5, 8), (6, 7), (7, 8)]),
]


@pytest.mark.parametrize("n,edges", TREES)
def test_elimination_reaches_identity_along_tree_edges(n, edges):
    rng = np.random.default_rng(n)
    allowed = set(gl2_bfs.directed_moves(edges))
    for _ in range(50):
        m = random_invertible(n, rng)
        ops = tree_elimination.eliminate(tree_elimination.rows_of(m), n, edges)
        work = m.copy()
        for p, q in ops:
            assert (p, q) in allowed
            work[q] ^= work[p]
        assert np.array_equal(work, np.eye(n, dtype=work.dtype))


def test_singular_matrix_is_refused():
    with pytest.raises(ValueError):
        tree_elimination.eliminate([0b011, 0b011, 0b100], 3, [(0, 2), (1, 2)])


def test_lookahead_is_never_worse_than_the_plain_expert_and_within_reach_of_optimal():
    n, edges = 4, [(0, 1), (1, 2), (2, 3)]
    moves = gl2_bfs.directed_moves(edges)
    dist = gl2_bfs.distance_table(n, edges, cache=False)
    rng = np.random.default_rng(7)
    plain = look = opt = 0
    for _ in range(40):
        m = random_invertible(n, rng)
        rows = tree_elimination.rows_of(m)
        plain += len(tree_elimination.eliminate(rows, n, edges))
        _, cost = tree_elimination.expert_moves(rows, n, edges, moves)
        look += cost
        opt += int(dist[gl2_bfs.pack(m)])
    assert opt <= look <= plain


@pytest.mark.parametrize("n,edges", TREES)
def test_native_move_costs_match_the_reference(n, edges):
    korvel_factory = pytest.importorskip("korvel_factory")
    rng = np.random.default_rng(100 + n)
    moves = gl2_bfs.directed_moves(edges)
    states = np.array([random_invertible(n, rng) for _ in range(30)], dtype=np.uint8)
    raw = korvel_factory.linear_expert(states.tobytes(), n, edges, moves)
    costs = np.frombuffer(raw, dtype="<i4").reshape(len(states), len(moves))
    for s, row in zip(states, costs):
        best, expected_cost = tree_elimination.expert_moves(tree_elimination.rows_of(s), n, edges, moves)
        assert np.flatnonzero(row == row.min()).tolist() == best
        assert row.min() == expected_cost
        for k, (p, q) in enumerate(moves[:3]):
            nxt = tree_elimination.rows_of(s)
            nxt[q] ^= nxt[p]
            assert row[k] == 1 + len(tree_elimination.eliminate(nxt, n, edges))


def test_native_expert_refuses_a_singular_state():
    korvel_factory = pytest.importorskip("korvel_factory")
    edges = [(0, 2), (1, 2)]
    singular = np.array([[1, 1, 0], [1, 1, 0], [0, 0, 1]], dtype=np.uint8)
    with pytest.raises(ValueError, match="not invertible"):
        korvel_factory.linear_expert(singular.tobytes(), 3, edges, gl2_bfs.directed_moves(edges))
