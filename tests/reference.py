"""Valid results built without the native module, for testing converters and verifiers."""
from __future__ import annotations

import random
from collections import deque

from qiskit import QuantumCircuit
from qiskit.quantum_info import Clifford, Pauli


def directed(edges):
    return [(a, b) for a, b in edges] + [(b, a) for a, b in edges]


def linear_case(n, edges, rng: random.Random, length=12):
    """(matrix rows, CNOT pairs) such that the pairs, applied in order as row additions, reduce the
    matrix to the identity."""
    pairs = [rng.choice(directed(edges)) for _ in range(length)]
    matrix = [[int(i == j) for j in range(n)] for i in range(n)]
    for p, q in reversed(pairs):
        matrix[q] = [a ^ b for a, b in zip(matrix[q], matrix[p])]
    return matrix, pairs


def clifford_gates(n, edges, rng: random.Random, length=20):
    """A random GateList of h, s and cx on the edges."""
    out = []
    for _ in range(length):
        kind = rng.choice(["h", "s", "cx"])
        if kind == "cx":
            out.append(("cx", rng.choice(directed(edges)), (0, 0)))
        else:
            out.append((kind, (rng.randrange(n), 0), (0, 0)))
    return out


def stim_circuit(gates):
    import stim

    circuit = stim.Circuit()
    for name, (q0, q1), _ in gates:
        circuit.append({"h": "H", "s": "S", "cx": "CX"}[name], [q0, q1] if name == "cx" else [q0])
    return circuit


def network_clifford(records, n):
    """The Qiskit circuit of a Pauli network's Clifford records ("cx" (q0, q1) has control q1)."""
    qc = QuantumCircuit(n)
    for name, (q0, q1), _ in records:
        if name == "cx":
            qc.cx(q1, q0)
        elif name in ("h", "s", "sx"):
            getattr(qc, name)(q0)
    return qc


def pauli_case(n, edges, rng: random.Random, steps=24, rotations=3):
    """(clifford circuit W, rotation labels, GateList) of a valid Pauli network result.

    Rotations are made backwards: at a random point after a "cx", a random single-qubit Pauli with a
    random sign is pulled back through the Clifford records before it (with Qiskit) and becomes the
    next rotation; so emission order is index order. The tableau of the case is that of W.
    """
    gates, labels = [], []
    while steps > 0 or len(labels) < rotations:
        steps -= 1
        kind = rng.choice(["h", "s", "sx", "cx", "cx"])
        if kind == "cx":
            gates.append(("cx", rng.choice(directed(edges)), (0, 0)))
            while rng.random() < 0.5:
                q, axis, sign = rng.randrange(n), rng.choice("XYZ"), rng.choice([1, -1])
                single = ["I"] * n
                single[n - 1 - q] = axis
                emitted = Pauli(("-" if sign < 0 else "") + "".join(single))
                labels.append(emitted.evolve(Clifford(network_clifford(gates, n))).to_label())
                gates.append(({"X": "rx", "Y": "ry", "Z": "rz"}[axis], (q, 0), (len(labels) - 1, sign)))
        else:
            gates.append((kind, (rng.randrange(n), 0), (0, 0)))
    return network_clifford(gates, n), labels, gates


def route(circuit, edges, num_qubits):
    """A plain router: before each gate, walk its first qubit along a shortest path until it is
    next to the second. Returns a `route` result."""
    adj = {q: set() for q in range(num_qubits)}
    for a, b in edges:
        adj[a].add(b)
        adj[b].add(a)
    log_to_phys = list(range(num_qubits))
    phys_to_log = list(range(num_qubits))
    out = []
    for code, (a, b) in circuit:
        pa, pb = log_to_phys[a], log_to_phys[b]
        if pa != pb and pb not in adj[pa]:
            path = _path(adj, pa, pb)
            for u, v in zip(path, path[1:-1]):
                out.append((1, (u, v)))
                phys_to_log[u], phys_to_log[v] = phys_to_log[v], phys_to_log[u]
                log_to_phys[phys_to_log[u]], log_to_phys[phys_to_log[v]] = u, v
        out.append((code, (log_to_phys[a], log_to_phys[b])))
    return out, (list(range(num_qubits)), phys_to_log, log_to_phys)


def _path(adj, source, target):
    parent = {source: None}
    queue = deque([source])
    while queue:
        u = queue.popleft()
        for v in sorted(adj[u]):
            if v not in parent:
                parent[v] = u
                queue.append(v)
    path = [target]
    while path[-1] != source:
        path.append(parent[path[-1]])
    return path[::-1]
