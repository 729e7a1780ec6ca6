"""The Pauli network verifier accepts correct gate lists and catches corrupted ones."""
import random

import pytest
import stim

from pauli_verifier import (PauliNetworkError, clifford_operation, parse_label, tableau_bytes, to_label,
                            verify_pauli_network)


def identity_bytes(n):
    side = 2 * n
    return bytes(int(r == c) for r in range(side) for c in range(side))


def cx(q0, q1):
    return ("cx", (q0, q1), (0, 0))


# ZZ then IX on two qubits: CX (0, 1) leaves ZZ as Z on qubit 0 and frees IX, still X on qubit 0;
# a second CX (0, 1) restores the tableau.
LABELS = ["ZZ", "IX"]
GOOD = [cx(0, 1), ("rz", (0, 0), (0, 1)), ("rx", (0, 0), (1, 1)), cx(0, 1)]


def test_hand_built_list_passes():
    verify_pauli_network(identity_bytes(2), LABELS, GOOD)


def test_hand_built_list_with_signs_and_one_qubit_gates_passes():
    # S on qubit 1 turns -YI into +XI (S Y S† = -X); cx (1, 0) has its control on qubit 0 and its
    # target on qubit 1, so it leaves that X and the Z of IZ (on the control) alone.
    labels = ["-YI", "IZ"]
    gates = [("s", (1, 0), (0, 0)), cx(1, 0), ("rx", (1, 0), (0, 1)), ("rz", (0, 0), (1, 1))]
    tableau = tableau_bytes(stim.Circuit("S 1\nCX 0 1"), 2)
    verify_pauli_network(tableau, labels, gates)


@pytest.mark.parametrize("tableau,gates,solved", [
    # The engine's row operations applied once to the identity; each gate undoes itself there.
    (bytes([1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1]), [cx(0, 1)], True),
    (bytes([1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1]), [cx(1, 0)], False),
    (bytes([1, 0, 1, 1]), [("s", (0, 0), (0, 0))], True),
    (bytes([1, 0, 1, 1]), [("sx", (0, 0), (0, 0))], False),
    (bytes([1, 1, 0, 1]), [("sx", (0, 0), (0, 0))], True),
    (bytes([0, 1, 1, 0]), [("h", (0, 0), (0, 0))], True),
    (bytes([0, 1, 1, 0]), [], False),
])
def test_tableau_follows_the_engine_row_operations(tableau, gates, solved):
    if solved:
        verify_pauli_network(tableau, [], gates)
    else:
        with pytest.raises(PauliNetworkError, match="tableau"):
            verify_pauli_network(tableau, [], gates)


def drop(index):
    return lambda gates: gates[:index] + gates[index + 1:]


def replace(index, record):
    return lambda gates: gates[:index] + [record] + gates[index + 1:]


CORRUPTIONS = {
    "wrong sign": (replace(1, ("rz", (0, 0), (0, -1))), "wrong sign"),
    "wrong axis": (replace(2, ("rz", (0, 0), (1, 1))), "wrong axis"),
    "wrong qubit": (replace(1, ("rz", (1, 0), (0, 1))), "not on qubit 1"),
    "final cx missing": (drop(3), "tableau"),
    "cx read the other way": (lambda g: [cx(1, 0)] + g[1:3] + [cx(1, 0)], "not on qubit 0"),
    "dependent rotation first": (lambda g: [g[0], g[2], g[1], g[3]], "anticommutes"),
    "rotation missing": (drop(2), "never emitted"),
    "rotation twice": (lambda g: g[:3] + [g[2]] + g[3:], "twice"),
    "rotation after a one-qubit gate": (lambda g: [("h", (1, 0), (0, 0)), ("h", (1, 0), (0, 0))] + g[1:],
                                        "follow the cx"),
    "rotation before any gate": (lambda g: g[1:3] + [g[0], g[3]], "follow the cx"),
    "clifford record with a rotation pair": (replace(3, ("cx", (0, 1), (1, 1))), "no rotation"),
    "one-qubit gate with a second qubit": (lambda g: g + [("h", (0, 1), (0, 0)), ("h", (0, 1), (0, 0))], "q1 = 0"),
    "qubit past n": (lambda g: g + [("h", (2, 0), (0, 0))], "qubit beyond"),
    "unknown gate": (lambda g: g + [("t", (0, 0), (0, 0))], "unknown"),
    "no such rotation": (lambda g: g[:3] + [("rz", (0, 0), (2, 1))] + g[3:], "no such rotation"),
    "malformed record": (lambda g: g + [("h", 0, (0, 0))], "not a"),
}


