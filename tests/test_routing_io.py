"""Qiskit circuits to the router's skeleton and routed results back (korvel_zul.qiskit.skeleton),
routing whole circuits on a device (korvel_zul.routing) and the routed-circuit verifier."""
import random

import pytest
from qiskit import QuantumCircuit
from qiskit.circuit.library import LinearFunction, PermutationGate
from qiskit.quantum_info import Operator

import circuit_oracle
import reference
from korvel_zul import devices, verify
from qiskit import qasm2
from qiskit.converters import circuit_to_dag, dag_to_circuit

from korvel_zul.qiskit.skeleton import restore, skeleton
from korvel_zul.routing import cnot_routing_circuit, route_circuit, skeleton_circuit, verify_routed

QASM = """OPENQASM 2.0;
include "qelib1.inc";
qreg q[4];
creg c[4];
h q[0];
cx q[0],q[3];
rz(0.3) q[3];
cx q[0],q[3];
t q[1];
cz q[1],q[2];
swap q[2],q[0];
u3(0.1,0.2,0.3) q[2];
cx q[3],q[1];
sdg q[1];
"""


def random_circuit(n, rng, size=30):
    qc = QuantumCircuit(n)
    for _ in range(size):
        kind = rng.choice(["h", "rz", "sx", "cx", "cz", "swap", "rzz"])
        if kind in ("h", "sx"):
            getattr(qc, kind)(rng.randrange(n))
        elif kind == "rz":
            qc.rz(rng.uniform(0, 3), rng.randrange(n))
        elif kind == "rzz":
            qc.rzz(rng.uniform(0, 3), *rng.sample(range(n), 2))
        else:
            getattr(qc, kind)(*rng.sample(range(n), 2))
    return qc


class Program:
    """A circuit padded to the device's width with its skeleton, and the restore of a router's
    result (start: the physical -> logical start placement, identity for route)."""

    def __init__(self, source, num_qubits):
        wide = QuantumCircuit(num_qubits, source.num_clbits)
        wide.compose(source, range(source.num_qubits), range(source.num_clbits), inplace=True)
        self.dag = circuit_to_dag(wide)
        self.skeleton = skeleton(self.dag)
        self.circuit = self.skeleton.circuit

    def restore(self, result, start=None):
        gates = result[0]
        start = list(range(self.dag.num_qubits())) if start is None else list(start)
        out, _ = restore(self.skeleton, self.dag, gates, start)
        return dag_to_circuit(out)


def expected_route_operator(source, num_qubits, phys_to_log):
    wide = QuantumCircuit(num_qubits)
    wide.compose(source, range(source.num_qubits), inplace=True)
    wide.append(PermutationGate(phys_to_log), range(num_qubits))
    return Operator(wide)


def test_skeleton_keeps_every_two_qubit_operation_opaque():
    program = Program(qasm2.loads(QASM, custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS), 4)
    assert [code for code, _ in program.circuit] == [10, 11, 12, 13, 14]
    held = {}
    for entry, (_, pair) in zip(program.skeleton.opaque, program.circuit):
        held.setdefault(pair, []).append((entry.node.op.name, [node.op.name for node in entry.before]))
    assert held == {(0, 3): [("cx", ["h"]), ("cx", ["rz"])], (1, 2): [("cz", ["t"])], (2, 0): [("swap", [])],
                    (3, 1): [("cx", [])]}
    assert sorted(node.op.name for node in program.skeleton.after) == ["sdg", "u3"]


@pytest.mark.parametrize("seed,device", [(0, "line_5"), (1, "grid_2x3"), (2, "ring_6"), (3, "heavy_hex_27")])
def test_routed_circuit_with_single_qubit_gates_restored_is_equivalent(seed, device):
    rng = random.Random(seed)
    dev = devices.device(device)
    n = min(dev.num_qubits, 6)
    source = random_circuit(n, rng)
    program = Program(source, dev.num_qubits)
    result = reference.route(program.circuit, dev.coupling_map, dev.num_qubits)
    verify.routing(program.circuit, result, dev.coupling_map, dev.num_qubits)
    routed = program.restore(result)
    edges = set(dev.coupling_map)
    for instruction in routed.data:
        if len(instruction.qubits) == 2:
            a, b = (routed.find_bit(q).index for q in instruction.qubits)
            assert (min(a, b), max(a, b)) in edges
    if dev.num_qubits <= 8:
        assert Operator(routed).equiv(expected_route_operator(source, dev.num_qubits, result[1][1]))
    router_swaps = sum(1 for code, _ in result[0] if code == 1)
    assert dict(routed.count_ops()) == dict(source.count_ops()) | {"swap": source.count_ops()["swap"] + router_swaps}


