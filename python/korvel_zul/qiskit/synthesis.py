"""Block resynthesis with the stock models: linear functions, Cliffords and permutations of a
circuit, on the qubits they occupy, replaced only where the new circuit is cheaper.

A block on qubits Q fits a stock model when the model's coupling graph, relabelled, is a spanning
subgraph of the device's coupling graph restricted to Q (every model edge is a device edge); with
no coupling graph (an unconstrained high-level synthesis) any model of the block's size fits.
Where a model fits, the classical elimination of korvel_zul.fallback on all of the block's device
edges competes with the policy's walks and the cheaper circuit is kept: the policies lose to it on
some inputs (most of all uniformly random 9-qubit Cliffords) and give up on a few. Every result is
verified before it is used, and a block neither solves is left as it was.
"""
from __future__ import annotations

import functools
import time

from qiskit.circuit import ControlFlowOp, QuantumCircuit
from qiskit.converters import circuit_to_dag
from qiskit.dagcircuit import DAGCircuitError
from qiskit.dagcircuit.collect_blocks import BlockCollector
from qiskit.transpiler.basepasses import TransformationPass

from .. import catalog, convert, devices, fallback, graphs, peephole, problems, verify

FAMILIES = ("linear", "clifford", "permutation", "pauli")
_LINEAR_GATES = {"cx", "swap"}
_CLIFFORD_GATES = {"cx", "cz", "cy", "swap", "h", "s", "sdg", "x", "y", "z", "sx", "sxdg", "id"}
_ROTATIONS = {"rz", "rx", "ry", "p", "u1", "t", "tdg"}
_BLOCK_GATES = {"linear": _LINEAR_GATES, "clifford": _CLIFFORD_GATES, "permutation": {"swap"},
                "pauli": _CLIFFORD_GATES | _ROTATIONS}

@functools.lru_cache(maxsize=None)
def _synthesis(family: str):
    return catalog.synthesis(family)


@functools.lru_cache(maxsize=None)
def _sizes(family: str) -> frozenset:
    return frozenset(catalog.num_qubits(family, m) for m in catalog.models(family))


def fit(family: str, num_qubits: int, edges) -> problems.Placement | None:
    """A stock model of the family for a block on num_qubits qubits whose coupling edges (block
    labels) are `edges` (None: all pairs), or None. pi maps block qubit u to model qubit pi[u]."""
    if num_qubits not in _sizes(family):
        return None
    import rustworkx as rx

    if edges is not None:
        block = rx.PyGraph()
        block.add_nodes_from(range(num_qubits))
        block.add_edges_from_no_data(list(edges))
    for model in catalog.models(family):
        if catalog.num_qubits(family, model) != num_qubits:
            continue
        model_edges = catalog.topology(family, model)
        if edges is None:
            return problems.Placement(model, tuple(range(num_qubits)), graphs.canonical_edges(model_edges))
        graph = rx.PyGraph()
        graph.add_nodes_from(range(num_qubits))
        graph.add_edges_from_no_data(list(model_edges))
        mapping = next(iter(rx.vf2_mapping(block, graph, subgraph=True, induced=False, call_limit=20_000)), None)
        if mapping is not None:
            pi = tuple(mapping[u] for u in range(num_qubits))
            inverse = problems.invert(pi)
            return problems.Placement(model, pi, graphs.canonical_edges((inverse[a], inverse[b]) for a, b in model_edges))
    return None


def _problem(family: str, block: QuantumCircuit):
    from qiskit.circuit.library import LinearFunction
    from qiskit.quantum_info import Clifford

    from .. import inputs

    if family == "pauli":
        return inputs.pauli_problem_of(block, "the block")
    if family == "linear":
        return problems.LinearProblem(LinearFunction(block).linear.astype(int))
    if family == "permutation":
        return problems.PermutationProblem(convert.permutation_data(block))
    op = Clifford(block)
    return problems.CliffordProblem(convert.clifford_grid(op), target=op)


