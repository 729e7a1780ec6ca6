"""Qiskit circuits and OpenQASM 2 to the routing circuit of CircuitRouting, and routed results back.

The router sees only the two-qubit skeleton. Every two-qubit operation k of the circuit becomes the
opaque code 10 + k, so the router never cancels or merges two of them (which would be wrong across
the single-qubit gates it does not see) and each one can be found again in the routed list. The
single-qubit operations are put back on the physical qubit that holds their logical qubit at that
point, just before the next two-qubit operation of that qubit.

    program = RoutingProgram.from_qasm(text)
    dev = devices.device("heavy_hex_27")
    result = CircuitRouting().route(program.circuit, 8, metrics_names=["n_cnots"], **dev.routing_args())
    routed = program.restore(result, dev.num_qubits)

`route_program` does all of this (with `route`, or with the transpile search under a time budget) and
`verify_routed` checks its result.
"""
from __future__ import annotations

import random
import time
from dataclasses import dataclass

from . import problems, verify

OPAQUE_BASE = 10
_SKELETON = {0: "cx", 1: "swap", 2: "cz"}


@dataclass
class RoutingProgram:
    """A circuit split into its two-qubit skeleton (`circuit`, for route and transpile) and the
    single-qubit operations to put back around it."""

    source: object  # the QuantumCircuit
    circuit: list[tuple[int, tuple[int, int]]]
    operations: list  # the CircuitInstruction of each two-qubit operation, by k
    before: list[list]  # single-qubit instructions to place just before operation k
    after: list  # single-qubit instructions after the last two-qubit operation of their qubit

    @classmethod
    def from_circuit(cls, qc) -> "RoutingProgram":
        index = {bit: k for k, bit in enumerate(qc.qubits)}
        pending = {q: [] for q in range(qc.num_qubits)}
        circuit, operations, before = [], [], []
        for instruction in qc.data:
            qubits = [index[bit] for bit in instruction.qubits]
            if instruction.operation.name == "barrier":
                continue
            if len(qubits) == 1:
                pending[qubits[0]].append(instruction)
            elif len(qubits) == 2:
                circuit.append((OPAQUE_BASE + len(operations), (qubits[0], qubits[1])))
                operations.append(instruction)
                before.append(pending[qubits[0]] + pending[qubits[1]])
                pending[qubits[0]], pending[qubits[1]] = [], []
            else:
                raise ValueError(f"{instruction.operation.name} acts on {len(qubits)} qubits; "
                                 "decompose the circuit into one- and two-qubit gates first")
        after = [instruction for q in range(qc.num_qubits) for instruction in pending[q]]
        return cls(qc, circuit, operations, before, after)

    @classmethod
    def from_qasm(cls, text: str) -> "RoutingProgram":
        from qiskit import qasm2

        return cls.from_circuit(qasm2.loads(text, custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS))

    def restore(self, result, num_qubits: int, kind: str = "route"):
        """The routed QuantumCircuit on num_qubits physical qubits, from a `route` or `transpile`
        result (kind "route" or "transpile"), with the router's swaps as swap gates. Its qubit k is
        physical qubit k; logical qubit q starts on the physical qubit the result's start layout
        gives it (route: q itself)."""
        import qiskit

        gates, layouts = result
        if kind not in ("route", "transpile"):
            raise ValueError(f"kind is 'route' or 'transpile', not {kind!r}")
        phys_to_log = list(range(num_qubits)) if kind == "route" else list(layouts[0])
        log_to_phys = _inverse(phys_to_log)
        out = qiskit.QuantumCircuit(num_qubits, self.source.num_clbits, name=self.source.name)
        clbits = {bit: k for k, bit in enumerate(self.source.clbits)}
        index = {bit: k for k, bit in enumerate(self.source.qubits)}

        def place(instruction, mapping):
            qubits = [mapping[index[bit]] for bit in instruction.qubits]
            out.append(instruction.operation, qubits, [clbits[bit] for bit in instruction.clbits])

        seen = set()
        for code, (p0, p1) in gates:
            if code == 1:
                out.swap(p0, p1)
                phys_to_log[p0], phys_to_log[p1] = phys_to_log[p1], phys_to_log[p0]
                log_to_phys[phys_to_log[p0]], log_to_phys[phys_to_log[p1]] = p0, p1
                continue
            k = code - OPAQUE_BASE
            if not 0 <= k < len(self.operations) or k in seen:
                raise ValueError(f"the routed circuit holds code {code}, which is not one of this program's "
                                 "operations or appears twice")
            seen.add(k)
            a, b = self.circuit[k][1]
            if (phys_to_log[p0], phys_to_log[p1]) != (a, b):
                raise ValueError(f"operation {k} on logical ({a}, {b}) was routed to physical ({p0}, {p1}), "
                                 f"which hold ({phys_to_log[p0]}, {phys_to_log[p1]})")
            for instruction in self.before[k]:
                place(instruction, log_to_phys)
            place(self.operations[k], log_to_phys)
        if len(seen) != len(self.operations):
            missing = min(set(range(len(self.operations))) - seen)
            raise ValueError(f"operation {missing} is missing from the routed circuit")
        for instruction in self.after:
            place(instruction, log_to_phys)
        return out


