import numpy as np
import pytest

from training.experts.ring_swaps import RingSwapExpert, ring_order
from training.experts.test_token_swapping import swap_distances

# Rings whose qubit labels do not follow the cycle, so the relabelling is exercised.
RINGS = {
    "ring5_scrambled": (5, [(0, 3), (3, 1), (1, 4), (4, 2), (2, 0)]),
    "ring7": (7, [(0, 1), (1, 2), (2, 3), (3, 4), (4, 5), (5, 6), (0, 6)]),
    "ring7_scrambled": (7, [(4, 0), (0, 6), (6, 2), (2, 5), (5, 1), (1, 3), (3, 4)]),
}


@pytest.fixture(scope="module", params=sorted(RINGS))
def ring(request):
    n, edges = RINGS[request.param]
    return n, edges, RingSwapExpert(n, edges), swap_distances(n, edges)


def test_distances_match_breadth_first_search(ring):
    n, _, expert, exact = ring
    states = np.array(list(exact))
    assert np.array_equal(expert.distances(states), [exact[tuple(s)] for s in states])


def test_labels_are_exactly_the_optimal_moves(ring):
    n, edges, expert, exact = ring
    states = [s for s in exact if exact[s] > 0]
    masks = expert.labels(np.array(states))
    for s, mask in zip(states, masks):
        optimal = []
        for a, b in edges:
            t = list(s)
            t[a], t[b] = t[b], t[a]
            optimal.append(exact[tuple(t)] == exact[s] - 1)
        assert mask[:-1].tolist() == optimal and not mask[-1]


def test_random_walk_along_the_labels_is_optimal():
    n = 12
    edges = [(i, (i + 1) % n) for i in range(n)]
    expert = RingSwapExpert(n, edges)
    rng = np.random.default_rng(5)
    for _ in range(20):
        p = rng.permutation(n)
        swaps = expert.walk(p, rng)
        obs = p.copy()
        for a, b in swaps:
            assert (min(a, b), max(a, b)) in {(min(e), max(e)) for e in edges}
            obs[a], obs[b] = obs[b], obs[a]
        assert np.array_equal(obs, np.arange(n))
        assert len(swaps) == expert.distances(p)[0]


@pytest.mark.parametrize("n,edges", [
    (4, [(0, 1), (1, 2), (2, 3)]),                                  # a line
    (6, [(0, 1), (1, 2), (2, 0), (3, 4), (4, 5), (5, 3)]),          # two triangles
    (4, [(0, 1), (1, 2), (2, 3), (3, 0), (0, 2)]),                  # a ring with a chord
])
def test_only_a_single_cycle_is_a_ring(n, edges):
    assert ring_order(n, edges) is None
    with pytest.raises(ValueError):
        RingSwapExpert(n, edges)
