"""Conversions between the native module's formats and what users hold.

Formats of the module:

- linear function: an n x n binary matrix M, passed flat (row-major floats). A result pair (p, q)
  adds row p to row q, and the pairs in order reduce M to the identity; so the circuit of M (in
  Qiskit's convention, a CNOT c -> t adds row c to row t of the accumulated matrix) is the pairs
  in reverse order.
- Clifford grid: n² block codes, cell (i, j) = 8a + 4b + 2c + d for the 2 x 2 block
  [[a, b], [c, d]] of the symplectic matrix with rows (x_i, z_i) and columns (x_j, z_j). The matrix
  acts on column vectors of Pauli bits (x0, z0, x1, z1, ...): column 2j is the image of X_j. A
  result lists gates first applied first; "cx" (q0, q1) has control q0. Phases are not tracked.
- Pauli tableau: (2n)² bytes, a 2n x 2n matrix T row-major whose rows are x0..x(n-1), z0..z(n-1)
  and which acts on column vectors in that layout. The synthesized network applies each Clifford
  record to T from the left and ends at the identity, so its Clifford part is T⁻¹: the network's
  circuit is the rotations followed by the Clifford C with T = matrix(C⁻¹). Its "cx" (q0, q1)
  record is a CNOT with control q1 and target q0.
- Pauli label: coefficient then letters, the last letter on qubit 0 (as in Qiskit).
- Permutation: data[i] is the image of position i; the returned swaps, applied first to last as a
  circuit, permute the qubits with Qiskit permutation pattern data.

Qiskit and stim are imported only by the functions that take or make their objects.
"""
from __future__ import annotations

import math
import re

import numpy as np


def _qiskit():
    import qiskit
    from qiskit import quantum_info
    from qiskit.circuit import library

    return qiskit, quantum_info, library


def _is_stim(obj, name: str) -> bool:
    return type(obj).__module__.startswith("stim") and type(obj).__name__ == name


def _is_qiskit(obj, *names: str) -> bool:
    return type(obj).__module__.startswith("qiskit") and type(obj).__name__ in names


def square_side(length: int, what: str) -> int:
    n = math.isqrt(length)
    if n * n != length:
        raise ValueError(f"{what} has {length} entries, which is not a square")
    return n


# --- linear functions -----------------------------------------------------------------------------


def linear_matrix(obj) -> np.ndarray:
    """A binary matrix (uint8) from a Qiskit LinearFunction, a CNOT/SWAP QuantumCircuit, a 2-D array
    or the module's flat data list."""
    if _is_qiskit(obj, "QuantumCircuit"):
        _, _, library = _qiskit()
        obj = library.LinearFunction(obj)
    if _is_qiskit(obj, "LinearFunction"):
        return np.array(obj.linear, dtype=np.uint8)
    m = np.array(obj)
    if m.ndim == 1:
        n = square_side(m.size, "the matrix")
        m = m.reshape(n, n)
    if m.ndim != 2 or m.shape[0] != m.shape[1]:
        raise ValueError(f"a linear function needs a square matrix, got shape {m.shape}")
    if not np.isin(m, (0, 1)).all():
        raise ValueError("a linear function matrix holds only 0 and 1")
    return m.astype(np.uint8)


def linear_data(obj) -> list[float]:
    """The `data` argument of LinearFunctionSynthesis for a matrix or LinearFunction."""
    return [float(v) for v in linear_matrix(obj).reshape(-1)]


def linear_function(obj):
    """A Qiskit LinearFunction of a matrix (or of the module's flat data)."""
    _, _, library = _qiskit()
    return library.LinearFunction(linear_matrix(obj).astype(bool))


def linear_ops(pairs) -> list:
    """The CNOTs of a LinearFunctionSynthesis result as a gate list (see `ops_circuit`) that
    implements the input matrix: the pairs in reverse order."""
    return [("cx", (p, q), None) for p, q in reversed(list(pairs))]


