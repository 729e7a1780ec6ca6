"""Reading circuits as problems: what a circuit means is what Qiskit says it means."""
import numpy as np
import pytest
from qiskit import QuantumCircuit, qasm2
from qiskit.circuit.library import LinearFunction, PermutationGate, UnitaryGate
from qiskit.quantum_info import Clifford, Operator, Pauli

from korvel_zul import inputs

HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'


def network_operator(problem):
    n = problem.num_qubits
    network = QuantumCircuit(n)
    for label, angle in zip(problem.rotations, problem.angles):
        pauli = Operator(Pauli(label)).data  # the label's sign included
        network.append(UnitaryGate(np.cos(angle / 2) * np.eye(2 ** n) - 1j * np.sin(angle / 2) * pauli), range(n))
    network.append(problem.clifford, range(n))
    return Operator(network)


def test_two_qubit_pauli_rotations_enter_the_network():
    qc = QuantumCircuit(4)
    qc.h(0)
    qc.rzz(0.3, 0, 2)
    qc.cx(2, 1)
    qc.barrier()
    qc.rzx(0.5, 3, 1)  # Z on qubit 3, X on qubit 1
    qc.s(3)
    qc.id(0)
    qc.delay(20, 2)
    qc.rxx(0.7, 1, 0)
    qc.ryy(1.1, 3, 2)
    qc.t(2)
    problem = inputs.pauli_problem_of(qc, "test")
    assert len(problem.rotations) == 5
    assert network_operator(problem).equiv(Operator(qc))


GATES_OF_ROTATIONS = HEADER + """gate twirl(t) a,b { rz(t) b; cx a,b; ry(t) a; }
qreg q[4];
u3(0.1,0.2,0.3) q[0];
u2(0.4,0.5) q[1];
cp(0.6) q[1],q[2];
ccx q[0],q[1],q[3];
twirl(0.7) q[3],q[2];
cu3(0.8,0.9,1.0) q[2],q[0];
u(1.1,1.2,1.3) q[3];
"""


def test_gates_made_of_rotations_enter_the_network():
    qc = qasm2.loads(GATES_OF_ROTATIONS, custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
    assert network_operator(inputs.pauli_problem_of(qc, "test")).equiv(Operator(qc))


NESTED = HEADER + """gate step a,b { cx b,a; id a; }
gate block a,b,c { step c,a; cx a,b; swap b,c; }
gate cycle a,b,c { swap a,b; swap b,c; }
qreg q[4];
block q[3],q[0],q[1];
cx q[2],q[3];
cycle q[0],q[2],q[3];
"""


def test_gates_defined_by_cx_and_swap_are_linear(tmp_path):
    path = tmp_path / "c.qasm"
    path.write_text(NESTED)
    qc = qasm2.load(str(path), custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
    expected = LinearFunction(Clifford(qc)).linear
    assert (inputs.read_problem("linear", path).matrix == expected).all()


def test_gates_defined_by_swaps_are_a_permutation(tmp_path):
    source = HEADER + "gate cycle a,b,c { swap a,b; swap b,c; }\nqreg q[8];\ncycle q[0],q[5],q[7];\nswap q[1],q[2];\n"
    path = tmp_path / "p.qasm"
    path.write_text(source)
    qc = qasm2.load(str(path), custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
    pattern = QuantumCircuit(8)
    pattern.append(PermutationGate(inputs.read_problem("permutation", path).data), range(8))
    assert Operator(pattern).equiv(Operator(qc))


@pytest.mark.parametrize("family,gates", [("linear", "cx a,b; h b;"), ("permutation", "swap a,b; cx b,a;")])
def test_a_gate_whose_definition_leaves_the_family_is_named(tmp_path, family, gates):
    path = tmp_path / "c.qasm"
    path.write_text(HEADER + f"gate mixed a,b {{ {gates} }}\nqreg q[8];\nswap q[0],q[1];\nmixed q[1],q[2];\n")
    with pytest.raises(ValueError, match=r"c\.qasm: mixed is not one of"):
        inputs.read_problem(family, path)
