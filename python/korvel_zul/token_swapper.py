"""Swaps that realise a permutation of tokens on a graph: Qiskit's approximate token swapper, given
the whole mapping (needs Qiskit)."""
from __future__ import annotations


def token_swaps(mapping: dict[int, int], num_qubits: int, edges, trials: int = 4) -> list[tuple[int, int]]:
    """Swaps along the edges that move the token on each node to mapping[node], found by Qiskit's
    approximate token swapper (the best of `trials`). Nodes the mapping leaves out stay where they
    are: the swapper is given the whole mapping, fixed points included, since it may move the token
    of a node it is not told about and not bring it back. ValueError when the mapping is not a
    permutation of the nodes."""
    import rustworkx
    from qiskit.transpiler.passes.routing.algorithms import ApproximateTokenSwapper

    whole = {node: mapping.get(node, node) for node in range(num_qubits)}
    if sorted(whole.values()) != list(range(num_qubits)):
        raise ValueError("the token mapping is not a permutation of the nodes")
    graph = rustworkx.PyGraph()
    graph.add_nodes_from(range(num_qubits))
    graph.add_edges_from_no_data(list(edges))
    return [(int(a), int(b)) for a, b in ApproximateTokenSwapper(graph, seed=0).map(whole, trials=trials)]