def synthesize(family: str, block: QuantumCircuit, edges=None, runs: int = 8,
               classical: bool = True) -> QuantumCircuit | None:
    """The cheapest circuit found for a block (a QuantumCircuit of the family's gates, or a
    LinearFunction, Clifford or PermutationGate turned into one) on coupling edges `edges` of its
    qubits (None: all pairs): the policy's best of `runs` walks and, with `classical`, the classical
    elimination's circuit. None when no stock model fits or neither finds a solution."""
    n = block.num_qubits
    placement = fit(family, n, edges)
    if placement is None:
        return None
    try:
        problem = _problem(family, block)
    except ValueError:
        return None
    circuits = []
    # One walk first: on an input the policy cannot solve every walk runs to the step limit, so a
    # block that defeats one is given up at the price of one walk, not of `runs`.
    for attempts in (min(runs, 1), runs - 1):
        if attempts < 1:
            continue
        try:
            result = peephole.simplify(family, problems.solve(problem, _synthesis(family), placement, attempts))
            problem.verify(result, placement.edges)
        except (ValueError, RuntimeError, verify.VerificationError):
            break
        circuits.append(convert.ops_circuit(problem.ops(result), n))
    if classical:
        circuits.append(_classical(family, problem, n, edges))
    if not circuits:
        return None
    out = min(circuits, key=two_qubit_cost)
    if family in ("clifford", "pauli"):
        out.global_phase = _phase_difference(block, out)
    return out


def _classical(family: str, problem, n: int, edges) -> QuantumCircuit:
    """The classical elimination's circuit for the problem on the block's edges (every pair when
    None), verified (fallback checks what it returns)."""
    block_edges = [(a, b) for a in range(n) for b in range(a + 1, n)] if edges is None else graphs.canonical_edges(edges)
    result = peephole.simplify(family, fallback.synthesize(problem, block_edges))
    problem.verify(result, block_edges)
    return convert.ops_circuit(problem.ops(result), n)


def _phase_difference(block: QuantumCircuit, circuit: QuantumCircuit) -> float:
    """The global phase that makes `circuit` (equal to `block` up to a phase) equal to it: the
    tableaux the Clifford and Pauli syntheses work from carry no phase."""
    import numpy as np
    from qiskit.quantum_info import Operator

    wanted, got = Operator(block).data, Operator(circuit).data
    k = np.unravel_index(np.argmax(np.abs(got)), got.shape)
    return float(np.angle(wanted[k] / got[k]))


def two_qubit_cost(circuit) -> tuple[int, int]:
    """(CNOT count, CNOT depth) of a circuit of the block gates, a swap being three CNOTs."""
    index = {bit: k for k, bit in enumerate(circuit.qubits)}
    cost = problems.cost(((i.operation.name, [index[b] for b in i.qubits]) for i in circuit.data),
                         circuit.num_qubits)
    return cost["cnots"], cost["cnot_depth"]


class CliffordResynthesis(TransformationPass):
    """Before layout: collects blocks of Clifford gates and replaces each by Qiskit's greedy
    Clifford synthesis when that needs fewer CNOTs (a swap counting three, cz and cy one). Whole
    Clifford stretches of a circuit (a random Clifford circuit, the Clifford parts of arithmetic)
    shrink far more this way than gate by gate, which Qiskit's presets do not try.

    Args:
        min_block_size: the fewest two-qubit gates a block must hold to be tried.
    """

    def __init__(self, min_block_size: int = 6):
        super().__init__()
        self.min_block_size = min_block_size

    def run(self, dag):
        from qiskit.quantum_info import Clifford
        from qiskit.synthesis import synth_clifford_greedy

        def member(node):
            return node.name in _CLIFFORD_GATES and not node.cargs and not isinstance(node.op, ControlFlowOp)

        index = {bit: k for k, bit in enumerate(dag.qubits)}
        for block in BlockCollector(dag).collect_all_matching_blocks(member, split_blocks=True, min_block_size=2):
            if sum(len(node.qargs) == 2 for node in block) < self.min_block_size:
                continue
            qubits = sorted({index[b] for node in block for b in node.qargs})
            local = {dag.qubits[q]: k for k, q in enumerate(qubits)}
            original = QuantumCircuit(len(qubits))
            for node in block:
                original.append(node.op, [local[b] for b in node.qargs])
            ours = synth_clifford_greedy(Clifford(original))
            if two_qubit_cost(ours) >= two_qubit_cost(original):
                continue
            try:
                node = dag.replace_block_with_op(block, ours.to_gate(label="clifford"), local, cycle_check=True)
            except DAGCircuitError:
                continue
            dag.substitute_node_with_dag(node, circuit_to_dag(ours))
        return dag


