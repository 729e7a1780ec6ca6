"""The verifiers accept valid results and say what is wrong with corrupted ones."""
import random

import pytest
import stim
from qiskit.quantum_info import Clifford

import reference
from korvel_zul import catalog, convert, verify
from korvel_zul.verify import VerificationError

T5 = catalog.topology("clifford", "mc_ft_5qT_v1")
LINE3 = [(0, 1), (1, 2)]
STAR4 = catalog.topology("pauli", "pauli_network_4q_T_1")


def replace(items, k, value):
    out = list(items)
    out[k] = value
    return out


# --- linear functions -------------------------------------------------------------------------------


@pytest.fixture
def linear_case():
    n, edges = catalog.num_qubits("linear", 19), catalog.topology("linear", 19)
    matrix, pairs = reference.linear_case(n, edges, random.Random(5), length=20)
    verify.linear(matrix, pairs, edges)
    return matrix, pairs, edges


@pytest.mark.parametrize("corrupt,message", [
    (lambda p, e: p[1:], "do not reduce the matrix to the identity"),
    (lambda p, e: p + [p[-1]], "do not reduce"),
    (lambda p, e: replace(p, 0, (0, 8)), "not a coupling edge"),
    (lambda p, e: replace(p, 0, (3, 3)), "acts twice on qubit 3"),
    (lambda p, e: replace(p, 0, (0, 9)), "outside 0..8"),
])
def test_linear_rejects(linear_case, corrupt, message):
    matrix, pairs, edges = linear_case
    with pytest.raises(VerificationError, match=message):
        verify.linear(matrix, corrupt(pairs, edges), edges)


# --- permutations -----------------------------------------------------------------------------------


@pytest.mark.parametrize("corrupt,message", [
    (lambda p: p[:-1], "the swaps send position"),
    (lambda p: p[::-1], "the swaps send position"),
    (lambda p: p + [(0, 2)], "not a coupling edge"),
])
def test_permutation_rejects(corrupt, message):
    pairs = [(0, 1), (1, 2), (2, 3), (0, 1)]
    data = convert.permutation_data(convert.permutation_circuit(pairs, 4))
    edges = [(0, 1), (1, 2), (2, 3)]
    verify.permutation(data, pairs, edges)
    with pytest.raises(VerificationError, match=message):
        verify.permutation(data, corrupt(pairs), edges)


def test_permutation_input_must_be_a_permutation():
    with pytest.raises(VerificationError, match="not a permutation"):
        verify.permutation([0, 0], [])


# --- Cliffords --------------------------------------------------------------------------------------


@pytest.fixture
def clifford_case():
    gates = reference.clifford_gates(5, T5, random.Random(2), length=30)
    cells = convert.clifford_grid(stim.Tableau.from_circuit(reference.stim_circuit(gates)))
    verify.clifford(cells, gates, T5)
    return cells, gates


@pytest.mark.parametrize("corrupt,message", [
    (lambda g: g[1:], "do not implement the Clifford"),
    (lambda g: g[::-1], "do not implement the Clifford"),
    (lambda g: replace(g, 0, ("sx", (0, 0), (0, 0))), "a Clifford result holds only h, s and cx"),
    (lambda g: replace(g, 0, ("h", (0, 0), (1, 1))), "carries rotation data"),
    (lambda g: replace(g, 0, ("cx", (0, 4), (0, 0))), "not a coupling edge"),
    (lambda g: replace(g, 0, ("h", (5, 0), (0, 0))), "not on one of the qubits 0..4"),
])
def test_clifford_rejects(clifford_case, corrupt, message):
    cells, gates = clifford_case
    with pytest.raises(VerificationError, match=message):
        verify.clifford(cells, corrupt(gates), T5)


def test_clifford_cx_direction_matters():
    # CX 0 -> 1 and CX 1 -> 0 are different Cliffords.
    cells = convert.clifford_grid(stim.Tableau.from_named_gate("CX"))
    verify.clifford(cells, [("cx", (0, 1), (0, 0))])
    with pytest.raises(VerificationError):
        verify.clifford(cells, [("cx", (1, 0), (0, 0))])


# --- Pauli networks ---------------------------------------------------------------------------------


@pytest.fixture
def pauli_case():
    rng = random.Random(11)
    clifford_part, labels, gates = reference.pauli_case(4, STAR4, rng, steps=30, rotations=5)
    tableau = convert.pauli_tableau(Clifford(clifford_part))
    verify.pauli(tableau, labels, gates, STAR4)
    return tableau, labels, gates


def first(gates, names):
    return next(k for k, g in enumerate(gates) if g[0] in names)


def with_sign_flipped(g):
    k = first(g, ("rx", "ry", "rz"))
    name, qubits, (i, sign) = g[k]
    return replace(g, k, (name, qubits, (i, -sign)))


def with_axis_changed(g):
    k = first(g, ("rx", "ry", "rz"))
    name, qubits, rotation = g[k]
    return replace(g, k, ({"rx": "rz", "ry": "rx", "rz": "ry"}[name], qubits, rotation))


def with_qubit_changed(g):
    k = first(g, ("rx", "ry", "rz"))
    name, (q, _), rotation = g[k]
    return replace(g, k, (name, ((q + 1) % 4, 0), rotation))


def with_rotation_twice(g):
    k = first(g, ("rx", "ry", "rz"))
    return g[:k + 1] + [g[k]] + g[k + 1:]


