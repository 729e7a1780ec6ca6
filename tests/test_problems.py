"""Cost accounting of gate lists and circuits: every gate counts the CNOTs that Qiskit's translation
into cx and one-qubit gates spends on it, and CNOT depth charges the same CNOTs."""
import random

import numpy as np
import pytest
from qiskit import QuantumCircuit, qasm2, transpile
from qiskit.circuit.library import CXGate, GlobalPhaseGate, UnitaryGate
from qiskit.circuit.library.standard_gates import get_standard_gate_name_mapping
from qiskit.quantum_info import Clifford, Operator, random_clifford, random_unitary

from korvel_zul import catalog, convert, fallback, problems, verify


def translated(qc):
    return transpile(qc, basis_gates=["cx", "u"], optimization_level=0)


def translated_cnots(qc) -> int:
    return translated(qc).count_ops().get("cx", 0)


def translated_cnot_depth(qc) -> int:
    return translated(qc).depth(lambda instruction: instruction.operation.name == "cx")


def named_pairs(qc):
    """(name, qubits) pairs, as the router's and the baseline's circuits are counted."""
    return [(i.operation.name, [qc.find_bit(b).index for b in i.qubits]) for i in qc.data]


def at_generic_angles(gate):
    return type(gate)(*[0.3 + 0.17 * k for k in range(len(gate.params))]) if gate.params else gate


STANDARD = get_standard_gate_name_mapping()
LEGACY = {c.name: c for c in qasm2.LEGACY_CUSTOM_INSTRUCTIONS}
MULTI_QUBIT = sorted(name for name, gate in STANDARD.items() if gate.num_qubits >= 2)


@pytest.mark.parametrize("name", MULTI_QUBIT + ["c3x", "c4x", "rc3x", "c3sqrtx"])
def test_every_standard_gate_counts_the_cnots_of_its_translation(name):
    gate = at_generic_angles(STANDARD[name]) if name in STANDARD else LEGACY[name].constructor()
    qc = QuantumCircuit(gate.num_qubits)
    qc.append(gate, range(gate.num_qubits))
    expected = translated_cnots(qc)
    assert problems.circuit_cost(qc)["cnots"] == expected
    if gate.name != "mcx":  # its cost depends on its width, which its name does not tell
        assert problems.cost(named_pairs(qc), qc.num_qubits)["cnots"] == expected


# qft_n4 with a few more of the gates that synthesis benchmarks use; barriers and a global phase
# carry no operation.
QFT_LIKE = """OPENQASM 2.0;
include "qelib1.inc";
qreg q[4];
h q[0];
cu1(pi/2) q[1],q[0];
cp(pi/4) q[2],q[0];
cu1(pi/8) q[3],q[0];
h q[1];
cp(pi/2) q[2],q[1];
barrier q;
rzz(0.3) q[1],q[3];
cu1(pi/4) q[3],q[1];
h q[2];
crz(0.7) q[3],q[2];
h q[3];
swap q[0],q[3];
cx q[0],q[2];
swap q[1],q[2];
rxx(0.2) q[0],q[1];
ch q[2],q[3];
cu3(0.1,0.2,0.3) q[1],q[0];
rz(0.4) q[3];
cz q[3],q[0];
"""


