"""A physical DAGCircuit as the two-qubit skeleton that CircuitRouting routes, and the routed
skeleton back as a DAGCircuit.

The router sees every two-qubit operation k as the opaque code 10 + k, so it never cancels or merges
two of them (which would be wrong across the one-qubit gates it does not see) and each can be found
again in the routed list. One-qubit gates are held back and placed just before the next skeleton
entry of their qubit, on the physical qubit that holds it then.

Everything that reads or writes classical data (measurements, control flow, operations on no qubit)
is also an entry of the router's Sequenced chain (code 5), which the router keeps in order, so no
classical dependency is reordered; a two-qubit one is wrapped in Sequenced markers. A barrier, and a
control-flow operation on three or more qubits, is two rounds of Sequenced markers over its qubits:
it is placed when the first round has passed, so that every earlier operation on its qubits comes
before it and every later one after; between the rounds the router may only move qubits with swaps.
Sequenced entries come back in chain order, which is how they are found again.
"""
from __future__ import annotations

from dataclasses import dataclass, field

from qiskit.circuit import ControlFlowOp
from qiskit.circuit.library import SwapGate

from .control_flow import rebased

SWAP = 1
SEQUENCED = 5
OPAQUE_BASE = 10


@dataclass
class Entry:
    """What one skeleton entry stands for: `node` (None for a marker) placed after `before`, the
    held-back one-qubit operations of its qubits."""

    node: object
    before: list = field(default_factory=list)
    qubit: int = 0  # the qubit of a Sequenced entry


@dataclass
class Skeleton:
    circuit: list[tuple[int, tuple[int, int]]]
    opaque: list[Entry]  # entry k is code 10 + k
    sequenced: list[Entry]  # in chain order
    after: list  # one-qubit operations after the last entry of their qubit


def is_classical(node) -> bool:
    return bool(node.cargs) or isinstance(node.op, ControlFlowOp)


def is_wide(node) -> bool:
    """Placed over all its qubits at once: a barrier, or control flow on three or more qubits."""
    return node.name == "barrier" or len(node.qargs) > 2


def skeleton(dag) -> Skeleton:
    """The skeleton of a DAG whose operations act on at most two qubits, except barriers and
    control flow; ValueError for any other wider operation."""
    index = {bit: i for i, bit in enumerate(dag.qubits)}
    pending: dict[int, list] = {}
    circuit, opaque, sequenced = [], [], []

    def sequence(q, node=None):
        sequenced.append(Entry(node, pending.pop(q, []), q))
        circuit.append((SEQUENCED, (q, q)))

    for node in dag.topological_op_nodes():
        qubits = [index[bit] for bit in node.qargs]
        if is_wide(node):
            if node.name != "barrier" and not isinstance(node.op, ControlFlowOp):
                raise ValueError(f"{node.name} acts on {len(qubits)} qubits; decompose it first")
            for k, q in enumerate(qubits):
                sequence(q, node if k == len(qubits) - 1 else None)
            for q in qubits:
                sequence(q)
        elif not qubits:
            sequence(0, node)
        elif len(qubits) == 1:
            if is_classical(node):
                sequence(qubits[0], node)
            else:
                pending.setdefault(qubits[0], []).append(node)
        else:
            a, b = qubits
            classical = is_classical(node)
            if classical:
                sequence(a)
            circuit.append((OPAQUE_BASE + len(opaque), (a, b)))
            opaque.append(Entry(node, pending.pop(a, []) + pending.pop(b, [])))
            if classical:
                sequence(a)
    after = [node for q in sorted(pending) for node in pending[q]]
    return Skeleton(circuit, opaque, sequenced, after)


def restore(sk: Skeleton, dag, gates, start, place_wide=None):
    """The routed DAG on the input DAG's (physical) qubits from a routed gate list, when DAG qubit
    start[p] starts on physical qubit p. place_wide(out, node, physical) places a control-flow
    operation on three or more qubits (default: as it is, on `physical`). Raises ValueError when
    the gate list is not a routing of the skeleton."""
    out = dag.copy_empty_like()
    index = {bit: i for i, bit in enumerate(dag.qubits)}
    phys_to_log = list(start)
    log_to_phys = [0] * len(start)
    for p, q in enumerate(start):
        log_to_phys[q] = p
    wires = out.qubits

    def place(node, physical=None):
        if physical is None:
            physical = [log_to_phys[index[bit]] for bit in node.qargs]
        if isinstance(node.op, ControlFlowOp) and len(physical) > 2 and place_wide is not None:
            place_wide(out, node, physical)
            return
        qargs = [wires[p] for p in physical]
        op = rebased(node.op, qargs) if isinstance(node.op, ControlFlowOp) else node.op
        out.apply_operation_back(op, qargs, node.cargs, check=False)

    chain = iter(sk.sequenced)
    seen = set()
    for code, (p0, p1) in gates:
        if code == SWAP:
            out.apply_operation_back(SwapGate(), [wires[p0], wires[p1]], (), check=False)
            a, b = phys_to_log[p0], phys_to_log[p1]
            phys_to_log[p0], phys_to_log[p1] = b, a
            log_to_phys[a], log_to_phys[b] = p1, p0
            continue
        if code == SEQUENCED:
            entry = next(chain, None)
            if entry is None or phys_to_log[p0] != entry.qubit:
                raise ValueError("the routed circuit does not keep the order of the classical operations")
        else:
            k = code - OPAQUE_BASE
            if not 0 <= k < len(sk.opaque) or k in seen:
                raise ValueError(f"the routed circuit holds code {code}, which is not one of the skeleton's "
                                 "operations or appears twice")
            seen.add(k)
            entry = sk.opaque[k]
            if [phys_to_log[p0], phys_to_log[p1]] != [index[bit] for bit in entry.node.qargs]:
                raise ValueError(f"operation {k} was routed to physical qubits ({p0}, {p1}), which hold "
                                 "other qubits")
        for node in entry.before:
            place(node)
        if entry.node is not None:
            place(entry.node)
    if len(seen) != len(sk.opaque) or next(chain, None) is not None:
        raise ValueError("an operation is missing from the routed circuit")
    for node in sk.after:
        place(node)
    return out, log_to_phys
