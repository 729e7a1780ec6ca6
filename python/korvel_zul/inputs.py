"""Inputs of the command line: problems, topologies and coupling maps read from files.

Every reading fault (missing file, malformed JSON or OpenQASM, an array of the wrong shape) raises
ValueError with one line that names the file and says what is wrong.

Formats (suffix .json, .npy or .qasm; a file without one of them is read as OpenQASM 2 when it
starts with "OPENQASM", else as JSON):

- linear: a square 0/1 matrix (nested lists, or flat row-major), or a circuit of cx and swap gates
  (and of gates defined by them alone);
- permutation: a list whose entry i is the image of position i, or a circuit of swap gates (and of
  gates defined by them alone);
- clifford: the module's grid of n² block codes (a flat list), a 2n x 2n symplectic 0/1 matrix in
  the interleaved layout (rows and columns x0, z0, x1, z1, ...), or a circuit of Clifford gates;
- pauli: {"rotations": ["XZI", ["-YYZ", 0.25], ...], "tableau": 2n x 2n matrix (optional, the
  identity when absent)} where an angle may follow each label, or a circuit of Clifford gates,
  rx, ry, rz, p, u1, t, tdg, rxx, ryy, rzz, rzx rotations, other one-qubit gates (as rz ry rz) and
  gates defined by all these (the network: every rotation pushed before the Clifford gates).

A circuit input is a unitary operator: its barriers, delays and id gates are skipped, and a
measurement, reset or classical condition in it is a reading fault.

Inputs are bounded before any work on them: a file of more than MAX_BYTES, a device, coupling map,
topology, problem or circuit of more than MAX_QUBITS qubits, a circuit of more than MAX_CLBITS
classical bits, and an OpenQASM include of anything but the standard gate library are reading faults.
"""
from __future__ import annotations

import io
import json
import math
import re
from pathlib import Path

import numpy as np

from . import convert, devices, graphs, problems

QISKIT_HINT = "pip install 'korvel-zul[qiskit]'"

# Far beyond any circuit, matrix or coupling map a model or device takes; /dev/zero stops here.
MAX_BYTES = 64 * 2**20
# The largest device served has 156 qubits (IBM Heron) and the widest model 33. A device's all-pairs
# distances grow as the square of its qubits: about a second at 1024, twenty at 4096.
MAX_QUBITS = 1024
# Room for many rounds of mid-circuit measurements; each bit is a Python object.
MAX_CLBITS = 64 * MAX_QUBITS


def read_bytes(path) -> bytes:
    """The content of a file of at most MAX_BYTES; ValueError otherwise."""
    path = Path(path)
    try:
        with open(path, "rb") as f:
            data = f.read(MAX_BYTES + 1)
    except FileNotFoundError:
        raise ValueError(f"file not found: {path}") from None
    except IsADirectoryError:
        raise ValueError(f"{path} is a directory, not a file") from None
    except OSError as error:
        raise ValueError(f"cannot read {path}: {error.strerror}") from None
    if len(data) > MAX_BYTES:
        raise ValueError(f"{path} is larger than {MAX_BYTES // 2**20} MiB, the most the command line reads")
    return data


def read_text(path) -> str:
    try:
        return read_bytes(path).decode()
    except UnicodeDecodeError:
        raise ValueError(f"{path} is not a text file") from None


def check_qubits(n: int, where) -> None:
    """ValueError when something of n qubits is wider than the command line takes."""
    if n > MAX_QUBITS:
        raise ValueError(f"{where} has {n} qubits, more than the {MAX_QUBITS} the command line takes")


def _kind(path: Path) -> str:
    if path.suffix in (".json", ".npy", ".qasm"):
        return path.suffix[1:]
    return "qasm" if read_text(path).lstrip().startswith("OPENQASM") else "json"