def linear_circuit(pairs, num_qubits: int):
    """The CNOT circuit of a LinearFunctionSynthesis result: it implements the input matrix."""
    return ops_circuit(linear_ops(pairs), num_qubits)


# --- permutations ---------------------------------------------------------------------------------


def permutation_data(obj) -> list[int]:
    """The `data` argument of PermutationSynthesis from a list, a Qiskit PermutationGate or a
    QuantumCircuit of swaps (its permutation pattern)."""
    if _is_qiskit(obj, "PermutationGate"):
        return [int(v) for v in obj.pattern]
    if _is_qiskit(obj, "QuantumCircuit"):
        _, _, library = _qiskit()
        return [int(v) for v in library.LinearFunction(obj).permutation_pattern()]
    data = [int(v) for v in obj]
    if sorted(data) != list(range(len(data))):
        raise ValueError("the data is not a permutation of 0..n-1")
    return data


def permutation_ops(pairs) -> list:
    """The swaps of a PermutationSynthesis result as a gate list, in the order returned."""
    return [("swap", (a, b), None) for a, b in pairs]


def permutation_circuit(pairs, num_qubits: int):
    """The SWAP circuit of a PermutationSynthesis result, swaps applied in the order returned."""
    return ops_circuit(permutation_ops(pairs), num_qubits)


# --- symplectic matrices --------------------------------------------------------------------------


def _interleaved_order(n: int) -> np.ndarray:
    """Index of block-layout entry (x0..x(n-1), z0..z(n-1)) in the interleaved layout."""
    return np.concatenate([2 * np.arange(n), 2 * np.arange(n) + 1])


