"""Control-flow blocks on the qubits their operation is placed on.

Qiskit reads a block's qubits by position, so passes that move an operation (ApplyLayout, routing)
leave its blocks on the old bits; the OpenQASM 2 exporter, though, writes a block's gates on the
block's own bits (a transpiled `if (c == 1) x q[2];` comes out on the wrong qubit). Rebasing the
blocks onto the operation's qubits makes both readings agree.
"""
from __future__ import annotations

from qiskit.circuit import ControlFlowOp, QuantumCircuit
from qiskit.transpiler.basepasses import TransformationPass


def rebased(op, qubits):
    """A control-flow operation whose blocks, nested ones too, act on `qubits`, the bits it is
    placed on."""
    blocks = []
    for block in op.blocks:
        moved = {bit: qubits[k] for k, bit in enumerate(block.qubits)}
        new = QuantumCircuit(list(qubits), list(block.clbits), *block.cregs, global_phase=block.global_phase)
        for instruction in block.data:
            inner = [moved[bit] for bit in instruction.qubits]
            operation = instruction.operation
            if isinstance(operation, ControlFlowOp):
                operation = rebased(operation, inner)
            new.append(operation, inner, instruction.clbits, copy=False)
        blocks.append(new)
    return op.replace_blocks(blocks)


class RebaseControlFlow(TransformationPass):
    """Rebases every control-flow operation's blocks onto the qubits it acts on."""

    def run(self, dag):
        for node in dag.control_flow_op_nodes():
            dag.substitute_node(node, rebased(node.op, list(node.qargs)))
        return dag