def load_json(path):
    text = read_text(path)
    try:
        return json.loads(text)
    except json.JSONDecodeError as error:
        raise ValueError(f"{path}: malformed JSON: {error.msg} at line {error.lineno} column {error.colno}") from None
    except RecursionError:
        raise ValueError(f"{path}: malformed JSON: nested too deeply") from None
    except ValueError as error:  # a number of thousands of digits
        raise ValueError(f"{path}: malformed JSON: {_one_line(error)}") from None


def load_npy(path) -> np.ndarray:
    data = read_bytes(path)
    try:
        _check_npy_size(data)
        return np.load(io.BytesIO(data), allow_pickle=False)
    except (ValueError, OSError, EOFError, MemoryError) as error:
        raise ValueError(f"{path}: not a NumPy .npy array ({_one_line(error)})") from None


def _check_npy_size(data: bytes) -> None:
    """Refuses a header whose shape claims more bytes than the file holds, before NumPy allocates
    the array it claims (a few bytes can claim terabytes)."""
    stream = io.BytesIO(data)
    version = np.lib.format.read_magic(stream)
    read_header = np.lib.format.read_array_header_1_0 if version == (1, 0) else np.lib.format.read_array_header_2_0
    shape, _, dtype = read_header(stream)
    claimed = int(np.prod(shape, dtype=object)) * dtype.itemsize
    if claimed > len(data) - stream.tell():
        raise ValueError(f"its header claims {claimed} bytes of data, the file holds {len(data) - stream.tell()}")


