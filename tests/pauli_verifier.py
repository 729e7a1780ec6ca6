"""Independent check of a gate list returned by PauliSynthesis.

Clifford records are conjugations taken from stim, not the engine's row operations. A "cx"
record listing (q0, q1) is the controlled-X with control q1 and target q0: it moves an X on
q1 onto q0 and a Z on q0 onto q1.
"""
import math
import re

import numpy as np
import stim

LABEL = re.compile(r"(?P<coeff>[+-]?[ij1]?)(?P<pauli>[IXYZ]*)")
COEFFICIENTS = {"": 1, "+": 1, "1": 1, "+1": 1, "-": -1, "-1": -1,
                "i": 1j, "j": 1j, "+i": 1j, "+j": 1j, "-i": -1j, "-j": -1j}
ONE_QUBIT_GATES = {"h": "H", "s": "S", "sx": "SQRT_X"}
ROTATION_AXES = {"rx": 1, "ry": 2, "rz": 3}  # stim's indexing of X, Y, Z


class PauliNetworkError(AssertionError):
    """A gate list that does not implement its input."""


def parse_label(label):
    """The rotation of a label: the coefficient before the letters, qubit 0 the last letter."""
    match = LABEL.fullmatch(label)
    if match is None:
        raise ValueError(f"not a Pauli label: {label!r}")
    return COEFFICIENTS[match["coeff"]] * stim.PauliString(match["pauli"][::-1])


def to_label(pauli):
    """The inverse of parse_label for a stim.PauliString."""
    coeff = {1: "", -1: "-", 1j: "i", -1j: "-i"}[pauli.sign]
    return coeff + "".join("IXYZ"[pauli[k]] for k in reversed(range(len(pauli))))


def clifford_operation(name, q0, q1):
    if name == "cx":
        return stim.Circuit(f"CX {q1} {q0}")
    return stim.Circuit(f"{ONE_QUBIT_GATES[name]} {q0}")


def symplectic(circuit, n):
    """Column k is the image of the k-th of X_0..X_{n-1}, Z_0..Z_{n-1} as x bits over z bits."""
    if n == 0:
        return np.zeros((0, 0), dtype=np.uint8)
    padded = stim.Circuit(f"I {n - 1}") + circuit
    x2x, x2z, z2x, z2z = stim.Tableau.from_circuit(padded).to_numpy()[:4]
    top = np.hstack([x2x.T, z2x.T])
    bottom = np.hstack([x2z.T, z2z.T])
    return np.vstack([top, bottom]).astype(np.uint8)


def tableau_bytes(circuit, n):
    """The tableau block that `circuit` reduces to the identity: the symplectic matrix of its inverse."""
    return symplectic(circuit.inverse(), n).tobytes()


def _fail(position, record, why):
    raise PauliNetworkError(f"record {position} {record!r}: {why}")


def verify_pauli_network(tableau, labels, gates):
    """Raises PauliNetworkError unless `gates` implements the tableau block and the rotations.

    Checks that every rotation is emitted exactly once, right after a "cx" step, on the one qubit,
    axis and sign of its rotation conjugated by the Clifford records before it; that no rotation
    comes before an earlier one it anticommutes with; and that the Clifford records turn the
    tableau block into the identity.
    """
    data = bytes(tableau)
    side = math.isqrt(len(data))
    if side * side != len(data) or side % 2:
        raise PauliNetworkError(f"{len(data)} tableau bytes are not a block of even side")
    n = side // 2
    block = np.frombuffer(data, dtype=np.uint8).reshape(side, side)
    rotations = [parse_label(label) for label in labels]
    for label, rotation in zip(labels, rotations):
        if len(rotation) != n:
            raise PauliNetworkError(f"label {label!r} is not on {n} qubits")

    current = list(rotations)
    circuit = stim.Circuit()
    emitted = set()
    previous = None
    for position, record in enumerate(gates):
        try:
            name, (q0, q1), (index, sign) = record
        except (TypeError, ValueError):
            _fail(position, record, "not a (name, (q0, q1), (index, sign)) record")
        if name in ONE_QUBIT_GATES or name == "cx":
            if (index, sign) != (0, 0):
                _fail(position, record, "a Clifford record carries no rotation")
            if q0 >= n or q1 >= n:
                _fail(position, record, f"qubit beyond {n}")
            if name != "cx" and q1 != 0:
                _fail(position, record, "a one-qubit gate has q1 = 0")
            if name == "cx" and q0 == q1:
                _fail(position, record, "cx on a single qubit")
            operation = clifford_operation(name, q0, q1)
            current = [rotation.after(operation) for rotation in current]
            circuit += operation
        elif name in ROTATION_AXES:
            if previous != "cx" and previous not in ROTATION_AXES:
                _fail(position, record, "a rotation must follow the cx step that freed it")
            if q1 != 0 or q0 >= n:
                _fail(position, record, "rotation qubits must be (q, 0) with q below n")
            if not 0 <= index < len(rotations):
                _fail(position, record, "no such rotation")
            if index in emitted:
                _fail(position, record, "rotation emitted twice")
            for earlier in range(index):
                if earlier not in emitted and not rotations[index].commutes(rotations[earlier]):
                    _fail(position, record, f"emitted before rotation {earlier}, which it anticommutes with")
            reduced = current[index]
            if reduced.weight != 1 or reduced[q0] == 0:
                _fail(position, record, f"rotation is {reduced}, not on qubit {q0} alone")
            if reduced[q0] != ROTATION_AXES[name]:
                _fail(position, record, f"rotation is {reduced}, wrong axis")
            if sign != (-1 if reduced.sign == -1 else 1):
                _fail(position, record, f"rotation is {reduced}, wrong sign")
            emitted.add(index)
        else:
            _fail(position, record, "unknown gate name")
        previous = name

    missing = sorted(set(range(len(rotations))) - emitted)
    if missing:
        raise PauliNetworkError(f"rotations never emitted: {missing}")
    final = symplectic(circuit, n).astype(np.int64) @ block.astype(np.int64) % 2
    if not np.array_equal(final, np.eye(side, dtype=np.int64)):
        raise PauliNetworkError(f"the Clifford records leave the tableau block\n{final}")
