"""Conversions between the module's formats and matrices, stim and Qiskit objects."""
import random

import numpy as np
import pytest
import stim
from qiskit import QuantumCircuit, qasm2
from qiskit.circuit.library import LinearFunction, PermutationGate
from qiskit.quantum_info import Clifford, Operator, Pauli

import engine_model as em
import reference
from korvel_zul import catalog, convert, verify

LINE4 = [(0, 1), (1, 2), (2, 3)]
T5 = catalog.topology("clifford", "mc_ft_5qT_v1")


def circuit_of(text, n):
    qc = QuantumCircuit(n)
    for token in text.split():
        name, *qubits = token.split(":")
        getattr(qc, name)(*map(int, qubits))
    return qc


# --- linear functions -------------------------------------------------------------------------------


@pytest.mark.parametrize("seed", range(4))
def test_linear_matrix_round_trips_and_circuit_implements_it(seed):
    k = [0, 4, 12, 27][seed]
    n, edges = catalog.num_qubits("linear", k), catalog.topology("linear", k)
    matrix, pairs = reference.linear_case(n, edges, random.Random(seed))
    lf = convert.linear_function(matrix)
    assert (convert.linear_matrix(lf) == np.array(matrix)).all()
    data = convert.linear_data(lf)
    assert data == [float(v) for row in matrix for v in row]
    assert (convert.linear_matrix(data) == np.array(matrix)).all()
    assert (LinearFunction(convert.linear_circuit(pairs, n)).linear == np.array(matrix, dtype=bool)).all()
    verify.linear(data, pairs, edges)


def test_linear_convention_matches_qiskit_on_one_cnot():
    # The module adds row p to row q for a pair (p, q); Qiskit's CX 0 -> 1 matrix is reduced by (0, 1).
    matrix = convert.linear_matrix(circuit_of("cx:0:1", 2))
    assert matrix.tolist() == [[1, 0], [1, 1]]
    verify.linear(matrix, [(0, 1)])


@pytest.mark.parametrize("bad,message", [([[1, 0, 0], [0, 1, 0]], "square"), ([1, 0, 0], "not a square"),
                                         ([[2, 0], [0, 1]], "only 0 and 1")])
def test_linear_matrix_rejects_what_is_not_a_binary_square(bad, message):
    with pytest.raises(ValueError, match=message):
        convert.linear_matrix(bad)


# --- permutations -----------------------------------------------------------------------------------


def test_permutation_result_is_the_qiskit_pattern_of_its_swaps():
    data, pairs = [1, 2, 0], [(0, 2), (0, 1)]
    verify.permutation(data, pairs)
    assert convert.permutation_data(convert.permutation_circuit(pairs, 3)) == data
    assert convert.permutation_data(PermutationGate(data)) == data


@pytest.mark.parametrize("seed", range(3))
def test_random_swaps_agree_with_qiskit(seed):
    rng = random.Random(seed)
    edges = catalog.topology("permutation", "permutation_sb3_27q_mirla_v1")
    pairs = [rng.choice(edges) for _ in range(30)]
    data = convert.permutation_data(convert.permutation_circuit(pairs, 27))
    verify.permutation(data, pairs, edges)


# --- Clifford grid ----------------------------------------------------------------------------------


@pytest.mark.parametrize("gates,cells", [("h:0", [6]), ("s:0", [11]), ("s:0 h:0", [14]), ("h:0 s:0", [7]),
                                         ("", [9]), ("id:0 id:1", [9, 0, 0, 9])])
def test_grid_of_known_circuits(gates, cells):
    n = len(cells) ** 0.5
    qc = circuit_of(gates, int(n))
    assert convert.clifford_grid(qc) == cells
    assert convert.clifford_grid(Clifford(qc)) == cells
    assert convert.clifford_grid(stim.Tableau.from_circuit(stim.Circuit(qc_to_stim(qc)))) == cells


def qc_to_stim(qc):
    lines = [f"I {qc.num_qubits - 1}"]
    for instruction in qc.data:
        if instruction.operation.name != "id":
            lines.append(f"{instruction.operation.name.upper()} " + " ".join(str(qc.find_bit(q).index)
                                                                            for q in instruction.qubits))
    return "\n".join(lines)


