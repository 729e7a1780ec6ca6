"""Synthesis problems of the four families, as the command line and the tour use them.

A problem holds one input in the user's qubit labels. To solve it on a stock model whose coupling
graph has the user's shape but other labels, it is relabelled onto the model (user qubit u is model
qubit pi[u]), solved there, and the result is relabelled back; the verifiers then check the result
against the input as the user gave it, on the user's edges, so the relabelling is checked too.

`solve_or_fall_back` is the solving path for users: it cancels inverse pairs in the result (see
peephole) and, when the search finds no solution, gives the classical fallback's result instead,
saying which engine produced it.

Every result becomes a gate list (see convert: (name, qubits, angle) tuples) that implements the
input, and its cost is counted by `cost`.
"""
from __future__ import annotations

from dataclasses import dataclass, field

import numpy as np

from . import catalog, convert, fallback, graphs, peephole, verify

SYNTHESIS_FAMILIES = ("linear", "clifford", "permutation", "pauli")


def counted(count: int, noun: str) -> str:
    """"1 swap", "3 swaps"."""
    return f"{count} {noun}" + ("" if count == 1 else "s")


def invert(perm) -> list[int]:
    out = [0] * len(perm)
    for i, v in enumerate(perm):
        out[v] = i
    return out


def _relabel_pair(pair, inverse) -> tuple[int, int]:
    return inverse[pair[0]], inverse[pair[1]]


def _relabel_records(gates, inverse) -> list:
    """Gate records in model labels to user labels; one-qubit records keep q1 = 0."""
    out = []
    for name, (q0, q1), rotation in gates:
        qubits = _relabel_pair((q0, q1), inverse) if name == "cx" else (inverse[q0], 0)
        out.append((name, qubits, tuple(rotation)))
    return out


