"""Independent checks of every result the native module returns.

Each function takes the input as it was passed to the module and the result as it came back, and
raises VerificationError saying what does not hold. Pass `edges` (undirected pairs, for example
catalog.topology(...)) to check also that every two-qubit gate acts on a coupling edge.
"""
from __future__ import annotations

import numpy as np

from . import convert

_SINGLE_QUBIT_KINDS = ("h", "s", "sx")
_ROTATION_AXES = {"rx": (1, 0), "ry": (1, 1), "rz": (0, 1)}


class VerificationError(Exception):
    """A result does not implement its input, or breaks the device's rules."""


def _fail(message: str):
    raise VerificationError(message)


def _edge_set(edges):
    return None if edges is None else {(min(a, b), max(a, b)) for a, b in edges}


def _check_pair(k: int, what: str, a: int, b: int, num_qubits: int, edge_set) -> None:
    for q in (a, b):
        if not 0 <= q < num_qubits:
            _fail(f"{what} {k} acts on qubit {q}, outside 0..{num_qubits - 1}")
    if a == b:
        _fail(f"{what} {k} acts twice on qubit {a}")
    if edge_set is not None and (min(a, b), max(a, b)) not in edge_set:
        _fail(f"{what} {k} acts on ({a}, {b}), which is not a coupling edge")


def _first_difference(actual: np.ndarray, expected: np.ndarray) -> tuple[int, ...]:
    return tuple(int(i) for i in np.argwhere(actual != expected)[0])


# --- linear functions -----------------------------------------------------------------------------


def linear(matrix, pairs, edges=None) -> None:
    """The CNOTs, applied in order as row additions (row p added to row q), reduce the matrix (2-D,
    flat data, or a Qiskit LinearFunction) to the identity."""
    m = convert.linear_matrix(matrix).copy()
    n = len(m)
    edge_set = _edge_set(edges)
    for k, (p, q) in enumerate(pairs):
        _check_pair(k, "CNOT", p, q, n, edge_set)
        m[q] ^= m[p]
    if not (m == np.eye(n, dtype=np.uint8)).all():
        r, c = _first_difference(m, np.eye(n, dtype=np.uint8))
        _fail(f"the {len(pairs)} CNOTs do not reduce the matrix to the identity: entry ({r}, {c}) ends as {m[r, c]}")


# --- permutations ---------------------------------------------------------------------------------


def permutation(data, pairs, edges=None) -> None:
    """The swaps s1..sK compose to the permutation: data[i] = (s1 ∘ s2 ∘ ... ∘ sK)(i)."""
    data = [int(v) for v in data]
    n = len(data)
    if sorted(data) != list(range(n)):
        _fail("the input is not a permutation of 0..n-1")
    edge_set = _edge_set(edges)
    composed = list(range(n))
    for k, (a, b) in enumerate(reversed(list(pairs))):
        _check_pair(len(pairs) - 1 - k, "swap", a, b, n, edge_set)
        composed = [b if v == a else a if v == b else v for v in composed]
    if composed != data:
        i = next(i for i in range(n) if composed[i] != data[i])
        _fail(f"the swaps send position {i} to {composed[i]}, the permutation to {data[i]}")


# --- Cliffords ------------------------------------------------------------------------------------