def without_last_rotation(g):
    k = max(k for k, r in enumerate(g) if r[0] in ("rx", "ry", "rz"))
    return g[:k] + g[k + 1:]


@pytest.mark.parametrize("corrupt,message", [
    (with_sign_flipped, "with sign"),
    (with_axis_changed, "but it is r"),
    (with_qubit_changed, "but it acts on qubits"),
    (with_rotation_twice, "a second time"),
    (without_last_rotation, "is never emitted"),
    (lambda g: g[:-1] if g[-1][0] not in ("rx", "ry", "rz") else g + [("h", (0, 0), (0, 0))],
     "do not turn the tableau into the identity"),
    (lambda g: g + [("cx", (0, 3), (0, 0))], "not a coupling edge"),
    (lambda g: g + [("x", (0, 0), (0, 0))], "holds h, s, sx, cx, rx, ry and rz"),
])
def test_pauli_rejects(pauli_case, corrupt, message):
    tableau, labels, gates = pauli_case
    with pytest.raises(VerificationError, match=message):
        verify.pauli(tableau, labels, corrupt(gates), STAR4)


def test_pauli_rejects_emission_before_an_anticommuting_earlier_rotation():
    # ZZ then XI anticommute: XI may only be emitted after ZZ.
    tableau = bytes([int(i == j) for i in range(4) for j in range(4)])
    gates = [("cx", (0, 1), (0, 0)), ("rz", (0, 0), (0, 1)), ("rx", (0, 0), (1, 1)), ("cx", (0, 1), (0, 0))]
    verify.pauli(tableau, ["ZZ", "IX"], gates)
    swapped = [("cx", (0, 1), (0, 0)), ("rx", (0, 0), (1, 1)), ("rz", (0, 0), (0, 1)), ("cx", (0, 1), (0, 0))]
    with pytest.raises(VerificationError, match="before rotation 0, with which it anticommutes"):
        verify.pauli(tableau, ["ZZ", "IX"], swapped)


def test_pauli_label_sign_is_checked():
    tableau = bytes([1, 0, 0, 1])
    verify.pauli(tableau, ["-Z"], [("rz", (0, 0), (0, -1))])
    with pytest.raises(VerificationError, match="with sign 1"):
        verify.pauli(tableau, ["-Z"], [("rz", (0, 0), (0, 1))])


def test_pauli_qubit_count_must_match():
    with pytest.raises(VerificationError, match="has 3 qubits, the tableau 2"):
        verify.pauli(bytes(16), ["XYZ"], [])


# --- routing ----------------------------------------------------------------------------------------

LINE5 = [(0, 1), (1, 2), (2, 3), (3, 4)]


@pytest.fixture
def cnot_routing():
    rng = random.Random(4)
    circuit = [(rng.choice([0, 0, 1]), tuple(rng.sample(range(5), 2))) for _ in range(25)]
    result = reference.route(circuit, LINE5, 5)
    verify.routing(circuit, result, LINE5, 5)
    return circuit, result


def drop_first_cnot(result):
    gates, layouts = result
    k = next(k for k, g in enumerate(gates) if g[0] == 0)
    return gates[:k] + gates[k + 1:], layouts


def wrong_end(result):
    gates, (perm, p2l, l2p) = result
    p2l = [p2l[1], p2l[0]] + p2l[2:]
    return gates, (perm, p2l, [p2l.index(q) for q in range(len(p2l))])


@pytest.mark.parametrize("corrupt,message", [
    (drop_first_cnot, "linear map differs"),
    (wrong_end, "linear map differs"),
    (lambda r: (r[0] + [(0, (0, 2))], r[1]), "not a coupling edge"),
    (lambda r: (r[0] + [(8, (0, 1))], r[1]), "invalid code 8"),
    (lambda r: (r[0], ([1, 0, 2, 3, 4],) + tuple(r[1][1:])), "must be the identity"),
    (lambda r: (r[0], (r[1][0], r[1][1], [0, 0, 1, 2, 3])), "not a permutation"),
])
def test_routing_rejects(cnot_routing, corrupt, message):
    circuit, result = cnot_routing
    with pytest.raises(VerificationError, match=message):
        verify.routing(circuit, corrupt(result), LINE5, 5)


def test_routing_checks_each_qubit_history_of_opaque_operations():
    circuit = [(10, (0, 4)), (11, (1, 3)), (12, (4, 4)), (13, (2, 0)), (1, (0, 1))]
    result = reference.route(circuit, LINE5, 5)
    verify.routing(circuit, result, LINE5, 5)
    gates, layouts = result
    reordered = [g for g in gates if g[0] != 12]
    reordered.insert(0, next(g for g in gates if g[0] == 12))
    with pytest.raises(VerificationError, match="logical qubit 4"):
        verify.routing(circuit, (reordered, layouts), LINE5, 5)


def test_transpile_layouts_are_the_start_and_end():
    # Logical 0 and 2 start on physical 1 and 0; CX(0, 2) then runs on the edge (1, 0).
    circuit = [(0, (0, 2))]
    gates = [(0, (1, 0))]
    verify.routing(circuit, (gates, ([2, 0, 1], [0, 1, 2], [1, 2, 0])), LINE3, 3, kind="transpile")
    with pytest.raises(VerificationError, match="linear map differs"):
        verify.routing(circuit, (gates, ([0, 1, 2], [0, 1, 2], [0, 1, 2])), LINE3, 3, kind="transpile")