def _symplectic_form(size: int) -> np.ndarray:
    """Ω of the interleaved layout (x0, z0, x1, z1, ...)."""
    return np.kron(np.eye(size // 2, dtype=np.uint8), np.array([[0, 1], [1, 0]], dtype=np.uint8))


def _check_symplectic(m: np.ndarray, what: str) -> None:
    omega = _symplectic_form(len(m))
    if not ((m.T.astype(int) @ omega @ m) % 2 == omega).all():
        raise ValueError(f"{what} is not symplectic, so it is no Clifford operator")


@dataclass
class LinearProblem:
    """An invertible binary matrix; the circuit of CNOTs must implement it."""

    matrix: np.ndarray
    family = "linear"

    def __post_init__(self):
        self.matrix = convert.linear_matrix(self.matrix)
        try:
            convert.gf2_inverse(self.matrix)
        except ValueError:
            raise ValueError("the matrix is singular over GF(2), so no CNOT circuit implements it") from None

    @property
    def num_qubits(self) -> int:
        return len(self.matrix)

    def relabelled(self, pi) -> "LinearProblem":
        m = np.zeros_like(self.matrix)
        m[np.ix_(pi, pi)] = self.matrix
        return LinearProblem(m)

    def run(self, synthesis, model, runs: int):
        return synthesis.run(model, runs, convert.linear_data(self.matrix))

    @staticmethod
    def relabel_result(pairs, inverse):
        return [_relabel_pair(p, inverse) for p in pairs]

    def verify(self, pairs, edges) -> str:
        verify.linear(self.matrix, pairs, edges)
        return (f"{counted(len(pairs), 'CNOT')} on coupling edges, applied as row additions, turn the matrix into "
                "the identity")

    def ops(self, pairs) -> list:
        return convert.linear_ops(pairs)


@dataclass
class PermutationProblem:
    """data[i] is the image of position i; the SWAP circuit must permute the qubits so."""

    data: list[int]
    family = "permutation"

    def __post_init__(self):
        self.data = convert.permutation_data(self.data)

    @property
    def num_qubits(self) -> int:
        return len(self.data)

    def relabelled(self, pi) -> "PermutationProblem":
        out = [0] * len(self.data)
        for i, v in enumerate(self.data):
            out[pi[i]] = pi[v]
        return PermutationProblem(out)

    def run(self, synthesis, model, runs: int):
        return synthesis.run(model, runs, self.data)

    @staticmethod
    def relabel_result(pairs, inverse):
        return [_relabel_pair(p, inverse) for p in pairs]

    def verify(self, pairs, edges) -> str:
        verify.permutation(self.data, pairs, edges)
        return f"{counted(len(pairs), 'swap')} on coupling edges: composed, they give the permutation"

    def ops(self, pairs) -> list:
        return convert.permutation_ops(pairs)


@dataclass
class CliffordProblem:
    """A Clifford operator as the module's block-code grid. `target`, when known (a Qiskit Clifford
    with its signs), makes the output circuit exact rather than exact up to Paulis."""

    cells: list[int]
    target: object = None
    family = "clifford"

    def __post_init__(self):
        self.cells = [int(c) for c in self.cells]
        _check_symplectic(convert.symplectic_from_grid(self.cells), "the operator")

    @property
    def num_qubits(self) -> int:
        return convert.square_side(len(self.cells), "the grid")

    def relabelled(self, pi) -> "CliffordProblem":
        n = self.num_qubits
        out = [0] * len(self.cells)
        for i in range(n):
            for j in range(n):
                out[pi[i] * n + pi[j]] = self.cells[i * n + j]
        return CliffordProblem(out)

    def run(self, synthesis, model, runs: int):
        return synthesis.run(model, runs, self.cells)

    @staticmethod
    def relabel_result(gates, inverse):
        return _relabel_records(gates, inverse)

    def verify(self, gates, edges) -> str:
        verify.clifford(self.cells, gates, edges)
        return f"{counted(len(gates), 'gate')}, every CNOT on a coupling edge: they rebuild the operator's matrix"

    def ops(self, gates) -> list:
        return convert.clifford_ops(gates, self.num_qubits, self.target)


@dataclass
class PauliProblem:
    """A Pauli network: rotations (labels, qubit 0 last) applied first, then the Clifford C whose
    inverse's matrix is `tableau` (see convert). angles[k] is the angle of rotation k: a number,
    or text when it is only known by name. `clifford`, when known with its signs, makes the output
    circuit exact rather than exact up to Paulis."""

    tableau: bytes
    rotations: list[str]
    angles: list = field(default=None)
    clifford: object = None
    family = "pauli"

    def __post_init__(self):
        t = convert.pauli_tableau_matrix(self.tableau)
        _check_symplectic(convert.block_to_interleaved(t), "the tableau")
        self.tableau = bytes(t.reshape(-1))
        n = self.num_qubits
        self.rotations = list(self.rotations)
        for k, label in enumerate(self.rotations):
            if not isinstance(label, str):
                raise ValueError(f"rotation {k} is {label!r}, not a Pauli label such as XIZ or -YY")
            x, z, phase = convert.parse_pauli_label(label)
            if len(x) != n:
                raise ValueError(f"rotation {k} ({label}) acts on {len(x)} qubits, the Clifford on {n}")
            if not any(x) and not any(z):
                raise ValueError(f"rotation {k} ({label}) is the identity")
            if (phase - sum(a & b for a, b in zip(x, z))) % 2:
                raise ValueError(f"rotation {k} ({label}) has an imaginary coefficient; a rotation axis is Hermitian")
        if self.angles is None:
            self.angles = [f"theta{k}" for k in range(len(self.rotations))]
        if len(self.angles) != len(self.rotations):
            raise ValueError(f"{len(self.angles)} angles for {len(self.rotations)} rotations")

    @property
    def num_qubits(self) -> int:
        return len(self.tableau_matrix()) // 2

    def tableau_matrix(self) -> np.ndarray:
        return convert.pauli_tableau_matrix(self.tableau)

    def relabelled(self, pi) -> "PauliProblem":
        n = self.num_qubits
        rows = list(pi) + [n + q for q in pi]
        t = np.zeros((2 * n, 2 * n), dtype=np.uint8)
        t[np.ix_(rows, rows)] = self.tableau_matrix()
        labels = []
        for label in self.rotations:
            letters = label.lstrip("+-ij1")
            moved = ["I"] * n
            for q, ch in enumerate(reversed(letters)):
                moved[pi[q]] = ch
            labels.append(label[:len(label) - len(letters)] + "".join(reversed(moved)))
        return PauliProblem(bytes(t.reshape(-1)), labels, self.angles)

    def run(self, synthesis, model, runs: int):
        return synthesis.run(model, runs, self.tableau, self.rotations)

    @staticmethod
    def relabel_result(gates, inverse):
        return _relabel_records(gates, inverse)

    def verify(self, gates, edges) -> str:
        verify.pauli(self.tableau, self.rotations, gates, edges)
        return (f"{counted(len(gates), 'record')}, every CNOT on a coupling edge: they emit every rotation in "
                "dependency order with its axis and sign, and undo the tableau")

    def ops(self, gates) -> list:
        return convert.pauli_ops(gates, self.num_qubits, self.angles, self.clifford)


PROBLEMS = {"linear": LinearProblem, "clifford": CliffordProblem, "permutation": PermutationProblem,
            "pauli": PauliProblem}


# --- stock models ---------------------------------------------------------------------------------


@dataclass(frozen=True)
class Placement:
    """A stock model for a problem: pi maps the user's qubit u to the model's qubit pi[u]; edges are
    the user's coupling edges (the model's, relabelled)."""

    model: object
    pi: tuple[int, ...]
    edges: list[graphs.Edge]


def parse_model(family: str, name: str):
    """A stock model of the family by name; linear-function models are named by their id 0..28."""
    names = catalog.models(family)
    if family == "linear":
        if name.isdigit() and int(name) in names:
            return int(name)
        raise ValueError(f"unknown linear-function model {name!r}; the models are 0..{len(names) - 1}")
    if name not in names:
        raise ValueError(f"unknown {family} model {name!r}; `korvel-zul models` lists them")
    return name


def place(family: str, num_qubits: int, model=None, topology=None) -> Placement:
    """The stock model that serves a problem on num_qubits qubits: the given one, else the first
    whose coupling graph has the shape of the given topology (num_qubits, edges), else the first of
    that size."""
    candidates = [model] if model is not None else catalog.models(family)
    if model is not None and catalog.num_qubits(family, model) != num_qubits:
        raise ValueError(f"the input acts on {num_qubits} qubits but model {model} on "
                         f"{catalog.num_qubits(family, model)}")
    sized = [m for m in candidates if catalog.num_qubits(family, m) == num_qubits]
    if not sized:
        sizes = sorted({catalog.num_qubits(family, m) for m in catalog.models(family)})
        raise ValueError(f"no stock {family} model acts on {num_qubits} qubits (sizes: "
                         f"{', '.join(map(str, sizes))})")
    if topology is None:
        return Placement(sized[0], tuple(range(num_qubits)), catalog.topology(family, sized[0]))
    n, edges = topology
    if n != num_qubits:
        raise ValueError(f"the topology has {n} qubits but the input acts on {num_qubits}")
    for m in sized:
        pi = graphs.isomorphism(n, edges, catalog.topology(family, m))
        if pi is not None:
            return Placement(m, pi, graphs.canonical_edges(edges))
    shape = graphs.edge_text(graphs.canonical_edges(edges))
    if model is not None:
        raise ValueError(f"model {model} does not have the shape of the topology {shape}")
    raise ValueError(f"no stock {family} model has the shape of the topology {shape}")


def solve(problem, synthesis, placement: Placement, runs: int):
    """The result of `runs` attempts on the placed model, in the user's labels."""
    raw = problem.relabelled(placement.pi).run(synthesis, placement.model, runs)
    return problem.relabel_result(raw, invert(placement.pi))


# How the native module says that every walk failed.
NO_SOLUTION = ("No solution found", "Solution not found")
POLICY = "policy"


@dataclass(frozen=True)
class Solution:
    """A result in the user's labels and the engine that produced it: POLICY, or one of
    fallback.ENGINES."""

    result: list
    engine: str


def solve_or_fall_back(problem, synthesis, placement: Placement, runs: int) -> Solution:
    """`solve`, with the inverse pairs of the result cancelled; when no walk finds a solution, the
    classical fallback's result on the placement's edges (see fallback), verified."""
    try:
        raw, engine = solve(problem, synthesis, placement, runs), POLICY
    except RuntimeError as error:
        if not str(error).startswith(NO_SOLUTION):
            raise
        raw, engine = fallback.synthesize(problem, placement.edges), fallback.ENGINES[problem.family]
    result = peephole.simplify(problem.family, raw)
    if engine != POLICY:
        problem.verify(result, placement.edges)
    return Solution(result, engine)


# --- cost -----------------------------------------------------------------------------------------

# CNOTs of Qiskit's translation of each standard gate into cx and one-qubit gates. Translation
# charges every angle alike: a cp of angle pi, a cz up to one-qubit gates, still costs two.
_CNOT_COST = {
    "cx": 1, "cy": 1, "cz": 1, "ch": 1, "ecr": 1,
    "cp": 2, "cu1": 2, "crx": 2, "cry": 2, "crz": 2, "cs": 2, "csdg": 2, "csx": 2, "cu": 2, "cu3": 2,
    "dcx": 2, "iswap": 2, "rxx": 2, "ryy": 2, "rzx": 2, "rzz": 2, "xx_minus_yy": 2, "xx_plus_yy": 2,
    "swap": 3,
    "rccx": 3, "ccx": 6, "ccz": 6, "cswap": 8, "rcccx": 6, "rcccx_dg": 6, "c3sx": 20,
}
# A two-qubit gate known only by its name: three CNOTs make any two-qubit unitary.
_UNKNOWN_TWO_QUBIT_COST = 3
_NOT_GATES = ("barrier",)


_DECOMPOSER = None


def _two_qubit_decomposer():
    global _DECOMPOSER
    if _DECOMPOSER is None:
        from qiskit.circuit.library import CXGate
        from qiskit.synthesis import TwoQubitBasisDecomposer

        _DECOMPOSER = TwoQubitBasisDecomposer(CXGate())
    return _DECOMPOSER


def cnot_cost(gate, width: int) -> int:
    """CNOTs of a gate on `width` qubits in Qiskit's translation to cx and one-qubit gates. The gate
    is a name or a Qiskit operation. Standard gates count as the table says; another two-qubit
    operation counts the fewest CNOTs its matrix needs (three when only its name is known), a wider
    one the CNOTs of its definition. ValueError when a wider gate has neither table entry nor
    definition."""
    name = gate if isinstance(gate, str) else gate.name
    blocks = getattr(gate, "blocks", ())
    if blocks:  # control flow: its costliest block, once
        return max(circuit_cost(block)["cnots"] for block in blocks)
    if width < 2:
        return 0
    if name in _CNOT_COST:
        return _CNOT_COST[name]
    if isinstance(gate, str):
        if width == 2:
            return _UNKNOWN_TWO_QUBIT_COST
        raise ValueError(f"cannot count the CNOTs of {name} on {width} qubits by its name; pass the operation")
    if width == 2:
        from qiskit.quantum_info import Operator

        try:
            matrix = Operator(gate).data
        except Exception:  # noqa: BLE001 - opaque or unbound: Qiskit raises several kinds
            matrix = None
        if matrix is not None:
            return int(_two_qubit_decomposer().num_basis_gates(matrix))
    definition = getattr(gate, "definition", None)
    if definition is None:
        if width == 2:
            return _UNKNOWN_TWO_QUBIT_COST
        raise ValueError(f"cannot count the CNOTs of {name} on {width} qubits: it has no definition")
    return sum(cnot_cost(i.operation, len(i.qubits)) for i in definition.data
               if i.operation.name not in _NOT_GATES)


def _weight(gate, width: int, memo: dict) -> int:
    """cnot_cost, remembered within one count for operations outside the table (their matrices
    are costly to examine; a circuit repeats them)."""
    if isinstance(gate, str) or gate.name in _CNOT_COST:
        return cnot_cost(gate, width)
    try:
        key = (gate.name, width, tuple(gate.params))
        hash(key)
    except TypeError:  # an array parameter, as a unitary gate's
        return cnot_cost(gate, width)
    if key not in memo:
        memo[key] = cnot_cost(gate, width)
    return memo[key]


def cost(gates, num_qubits: int) -> dict[str, int]:
    """CNOT count, CNOT depth, depth and size of (gate, qubits) pairs, the gate a name or a Qiskit
    operation. Every gate on two or more qubits counts as the CNOTs of its translation (see
    cnot_cost: a swap three, a cp two) and takes as many layers of CNOT depth and of depth, on all
    its qubits, and as many gates of size (at least one each); a one-qubit gate takes one layer of
    depth and one gate of size. Barriers are not gates."""
    layer = [0] * num_qubits
    cnot_layer = [0] * num_qubits
    cnots = size = 0
    memo = {}
    for gate, qubits in gates:
        qubits = list(qubits)
        if not qubits or (gate if isinstance(gate, str) else gate.name) in _NOT_GATES:
            continue
        weight = _weight(gate, len(qubits), memo)
        steps = max(weight, 1)
        size += steps
        top = max(layer[q] for q in qubits) + steps
        for q in qubits:
            layer[q] = top
        if weight:
            cnots += weight
            top = max(cnot_layer[q] for q in qubits) + weight
            for q in qubits:
                cnot_layer[q] = top
    return {"cnots": cnots, "cnot_depth": max(cnot_layer, default=0), "depth": max(layer, default=0), "size": size}


def circuit_cost(qc) -> dict[str, int]:
    """The cost of a Qiskit circuit, counted on its operations (so gates outside the table count
    by their matrices and definitions)."""
    index = {bit: k for k, bit in enumerate(qc.qubits)}
    return cost(((i.operation, [index[b] for b in i.qubits]) for i in qc.data), qc.num_qubits)


def ops_cost(ops, num_qubits: int) -> dict[str, int]:
    return cost(((name, qubits) for name, qubits, _ in ops), num_qubits)