def test_transpile_results_start_from_their_start_layout():
    rng = random.Random(7)
    dev = devices.device("line_4")
    source = random_circuit(4, rng, size=20)
    program = Program(source, 4)
    start = [2, 0, 3, 1]  # physical p starts with logical start[p]
    placed = [(code, (start.index(a), start.index(b))) for code, (a, b) in program.circuit]
    gates, (_, phys_to_log, log_to_phys) = reference.route(placed, dev.coupling_map, 4)
    end = [log_to_phys[start.index(q)] for q in range(4)]
    result = (gates, (start, [start[p] for p in phys_to_log], end))
    verify.routing(program.circuit, result, dev.coupling_map, 4, kind="transpile")
    routed = program.restore(result, start)
    lhs = QuantumCircuit(4)
    lhs.append(PermutationGate(start), range(4))
    lhs.compose(routed, inplace=True)
    rhs = source.copy()
    rhs.append(PermutationGate([end.index(p) for p in range(4)]), range(4))
    assert Operator(lhs).equiv(Operator(rhs))


@pytest.mark.parametrize("seed", range(3))
def test_transpiled_circuit_with_single_qubit_gates_restored_is_equivalent(native, seed):
    rng = random.Random(seed)
    dev = devices.device("line_4")
    source = random_circuit(4, rng, size=20)
    program = Program(source, 4)
    layout = [rng.sample(range(4), 4) for _ in range(2)]
    result = native.CircuitRouting().transpile(program.circuit, 2, 3, 2, 2, layout, metrics_names=["n_cnots"],
                                               max_seconds=60, **dev.routing_args())
    verify.routing(program.circuit, result, dev.coupling_map, 4, kind="transpile")
    start, end = result[1][0], result[1][2]
    routed = program.restore(result, start)
    lhs = QuantumCircuit(4)
    lhs.append(PermutationGate(start), range(4))
    lhs.compose(routed, inplace=True)
    rhs = source.copy()
    rhs.append(PermutationGate([end.index(p) for p in range(4)]), range(4))
    assert Operator(lhs).equiv(Operator(rhs))


def test_measurements_follow_their_qubit():
    source = QuantumCircuit(3, 2)
    source.cx(0, 2)
    source.measure(0, 1)
    source.measure(2, 0)
    program = Program(source, 3)
    result = reference.route(program.circuit, [(0, 1), (1, 2)], 3)
    routed = program.restore(result)
    log_to_phys = result[1][2]
    measured = {routed.find_bit(i.clbits[0]).index: routed.find_bit(i.qubits[0]).index
                for i in routed.data if i.operation.name == "measure"}
    assert measured == {1: log_to_phys[0], 0: log_to_phys[2]}


def test_restore_refuses_a_result_of_another_circuit():
    program = Program(qasm2.loads(QASM, custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS), 4)
    gates, layouts = reference.route(program.circuit, [(0, 1), (1, 2), (2, 3)], 4)
    with pytest.raises(ValueError, match="missing"):
        program.restore((gates[:-1], layouts))
    a, b = program.circuit[0][1]
    with pytest.raises(ValueError, match="which hold other qubits"):
        program.restore(([(10, (b, a))] + gates, layouts))


def test_three_qubit_gates_must_be_decomposed_first():
    qc = QuantumCircuit(3)
    qc.ccx(0, 1, 2)
    with pytest.raises(ValueError, match="decompose"):
        skeleton(circuit_to_dag(qc))


