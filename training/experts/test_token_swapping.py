import itertools

import numpy as np
import pytest

from training.experts.token_swapping import SwapExpert, inversions

GRAPHS = {
    "line5": (5, [(0, 1), (1, 2), (2, 3), (3, 4)]),
    "ring6": (6, [(0, 1), (1, 2), (2, 3), (3, 4), (4, 5), (0, 5)]),
    "tree6": (6, [(0, 1), (1, 2), (1, 3), (3, 4), (4, 5)]),
    "two_rings": (7, [(0, 1), (1, 2), (2, 3), (3, 0), (2, 4), (4, 5), (5, 6), (6, 2)]),
}


def swap_distances(n, edges):
    """Exact swap distance of every state to the identity, by breadth-first search."""
    start = tuple(range(n))
    dist = {start: 0}
    frontier = [start]
    while frontier:
        nxt = []
        for s in frontier:
            for a, b in edges:
                t = list(s)
                t[a], t[b] = t[b], t[a]
                t = tuple(t)
                if t not in dist:
                    dist[t] = dist[s] + 1
                    nxt.append(t)
        frontier = nxt
    return dist


@pytest.fixture(scope="module", params=sorted(GRAPHS))
def case(request):
    n, edges = GRAPHS[request.param]
    return request.param, n, edges, SwapExpert(n, edges), swap_distances(n, edges)


def states_of(n):
    return np.array([p for p in itertools.permutations(range(n)) if p != tuple(range(n))])


def test_line_labels_are_exactly_the_count_optimal_swaps():
    n, edges = GRAPHS["line5"]
    expert, dist = SwapExpert(n, edges), swap_distances(n, edges)
    states = states_of(n)
    masks = expert.labels(states)
    for s, mask in zip(states, masks):
        assert dist[tuple(s)] == inversions(s)
        for v, (a, b) in enumerate(edges):
            t = s.copy()
            t[a], t[b] = t[b], t[a]
            assert mask[v] == (dist[tuple(t)] == dist[tuple(s)] - 1)
        assert not mask[-1]


def test_every_labelled_walk_ends_and_stays_near_the_optimum(case):
    name, n, edges, expert, dist = case
    rng = np.random.default_rng(7)
    states = states_of(n)
    masks = expert.labels(states)
    assert masks[:, :-1].any(axis=1).all() and not masks[:, -1].any()
    total_expert, total_optimum = 0, 0
    for s in states[rng.choice(len(states), min(150, len(states)), replace=False)]:
        swaps = expert.walk(s, rng)
        work = s.copy()
        for a, b in swaps:
            assert (a, b) in edges
            work[a], work[b] = work[b], work[a]
        assert np.array_equal(work, np.arange(n))
        total_expert += len(swaps)
        total_optimum += dist[tuple(s)]
    assert total_expert <= 1.5 * total_optimum


def test_happy_swaps_are_labelled_whenever_they_exist():
    n, edges = GRAPHS["ring6"]
    expert = SwapExpert(n, edges)
    # Tokens 0 and 1 sit on each other's qubits: swapping them is happy, nothing else is.
    state = np.array([1, 0, 3, 2, 4, 5])
    mask = expert.labels(state[None])[0]
    assert [tuple(edges[v]) for v in np.flatnonzero(mask)] == [(0, 1), (2, 3)]


def walk_length(expert, state):
    return len(expert.walk(np.array(state)))


@pytest.mark.parametrize("name", ["tree6", "two_rings", "heavy_hex_27"])
def test_native_swap_costs_agree_with_the_python_expert(name):
    korvel_factory = pytest.importorskip("korvel_factory")
    if name == "heavy_hex_27":
        from korvel_zul import catalog

        model = catalog.models("permutation")[2]
        n, edges = catalog.num_qubits("permutation", model), catalog.topology("permutation", model)
    else:
        n, edges = GRAPHS[name]
    expert = SwapExpert(n, edges)
    rng = np.random.default_rng(3)
    states = np.array([rng.permutation(n) for _ in range(6)] + [np.arange(n)])
    raw, own = korvel_factory.swap_costs(states.astype(np.uint8).tobytes(), n, edges)
    costs = np.frombuffer(raw, dtype="<i4").reshape(len(states), len(edges))
    for s, row, length in zip(states, costs, own):
        assert length == walk_length(expert, s)
        for v, (a, b) in enumerate(edges):
            t = s.copy()
            t[a], t[b] = t[b], t[a]
            assert row[v] == 1 + walk_length(expert, t)


@pytest.mark.parametrize("states, edges, message", [
    (bytes([0, 1, 1]), [(0, 1), (1, 2)], "permutation"),
    (bytes([0, 1, 3]), [(0, 1), (1, 2)], "permutation"),
    (bytes([0, 1, 2, 3]), [(0, 1), (1, 2)], "n bytes"),
    (bytes([1, 0, 2]), [(0, 1)], "connected"),
    (bytes([1, 0, 2]), [(0, 3)], "distinct qubits"),
])
def test_native_swap_costs_refuse_bad_input(states, edges, message):
    korvel_factory = pytest.importorskip("korvel_factory")
    with pytest.raises(ValueError, match=message):
        korvel_factory.swap_costs(states, 3, edges)