def interleaved_to_block(m: np.ndarray) -> np.ndarray:
    order = _interleaved_order(len(m) // 2)
    return np.asarray(m)[np.ix_(order, order)]


def block_to_interleaved(b: np.ndarray) -> np.ndarray:
    order = _interleaved_order(len(b) // 2)
    m = np.zeros_like(b)
    m[np.ix_(order, order)] = b
    return m


def symplectic_from_grid(cells) -> np.ndarray:
    """The interleaved 2n x 2n symplectic matrix of a block-code grid."""
    cells = [int(c) for c in cells]
    n = square_side(len(cells), "the grid")
    m = np.zeros((2 * n, 2 * n), dtype=np.uint8)
    for k, code in enumerate(cells):
        if not 0 <= code <= 15:
            raise ValueError(f"cell {k} holds {code}, not a block code 0..15")
        i, j = divmod(k, n)
        m[2 * i:2 * i + 2, 2 * j:2 * j + 2] = [[code >> 3 & 1, code >> 2 & 1], [code >> 1 & 1, code & 1]]
    return m


def grid_from_symplectic(m) -> list[int]:
    m = np.asarray(m, dtype=np.uint8)
    n = len(m) // 2
    if m.shape != (2 * n, 2 * n):
        raise ValueError(f"a symplectic matrix is 2n x 2n, got shape {m.shape}")
    return [int(8 * m[2 * i, 2 * j] + 4 * m[2 * i, 2 * j + 1] + 2 * m[2 * i + 1, 2 * j] + m[2 * i + 1, 2 * j + 1])
            for i in range(n) for j in range(n)]


def clifford_symplectic(gates, num_qubits: int) -> np.ndarray:
    """The interleaved symplectic matrix of Clifford records ("h", "s", and "cx" with control q0),
    first applied first."""
    m = np.eye(2 * num_qubits, dtype=np.uint8)
    for name, (q0, q1), _ in gates:
        if name == "cx":
            m[2 * q1] ^= m[2 * q0]
            m[2 * q0 + 1] ^= m[2 * q1 + 1]
        elif name == "h":
            m[[2 * q0, 2 * q0 + 1]] = m[[2 * q0 + 1, 2 * q0]]
        elif name == "s":
            m[2 * q0 + 1] ^= m[2 * q0]
        else:
            raise ValueError(f"{name!r} is not a Clifford synthesis gate")
    return m


def _block_and_signs(op) -> tuple[np.ndarray, np.ndarray]:
    """Block-layout matrix (columns = images of X_0..X_(n-1), Z_0..Z_(n-1)) and the sign bits of
    those images, of a stim Tableau, a Qiskit Clifford or a Clifford QuantumCircuit."""
    if _is_stim(op, "Tableau"):
        x2x, x2z, z2x, z2z, xs, zs = op.to_numpy()
        b = np.block([[x2x.T, z2x.T], [x2z.T, z2z.T]])
        return b.astype(np.uint8), np.concatenate([xs, zs]).astype(np.uint8)
    if _is_qiskit(op, "QuantumCircuit"):
        _, quantum_info, _ = _qiskit()
        op = quantum_info.Clifford(op)
    if _is_qiskit(op, "Clifford"):
        return op.symplectic_matrix.T.astype(np.uint8), op.phase.astype(np.uint8)
    raise TypeError(f"expected a stim Tableau, a Qiskit Clifford or a QuantumCircuit, got {type(op).__name__}")


def _operator_from_block(b: np.ndarray, kind: str, signs=None):
    b = np.asarray(b, dtype=bool)
    n = len(b) // 2
    signs = np.zeros(2 * n, dtype=bool) if signs is None else np.asarray(signs, dtype=bool)
    if kind == "stim":
        import stim

        return stim.Tableau.from_numpy(x2x=b[:n, :n].T, x2z=b[n:, :n].T, z2x=b[:n, n:].T, z2z=b[n:, n:].T,
                                       x_signs=signs[:n], z_signs=signs[n:])
    if kind == "qiskit":
        _, quantum_info, _ = _qiskit()
        return quantum_info.Clifford(np.hstack([b.T, signs[:, None]]))
    raise ValueError(f"kind is 'qiskit' or 'stim', not {kind!r}")


def clifford_grid(op) -> list[int]:
    """The `circuit` argument of CliffordSynthesis for a stim Tableau, a Qiskit Clifford, a Clifford
    QuantumCircuit or an interleaved symplectic matrix (phases are dropped)."""
    if isinstance(op, (np.ndarray, list)):
        return grid_from_symplectic(op)
    return grid_from_symplectic(block_to_interleaved(_block_and_signs(op)[0]))


def grid_to_clifford(cells, kind: str = "qiskit"):
    """The operator of a block-code grid as a Qiskit Clifford or a stim Tableau (all signs +)."""
    return _operator_from_block(interleaved_to_block(symplectic_from_grid(cells)), kind)


def pauli_tableau(op) -> bytes:
    """The `tableau` argument of PauliSynthesis for the Clifford C that the network applies after
    its rotations (stim Tableau, Qiskit Clifford or QuantumCircuit)."""
    b, _ = _block_and_signs(op)
    return bytes(gf2_inverse(b).reshape(-1))


def pauli_tableau_to_clifford(tableau, kind: str = "qiskit"):
    """The Clifford C of a Pauli tableau (see pauli_tableau), signs all +."""
    t = pauli_tableau_matrix(tableau)
    return _operator_from_block(gf2_inverse(t), kind)


def pauli_tableau_matrix(tableau) -> np.ndarray:
    data = np.frombuffer(bytes(tableau), dtype=np.uint8)
    side = square_side(data.size, "the tableau")
    if side % 2:
        raise ValueError(f"the tableau side {side} is odd")
    if not np.isin(data, (0, 1)).all():
        raise ValueError("the tableau holds only 0 and 1")
    return data.reshape(side, side).copy()


def gf2_inverse(m: np.ndarray) -> np.ndarray:
    """The inverse over GF(2) of a square binary matrix; ValueError when it is singular."""
    m = np.asarray(m, dtype=np.uint8) % 2
    size = len(m)
    work = np.hstack([m, np.eye(size, dtype=np.uint8)])
    for col in range(size):
        pivots = np.nonzero(work[col:, col])[0]
        if not len(pivots):
            raise ValueError("the matrix is singular over GF(2)")
        pivot = col + pivots[0]
        work[[col, pivot]] = work[[pivot, col]]
        rows = np.nonzero(work[:, col])[0]
        rows = rows[rows != col]
        work[rows] ^= work[col]
    return work[:, size:]


# --- Pauli labels ---------------------------------------------------------------------------------

_COEFFICIENTS = {"": 0, "-i": 1, "-": 2, "i": 3}


def pauli_label(p) -> str:
    """A rotation label from a str, a Qiskit Pauli or a stim PauliString."""
    if isinstance(p, str):
        parse_pauli_label(p)
        return p
    if _is_qiskit(p, "Pauli"):
        return p.to_label()
    if _is_stim(p, "PauliString"):
        coefficient = {1: "", -1: "-", 1j: "i", -1j: "-i"}[complex(p.sign)]
        text = str(p)
        letters = text[len(text) - len(p):].replace("_", "I")
        return coefficient + letters[::-1]
    raise TypeError(f"expected a str, a Qiskit Pauli or a stim PauliString, got {type(p).__name__}")


def parse_pauli_label(label: str) -> tuple[list[int], list[int], int]:
    """(x bits, z bits, phase) of a label, qubit 0 first, as the module reads it: the operator is
    (-i)^phase times the product over qubits of Z^z X^x."""
    m = re.fullmatch(r"(?P<coeff>[+-]?[ij1]?)(?P<pauli>[IXYZ]*)", label)
    if m is None:
        raise ValueError(f"{label!r} is not a valid Pauli label")
    coeff = m.group("coeff").replace("1", "").replace("+", "").replace("j", "i")
    letters = m.group("pauli")[::-1]
    x = [int(ch in "XY") for ch in letters]
    z = [int(ch in "ZY") for ch in letters]
    return x, z, (_COEFFICIENTS[coeff] + letters.count("Y")) % 4


# --- results to circuits --------------------------------------------------------------------------
#
# A gate list ("ops") is the neutral form of a result circuit: (name, qubits, angle) tuples, first
# applied first, with Qiskit's gate names and qubit order (cx: control first) and angle None for
# gates without one. It needs no Qiskit: `qasm` writes it as OpenQASM 2, `ops_circuit` builds the
# QuantumCircuit.

_QASM_GATES = {"cx": 2, "cz": 2, "swap": 2, "h": 1, "s": 1, "sdg": 1, "sx": 1, "x": 1, "y": 1, "z": 1}
_ROTATIONS = ("rx", "ry", "rz")
# Gates that qelib1.inc lacks, defined as Qiskit defines them (sx up to a global phase).
_QASM_DEFINITIONS = {"swap": "gate swap a,b { cx a,b; cx b,a; cx a,b; }", "sx": "gate sx a { sdg a; h a; sdg a; }"}


def qasm(ops, num_qubits: int) -> str:
    """The OpenQASM 2 program of a gate list on one register q of num_qubits qubits."""
    lines = ["OPENQASM 2.0;", 'include "qelib1.inc";']
    lines += [text for name, text in _QASM_DEFINITIONS.items() if any(op[0] == name for op in ops)]
    lines.append(f"qreg q[{num_qubits}];")
    for name, qubits, angle in ops:
        args = ",".join(f"q[{q}]" for q in qubits)
        if name in _ROTATIONS:
            if isinstance(angle, str):
                raise ValueError(f"rotation angle {angle} has no value; OpenQASM 2 needs numbers")
            lines.append(f"{name}({float(angle)!r}) {args};")
        elif _QASM_GATES.get(name) == len(qubits):
            lines.append(f"{name} {args};")
        else:
            raise ValueError(f"cannot write {name} on {len(qubits)} qubits")
    return "\n".join(lines) + "\n"


def ops_circuit(ops, num_qubits: int):
    """The QuantumCircuit of a gate list."""
    qiskit, _, _ = _qiskit()
    qc = qiskit.QuantumCircuit(num_qubits)
    for name, qubits, angle in ops:
        getattr(qc, name)(*(() if angle is None else (angle,)), *qubits)
    return qc


def _qiskit_clifford(op):
    if _is_qiskit(op, "Clifford"):
        return op
    b, signs = _block_and_signs(op)
    return _operator_from_block(b, "qiskit", signs)


def pauli_frame(ops, num_qubits: int, target) -> list:
    """The Paulis (a gate list) that, appended to the Clifford gate list ops, make it equal to the
    target Clifford with its signs (they must agree up to Paulis)."""
    _, quantum_info, _ = _qiskit()
    target = _qiskit_clifford(target)
    correction = quantum_info.Clifford(ops_circuit(ops, num_qubits)).adjoint().compose(target)
    n = correction.num_qubits
    if not (correction.symplectic_matrix == np.eye(2 * n, dtype=bool)).all():
        raise ValueError("the gates do not implement the target Clifford, even up to Paulis")
    frame = []
    for q in range(n):
        x, z = correction.phase[n + q], correction.phase[q]
        if x or z:
            frame.append(("y" if x and z else "x" if x else "z", (q,), None))
    return frame


def clifford_ops(gates, num_qubits: int, target=None) -> list:
    """The gate list of a CliffordSynthesis result. It equals the input up to Pauli factors; given
    the target operator with its signs (Qiskit Clifford or stim Tableau), the Paulis that make it
    exact are appended (this needs Qiskit)."""
    ops = []
    for name, (q0, q1), _ in gates:
        if name == "cx":
            ops.append(("cx", (q0, q1), None))
        elif name in ("h", "s"):
            ops.append((name, (q0,), None))
        else:
            raise ValueError(f"{name!r} is not a Clifford synthesis gate")
    if target is not None:
        ops += pauli_frame(ops, num_qubits, target)
    return ops


def clifford_circuit(gates, num_qubits: int, target=None):
    """The circuit of a CliffordSynthesis result (see `clifford_ops`)."""
    return ops_circuit(clifford_ops(gates, num_qubits, target), num_qubits)


def _signed(angle, sign: int):
    if isinstance(angle, str):
        return angle if sign > 0 else angle[1:] if angle.startswith("-") else "-" + angle
    return sign * angle


def pauli_ops(gates, num_qubits: int, angles, clifford=None) -> list:
    """The gate list of a PauliSynthesis result: rotation k of the input becomes exp(-i θ_k P_k / 2)
    with θ_k = angles[k] (numbers, Qiskit parameters, or names kept as text). The circuit is the
    rotations followed by the tableau's Clifford up to Pauli factors; given that Clifford with its
    signs (the operator passed to pauli_tableau), the Paulis that make it exact are appended."""
    ops, clifford_part = [], []
    for name, (q0, q1), (index, sign) in gates:
        if name in _ROTATIONS:
            ops.append((name, (q0,), _signed(angles[index], sign)))
            continue
        if name == "cx":
            op = ("cx", (q1, q0), None)
        elif name in ("h", "s", "sx"):
            op = (name, (q0,), None)
        else:
            raise ValueError(f"{name!r} is not a Pauli network gate")
        ops.append(op)
        clifford_part.append(op)
    if clifford is not None:
        ops += pauli_frame(clifford_part, num_qubits, clifford)
    return ops


def pauli_circuit(gates, num_qubits: int, angles, clifford=None):
    """The circuit of a PauliSynthesis result (see `pauli_ops`)."""
    return ops_circuit(pauli_ops(gates, num_qubits, angles, clifford), num_qubits)