def clifford(cells, gates, edges=None) -> None:
    """The "h", "s" and "cx" records, applied first to last, give the grid's symplectic matrix.

    The matrix is rebuilt by row operations and, when stim is installed, again through stim.
    """
    target = convert.symplectic_from_grid(cells)
    n = len(target) // 2
    edge_set = _edge_set(edges)
    for k, record in enumerate(gates):
        name, (q0, q1), rotation = record
        if tuple(rotation) != (0, 0):
            _fail(f"gate {k} ({name}) carries rotation data {tuple(rotation)}")
        if name == "cx":
            _check_pair(k, "gate", q0, q1, n, edge_set)
        elif name in ("h", "s"):
            if not 0 <= q0 < n or q1 != 0:
                _fail(f"gate {k} ({name}) acts on {(q0, q1)}, not on one of the qubits 0..{n - 1}")
        else:
            _fail(f"gate {k} is {name!r}; a Clifford result holds only h, s and cx")
    m = convert.clifford_symplectic(gates, n)
    if not (m == target).all():
        r, c = _first_difference(m, target)
        _fail(f"the gates do not implement the Clifford: block cell ({r // 2}, {c // 2}) differs")
    try:
        import stim
    except ImportError:
        return
    if not n:
        return
    circuit = stim.Circuit()
    circuit.append("I", [n - 1])  # makes the tableau as wide as the grid
    for name, (q0, q1), _ in gates:
        circuit.append({"h": "H", "s": "S", "cx": "CX"}[name], [q0, q1] if name == "cx" else [q0])
    if convert.clifford_grid(stim.Tableau.from_circuit(circuit)) != [int(c) for c in cells]:
        _fail("the gates rebuilt through stim do not give the Clifford")


# --- Pauli networks -------------------------------------------------------------------------------


def conjugate(x: list[int], z: list[int], phase: int, name: str, q0: int, q1: int) -> int:
    """Applies G·P·G† to the Pauli (x, z, phase) in place and returns the new phase."""
    a, b = x[q0], z[q0]
    if name == "h":
        x[q0], z[q0] = b, a
        return (phase + 2 * a * b) % 4
    if name == "s":
        z[q0] = a ^ b
        return (phase + a) % 4
    if name == "sx":
        x[q0] = a ^ b
        return (phase + 2 * a * b + b + 2 * (a ^ b) * b) % 4
    x[q0] ^= x[q1]
    z[q1] ^= z[q0]
    return phase


def rotation_sign(x: list[int], z: list[int], phase: int) -> int:
    ys = sum(xi & zi for xi, zi in zip(x, z))
    return -1 if (phase - ys) % 4 == 2 else 1


def _anticommute(p, q) -> bool:
    return sum(a & d ^ b & c for a, b, c, d in zip(p[0], p[1], q[0], q[1])) % 2 == 1


def pauli(tableau, rotations, gates, edges=None) -> None:
    """A Pauli network result: the Clifford records turn the tableau into the identity, every
    rotation is emitted once, after every earlier rotation it anticommutes with, and when it is
    emitted it acts, conjugated by the Clifford records before it, on exactly the returned qubit
    along the returned axis with the returned sign. A "cx" (q0, q1) record is a CNOT with control
    q1 and target q0."""
    t = convert.pauli_tableau_matrix(tableau)
    n = len(t) // 2
    paulis = []
    for i, label in enumerate(rotations):
        x, z, phase = convert.parse_pauli_label(label)
        if len(x) != n:
            _fail(f"rotation {i} ({label}) has {len(x)} qubits, the tableau {n}")
        paulis.append([x, z, phase])
    original = [(list(x), list(z)) for x, z, _ in paulis]
    emitted = [False] * len(paulis)
    edge_set = _edge_set(edges)
    for k, (name, (q0, q1), (index, sign)) in enumerate(gates):
        if name in _ROTATION_AXES:
            _check_emission(k, name, q0, q1, index, sign, paulis, original, emitted)
            continue
        if (index, sign) != (0, 0):
            _fail(f"gate {k} ({name}) carries rotation data {(index, sign)}")
        if name == "cx":
            _check_pair(k, "gate", q0, q1, n, edge_set)
            t[q0] ^= t[q1]
            t[n + q1] ^= t[n + q0]
        elif name in _SINGLE_QUBIT_KINDS:
            if not 0 <= q0 < n or q1 != 0:
                _fail(f"gate {k} ({name}) acts on {(q0, q1)}, not on one of the qubits 0..{n - 1}")
            if name == "h":
                t[[q0, n + q0]] = t[[n + q0, q0]]
            elif name == "s":
                t[n + q0] ^= t[q0]
            else:
                t[q0] ^= t[n + q0]
        else:
            _fail(f"gate {k} is {name!r}; a Pauli network holds h, s, sx, cx, rx, ry and rz")
        for p in paulis:
            p[2] = conjugate(p[0], p[1], p[2], name, q0, q1)
    missing = [i for i, done in enumerate(emitted) if not done]
    if missing:
        _fail(f"rotation {missing[0]} ({rotations[missing[0]]}) is never emitted")
    if not (t == np.eye(2 * n, dtype=np.uint8)).all():
        r, c = _first_difference(t, np.eye(2 * n, dtype=np.uint8))
        _fail(f"the Clifford records do not turn the tableau into the identity: entry ({r}, {c}) differs")


