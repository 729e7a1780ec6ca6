"""PauliSynthesis end to end, its results checked by the independent verifier.

The catalogues below make every policy output stand for the gate of the relabelling drawn at
random (all relabellings are the identity), so whatever the embedded weights say, an attempt
is a random walk over the catalogue's gates. On two qubits such a walk reaches the identity
within a few thousand steps, emitting the rotations on the way.
"""
import random

import pytest
import stim

from pauli_verifier import tableau_bytes, verify_pauli_network

NAME = "pauli_network_4q_L_4"
PATH = "/models/pauli-ai-models"
N = 4
OUTPUTS = 5 * N - 1
TWO_QUBIT_GATES = [("cx", [0, 1]), ("cx", [1, 0]), ("h", [0]), ("h", [1]), ("s", [0]), ("s", [1]), ("sx", [1])]


def make_synthesis(native, gates, steps=50000):
    actions = [gates[i % len(gates)] for i in range(max(OUTPUTS, len(gates)))]
    info = [{"model_name": NAME, "qubits": str(N), "default_n_steps": str(steps), "horizon": "6"}]
    return native.PauliSynthesis(info, {NAME: actions}, {NAME: [list(range(N))] * len(gates)},
                                 {NAME: [[p] * OUTPUTS for p in range(len(gates))]}, PATH)


def identity_bytes(n=N):
    return bytes(int(r == c) for r in range(2 * n) for c in range(2 * n))


def cx(q0, q1):
    return ("cx", (q0, q1), (0, 0))


def native_abort_message(call):
    with pytest.raises(BaseException) as info:
        call()
    assert type(info.value).__name__ == "NativeAbort"
    assert not isinstance(info.value, Exception)
    return str(info.value)


def test_freed_rotation_is_emitted_in_a_second_pass(native):
    synthesis = make_synthesis(native, [("cx", [0, 1])])
    labels = ["IIZZ", "IIIX"]
    out = synthesis.synthesize(NAME, identity_bytes(), labels)
    assert out == [cx(0, 1), ("rz", (0, 0), (0, 1)), ("rx", (0, 0), (1, 1)), cx(0, 1)]
    verify_pauli_network(identity_bytes(), labels, out)


@pytest.mark.parametrize("label,sign", [("-IIZZ", -1), ("IIZZ", 1), ("-iIIZZ", 1)])
def test_emitted_sign_is_the_sign_of_the_reduced_rotation(native, label, sign):
    synthesis = make_synthesis(native, [("cnot", [1, 0])])
    out = synthesis.synthesize(NAME, identity_bytes(), [label])
    assert out == [cx(1, 0), ("rz", (1, 0), (0, sign)), cx(1, 0)]
    verify_pauli_network(identity_bytes(), [label], out)


def test_solved_input_returns_an_empty_list(native):
    synthesis = make_synthesis(native, [("h", [0])], steps=0)
    assert synthesis.synthesize(NAME, identity_bytes(), []) == []
    assert synthesis.run(NAME, 3, bytearray(identity_bytes()), []) == []


def random_instance(rng):
    """A random Clifford on qubits 0 and 1 and rotations acting only there."""
    circuit = stim.Tableau.random(2).to_circuit()
    labels = []
    for _ in range(rng.randrange(1, 6)):
        letters = "II"
        while letters == "II":
            letters = rng.choice("IXYZ") + rng.choice("IXYZ")
        labels.append(rng.choice(["", "-", "i", "-j", "+1"]) + "II" + letters)
    return tableau_bytes(circuit, N), labels


@pytest.mark.parametrize("seed", range(6))
def test_random_walk_results_verify(native, seed):
    rng = random.Random(seed)
    tableau, labels = random_instance(rng)
    synthesis = make_synthesis(native, TWO_QUBIT_GATES)
    verify_pauli_network(tableau, labels, synthesis.synthesize(NAME, tableau, labels))
    verify_pauli_network(tableau, labels, synthesis.run(NAME, 3, list(tableau), tuple(labels)))


def test_run_keeps_a_cheapest_attempt(native):
    # cx (0, 1) solves this tableau in one step; h on qubit 0 only makes attempts dearer, so among
    # enough attempts the single cx is the cheapest and must be the one returned.
    tableau = tableau_bytes(stim.Circuit("CX 1 0"), N)
    synthesis = make_synthesis(native, [("cx", [0, 1])] * 3 + [("h", [0])])
    assert synthesis.run(NAME, 20, tableau, []) == [cx(0, 1)]


def test_step_limit_fails_synthesize_and_run(native):
    synthesis = make_synthesis(native, [("cx", [0, 1])], steps=0)
    with pytest.raises(RuntimeError, match="^Solution not found in pauli network synthesis$"):
        synthesis.synthesize(NAME, identity_bytes(), ["IIZZ"])
    with pytest.raises(RuntimeError) as info:
        synthesis.run(NAME, 2, identity_bytes(), ["IIZZ"])
    assert str(info.value) == f"No solution found in 2 pauli network synthesis runs for model {NAME}."


def test_run_without_attempts_and_unknown_models(native):
    synthesis = make_synthesis(native, [("cx", [0, 1])])
    with pytest.raises(RuntimeError) as info:
        synthesis.run(NAME, 0, identity_bytes(), [])
    assert str(info.value) == f"No solution found in 0 pauli network synthesis runs for model {NAME}."
    for call in (lambda: synthesis.synthesize("other", identity_bytes(), []),
                 lambda: synthesis.run("other", 0, identity_bytes(), [])):
        with pytest.raises(RuntimeError, match="^Model other not found$"):
            call()


@pytest.mark.parametrize("tableau,labels,message", [
    (identity_bytes(), ["IIZZ", "iiZZ"], "Pauli string label is not valid."),
    (bytes(9), ["zz"], "Pauli string label is not valid."),
    (identity_bytes(), ["IIZZ", "ZZZ"], "Number of qubits differ for Clifford (4 qubits) and Paulis (3 qubits)"),
    (identity_bytes(3), ["ZZ"], "Number of qubits differ for Clifford (3 qubits) and Paulis (2 qubits)"),
    (bytes(9), [], None),
    (bytes(65), [], None),
])
def test_malformed_inputs_abort_and_leave_the_object_usable(native, tableau, labels, message):
    synthesis = make_synthesis(native, [("cx", [0, 1])])
    for call in (lambda: synthesis.synthesize(NAME, tableau, labels), lambda: synthesis.run(NAME, 2, tableau, labels)):
        text = native_abort_message(call)
        if message is not None:
            assert text == message
    assert synthesis.synthesize(NAME, identity_bytes(), ["IIZZ"]) == [cx(0, 1), ("rz", (0, 0), (0, 1)), cx(0, 1)]


def test_catalogue_faults_abort(native):
    # A gate on qubit 4 of a four-qubit model, and a relabelling with too few qubits.
    gate_past_n = make_synthesis(native, [("h", [4])])
    native_abort_message(lambda: gate_past_n.synthesize(NAME, identity_bytes(), ["IIZZ"]))
    info = [{"model_name": NAME, "qubits": "4", "default_n_steps": "5", "horizon": "6"}]
    short_perm = native.PauliSynthesis(info, {NAME: [("cx", [0, 1])]}, {NAME: [[0, 1]]}, {NAME: [[0] * OUTPUTS]}, PATH)
    native_abort_message(lambda: short_perm.synthesize(NAME, identity_bytes(), ["IIZZ"]))