@pytest.mark.parametrize("device", ["line_5", "falcon_27"])
def test_route_circuit_decomposes_wide_gates_and_verifies(device):
    qc = QuantumCircuit(5, 2)
    qc.h(0)
    qc.ccx(0, 3, 4)
    qc.barrier()
    qc.cx(4, 1)
    qc.measure([0, 4], [0, 1])
    dev = devices.device(device)
    for seconds in (None, 0):
        routed = route_circuit(qc, dev, seconds=seconds)
        assert routed.circuit.count_ops()["measure"] == 2 and routed.circuit.count_ops()["barrier"] == 1
        assert "ccx" not in routed.circuit.count_ops()
        assert "in order" in verify_routed(routed, dev)
        circuit_oracle.assert_equivalent(qc, routed.circuit, trials=1)


def test_cnot_circuits_route_with_the_routers_own_kinds():
    rng = random.Random(3)
    qc = QuantumCircuit(5)
    for _ in range(20):
        getattr(qc, rng.choice(["cx", "cx", "swap"]))(*rng.sample(range(5), 2))
    circuit = cnot_routing_circuit(qc)
    assert {code for code, _ in circuit} <= {0, 1}
    edges = devices.device("line_5").coupling_map
    gates, (_, phys_to_log, _) = reference.route(circuit, edges, 5)
    verify.routing(circuit, (gates, (list(range(5)), phys_to_log, [phys_to_log.index(q) for q in range(5)])), edges, 5)
    wanted = qc.copy()
    wanted.append(PermutationGate(phys_to_log), range(5))
    assert LinearFunction(skeleton_circuit(gates, 5)) == LinearFunction(wanted)


def move_first_single_qubit_gate(routed):
    out = routed.copy_empty_like()
    moved = False
    for instruction in routed.data:
        if not moved and len(instruction.qubits) == 1 and instruction.operation.name != "measure":
            q = routed.find_bit(instruction.qubits[0]).index
            out.append(instruction.operation, [(q + 1) % routed.num_qubits])
            moved = True
        else:
            out.append(instruction)
    return out


def change_first_angle(routed):
    out = routed.copy()
    k = next(k for k, i in enumerate(out.data) if i.operation.name == "rz")
    out.data[k] = out.data[k].replace(operation=out.data[k].operation.__class__(1.234))
    return out


def drop_last_two_qubit_gate(routed):
    out = routed.copy()
    k = max(k for k, i in enumerate(out.data) if len(i.qubits) == 2 and i.operation.name != "swap")
    del out.data[k]
    return out


@pytest.fixture
def routed_program():
    source = random_circuit(5, random.Random(11), size=40)
    source.rz(0.5, 0)
    dev = devices.device("line_5")
    program = Program(source, 5)
    result = reference.route(program.circuit, dev.coupling_map, dev.num_qubits)
    return source, program.restore(result), dev.coupling_map, list(result[1][2])


def test_routed_circuit_verifier_accepts_the_restored_routing(routed_program):
    source, routed, edges, end = routed_program
    verify.routed_circuit(source, routed, edges, list(range(5)), end)


@pytest.mark.parametrize("corrupt,message", [
    (move_first_single_qubit_gate, "logical qubit"),
    (change_first_angle, "logical qubit"),
    (drop_last_two_qubit_gate, "logical qubit"),
])
def test_routed_circuit_verifier_rejects(routed_program, corrupt, message):
    source, routed, edges, end = routed_program
    with pytest.raises(verify.VerificationError, match=message):
        verify.routed_circuit(source, corrupt(routed), edges, list(range(5)), end)


def test_routed_circuit_verifier_checks_edges_and_the_end_layout():
    source = QuantumCircuit(3)
    source.h(0)
    source.cx(0, 2)
    routed = QuantumCircuit(3)
    routed.h(0)
    routed.swap(1, 2)
    routed.cx(0, 1)
    line = [(0, 1), (1, 2)]
    verify.routed_circuit(source, routed, line, [0, 1, 2], [0, 2, 1])
    with pytest.raises(verify.VerificationError, match="logical qubit 1 ends on physical qubit 2, the end layout says 1"):
        verify.routed_circuit(source, routed, line, [0, 1, 2], [0, 1, 2])
    with pytest.raises(verify.VerificationError, match="not a coupling edge"):
        verify.routed_circuit(source, source, line, [0, 1, 2], [0, 1, 2])