def _check_emission(k, name, qubit, zero, index, sign, paulis, original, emitted) -> None:
    if not 0 <= index < len(paulis):
        _fail(f"record {k} ({name}) emits rotation {index}, but there are {len(paulis)}")
    if emitted[index]:
        _fail(f"record {k} emits rotation {index} a second time")
    for j in range(index):
        if not emitted[j] and _anticommute(original[j], original[index]):
            _fail(f"record {k} emits rotation {index} before rotation {j}, with which it anticommutes")
    x, z, phase = paulis[index]
    support = [q for q in range(len(x)) if x[q] or z[q]]
    if zero != 0 or support != [qubit]:
        _fail(f"record {k} emits rotation {index} on qubit {qubit}, but it acts on qubits {support} there")
    axis = next(a for a, bits in _ROTATION_AXES.items() if bits == (x[qubit], z[qubit]))
    if axis != name:
        _fail(f"record {k} emits rotation {index} as {name}, but it is {axis} on qubit {qubit} there")
    if sign != rotation_sign(x, z, phase):
        _fail(f"record {k} emits rotation {index} with sign {sign}, but its sign there is {-sign}")
    emitted[index] = True


# --- routing --------------------------------------------------------------------------------------

_MERGING_CODES = {0, 2, 3, 4}


def routing(circuit, result, coupling_map, num_qubits: int, kind: str = "route") -> None:
    """A `route` or `transpile` result (kind "route" or "transpile") for the caller's circuit.

    Always: every gate code is valid, qubits are in range, every operation on two distinct qubits
    (other than codes 5 and 6) acts on a coupling edge, and the layouts are permutations. Then:
    - circuits of CNOTs and SWAPs (codes 0 and 1 only): the GF(2) linear map of the routed circuit,
      started from the start layout, equals the input's, ending at the end layout;
    - circuits whose codes the router never merges (1, 5, 6 and opaque codes from 10): every
      qubit's sequence of operations (code, position, partner) is the input's and it ends at the
      end layout; a routed SWAP only moves qubits.
    Circuits that mix the merging codes 0, 2, 3, 4 with others get the placement checks only.
    """
    gates, layouts = result
    if kind not in ("route", "transpile"):
        raise ValueError(f"kind is 'route' or 'transpile', not {kind!r}")
    identity = list(range(num_qubits))
    for name, layout in zip(("first", "second", "third"), layouts):
        if sorted(layout) != identity:
            _fail(f"the {name} layout {list(layout)} is not a permutation of 0..{num_qubits - 1}")
    if kind == "route":
        perm, phys_to_log, log_to_phys = (list(v) for v in layouts)
        if perm != identity:
            _fail(f"route returned perm {perm}; it folds no swaps, so it must be the identity")
        if any(log_to_phys[phys_to_log[p]] != p for p in identity):
            _fail("phys_to_log and log_to_phys are not inverse to each other")
        start, end = identity, log_to_phys
    else:
        start, end = list(layouts[0]), list(layouts[2])
    edge_set = _edge_set(coupling_map)
    for k, (code, (q0, q1)) in enumerate(gates):
        if code in (7, 8, 9):
            _fail(f"routed gate {k} has the invalid code {code}")
        if code in (5, 6) or q0 == q1:
            if not (0 <= q0 < num_qubits and 0 <= q1 < num_qubits):
                _fail(f"routed gate {k} acts on {(q0, q1)}, outside 0..{num_qubits - 1}")
        else:
            _check_pair(k, "routed gate", q0, q1, num_qubits, edge_set)
    codes = {code for code, _ in circuit}
    for k, (_, (q0, q1)) in enumerate(circuit):
        if not (0 <= q0 < num_qubits and 0 <= q1 < num_qubits):
            _fail(f"input gate {k} acts on {(q0, q1)}, outside 0..{num_qubits - 1}")
    if codes <= {0, 1}:
        _check_linear_routing(circuit, gates, start, end, num_qubits)
    elif not codes & _MERGING_CODES:
        _check_token_routing(circuit, gates, start, end, num_qubits)


