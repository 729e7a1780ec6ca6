"""The routing pass: CircuitRouting's policy-guided search as a Qiskit TransformationPass."""
from __future__ import annotations

import random

from qiskit.circuit import ControlFlowOp, QuantumCircuit, QuantumRegister
from qiskit.circuit.library import SwapGate
from qiskit.converters import circuit_to_dag, dag_to_circuit
from qiskit.transpiler import CouplingMap, Layout, TranspilerError
from qiskit.transpiler.basepasses import TransformationPass
from qiskit.transpiler.passes import SabreLayout, SabreSwap, Unroll3qOrMore, VF2Layout
from qiskit.transpiler.passes.layout.vf2_layout import VF2LayoutStopReason
from qiskit.transpiler.passes.routing.algorithms import ApproximateTokenSwapper

from .. import devices
from . import skeleton as sk
from .consolidated import consolidated_cnots

LAYOUT_MODES = ("keep", "improve", "choose")


class KorvelRouting(TransformationPass):
    """Routes a physical circuit (one register of the device's width, as after ``ApplyLayout``)
    with the policy-guided search of ``CircuitRouting``, like ``SabreSwap``.

    Args:
        target: a ``Target``, a ``BackendV2`` or a ``CouplingMap``; the pass routes onto its
            coupling graph (directions are left to a later ``GateDirection``).
        layout: "keep" routes from the layout the circuit has (``CircuitRouting.route``);
            "improve" searches start placements from it (``CircuitRouting.transpile``) and updates
            ``property_set["layout"]``; "choose" ignores it and starts the search from a perfect
            layout when ``VF2Layout`` finds one, else from ``SabreLayout``'s, the given one and
            random placements.
        runs: parallel routing runs of every routing pass of the search.
        seconds: time budget of the search in whole seconds ("improve" and "choose"); a pass under
            way when it runs out still completes.
        iterations: search iterations per starting layout (each of four passes, forward and back).
        seed: seeds what this pass draws (random starting layouts, SabreLayout). The native search
            draws from the operating system, so results repeat exactly only where its choices are
            forced, for example when a perfect layout exists.
        noise: rank routings by the target's two-qubit error rates first, then by CNOT count.
        compare_sabre: keep Sabre's routing from the same layout when it needs fewer CNOTs once
            the runs of operations on one pair are merged (``consolidated_cnots``): the routing
            SabreLayout made along with the layout (``plugins.SabreStart``), else SabreSwap's (20
            trials, ``seed``).

    Writes ``property_set["final_layout"]`` as Qiskit's routing passes do (composed with one already
    there) and, when the search moves the start, ``property_set["layout"]``, so that
    ``Operator.from_circuit`` of the compiled circuit equals the input's operator. Measurements,
    resets, barriers, delays and control flow are kept in place (see ``skeleton``); control flow
    on three or more qubits has its blocks routed in place, each returning the qubits to where they
    were.
    """

    def __init__(self, target, layout: str = "keep", runs: int = 8, seconds: int = 1, iterations: int = 2,
                 seed: int | None = None, noise: bool = False, compare_sabre: bool = False):
        super().__init__()
        if layout not in LAYOUT_MODES:
            raise ValueError(f"layout is one of {', '.join(LAYOUT_MODES)}, not {layout!r}")
        if runs < 1 or seconds < 0 or iterations < 1:
            raise ValueError("runs and iterations must be at least 1 and seconds at least 0")
        self.target = target if hasattr(target, "build_coupling_map") else getattr(target, "target", None)
        self.device = devices.from_target(target, noise=noise)
        self.layout_mode = layout
        self.runs, self.seconds, self.iterations = runs, int(seconds), iterations
        self.seed = seed
        self.metrics = ["noise", "n_cnots", "layers"] if noise and self.device.err_map else ["n_cnots", "layers"]
        self._rng = random.Random(seed)
        self.compare_sabre = compare_sabre

    def run(self, dag):
        n = self.device.num_qubits
        if len(dag.qregs) != 1 or dag.num_qubits() != n:
            raise TranspilerError(f"KorvelRouting routes physical circuits of the device's {n} qubits in one "
                                  "register: lay the circuit out first (SetLayout, FullAncillaAllocation, "
                                  "EnlargeWithAncilla, ApplyLayout)")
        dag = self._unrolled(dag)
        mode = self.layout_mode
        if self.property_set["final_layout"] is not None:
            mode = "keep"  # the start was fixed by an earlier routing
        out, start, end = self._route(dag, mode)
        if self.compare_sabre:
            theirs, final = self._sabre_routing(dag)
            if consolidated_cnots(theirs) < consolidated_cnots(out):
                prev = self.property_set["final_layout"]
                self.property_set["final_layout"] = final if prev is None else prev.compose(final, theirs.qubits)
                return theirs
        if start != list(range(n)):
            self._move_layout(dag, start)
        final = Layout({out.qubits[p]: end[start[p]] for p in range(n)})
        prev = self.property_set["final_layout"]
        self.property_set["final_layout"] = final if prev is None else prev.compose(final, out.qubits)
        return out

    def _sabre_routing(self, dag):
        """(routed DAG, final layout) of Sabre from this DAG's layout: the one SabreLayout made
        with it (korvel_zul.qiskit.plugins.SabreStart) when the DAG is still that circuit, else
        SabreSwap's."""
        kept = self.property_set["korvel_sabre_routing"]
        self.property_set["korvel_sabre_routing"] = None  # it stands for this DAG only
        if kept is not None and _operations(kept[0]) == _operations(dag):
            return kept
        sabre = SabreSwap(self.target if self.target is not None else device_coupling_map(self.device),
                          heuristic="decay", trials=20, seed=self.seed)
        return sabre.run(dag), sabre.property_set["final_layout"]

    def _unrolled(self, dag):
        wide = any(len(node.qargs) > 2 and node.name != "barrier" and not isinstance(node.op, ControlFlowOp)
                   for node in dag.op_nodes())
        return Unroll3qOrMore(target=self.target).run(dag) if wide else dag

    def _route(self, dag, mode):
        """(routed DAG, start, end): DAG qubit start[p] starts on physical qubit p and DAG qubit q
        ends on end[q]."""
        import korvel_zul_ai_local_transpiler_rs as native

        skel = sk.skeleton(dag)
        n = self.device.num_qubits
        component = _components(n, self.device.coupling_map)
        for _, (a, b) in skel.circuit:
            if component[a] != component[b]:
                raise TranspilerError(f"the coupling map does not connect qubits {a} and {b}, which the "
                                      "circuit couples")
        router = native.CircuitRouting()
        args = self.device.routing_args()
        if mode == "keep":
            gates, (_, _, end) = router.route(skel.circuit, self.runs, metrics_names=self.metrics, **args)
            start = list(range(n))
        else:
            shots = self._shots(dag, mode, component)
            gates, (start, _, end) = router.transpile(skel.circuit, self.runs, 4, self.iterations, len(shots), shots,
                                                      metrics_names=self.metrics, max_seconds=self.seconds, **args)
            start, end = list(start), list(end)
        try:
            out, _ = sk.restore(skel, dag, gates, start, self._place_wide)
        except ValueError as error:
            raise TranspilerError(f"the router returned an inconsistent routing: {error}") from None
        return out, start, end

    def _shots(self, dag, mode, component):
        """Starting layouts of the search, best first: shot[i] is the physical qubit of DAG qubit i."""
        n = self.device.num_qubits
        identity = list(range(n))
        if mode == "improve":
            return [identity]
        cmap = device_coupling_map(self.device)
        vf2 = VF2Layout(coupling_map=cmap, seed=-1, call_limit=(30_000_000, 100_000), strict_direction=False)
        vf2.run(dag)
        if vf2.property_set["VF2Layout_stop_reason"] is VF2LayoutStopReason.SOLUTION_FOUND:
            return [_completed(vf2.property_set["layout"], dag, n)]
        shots = []
        if len(set(component)) == 1:
            sabre = SabreLayout(cmap, seed=self._rng.randrange(2**31), max_iterations=4, swap_trials=8,
                                layout_trials=8, skip_routing=True)
            sabre.run(dag)
            shots.append(_completed(sabre.property_set["layout"], dag, n))
            shots.append(_shuffled(n, self._rng))
        return shots + [identity]

    def _place_wide(self, out, node, physical):
        """Places control flow on three or more qubits with every block routed from the qubits'
        current positions and swapped back to them at its end."""
        n = self.device.num_qubits
        routed = []
        for block in node.op.blocks:
            body = QuantumCircuit(QuantumRegister(n, "q"))
            body.add_bits([bit for bit in block.clbits if bit not in body.clbits])
            body.compose(block, qubits=physical, clbits=block.clbits, inplace=True)
            body_dag, _, end = self._route(self._unrolled(circuit_to_dag(body)), "keep")
            for a, b in _swaps_back(end, self.device.coupling_map):
                body_dag.apply_operation_back(SwapGate(), [body_dag.qubits[a], body_dag.qubits[b]], (), check=False)
            routed.append(dag_to_circuit(body_dag))
        used = sorted(set(physical) | {body.find_bit(bit).index for body in routed for i in body.data
                                       for bit in i.qubits})
        blocks = []
        for block, body in zip(node.op.blocks, routed):
            new = QuantumCircuit([body.qubits[u] for u in used], list(block.clbits))
            for instruction in body.data:
                new.append(instruction)
            blocks.append(new)
        op = node.op.replace_blocks(blocks)
        out.apply_operation_back(op, [out.qubits[u] for u in used], node.cargs, check=False)

    def _move_layout(self, dag, start):
        """property_set["layout"] after the search started DAG qubit start[p] on physical qubit p."""
        position = {q: p for p, q in enumerate(start)}
        layout = self.property_set["layout"]
        if layout is None:
            self.property_set["layout"] = Layout({dag.qubits[q]: p for p, q in enumerate(start)})
            self.property_set["original_qubit_indices"] = {bit: i for i, bit in enumerate(dag.qubits)}
            return
        moved = Layout({v: position[p] for v, p in layout.get_virtual_bits().items()})
        for register in layout.get_registers():
            moved.add_register(register)
        self.property_set["layout"] = moved