@pytest.mark.parametrize("seed", range(4))
def test_grid_matches_the_engine_block_rules(seed):
    """Applying a circuit's gates to the identity grid on the output side, with the engine's block
    tables, gives the grid that the converters compute for that circuit."""
    rng = random.Random(seed)
    gates = reference.clifford_gates(5, T5, rng)
    cells = [9 if i == j else 0 for i in range(5) for j in range(5)]
    for name, (q0, q1), _ in gates:
        em.clifford_apply(cells, (name, [q0, q1] if name == "cx" else [q0]), input_side=False)
    assert convert.clifford_grid(stim.Tableau.from_circuit(reference.stim_circuit(gates))) == cells
    assert convert.clifford_grid(convert.clifford_circuit(gates, 5)) == cells


@pytest.mark.parametrize("n", [1, 3, 6])
def test_grid_round_trips_through_stim_and_qiskit(n):
    tableau = stim.Tableau.random(n)
    cells = convert.clifford_grid(tableau)
    again = convert.grid_to_clifford(cells, "stim")
    assert convert.clifford_grid(again) == cells
    qiskit_op = convert.grid_to_clifford(cells, "qiskit")
    for j in range(n):
        for image, x, z in ((tableau.x_output(j), qiskit_op.destab_x[j], qiskit_op.destab_z[j]),
                            (tableau.z_output(j), qiskit_op.stab_x[j], qiskit_op.stab_z[j])):
            image = Pauli(convert.pauli_label(image))
            assert (image.x == x).all() and (image.z == z).all()
    assert convert.grid_from_symplectic(convert.symplectic_from_grid(cells)) == cells


@pytest.mark.parametrize("seed", range(3))
def test_clifford_circuit_with_target_is_exact(seed):
    rng = random.Random(seed)
    gates = reference.clifford_gates(5, T5, rng)
    frame = QuantumCircuit(5)
    for q in range(5):
        getattr(frame, rng.choice(["id", "x", "y", "z"]))(q)
    target = Clifford(frame.compose(convert.clifford_circuit(gates, 5)))
    assert Clifford(convert.clifford_circuit(gates, 5, target=target)) == target
    as_stim = convert.grid_to_clifford(convert.clifford_grid(target), "stim")  # same matrix, signs +
    exact = convert.clifford_circuit(gates, 5, target=as_stim)
    assert convert.clifford_grid(exact) == convert.clifford_grid(target)
    with pytest.raises(ValueError, match="do not implement"):
        convert.clifford_circuit(gates[1:], 5, target=target)


# --- Pauli labels and tableaux ----------------------------------------------------------------------


@pytest.mark.parametrize("label,x,z,phase", [
    ("XYZ", [0, 1, 1], [1, 1, 0], 1), ("-X", [1], [0], 2), ("+X", [1], [0], 0), ("1X", [1], [0], 0),
    ("+1X", [1], [0], 0), ("-iZ", [0], [1], 1), ("jY", [1], [1], 0), ("-jY", [1], [1], 2), ("-Y", [1], [1], 3),
    ("", [], [], 0), ("-", [], [], 2)])
def test_labels_parse_as_the_module_reads_them(label, x, z, phase):
    assert convert.parse_pauli_label(label) == (x, z, phase)


@pytest.mark.parametrize("label", ["x", "X Y", "i-X", "++X", "2X", "-ii"])
def test_invalid_labels_are_refused(label):
    with pytest.raises(ValueError, match="not a valid Pauli label"):
        convert.pauli_label(label)


def test_labels_from_stim_and_qiskit():
    assert convert.pauli_label(stim.PauliString("-X_Z")) == "-ZIX"
    assert convert.pauli_label(stim.PauliString("iXY")) == "iYX"
    assert convert.pauli_label(Pauli("-iXYZ")) == "-iXYZ"
    for n in (1, 5):
        p = stim.PauliString.random(n, allow_imaginary=True)
        label = convert.pauli_label(p)
        assert np.allclose(Operator(Pauli(label)).data, p.to_unitary_matrix(endian="little"))
        x, z, phase = convert.parse_pauli_label(label)
        assert convert.pauli_label(Pauli(label)) in (label, label.lstrip("+"))