def _linear_map(gates, num_qubits: int) -> np.ndarray:
    m = np.eye(num_qubits, dtype=np.uint8)
    for code, (q0, q1) in gates:
        if code == 0:
            m[q1] ^= m[q0]
        elif code == 1:
            m[[q0, q1]] = m[[q1, q0]]
        else:
            _fail(f"the routed circuit of a CNOT/SWAP circuit holds code {code}")
    return m


def _check_linear_routing(circuit, gates, start, end, num_qubits: int) -> None:
    logical = _linear_map(circuit, num_qubits)
    physical = _linear_map(gates, num_qubits)
    place_start = np.zeros((num_qubits, num_qubits), dtype=np.uint8)
    place_end = np.zeros_like(place_start)
    for p, q in enumerate(start):  # physical p starts with logical q
        place_start[p, q] = 1
    for q, p in enumerate(end):  # logical q ends on physical p
        place_end[p, q] = 1
    routed = physical @ place_start % 2
    wanted = place_end @ logical % 2
    if not (routed == wanted).all():
        p, q = _first_difference(routed, wanted)
        _fail(f"the routed circuit's linear map differs from the input's: physical qubit {p} at the end "
              f"{'depends' if routed[p, q] else 'does not depend'} on logical qubit {q}")


def _token_events(gates, tokens: list[int]):
    events = {t: [] for t in tokens}
    for code, (q0, q1) in gates:
        if code == 1:
            tokens[q0], tokens[q1] = tokens[q1], tokens[q0]
        elif code in (5, 6) or q0 == q1:
            events[tokens[q0]].append((code, 0, None))
        else:
            events[tokens[q0]].append((code, 0, tokens[q1]))
            events[tokens[q1]].append((code, 1, tokens[q0]))
    return events, tokens


def _check_token_routing(circuit, gates, start, end, num_qubits: int) -> None:
    wanted, logical_end = _token_events(circuit, list(range(num_qubits)))
    got, physical_end = _token_events(gates, list(start))
    for q in range(num_qubits):
        if got[q] != wanted[q]:
            k = next((k for k, (a, b) in enumerate(zip(got[q], wanted[q])) if a != b), min(len(got[q]), len(wanted[q])))
            _fail(f"logical qubit {q}: operation {k} of the routed circuit is "
                  f"{got[q][k] if k < len(got[q]) else 'missing'}, the input's is "
                  f"{wanted[q][k] if k < len(wanted[q]) else 'missing'}")
    for wire, token in enumerate(logical_end):
        p = physical_end.index(token)
        if end[wire] != p:
            _fail(f"logical qubit {wire} ends on physical qubit {p}, the end layout says {end[wire]}")


def _param(p):
    """A gate parameter as a number where it is one; blocks of control flow and unbound
    parameters as they are, compared by equality."""
    try:
        return float(p)
    except (TypeError, ValueError):
        return p