def device_coupling_map(device) -> CouplingMap:
    """The device's coupling map in both directions, isolated qubits included."""
    cmap = CouplingMap([list(e) for e in device.coupling_map] + [[b, a] for a, b in device.coupling_map])
    for q in range(device.num_qubits):
        if q not in cmap.physical_qubits:
            cmap.add_physical_qubit(q)
    return cmap


def _operations(dag) -> dict:
    """The DAG's operation counts but for swaps and barriers, which routing adds."""
    return {name: k for name, k in dag.count_ops().items() if name not in ("swap", "barrier")}


def _components(num_qubits: int, edges) -> list[int]:
    label = list(range(num_qubits))

    def root(q):
        while label[q] != q:
            label[q] = label[label[q]]
            q = label[q]
        return q

    for a, b in edges:
        label[root(a)] = root(b)
    return [root(q) for q in range(num_qubits)]


def _completed(layout, dag, n: int) -> list[int]:
    """A layout pass's result as a full placement of the DAG's qubits on n physical qubits."""
    shot = [None] * n
    for bit, p in layout.get_virtual_bits().items():
        i = dag.find_bit(bit).index if bit in dag.qubits else None
        if i is not None:
            shot[i] = p
    free = iter(sorted(set(range(n)) - {p for p in shot if p is not None}))
    return [p if p is not None else next(free) for p in shot]


def _shuffled(n: int, rng) -> list[int]:
    shot = list(range(n))
    rng.shuffle(shot)
    return shot


def _swaps_back(end, edges) -> list[tuple[int, int]]:
    """Swaps along the edges that take the qubit on end[q] back to q, for every q."""
    mapping = {p: q for q, p in enumerate(end) if p != q}
    if not mapping:
        return []
    import rustworkx as rx

    graph = rx.PyGraph()
    graph.add_nodes_from(range(len(end)))
    graph.add_edges_from_no_data(list(edges))
    return [tuple(pair) for pair in ApproximateTokenSwapper(graph, seed=0).map(mapping)]