@pytest.mark.parametrize("seed", range(4))
def test_pauli_tableau_is_what_the_network_reduces_to_the_identity(seed):
    rng = random.Random(seed)
    n = 4
    clifford_part, _, gates = reference.pauli_case(n, [(0, 1), (1, 2), (1, 3)], rng)
    tableau = convert.pauli_tableau(Clifford(clifford_part))
    matrix = convert.pauli_tableau_matrix(tableau).tolist()
    for name, (q0, q1), _ in gates:
        if name in ("h", "s", "sx", "cx"):
            em.pauli_apply(matrix, n, (name, [q0, q1] if name == "cx" else [q0]))
    assert matrix == np.eye(2 * n, dtype=int).tolist()
    back = convert.pauli_tableau_to_clifford(tableau)
    assert (back.symplectic_matrix == Clifford(clifford_part).symplectic_matrix).all()
    assert convert.pauli_tableau(convert.pauli_tableau_to_clifford(tableau, "stim")) == tableau


@pytest.mark.parametrize("seed", range(4))
def test_pauli_circuit_is_the_rotations_then_the_clifford(seed):
    rng = random.Random(seed)
    n, edges = 3, [(0, 1), (1, 2)]
    clifford_part, labels, gates = reference.pauli_case(n, edges, rng)
    verify.pauli(convert.pauli_tableau(Clifford(clifford_part)), labels, gates, edges)
    frame = QuantumCircuit(n)
    for q in range(n):
        getattr(frame, rng.choice(["id", "x", "y", "z"]))(q)
    target = Clifford(frame.compose(clifford_part))
    angles = [rng.uniform(-3, 3) for _ in labels]
    assert labels
    expected = np.eye(2 ** n)
    for label, angle in zip(labels, angles):  # exp(-i θ P / 2), the first rotation applied first
        expected = (np.cos(angle / 2) * np.eye(2 ** n) - 1j * np.sin(angle / 2) * Operator(Pauli(label)).data) @ expected
    expected = Operator(Operator(target).data @ expected)
    got = convert.pauli_circuit(gates, n, angles, clifford=target)
    assert Operator(got).equiv(expected)
    if any(i.operation.name != "id" for i in frame.data):
        assert not Operator(convert.pauli_circuit(gates, n, angles)).equiv(expected)


def test_converters_need_no_qiskit_to_import():
    import subprocess
    import sys

    code = ("import sys; sys.modules['qiskit'] = None; sys.modules['stim'] = None\n"
            "from korvel_zul import catalog, convert, devices, routing, verify\n"
            "verify.linear([[1, 0], [1, 1]], [(0, 1)]); verify.permutation([1, 0], [(0, 1)])\n"
            "verify.clifford([6], [('h', (0, 0), (0, 0))]); print(len(catalog.config('pauli')['model_info']))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "7"


def test_gf2_inverse():
    rng = np.random.default_rng(0)
    for size in (2, 6, 10):
        while True:
            m = rng.integers(0, 2, (size, size), dtype=np.uint8)
            try:
                inv = convert.gf2_inverse(m)
                break
            except ValueError:
                continue
        assert ((m.astype(int) @ inv) % 2 == np.eye(size, dtype=int)).all()


def test_qasm_of_a_gate_list_is_the_same_circuit():
    ops = [("h", (0,), None), ("cx", (0, 2), None), ("swap", (1, 2), None), ("sx", (1,), None),
           ("rz", (2,), -0.25), ("ry", (0,), 1.5), ("y", (1,), None), ("s", (2,), None)]
    parsed = qasm2.loads(convert.qasm(ops, 3))
    assert Operator(parsed).equiv(Operator(convert.ops_circuit(ops, 3)))


def test_qasm_needs_numeric_angles():
    with pytest.raises(ValueError, match="theta0 has no value"):
        convert.qasm([("rz", (0,), "-theta0")], 1)