def routed_edges(qc, coupling_map) -> None:
    """Every two-qubit operation of a routed circuit, inside control-flow blocks too, acts on a
    coupling edge."""
    edge_set = _edge_set(coupling_map)
    size = qc.num_qubits

    def walk(circuit, wires):
        for k, instruction in enumerate(circuit.data):
            qubits = [wires[circuit.find_bit(b).index] for b in instruction.qubits]
            blocks = getattr(instruction.operation, "blocks", ())
            for block in blocks:
                walk(block, qubits)
            if not blocks and len(qubits) == 2 and instruction.operation.name != "barrier":
                _check_pair(k, "routed operation", *qubits, size, edge_set)

    walk(qc, list(range(qc.num_qubits)))


def _circuit_events(qc, tokens: list[int]):
    """Per token, the operations it takes part in (name, parameters, its position among the
    operation's qubits, the other tokens, the classical bits), with every swap read as a move of the
    tokens rather than an operation; and the wire of each token at the end."""
    index = {bit: k for k, bit in enumerate(qc.qubits)}
    clbits = {bit: k for k, bit in enumerate(qc.clbits)}
    events = {t: [] for t in tokens}
    for instruction in qc.data:
        name = instruction.operation.name
        wires = [index[bit] for bit in instruction.qubits]
        if name == "barrier":
            continue
        if name == "swap":
            a, b = wires
            tokens[a], tokens[b] = tokens[b], tokens[a]
            continue
        params = tuple(_param(p) for p in instruction.operation.params)
        bits = tuple(clbits[bit] for bit in instruction.clbits)
        held = [tokens[w] for w in wires]
        for position, token in enumerate(held):
            events[token].append((name, params, position, tuple(held), bits))
    return events, {token: wire for wire, token in enumerate(tokens)}


def routed_circuit(source, routed, coupling_map, start, end) -> None:
    """A routed Qiskit circuit (its qubit k is physical qubit k) performs the source circuit.

    start[p] is the logical qubit on physical qubit p at the start (logical qubits from
    source.num_qubits on are idle), end[q] the physical qubit that logical qubit q ends on. Every
    swap of either circuit is read as a relabelling of the qubits; then every logical qubit must
    see the same operations, in the same order, with the same parameters and partners, every
    two-qubit gate must act on a coupling edge, and each logical qubit must end where end says. A
    circuit that passes equals the source up to the start and end placements.
    """
    n, size = source.num_qubits, routed.num_qubits
    identity = list(range(size))
    if size < n or sorted(start) != identity:
        _fail(f"the start layout {list(start)} is not a placement of {n} logical qubits on {size} physical ones")
    edge_set = _edge_set(coupling_map)
    index = {bit: k for k, bit in enumerate(routed.qubits)}
    for k, instruction in enumerate(routed.data):
        wires = [index[bit] for bit in instruction.qubits]
        if instruction.operation.name == "barrier":
            continue
        if len(wires) > 2:
            _fail(f"routed operation {k} ({instruction.operation.name}) acts on {len(wires)} qubits")
        if len(wires) == 2:
            _check_pair(k, "routed operation", *wires, size, edge_set)
    wanted, source_end = _circuit_events(source, list(range(n)))
    got, routed_end = _circuit_events(routed, list(start))
    for q in range(n):
        if got[q] != wanted[q]:
            k = next((k for k, (a, b) in enumerate(zip(got[q], wanted[q])) if a != b),
                     min(len(got[q]), len(wanted[q])))
            _fail(f"logical qubit {q}: operation {k} of the routed circuit is "
                  f"{got[q][k][0] if k < len(got[q]) else 'missing'}, the input's is "
                  f"{wanted[q][k][0] if k < len(wanted[q]) else 'missing'}")
    for q in range(size):
        if q >= n and got[q]:
            _fail(f"idle qubit {q} takes part in {got[q][0][0]}")
    for wire in range(n):
        token = next(t for t, w in source_end.items() if w == wire)
        if routed_end[token] != end[wire]:
            _fail(f"logical qubit {wire} ends on physical qubit {routed_end[token]}, the end layout says {end[wire]}")
