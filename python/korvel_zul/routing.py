"""Routing whole Qiskit circuits on a device with the routing pass (korvel_zul.qiskit), as the
command line and the tour do, and the CNOT skeletons of the routing benchmarks.

    routed = route_circuit(qc, devices.device("falcon_27"), seconds=2)
    print(verify_routed(routed, device))

See korvel_zul.qiskit.skeleton for how a circuit becomes the router's circuit and back.
"""
from __future__ import annotations

import time
from dataclasses import dataclass

from . import problems, verify

_SKELETON = {0: "cx", 1: "swap", 2: "cz"}


@dataclass
class Routed:
    """A routed circuit on the device's qubits (swaps as swap gates, everything else of the input
    in place): logical qubit start[p] starts on physical qubit p and logical qubit q ends on
    end[q]. kind is "route" (the layout kept) or "transpile" (the search chose it)."""

    circuit: object
    start: list[int]
    end: list[int]
    seconds: float
    kind: str
    source: object  # the input with its gates on three or more qubits decomposed, as routed

    def cost(self) -> dict[str, int]:
        """CNOT count, CNOT depth, depth and size of the routed circuit (see problems.cost; control
        flow counts its costliest block once)."""
        return problems.circuit_cost(self.circuit)


def check_placeable(qc, device) -> None:
    """ValueError when the circuit is wider than the device."""
    if qc.num_qubits > device.num_qubits:
        raise ValueError(f"the circuit has {qc.num_qubits} qubits, the device only {device.num_qubits}")


def route_circuit(qc, device, runs: int = 8, seconds: int | None = None, seed: int = 0) -> Routed:
    """Routes a circuit on a device (devices.Device) with the routing pass: from the qubits in
    place (logical q on physical q), or, given a budget of whole seconds, with the search choosing
    the start layout too. ValueError when the circuit cannot be placed on the device."""
    from qiskit.transpiler import PassManager, TranspilerError
    from qiskit.converters import circuit_to_dag, dag_to_circuit
    from qiskit.transpiler.passes import (ApplyLayout, EnlargeWithAncilla, FullAncillaAllocation, TrivialLayout,
                                          Unroll3qOrMore)

    from .qiskit import KorvelRouting
    from .qiskit.routing import device_coupling_map

    check_placeable(qc, device)
    qc = dag_to_circuit(Unroll3qOrMore().run(circuit_to_dag(qc)))
    cmap = device_coupling_map(device)
    mode = "keep" if seconds is None else "choose"
    router = KorvelRouting(cmap, layout=mode, runs=runs, seconds=seconds or 0, seed=seed)
    pm = PassManager([TrivialLayout(cmap), FullAncillaAllocation(cmap), EnlargeWithAncilla(), ApplyLayout(), router])
    began = time.perf_counter()
    try:
        out = pm.run(qc)
    except TranspilerError as error:
        raise ValueError(error.message) from None
    elapsed = time.perf_counter() - began
    initial = out.layout.initial_index_layout()
    start = [0] * len(initial)
    for v, p in enumerate(initial):
        start[p] = v
    return Routed(out, start, out.layout.final_index_layout(), elapsed, "route" if seconds is None else "transpile", qc)


def verify_routed(routed: Routed, device) -> str:
    """Checks the routed circuit against its source (see verify.routed_circuit); says what was
    checked. Control flow on several qubits is checked for its coupling edges only."""
    from qiskit.circuit import ControlFlowOp

    source = routed.source
    if any(isinstance(i.operation, ControlFlowOp) and len(i.qubits) > 2 for i in source.data):
        verify.routed_edges(routed.circuit, device.coupling_map)
        return "every two-qubit gate, inside control flow too, acts on a coupling edge (control flow is not simulated)"
    verify.routed_circuit(source, routed.circuit, device.coupling_map, routed.start, routed.end)
    return ("every two-qubit gate acts on a coupling edge and, with the swaps read as moves, every logical "
            "qubit sees the input's operations in order")


def skeleton_circuit(gates, num_qubits: int):
    """A QuantumCircuit of a routed gate list: code 0 is cx (q0 control), 1 swap, 2 cz, and every
    other code an opaque two-qubit gate named "op<code>"."""
    import qiskit
    from qiskit.circuit import Gate

    qc = qiskit.QuantumCircuit(num_qubits)
    for code, (q0, q1) in gates:
        if code in _SKELETON:
            getattr(qc, _SKELETON[code])(q0, q1)
        elif q0 == q1:
            qc.append(Gate(f"op{code}", 1, []), [q0])
        else:
            qc.append(Gate(f"op{code}", 2, []), [q0, q1])
    return qc


def cnot_routing_circuit(qc) -> list[tuple[int, tuple[int, int]]]:
    """The routing circuit of a CNOT/SWAP QuantumCircuit with the router's own kinds (0 and 1), so
    that it may cancel and merge them; restore it with skeleton_circuit."""
    index = {bit: k for k, bit in enumerate(qc.qubits)}
    out = []
    for instruction in qc.data:
        name = instruction.operation.name
        if name not in ("cx", "swap"):
            raise ValueError(f"{name} is neither cx nor swap")
        q0, q1 = (index[bit] for bit in instruction.qubits)
        out.append((0 if name == "cx" else 1, (q0, q1)))
    return out