@dataclass
class Routed:
    """A routed circuit on the device's qubits (swaps as swap gates, single-qubit gates restored):
    logical qubit start[p] starts on physical qubit p and logical qubit q ends on end[q]."""

    circuit: object
    start: list[int]
    end: list[int]
    seconds: float
    kind: str  # "route" or "transpile"
    result: tuple  # as the router returned it

    def cost(self) -> dict[str, int]:
        """CNOT count, CNOT depth, depth and size of the routed circuit (see problems.cost)."""
        index = {bit: k for k, bit in enumerate(self.circuit.qubits)}
        return problems.cost(((i.operation.name, [index[b] for b in i.qubits]) for i in self.circuit.data),
                             self.circuit.num_qubits)


def check_placeable(program: RoutingProgram, num_qubits: int, coupling_map) -> None:
    """ValueError when the circuit does not fit the device or two qubits of one of its two-qubit
    operations lie in different parts of the coupling map (no swaps can bring them together)."""
    width = program.source.num_qubits
    if width > num_qubits:
        raise ValueError(f"the circuit has {width} qubits, the device only {num_qubits}")
    component = _components(num_qubits, coupling_map)
    for _, (a, b) in program.circuit:
        if component[a] != component[b]:
            raise ValueError(f"the coupling map does not connect qubits {a} and {b}, which the circuit couples")


def _components(num_qubits: int, edges) -> list[int]:
    label = list(range(num_qubits))

    def root(q):
        while label[q] != q:
            label[q] = label[label[q]]
            q = label[q]
        return q

    for a, b in edges:
        label[root(a)] = root(b)
    return [root(q) for q in range(num_qubits)]


def _shuffled_within_components(num_qubits: int, coupling_map, rng) -> list[int]:
    """A random start placement that keeps every qubit in its part of the coupling map."""
    component = _components(num_qubits, coupling_map)
    placement = list(range(num_qubits))
    for c in set(component):
        members = [q for q in range(num_qubits) if component[q] == c]
        for q, p in zip(members, rng.sample(members, len(members))):
            placement[q] = p
    return placement


def route_program(program: RoutingProgram, device, runs: int = 8, seconds: int | None = None,
                  shots: int = 4, seed: int = 0) -> Routed:
    """Routes a program on a device (devices.Device): with CircuitRouting.route, or with the
    transpile search over `shots` start placements (the identity and random ones) when a budget of
    whole seconds is given. Raises ValueError when the circuit cannot be placed on the device."""
    import korvel_zul_ai_local_transpiler_rs as native

    check_placeable(program, device.num_qubits, device.coupling_map)
    router = native.CircuitRouting()
    metrics = ["n_cnots", "layers"]
    began = time.perf_counter()
    if seconds is None:
        result = router.route(program.circuit, runs, metrics_names=metrics, **device.routing_args())
        kind = "route"
        start = list(range(device.num_qubits))
        end = list(result[1][2])
    else:
        rng = random.Random(seed)
        layouts = [list(range(device.num_qubits))]
        layouts += [_shuffled_within_components(device.num_qubits, device.coupling_map, rng) for _ in range(shots - 1)]
        result = router.transpile(program.circuit, runs, 4, 8, shots, layouts, metrics_names=metrics,
                                  max_seconds=seconds, **device.routing_args())
        kind = "transpile"
        start = list(result[1][0])
        end = list(result[1][2])
    elapsed = time.perf_counter() - began
    try:
        restored = program.restore(result, device.num_qubits, kind)
    except ValueError as error:
        raise verify.VerificationError(str(error)) from None
    return Routed(restored, start, end, elapsed, kind, result)


def verify_routed(program: RoutingProgram, routed: Routed, device) -> str:
    """Checks the router's result and the restored circuit (see verify.routing and
    verify.routed_circuit); says what was checked."""
    verify.routing(program.circuit, routed.result, device.coupling_map, device.num_qubits, routed.kind)
    verify.routed_circuit(program.source, routed.circuit, device.coupling_map, routed.start, routed.end)
    return ("every two-qubit gate acts on a coupling edge and, with the swaps read as moves, every logical "
            "qubit sees the input's operations in order")


def _inverse(perm) -> list[int]:
    out = [0] * len(perm)
    for i, v in enumerate(perm):
        out[v] = i
    return out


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