class KorvelSynthesis(TransformationPass):
    """Collects blocks of a family's gates (linear functions: cx and swap; Cliffords: Clifford
    gates; permutations: swaps; Pauli networks: Clifford gates and rz, rx, ry, p, t rotations of
    known angle) in a physical circuit, no wider than the family's largest model, and replaces each by the cheapest
    of the stock policy's and the classical elimination's circuits on the same qubits (see
    ``synthesize``) when that is cheaper (fewer CNOTs, then smaller CNOT depth).

    Args:
        target: a ``Target``, a ``BackendV2`` or a ``CouplingMap`` (the block's qubits must carry a
            stock model's coupling graph), or None to synthesize without coupling constraints.
        families: the families to collect, in order.
        runs: attempts of every synthesis; the cheapest wins.
        min_block_size: the fewest two-qubit gates a block must hold to be tried.
        seconds: time budget of the whole pass (None: none); the largest blocks are tried first
            and the rest are left as they are once it is spent.
        seconds_per_gate: a budget that grows with the circuit instead, this many seconds per
            two-qubit gate of the DAG (used when ``seconds`` is None).
        classical: whether the classical elimination competes with the policy (False: the
            policy's circuits only).

    A block that no model fits, or that neither solves, is left as it was: the pass never fails a
    compilation.
    """

    def __init__(self, target=None, families=FAMILIES, runs: int = 8, min_block_size: int = 3,
                 seconds: float | None = None, seconds_per_gate: float | None = None, classical: bool = True):
        super().__init__()
        unknown = set(families) - set(FAMILIES)
        if unknown:
            raise ValueError(f"unknown families {sorted(unknown)}; expected some of {', '.join(FAMILIES)}")
        self.device = None if target is None else devices.from_target(target)
        self.families, self.runs, self.min_block_size = tuple(families), runs, min_block_size
        self.seconds, self.seconds_per_gate, self.classical = seconds, seconds_per_gate, classical

    def run(self, dag):
        budget = self.seconds
        if budget is None and self.seconds_per_gate is not None:
            budget = self.seconds_per_gate * len(dag.two_qubit_ops())
        deadline = None if budget is None else time.perf_counter() + budget
        for family in self.families:
            self._resynthesize(dag, family, deadline)
        return dag

    def _edges(self, qubits):
        if self.device is None:
            return None
        local = {q: k for k, q in enumerate(qubits)}
        return [(local[a], local[b]) for a, b in self.device.coupling_map if a in local and b in local]

    def _resynthesize(self, dag, family, deadline):
        gates = _BLOCK_GATES[family]

        def member(node):
            if node.name not in gates or node.cargs or isinstance(node.op, ControlFlowOp):
                return False
            return all(isinstance(p, (int, float)) for p in node.op.params) if node.name in _ROTATIONS \
                else not node.op.params

        index = {bit: k for k, bit in enumerate(dag.qubits)}
        blocks = BlockCollector(dag).collect_all_matching_blocks(member, split_blocks=True, min_block_size=2,
                                                                 max_block_width=max(_sizes(family)))
        blocks.sort(key=lambda block: -sum(len(node.qargs) == 2 for node in block))
        for block in blocks:
            if sum(len(node.qargs) == 2 for node in block) < self.min_block_size:
                break
            if deadline is not None and time.perf_counter() > deadline:
                break
            qubits = sorted({index[b] for node in block for b in node.qargs})
            if len(qubits) not in _sizes(family):
                continue
            local = {dag.qubits[q]: k for k, q in enumerate(qubits)}
            original = QuantumCircuit(len(qubits))
            for node in block:
                original.append(node.op, [local[b] for b in node.qargs])
            ours = synthesize(family, original, self._edges(qubits), self.runs, self.classical)
            if ours is None or two_qubit_cost(ours) >= two_qubit_cost(original):
                continue
            wires = {dag.qubits[q]: k for k, q in enumerate(qubits)}
            try:
                node = dag.replace_block_with_op(block, ours.to_gate(label=f"korvel_{family}"), wires, cycle_check=True)
            except DAGCircuitError:
                continue  # the block is not convex in this DAG: leave it
            dag.substitute_node_with_dag(node, circuit_to_dag(ours))
