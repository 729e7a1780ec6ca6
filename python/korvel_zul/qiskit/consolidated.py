"""What a routed circuit will cost after Qiskit's optimisation loop merges every run of operations
on one qubit pair into one block (ConsolidateBlocks, then UnitarySynthesis).

Counting a swap as three CNOTs ranks routings wrongly: a swap next to a gate on the same pair is
merged with it, and a swap beside a cp or rzz costs one CNOT more than the gate alone, so the
routing with more swaps can be the cheaper one once compiled.
"""
from __future__ import annotations

from .. import problems


def _block_cnots(gate_cnots: int, swaps: int) -> int:
    """A block's CNOTs: any two-qubit unitary takes at most three; a swap merged with one CNOT
    takes two (it is two CNOTs in a row on the pair)."""
    if swaps % 2 == 0:
        return min(3, gate_cnots)
    return 2 if gate_cnots == 1 else 3


def consolidated_cnots(dag) -> int:
    """The CNOTs of a routed DAG with every maximal run of two-qubit operations on one pair (one-
    qubit gates between them allowed) counted as one block. Operations on more qubits, and those
    that touch classical bits, end the runs on their qubits and count their own CNOTs."""
    blocks: list[list[int]] = []  # [CNOTs of the gates, swaps]
    open_block: dict = {}  # qubit -> index of the block its last operation belongs to
    total = 0
    for node in dag.topological_op_nodes():
        qubits = node.qargs
        plain = not node.cargs and not getattr(node.op, "blocks", ()) and node.name != "barrier"
        if plain and len(qubits) == 1:
            continue
        if plain and len(qubits) == 2:
            a, b = qubits
            if node.name == "swap":
                cnots, swaps = 0, 1
            else:
                cnots, swaps = problems.cnot_cost(node.op, 2), 0
            k = open_block.get(a)
            if k is not None and open_block.get(b) == k:
                blocks[k][0] += cnots
                blocks[k][1] += swaps
            else:
                open_block[a] = open_block[b] = len(blocks)
                blocks.append([cnots, swaps])
            continue
        for q in qubits:
            open_block.pop(q, None)
        if node.name != "barrier" and len(qubits) >= 2:
            total += problems.cnot_cost(node.op, len(qubits))
    return total + sum(_block_cnots(c, s) for c, s in blocks)