def load_qasm(path):
    """The QuantumCircuit of an OpenQASM 2 file."""
    text = read_text(path)
    check_qasm(text, path, 2)
    try:
        from qiskit import qasm2
    except ImportError:
        raise ValueError(f"reading OpenQASM needs Qiskit: {QISKIT_HINT}") from None
    try:
        # No include path: qelib1.inc is built in, and nothing else may be read.
        return qasm2.loads(text, include_path=(), custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
    except qasm2.QASM2ParseError as error:
        raise ValueError(f"{path}: malformed OpenQASM 2: {_one_line(error)}") from None


_LIBRARY = {2: "qelib1.inc", 3: "stdgates.inc"}
_COMMENT = {2: re.compile(r"//[^\n]*"), 3: re.compile(r"//[^\n]*|/\*.*?\*/", re.S)}
_INCLUDE = re.compile(r'\binclude\b\s*(?:"([^"\n]*)"\s*;)?')
_QASM2_REGISTER = re.compile(r"\b(qreg|creg)\s+\w+\s*\[([^\]]*)\]")
_QASM3_REGISTER = re.compile(r"\b(qubit|bit)\b\s*(?:\[([^\]]*)\])?\s*(?=[^\W\d])")
_INTEGER = re.compile(r"0[xX][0-9a-fA-F]+|0[oO][0-7]+|0[bB][01]+|[0-9]+")


def _register_size(designator: str | None) -> int | None:
    """The size an OpenQASM register declaration gives as a literal (1 when it gives none)."""
    if designator is None:
        return 1
    text = designator.strip().replace("_", "")
    if not _INTEGER.fullmatch(text):
        return None
    if len(text) > 40:  # beyond any limit, and int() refuses thousands of digits
        return 10 ** 40
    return int(text, 0) if text[1:2].isalpha() else int(text)


def check_qasm(text: str, path, version: int) -> None:
    """ValueError when an OpenQASM program includes anything but its version's standard library, or
    declares more than MAX_QUBITS qubits or MAX_CLBITS classical bits. Checked on the text before
    the parser runs, so no other file is read and no oversized register is built."""
    code = _COMMENT[version].sub(" ", text)
    library = _LIBRARY[version]
    for m in _INCLUDE.finditer(code):
        if m.group(1) != library:
            raise ValueError(f'{path}: an include of anything but "{library}" is refused; '
                             "put the gate definitions in the file itself")
    sizes = {"qubits": 0, "classical bits": 0}
    for pattern in (_QASM2_REGISTER, _QASM3_REGISTER) if version == 3 else (_QASM2_REGISTER,):
        for m in pattern.finditer(code):
            size = _register_size(m.group(2))
            if size is None:
                raise ValueError(f"{path}: give register sizes as whole numbers, not {m.group(2).strip()!r}")
            sizes["qubits" if m.group(1) in ("qreg", "qubit") else "classical bits"] += size
    check_qubits(sizes["qubits"], path)
    if sizes["classical bits"] > MAX_CLBITS:
        raise ValueError(f"{path} has {sizes['classical bits']} classical bits, more than the {MAX_CLBITS} "
                         "the command line takes")


def _one_line(error) -> str:
    return " ".join(str(error).split())


def _numbers(obj, path, what: str) -> np.ndarray:
    """A rectangular integer array of the data, or ValueError."""
    try:
        array = np.array(obj)
    except ValueError:
        raise ValueError(f"{path}: {what} is not a rectangular array") from None
    if array.dtype == bool:
        array = array.astype(np.uint8)
    if array.size and not (np.issubdtype(array.dtype, np.integer)
                           or (np.issubdtype(array.dtype, np.floating) and (array == np.round(array)).all())):
        raise ValueError(f"{path}: {what} must hold whole numbers")
    return array.astype(np.int64)


def _array_input(path, what: str) -> tuple[str, object]:
    """("qasm", circuit) or ("array", integer array) of a file."""
    path = Path(path)
    kind = _kind(path)
    if kind == "qasm":
        return "qasm", load_qasm(path)
    data = load_npy(path) if kind == "npy" else load_json(path)
    return "array", _numbers(data, path, what)


# --- problems -------------------------------------------------------------------------------------


def read_problem(family: str, path):
    return _READERS[family](Path(path))


def _linear(path):
    kind, data = _array_input(path, "the matrix")
    if kind == "qasm":
        data = unitary_part(data, path, "a linear function")
        data = _made_of(data, path, ("cx", "swap"), "a linear function")
        data = convert.linear_matrix(data)
    check_qubits(len(data) if data.ndim == 2 else math.isqrt(data.size), path)
    return _checked(path, problems.LinearProblem, data)


def _permutation(path):
    kind, data = _array_input(path, "the permutation")
    if kind == "qasm":
        data = unitary_part(data, path, "a permutation")
        data = _made_of(data, path, ("swap",), "a permutation")
        data = convert.permutation_data(data)
    elif data.ndim != 1:
        raise ValueError(f"{path}: a permutation is a flat list, got shape {data.shape}")
    check_qubits(len(data), path)
    return _checked(path, problems.PermutationProblem, data)


def _clifford(path):
    kind, data = _array_input(path, "the Clifford")
    if kind == "qasm":
        target = clifford_of(data, path)
        return problems.CliffordProblem(convert.clifford_grid(target), target)
    check_qubits(math.isqrt(data.size) if data.ndim == 1 else len(data) // 2, path)
    if data.ndim == 1:
        return _checked(path, problems.CliffordProblem, data)
    if data.ndim == 2 and data.shape[0] == data.shape[1] and data.shape[0] % 2 == 0 and np.isin(data, (0, 1)).all():
        return _checked(path, lambda m: problems.CliffordProblem(convert.grid_from_symplectic(m)), data)
    raise ValueError(f"{path}: a Clifford is a flat grid of block codes or a 2n x 2n 0/1 matrix, "
                     f"got shape {data.shape}")


def _pauli(path):
    kind = _kind(path)
    if kind == "qasm":
        return pauli_problem_of(load_qasm(path), path)
    if kind != "json":
        raise ValueError(f"{path}: a Pauli network is given as JSON or OpenQASM 2")
    doc = load_json(path)
    if not isinstance(doc, dict) or not isinstance(doc.get("rotations"), list):
        raise ValueError(f'{path}: a Pauli network is an object with a list "rotations"')
    labels, angles = [], []
    for k, entry in enumerate(doc["rotations"]):
        if isinstance(entry, str):
            labels.append(entry)
            angles.append(f"theta{k}")
        elif isinstance(entry, list) and len(entry) == 2 and isinstance(entry[0], str) and _is_number(entry[1]):
            labels.append(entry[0])
            angles.append(float(entry[1]))
        else:
            raise ValueError(f"{path}: rotation {k} is neither a label nor a [label, angle] pair")
    if "tableau" in doc:
        t = _numbers(doc["tableau"], path, "the tableau")
        if t.ndim != 2 or t.shape[0] != t.shape[1] or t.shape[0] % 2:
            raise ValueError(f"{path}: the tableau is a 2n x 2n matrix, got shape {t.shape}")
        check_qubits(len(t) // 2, path)
    else:
        if not labels:
            raise ValueError(f"{path}: give a tableau or at least one rotation")
        check_qubits(len(labels[0].lstrip("+-ij1")), path)
        t = np.eye(2 * len(labels[0].lstrip("+-ij1")), dtype=np.int64)
    if not np.isin(t, (0, 1)).all():
        raise ValueError(f"{path}: the tableau holds only 0 and 1")
    return _checked(path, problems.PauliProblem, bytes(t.astype(np.uint8).reshape(-1)), labels, angles)


_READERS = {"linear": _linear, "permutation": _permutation, "clifford": _clifford, "pauli": _pauli}


def _is_number(value) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _checked(path, make, *args):
    """make(*args), with its ValueError naming the file."""
    try:
        return make(*args)
    except ValueError as error:
        raise ValueError(f"{path}: {error}") from None


def _made_of(qc, path, names, what: str):
    """The circuit with every gate outside `names` replaced by its definition, which must come down
    to those gates too (a custom gate of cx gates is linear); ValueError naming the first that does
    not."""
    from qiskit import QuantumCircuit

    def inline(circuit, qubits, top, out):
        for instruction in circuit.data:
            op = instruction.operation
            where = [qubits[circuit.find_bit(b).index] for b in instruction.qubits]
            if op.name in names:
                out.append(op, where)
            elif op.name not in _IDENTITIES:
                if op.definition is None:
                    raise ValueError(f"{path}: {(top or op).name} is not one of {', '.join(names)}, "
                                     f"so the circuit is not {what}")
                inline(op.definition, where, top or op, out)

    out = QuantumCircuit(qc.num_qubits)
    inline(qc, list(range(qc.num_qubits)), None, out)
    return out


# Instructions that act as the identity: a circuit means the same without them.
_IDENTITIES = ("barrier", "delay", "id")


_REMOVE = {"measure": "measurements", "reset": "resets"}


def _non_unitary(instruction) -> tuple[str, str] | None:
    """(what the file calls it, what to remove) for an instruction that is no unitary gate."""
    from qiskit.circuit import ControlFlowOp, Gate

    op = instruction.operation
    if op.name == "if_else":
        return "a classical condition (if)", "classical conditions"
    if isinstance(op, ControlFlowOp):
        return f"a {op.name} block", "control flow"
    if op.name in _REMOVE:
        return op.name, _REMOVE[op.name]
    if not isinstance(op, Gate) or instruction.clbits:
        return op.name, f"{op.name} instructions"
    return None


def unitary_part(qc, path, what: str):
    """The circuit on its qubits alone, without the instructions that act as the identity (barriers,
    delays, id); ValueError naming the first measurement, reset, classical condition or other
    instruction that is no unitary gate, since such a circuit is no operator of the family."""
    from qiskit import QuantumCircuit

    index = {bit: k for k, bit in enumerate(qc.qubits)}
    out = QuantumCircuit(qc.num_qubits)
    for instruction in qc.data:
        if instruction.operation.name in _IDENTITIES:
            continue
        found = _non_unitary(instruction)
        if found is not None:
            word, plural = found
            raise ValueError(f"{path}: {word} is not a unitary gate, so the circuit is not {what} "
                             f"(remove the {plural})")
        out.append(instruction.operation, [index[b] for b in instruction.qubits])
    return out


def _gate_clifford(operation, path, not_what: str):
    from qiskit import QuantumCircuit
    from qiskit.quantum_info import Clifford

    single = QuantumCircuit(operation.num_qubits)
    single.append(operation, range(operation.num_qubits))
    try:
        return Clifford(single)
    except Exception:  # noqa: BLE001 - Qiskit raises several kinds
        raise ValueError(f"{path}: {operation.name} is {not_what}") from None


def clifford_of(qc, path):
    """The Qiskit Clifford of a circuit, or ValueError naming its first non-Clifford gate."""
    from qiskit.quantum_info import Clifford

    qc = unitary_part(qc, path, "a Clifford operator")
    try:
        return Clifford(qc)
    except Exception:  # noqa: BLE001 - Qiskit raises several kinds; find the gate that caused it
        for instruction in qc.data:
            _gate_clifford(instruction.operation, path, "not a Clifford gate")
        raise ValueError(f"{path}: the circuit is not a Clifford operator") from None


# Pauli rotations exp(-iθP/2): the letter of P on each qubit of the gate, in the gate's qubit order
# (p and u1 are rz up to a global phase, t and tdg rz of a fixed angle).
_ROTATION_AXIS = {"rx": "X", "ry": "Y", "rz": "Z", "p": "Z", "u1": "Z", "t": "Z", "tdg": "Z",
                  "rxx": "XX", "ryy": "YY", "rzz": "ZZ", "rzx": "ZX"}
_FIXED_ANGLES = {"t": np.pi / 4, "tdg": -np.pi / 4}
_NOT_PAULI_GATE = f"neither a Clifford gate nor one of the rotations {', '.join(_ROTATION_AXIS)}"


def _euler_zyz(op):
    """The rz ry rz circuit of a one-qubit gate, or None when its matrix is unknown."""
    from qiskit.quantum_info import Operator
    from qiskit.synthesis import OneQubitEulerDecomposer

    if op.num_qubits != 1 or op.is_parameterized():
        return None
    try:
        matrix = Operator(op).data
    except Exception:  # noqa: BLE001 - an opaque gate: Qiskit raises several kinds
        return None
    return OneQubitEulerDecomposer("ZYZ")(matrix)


def pauli_problem_of(qc, path) -> problems.PauliProblem:
    """The Pauli network of a circuit of Clifford gates, Pauli rotations, one-qubit gates (as rz ry
    rz) and gates defined by these (cp, ccx, custom gates): a rotation exp(-iθP/2) after the
    Clifford gates D is, pushed before them, exp(-iθ D†PD/2). The network equals the circuit up to
    a global phase."""
    from qiskit import QuantumCircuit
    from qiskit.quantum_info import Clifford, Pauli

    qc = unitary_part(qc, path, "a Pauli network")
    n = qc.num_qubits
    prefix = Clifford(QuantumCircuit(n))
    labels, angles = [], []

    def add(circuit, qubits_of, top):
        nonlocal prefix
        for instruction in circuit.data:
            op = instruction.operation
            if op.name in _IDENTITIES:
                continue
            qubits = [qubits_of[circuit.find_bit(b).index] for b in instruction.qubits]
            if op.name in _ROTATION_AXIS:
                angle = _FIXED_ANGLES.get(op.name)
                if angle is None:
                    try:
                        angle = float(op.params[0])
                    except TypeError:
                        raise ValueError(f"{path}: the angle of {(top or op).name} is not a number") from None
                letters = ["I"] * n
                for q, letter in zip(qubits, _ROTATION_AXIS[op.name]):
                    letters[n - 1 - q] = letter
                labels.append(Pauli("".join(letters)).evolve(prefix, frame="h").to_label())
                angles.append(angle)
                continue
            try:
                gate = _gate_clifford(op, path, _NOT_PAULI_GATE)
            except ValueError:
                euler = _euler_zyz(op)  # u, u3, r and the like: three rotations up to a global phase
                if euler is not None:
                    add(euler, qubits, top or op)
                    continue
                if op.definition is None:
                    if top is None:
                        raise
                    raise ValueError(f"{path}: {top.name} is {_NOT_PAULI_GATE}, nor made of them") from None
                add(op.definition, qubits, top or op)
            else:
                prefix = prefix.compose(gate, qargs=qubits)

    add(qc, list(range(n)), None)
    return problems.PauliProblem(convert.pauli_tableau(prefix), labels, angles, prefix)


# --- topologies and coupling maps -----------------------------------------------------------------

_EDGE_TEXT = re.compile(r"\s*\d+\s*-\s*\d+(\s+\d+\s*-\s*\d+)*\s*")


def _edges_of(pairs, where: str) -> list[graphs.Edge]:
    if not isinstance(pairs, list) or not all(
            isinstance(p, list) and len(p) == 2 and all(isinstance(q, int) and not isinstance(q, bool) and q >= 0
                                                         for q in p) for p in pairs):
        raise ValueError(f"{where}: a coupling map is a list of [a, b] pairs of qubit numbers")
    try:
        return graphs.canonical_edges(tuple(p) for p in pairs)
    except ValueError as error:
        raise ValueError(f"{where}: {error}") from None


def read_coupling_map(path) -> devices.Device:
    """A device from a JSON coupling map: a list of [a, b] pairs, or {"num_qubits": N, "edges":
    [[a, b], ...]} for a device with qubits beyond the last edge."""
    doc = load_json(path)
    pairs, size = (doc.get("edges"), doc.get("num_qubits")) if isinstance(doc, dict) else (doc, None)
    edges = _edges_of(pairs, str(path))
    if not edges:
        raise ValueError(f"{path}: the coupling map has no edges")
    n = max(b for _, b in edges) + 1
    if size is not None:
        if not isinstance(size, int) or size < n:
            raise ValueError(f"{path}: num_qubits must be a whole number of at least {n}")
        n = size
    check_qubits(n, f"the coupling map {path}")
    return devices.Device.from_edges(n, edges)


def _least_qubits(name: str) -> int:
    """The product of the numbers in a device name: line_N, ring_N, grid_RxC and heavy_hex_RxC have at
    least that many qubits, so an oversized one is refused before it is built."""
    sizes = [int(d) if len(d) <= 40 else 10 ** 40 for d in (d.lstrip("0") or "0" for d in re.findall(r"\d+", name))]
    return math.prod(sizes)


def named_device(name: str) -> devices.Device:
    if _least_qubits(name) > MAX_QUBITS:
        raise ValueError(f"device {name!r} has more than the {MAX_QUBITS} qubits the command line takes")
    try:
        device = devices.device(name)
    except ValueError as error:
        raise ValueError(f"{error}; devices are line_N, ring_N, grid_RxC, heavy_hex_RxC, heavy_hex_27, "
                         "heavy_hex_33, heavy_hex_127, heavy_hex_133 and linear_function_K") from None
    check_qubits(device.num_qubits, f"device {name!r}")
    return device


def parse_topology(spec: str) -> tuple[int, list[graphs.Edge]]:
    """(num_qubits, edges) of a topology given as a device name, edge text such as "0-1 1-2" or a
    JSON coupling-map file."""
    if _EDGE_TEXT.fullmatch(spec):
        edges = _checked("the topology", graphs.parse_edge_text, spec)
        check_qubits(max(b for _, b in edges) + 1, "the topology")
        return max(b for _, b in edges) + 1, edges
    if spec.endswith(".json") or Path(spec).exists():
        device = read_coupling_map(spec)
    else:
        device = named_device(spec)
    return device.num_qubits, device.coupling_map
