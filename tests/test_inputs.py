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


# --- limits: what the command line refuses before any work ------------------------------------


def forbidden(*args, **kwargs):
    raise AssertionError("work done on an input that should have been refused first")


OVERSIZED = [  # (what reads it, file name, content): each far wider than any device
    (inputs.read_coupling_map, "map.json", [[0, 99_999]]),
    (inputs.read_coupling_map, "map.json", {"num_qubits": 100_000, "edges": [[0, 1]]}),
    (inputs.parse_topology, "map.json", [[0, 5_000]]),
    (lambda path: inputs.parse_topology("0-1 1-99999"), "unused.json", []),
    (lambda path: inputs.read_problem("permutation", path), "p.json", list(range(2_000))),
    (lambda path: inputs.read_problem("linear", path), "m.json", [0] * 2_000 ** 2),
    (lambda path: inputs.read_problem("pauli", path), "p.json", {"rotations": ["Z" * 5_000]}),
    (lambda path: inputs.read_problem("linear", path), "c.qasm", HEADER + "qreg q[100000000];\n"),
    (inputs.load_qasm, "c.qasm", HEADER + "qreg a[1000];\nqreg b[1000];\n"),  # the registers add up
]


@pytest.mark.parametrize("read,name,content", OVERSIZED)
def test_oversized_inputs_are_refused_before_any_work(tmp_path, monkeypatch, read, name, content):
    from korvel_zul import graphs

    monkeypatch.setattr(graphs, "distances", forbidden)
    monkeypatch.setattr(qasm2, "loads", forbidden)
    monkeypatch.setattr(np, "eye", forbidden)  # the identity tableau of a Pauli network
    path = tmp_path / name
    path.write_text(content if isinstance(content, str) else __import__("json").dumps(content))
    with pytest.raises(ValueError, match=rf"has \d+ qubits, more than the {inputs.MAX_QUBITS} the command line"):
        read(str(path))


def test_a_circuit_of_many_classical_bits_is_refused(tmp_path):
    path = tmp_path / "c.qasm"
    path.write_text(HEADER + f"qreg q[2];\ncreg c[{10 ** 9}];\n")
    with pytest.raises(ValueError, match=f"classical bits, more than the {inputs.MAX_CLBITS}"):
        inputs.load_qasm(path)


@pytest.mark.parametrize("name,size", [("line_1024", 1024), ("line_1025", None), ("grid_32x33", None),
                                       ("heavy_hex_32x32", None),  # more bridge qubits than its name says
                                       ("ring_" + "9" * 5_000, None)])
def test_named_devices_up_to_the_qubit_limit(name, size):
    if size is None:
        with pytest.raises(ValueError, match=f"more than the {inputs.MAX_QUBITS}"):
            inputs.named_device(name)
    else:
        device = inputs.named_device(name)
        assert device.num_qubits == size and device.dists[0][size - 1] == size - 1


def test_reading_stops_at_the_byte_limit(tmp_path, monkeypatch):
    monkeypatch.setattr(inputs, "MAX_BYTES", 12)
    (tmp_path / "fits.json").write_text("[1, 2, 3, 4]")  # 12 bytes
    (tmp_path / "over.json").write_text("[1, 2, 3, 45]")
    np.save(tmp_path / "over.npy", np.zeros(3))
    assert inputs.load_json(tmp_path / "fits.json") == [1, 2, 3, 4]
    for name in ("over.json", "over.npy"):
        with pytest.raises(ValueError, match=f"{name} is larger than"):
            inputs.read_problem("permutation", tmp_path / name)


def test_an_npy_header_claiming_a_huge_array_is_a_reading_fault(tmp_path):
    path = tmp_path / "m.npy"
    header = "{'descr': '<i8', 'fortran_order': False, 'shape': (10000000000000,), }".ljust(117) + "\n"
    path.write_bytes(b"\x93NUMPY\x01\x00" + len(header).to_bytes(2, "little") + header.encode())
    with pytest.raises(ValueError, match=r"m\.npy: not a NumPy \.npy array"):
        inputs.read_problem("linear", path)


@pytest.mark.parametrize("declaration,qubits", [
    ("qubit[3] q;\nbit c;", 3), ("qubit[0x3] q;", 3), ("qubit[1_0] q;", 10), ("qubit q;\nqreg r[2];", 3),
    ("qubit[2+1] q;", None), ("qubit[n] q;", None),  # a size the importer computes is not bounded beforehand
])
def test_openqasm_3_register_sizes(tmp_path, declaration, qubits):
    from korvel_zul import cli

    path = tmp_path / "c.qasm"
    path.write_text(f'OPENQASM 3.0;\ninclude "stdgates.inc";\n{declaration}\n')
    if qubits is None:
        with pytest.raises(ValueError, match="give register sizes as whole numbers"):
            cli.load_circuit(path)
    else:
        assert cli.load_circuit(path).num_qubits == qubits
