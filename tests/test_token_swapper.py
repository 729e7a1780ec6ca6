"""The token swapper's swaps realise the whole mapping: tokens the mapping sends elsewhere arrive,
and tokens it leaves out (fixed points) end where they started."""
import random

import pytest

from korvel_zul.token_swapper import token_swaps

LINE8 = [(i, i + 1) for i in range(7)]
GRID9 = [(r * 3 + c, r * 3 + c + 1) for r in range(3) for c in range(2)] + [(i, i + 3) for i in range(6)]


def moved(mapping, swaps, n):
    """Where each node's token ends after the swaps, independently of the swapper."""
    token_at = list(range(n))
    for a, b in swaps:
        token_at[a], token_at[b] = token_at[b], token_at[a]
    return {token: node for node, token in enumerate(token_at)}


@pytest.mark.parametrize("edges,n", [(LINE8, 8), (GRID9, 9)])
@pytest.mark.parametrize("moved_count", [2, 3, 5, None])
def test_swaps_realise_partial_and_whole_mappings(edges, n, moved_count):
    rng = random.Random(n * 10 + (moved_count or 0))
    edge_set = {frozenset(e) for e in edges}
    for _ in range(40):
        nodes = rng.sample(range(n), moved_count or n)
        images = nodes[:]
        rng.shuffle(images)
        mapping = dict(zip(nodes, images))  # the other nodes are fixed points, left out
        swaps = token_swaps(mapping, n, edges)
        assert all(frozenset(s) in edge_set for s in swaps)
        assert moved(mapping, swaps, n) == {node: mapping.get(node, node) for node in range(n)}


def test_a_mapping_that_is_no_permutation_is_refused():
    with pytest.raises(ValueError, match="not a permutation"):
        token_swaps({0: 1, 1: 1}, 3, [(0, 1), (1, 2)])