@pytest.mark.parametrize("count", ["names", "operations"])
def test_a_circuit_counts_as_its_translation(count):
    qc = qasm2.loads(QFT_LIKE, custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
    qc.append(GlobalPhaseGate(0.5), [])
    got = problems.cost(named_pairs(qc), 4) if count == "names" else problems.circuit_cost(qc)
    assert got["cnots"] == translated_cnots(qc)
    # every CNOT of a two-qubit gate's translation acts on both of its qubits, so charging them in a
    # row on that pair is exact
    assert got["cnot_depth"] == translated_cnot_depth(qc)
    assert got["depth"] >= got["cnot_depth"] and got["size"] >= got["cnots"]


def test_ops_cost_charges_swaps_as_three_cnots_in_a_row():
    ops = [("swap", (0, 1), None), ("cx", (1, 2), None), ("h", (0,), None), ("swap", (2, 0), None)]
    qc = QuantumCircuit(3)
    for name, qubits, _ in ops:
        getattr(qc, name)(*qubits)
    got = problems.ops_cost(ops, 3)
    assert got["cnots"] == translated_cnots(qc) and got["cnot_depth"] == translated_cnot_depth(qc)


def _locals(rng):
    return UnitaryGate(np.kron(random_unitary(2, seed=rng).data, random_unitary(2, seed=rng).data))


@pytest.mark.parametrize("cnots", [0, 1, 2, 3])
def test_a_two_qubit_unitary_counts_the_fewest_cnots_its_matrix_needs(cnots):
    rng = np.random.default_rng(cnots)
    build = QuantumCircuit(2)
    build.append(_locals(rng), [0, 1])
    for _ in range(cnots):
        build.append(CXGate(), [0, 1])
        build.append(_locals(rng), [0, 1])
    qc = QuantumCircuit(3)
    qc.append(UnitaryGate(Operator(build)), [2, 0])
    assert problems.circuit_cost(qc)["cnots"] == cnots == translated_cnots(qc)
    # known by its name only, any two-qubit gate may need three
    assert problems.cost(named_pairs(qc), 3)["cnots"] == 3


def test_a_custom_gate_on_three_qubits_counts_its_definition():
    body = QuantumCircuit(3, name="block")
    body.ccx(0, 1, 2)
    body.cp(0.3, 2, 0)
    body.swap(0, 1)
    body.h(1)
    qc = QuantumCircuit(4)
    qc.append(body.to_gate(), [3, 1, 0])
    qc.cx(3, 2)
    assert problems.circuit_cost(qc)["cnots"] == translated_cnots(qc)
    with pytest.raises(ValueError, match="cannot count the CNOTs of block on 3 qubits"):
        problems.cost(named_pairs(qc), 4)


# --- the solving path: peephole and fallback ------------------------------------------------------


def random_linear_problem(rng, n: int):
    m = np.eye(n, dtype=np.uint8)
    for _ in range(4 * n):
        a, b = rng.sample(range(n), 2)
        m[b] ^= m[a]
    return problems.LinearProblem(m)


def random_clifford_problem(rng, n: int):
    target = random_clifford(n, seed=rng.randrange(1000))
    return problems.CliffordProblem(convert.clifford_grid(target), target=target)


def random_pauli_problem(rng, n: int):
    tableau = convert.pauli_tableau(random_clifford(n, seed=rng.randrange(1000)))
    return problems.PauliProblem(tableau, ["X" * n, "Z" + "Y" * (n - 1), "-" + "IZ" * (n // 2) + "X" * (n % 2)])


FAMILY_PROBLEMS = {
    "linear": random_linear_problem,
    "permutation": lambda rng, n: problems.PermutationProblem(rng.sample(range(n), n)),
    "clifford": random_clifford_problem,
    "pauli": random_pauli_problem,
}


class Canned:
    """A synthesis whose run returns a fixed result or raises."""

    def __init__(self, result=None, error=None):
        self.result, self.error = result, error

    def run(self, *args):
        if self.error:
            raise RuntimeError(self.error)
        return self.result


@pytest.mark.parametrize("family", FAMILY_PROBLEMS)
def test_a_search_without_solution_falls_back_to_a_verified_classical_result(family):
    model = catalog.models(family)[1]
    n = catalog.num_qubits(family, model)
    rng = random.Random(family)
    # The user's graph has the model's shape under other labels, so the relabelling is exercised.
    pi = rng.sample(range(n), n)
    edges = [(pi[a], pi[b]) for a, b in catalog.topology(family, model)]
    problem = FAMILY_PROBLEMS[family](rng, n)
    placement = problems.place(family, n, model, (n, edges))
    failing = Canned(error=f"No solution found in 8 {family} synthesis runs for model {model}.")
    solution = problems.solve_or_fall_back(problem, failing, placement, 8)
    assert solution.engine == fallback.ENGINES[family]
    problem.verify(solution.result, edges)
    if family == "clifford":
        assert Clifford(convert.ops_circuit(problem.ops(solution.result), n)) == problem.target


def test_the_policy_result_loses_its_inverse_pairs_and_the_native_list_is_kept():
    # Model 0's edges are (0, 2) and (1, 2); the first two row additions cancel.
    problem = problems.LinearProblem(np.array([[1, 0, 0], [0, 1, 0], [1, 1, 1]]))
    placement = problems.place("linear", 3, 0)
    raw = [(0, 2), (0, 2), (0, 2), (1, 2)]
    problem.verify(raw, placement.edges)
    synthesis = Canned(list(raw))
    solution = problems.solve_or_fall_back(problem, synthesis, placement, 4)
    assert solution.engine == problems.POLICY
    assert synthesis.result == raw
    assert solution.result == [(0, 2), (1, 2)]
    problem.verify(solution.result, placement.edges)


def test_other_runtime_errors_are_not_a_missing_solution():
    problem = problems.LinearProblem(np.eye(3, dtype=np.uint8))
    with pytest.raises(RuntimeError, match="model weights are missing"):
        problems.solve_or_fall_back(problem, Canned(error="model weights are missing"), problems.place("linear", 3), 4)


def test_a_fallback_that_fails_verification_raises(monkeypatch):
    problem = problems.LinearProblem(np.eye(3, dtype=np.uint8)[[1, 0, 2]])
    monkeypatch.setattr(fallback, "synthesize", lambda problem, edges: [(0, 1)])
    with pytest.raises(verify.VerificationError):
        problems.solve_or_fall_back(problem, Canned(error="Solution not found in linear function synthesis"),
                                    problems.place("linear", 3), 4)
