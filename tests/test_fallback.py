"""The classical fallbacks implement their input on the coupling graph they are given, checked by
Qiskit's objects as an oracle, and the solving path uses them when the search finds nothing."""
import random

import numpy as np
import pytest
from qiskit import QuantumCircuit
from qiskit.circuit.library import LinearFunction
from qiskit.quantum_info import Clifford, Operator, Pauli, random_clifford

from korvel_zul import catalog, convert, fallback, problems
from korvel_zul.gf2 import random_invertible

GRAPHS = {
    "one qubit": (1, []),
    "one edge": (2, [(0, 1)]),
    "line": (5, [(0, 1), (1, 2), (2, 3), (3, 4)]),
    "star": (5, [(0, 1), (0, 2), (0, 3), (0, 4)]),
    "ring": (6, [(k, (k + 1) % 6) for k in range(6)]),
    "H shape, labels scrambled": (7, [(3, 0), (0, 5), (0, 6), (6, 1), (6, 2), (4, 3)]),
    "linear model 16": (8, catalog.topology("linear", 16)),
}


def on_edges(pairs, edges) -> bool:
    allowed = {frozenset(e) for e in edges}
    return all(frozenset(p) in allowed for p in pairs)


@pytest.mark.parametrize("graph", GRAPHS)
def test_linear_implements_the_matrix_on_the_graph(graph):
    n, edges = GRAPHS[graph]
    rng = random.Random(graph)
    for _ in range(30):
        m = random_invertible(n, np.random.default_rng(rng.randrange(2**32)))
        pairs = fallback.linear(m, n, edges)
        assert on_edges(pairs, edges)
        assert (np.array(LinearFunction(convert.linear_circuit(pairs, n)).linear) == m).all()


def test_linear_near_identity_stays_short():
    n, edges = GRAPHS["linear model 16"]
    assert fallback.linear(np.eye(n, dtype=np.uint8), n, edges) == []
    for a, b in edges:
        m = np.eye(n, dtype=np.uint8)
        m[b] ^= m[a]
        assert len(fallback.linear(m, n, edges)) == 1
    # The input that linear model 16 walks away on: rows 0 += 3, 2 += 4, 5 += 3, at distances 2, 5
    # and 1. A long-range row addition at distance d takes 4(d - 1) CNOTs, so 21 do it.
    m = np.eye(n, dtype=np.uint8)
    for target, source in ((0, 3), (2, 4), (5, 3)):
        m[target] ^= m[source]
    assert len(fallback.linear(m, n, edges)) <= 21


@pytest.mark.parametrize("graph", [g for g in GRAPHS if g != "one qubit"])
def test_permutation_moves_every_qubit_where_the_pattern_says(graph):
    n, edges = GRAPHS[graph]
    rng = random.Random(graph)
    for _ in range(30):
        # Mostly fixed points, where a partial mapping lets the swapper leave tokens moved.
        data = list(range(n))
        moved = rng.sample(range(n), min(n, 3))
        for a, b in zip(moved, moved[1:] + moved[:1]):
            data[a] = b
        pairs = fallback.permutation(data, n, edges)
        assert on_edges(pairs, edges)
        assert list(LinearFunction(convert.permutation_circuit(pairs, n)).permutation_pattern()) == data


def test_permutation_on_the_largest_stock_graph():
    edges = catalog.topology("permutation", "permutation_sb3_33q_dovrin_v1")
    rng = random.Random(33)
    for _ in range(20):
        data = list(range(33))
        rng.shuffle(data)
        pairs = fallback.permutation(data, 33, edges)
        assert on_edges(pairs, edges)
        assert list(LinearFunction(convert.permutation_circuit(pairs, 33)).permutation_pattern()) == data


@pytest.mark.parametrize("graph", GRAPHS)
def test_clifford_implements_the_operator_on_the_graph(graph):
    n, edges = GRAPHS[graph]
    for seed in range(15):
        target = random_clifford(n, seed=seed)
        records = fallback.clifford(convert.clifford_grid(target), n, edges)
        assert on_edges([q for name, q, _ in records if name == "cx"], edges)
        assert {name for name, _, _ in records} <= {"h", "s", "cx"}
        assert Clifford(convert.clifford_circuit(records, n, target)) == target


@pytest.mark.parametrize("family", ["linear", "permutation", "clifford", "pauli"])
def test_a_disconnected_graph_is_refused(family):
    problem = {"linear": problems.LinearProblem(np.eye(4, dtype=np.uint8)),
               "permutation": problems.PermutationProblem([1, 0, 3, 2]),
               "clifford": problems.CliffordProblem(convert.clifford_grid(random_clifford(4, seed=1))),
               "pauli": problems.PauliProblem(convert.pauli_tableau(random_clifford(4, seed=1)), ["XIIZ"])}[family]
    with pytest.raises(ValueError, match="not connected"):
        fallback.synthesize(problem, [(0, 1), (2, 3)])


def random_rotations(rng, n: int, count: int) -> list[str]:
    out = []
    while len(out) < count:
        letters = "".join(rng.choice("IXYZ") for _ in range(n))
        if set(letters) != {"I"}:
            out.append(rng.choice(("", "-")) + letters)
    return out


def network_operator(rotations, angles, clifford):
    """exp(-i θ_k P_k / 2) for every rotation in order, then the Clifford."""
    qc = QuantumCircuit(clifford.num_qubits)
    for label, angle in zip(rotations, angles):
        t = (-1 if label.startswith("-") else 1) * angle / 2
        p = Pauli(label.lstrip("-")).to_matrix()
        qc.unitary(np.cos(t) * np.eye(len(p)) - 1j * np.sin(t) * p, range(qc.num_qubits))
    qc.compose(clifford.to_circuit(), inplace=True)
    return Operator(qc)


@pytest.mark.parametrize("graph", [g for g in GRAPHS if g != "linear model 16"])
def test_pauli_network_implements_the_rotations_then_the_clifford(graph):
    n, edges = GRAPHS[graph]
    rng = random.Random(graph)
    for seed in range(8):
        clifford = random_clifford(n, seed=seed)
        rotations = random_rotations(rng, n, rng.randrange(0, 6))
        angles = [rng.uniform(-3, 3) for _ in rotations]
        records = fallback.pauli(convert.pauli_tableau(clifford), rotations, n, edges)
        assert on_edges([q for name, q, _ in records if name == "cx"], edges)
        got = Operator(convert.pauli_circuit(records, n, angles, clifford))
        assert got.equiv(network_operator(rotations, angles, clifford))