@pytest.mark.parametrize("name", sorted(CORRUPTIONS))
def test_corrupted_list_is_caught(name):
    corrupt, message = CORRUPTIONS[name]
    with pytest.raises(PauliNetworkError, match=message):
        verify_pauli_network(identity_bytes(2), LABELS, corrupt(list(GOOD)))


@pytest.mark.parametrize("tableau,labels", [
    (bytes(9), []),
    (identity_bytes(2), ["XYZ"]),
])
def test_malformed_input_is_refused(tableau, labels):
    with pytest.raises(PauliNetworkError):
        verify_pauli_network(tableau, labels, [])


@pytest.mark.parametrize("label,pauli", [
    ("XYZ", stim.PauliString("ZYX")),
    ("-X", stim.PauliString("-X")),
    ("+1X", stim.PauliString("X")),
    ("-jY", -1j * stim.PauliString("Y")),
    ("iIZ", 1j * stim.PauliString("ZI")),
    ("", stim.PauliString("")),
])
def test_labels_put_qubit_zero_last(label, pauli):
    assert parse_label(label) == pauli


@pytest.mark.parametrize("label", ["x", "X Y", "i-X", "++X", "2X", "-ii", "X\n"])
def test_invalid_labels_are_refused(label):
    with pytest.raises(ValueError):
        parse_label(label)


def random_network(rng, n, steps):
    """A correct gate list built backwards: random Clifford steps, and after some cx steps a few
    random single-qubit rotations whose labels are those rotations pulled back through the
    gates before them. Rotations are numbered in emission order, so none waits for a later one."""
    gates, labels, circuit = [], [], stim.Circuit()
    for _ in range(steps):
        kind = rng.choice(["h", "s", "sx", "cx", "cx"])
        q0 = rng.randrange(n)
        q1 = rng.choice([q for q in range(n) if q != q0]) if kind == "cx" else 0
        gates.append((kind, (q0, q1), (0, 0)))
        circuit += clifford_operation(kind, q0, q1)
        if kind != "cx":
            continue
        for _ in range(rng.choice([0, 0, 1, 2])):
            qubit, axis, sign = rng.randrange(n), rng.choice("XYZ"), rng.choice([1, -1])
            reduced = stim.PauliString(n)
            reduced[qubit] = axis
            labels.append(to_label(sign * reduced.after(circuit.inverse())))
            gates.append(("r" + axis.lower(), (qubit, 0), (len(labels) - 1, sign)))
    return tableau_bytes(circuit, n), labels, gates


@pytest.mark.parametrize("seed", range(20))
def test_random_correct_lists_pass_and_their_corruptions_fail(seed):
    rng = random.Random(seed)
    n = rng.randrange(2, 5)
    tableau, labels, gates = random_network(rng, n, 30)
    verify_pauli_network(tableau, labels, gates)

    last_clifford = max(i for i, g in enumerate(gates) if not g[0].startswith("r"))
    with pytest.raises(PauliNetworkError):
        verify_pauli_network(tableau, labels, gates[:last_clifford] + gates[last_clifford + 1:])
    rotation_positions = [i for i, g in enumerate(gates) if g[0].startswith("r")]
    assert rotation_positions, "every seed draws rotations"
    i = rng.choice(rotation_positions)
    name, (q, _), (index, sign) = gates[i]
    other_axis = rng.choice([a for a in ("rx", "ry", "rz") if a != name])
    for corrupted in (
        (name, (q, 0), (index, -sign)),
        (other_axis, (q, 0), (index, sign)),
        (name, ((q + 1) % n, 0), (index, sign)),
    ):
        with pytest.raises(PauliNetworkError):
            verify_pauli_network(tableau, labels, gates[:i] + [corrupted] + gates[i + 1:])
