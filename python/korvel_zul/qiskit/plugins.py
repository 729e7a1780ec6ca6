"""Stage and high-level-synthesis plugins, registered as entry points so that stock Qiskit finds
them by the name "korvel":

    transpile(qc, backend, layout_method="korvel", routing_method="korvel")
    generate_preset_pass_manager(3, backend, routing_method="korvel")
    HighLevelSynthesis(HLSConfig(linear_function=["korvel", "default"], clifford=["korvel", "default"]))

(a block that no stock model fits returns None, and Qiskit then tries the next method named).

The layout plugin lays out and routes at once, as SabreLayout does: a perfect layout when VF2Layout
finds one, else the policy-guided search over starting layouts, after which the routing stage
finds the circuit already mapped.
"""
from __future__ import annotations

import random

from qiskit.transpiler import Layout, PassManager
from qiskit.transpiler.basepasses import AnalysisPass, TransformationPass
from qiskit.transpiler.passes import (BarrierBeforeFinalMeasurements, SabreLayout, SetLayout, TrivialLayout,
                                      VF2Layout)
from qiskit.transpiler.passes.synthesis.plugin import HighLevelSynthesisPlugin
from qiskit.transpiler.preset_passmanagers import common
from qiskit.transpiler.preset_passmanagers.plugin import PassManagerStagePlugin
from qiskit.passmanager.flow_controllers import ConditionalController

from .consolidated import consolidated_cnots
from .routing import KorvelRouting
from .synthesis import synthesize

# Qiskit's own label, so that its later stages remove the barrier again.
ROUTING_BARRIER = "qiskit.transpiler.internal.routing.protection.barrier"
SEARCH_FLAG = "korvel_layout_search"


SABRE_ROUTING = "korvel_sabre_routing"


class SabreStart(TransformationPass):
    """SabreLayout as Qiskit's level 3 runs it, routing included, `layouts` times with seeds drawn
    from `seed`, keeping the one whose routed circuit needs the fewest CNOTs once runs on one pair
    are merged (``consolidated_cnots``; SabreLayout ranks its own trials by swaps, which misjudges
    circuits of cp and rzz gates). The circuit is returned unrouted: the layout goes to
    ``property_set["layout"]`` as the routing search's start, and Sabre's routed circuit with its
    final layout to ``property_set["korvel_sabre_routing"]``, where
    ``KorvelRouting(compare_sabre=True)`` takes it as the routing to beat."""

    def __init__(self, target, seed=None, layouts: int = 1):
        super().__init__()
        if layouts < 1:
            raise ValueError("layouts must be at least 1")
        self.target, self.seed, self.layouts = target, seed, layouts

    def run(self, dag):
        rng = random.Random(self.seed)
        best = None
        for k in range(self.layouts):
            seed = self.seed if k == 0 else (None if self.seed is None else rng.randrange(2**31))
            # The first run is level 3's own; the others route each of their layouts fewer times,
            # which costs them half the time and, measured, no CNOTs.
            sabre = SabreLayout(self.target, seed=seed, max_iterations=4, swap_trials=20 if k == 0 else 5,
                                layout_trials=20)
            routed = sabre.run(dag)
            cnots = consolidated_cnots(routed)
            if best is None or cnots < best[0]:
                best = (cnots, sabre.property_set, routed)
        _, found, routed = best
        # Its layout names the ancillas of its own routed circuit; the embedding adds ours.
        layout = Layout({v: p for v, p in found["layout"].get_virtual_bits().items() if v in dag.qubits})
        for register in dag.qregs.values():
            layout.add_register(register)
        self.property_set["layout"] = layout
        self.property_set[SABRE_ROUTING] = (routed, found["final_layout"])
        return dag


def sabre_layout_stage(target, initial_layout=None, seed=None, vf2_call_limit=(30_000_000, 100_000),
                       layouts: int = 1) -> PassManager:
    """Qiskit's level-3 layout stage with SabreStart in place of SabreLayout: the given layout,
    else a perfect one (VF2Layout), else the best of `layouts` SabreLayout runs."""
    stage = PassManager([SetLayout(initial_layout)])
    stage.append(ConditionalController(VF2Layout(target=target, seed=-1, call_limit=vf2_call_limit),
                                       condition=lambda ps: ps["layout"] is None))
    start = SabreStart(target, seed, layouts)
    stage.append(ConditionalController([BarrierBeforeFinalMeasurements(ROUTING_BARRIER), start],
                                       condition=lambda ps: ps["layout"] is None))
    stage += common.generate_embed_passmanager(target)
    return stage


class _MarkSearch(AnalysisPass):
    """Notes that no layout was given or found perfect, so the search must choose one."""

    def run(self, dag):
        self.property_set[SEARCH_FLAG] = self.property_set["layout"] is None


def layout_stage(target, initial_layout=None, seed=None, seconds: int = 1, runs: int = 8, iterations: int = 2,
                 vf2_call_limit=(30_000_000, 100_000)) -> PassManager:
    """The layout stage: the given layout, else a perfect one (VF2Layout), else the routing search
    choosing it (the stage then routes too)."""
    stage = PassManager([SetLayout(initial_layout)])
    stage.append(ConditionalController(VF2Layout(target=target, seed=-1, call_limit=vf2_call_limit),
                                       condition=lambda ps: ps["layout"] is None))
    stage.append(_MarkSearch())
    stage.append(ConditionalController(TrivialLayout(target), condition=lambda ps: ps[SEARCH_FLAG]))
    stage += common.generate_embed_passmanager(target)
    search = KorvelRouting(target, layout="choose", seed=seed, seconds=seconds, runs=runs, iterations=iterations)
    stage.append(ConditionalController([BarrierBeforeFinalMeasurements(ROUTING_BARRIER), search],
                                       condition=lambda ps: ps[SEARCH_FLAG]))
    return stage


def routing_stage(target, optimization_level: int = 3, initial_layout=None, seed=None, seconds: int = 1,
                  runs: int = 8, iterations: int = 2, compare_sabre: bool = False) -> PassManager:
    """The routing stage: the routing search from the layout (kept when the user gave it), then
    Qiskit's VF2PostLayout as in its own routing stages."""
    mode = "keep" if initial_layout is not None else "improve"
    router = KorvelRouting(target, layout=mode, seed=seed, seconds=seconds, runs=runs, iterations=iterations,
                           compare_sabre=compare_sabre)
    limits = common.get_vf2_limits(optimization_level, None, initial_layout)
    return common.generate_routing_passmanager(router, target, vf2_call_limit=limits.call_limit,
                                               vf2_max_trials=limits.max_trials, seed_transpiler=-1,
                                               use_barrier_before_measurement=True)


def _target(config):
    if config.target is None:
        raise ValueError("the korvel stages need a target or backend")
    return config.target


class LayoutPlugin(PassManagerStagePlugin):
    """layout_method="korvel": a perfect layout, else the policy-guided layout and routing search."""

    def pass_manager(self, pass_manager_config, optimization_level=None) -> PassManager:
        return layout_stage(_target(pass_manager_config), pass_manager_config.initial_layout,
                            pass_manager_config.seed_transpiler)


class RoutingPlugin(PassManagerStagePlugin):
    """routing_method="korvel": the policy-guided routing search from the chosen layout."""

    def pass_manager(self, pass_manager_config, optimization_level=None) -> PassManager:
        return routing_stage(_target(pass_manager_config), optimization_level or 3,
                             pass_manager_config.initial_layout, pass_manager_config.seed_transpiler)


def _block_edges(coupling_map, qubits):
    """The coupling edges among `qubits` in block labels, or None when unconstrained."""
    if coupling_map is None or qubits is None:
        return None
    local = {q: k for k, q in enumerate(qubits)}
    return sorted({(min(local[a], local[b]), max(local[a], local[b]))
                   for a, b in coupling_map.get_edges() if a in local and b in local})


def _circuit_of(family: str, high_level_object):
    from qiskit import QuantumCircuit
    from qiskit.quantum_info import Clifford

    if family == "clifford":
        op = high_level_object if isinstance(high_level_object, Clifford) else Clifford(high_level_object)
        return op.to_circuit()
    qc = QuantumCircuit(high_level_object.num_qubits)
    qc.append(high_level_object, range(qc.num_qubits))
    return qc.decompose() if family == "permutation" else qc


class _Plugin(HighLevelSynthesisPlugin):
    family = ""

    def run(self, high_level_object, coupling_map=None, target=None, qubits=None, **options):
        """The cheapest circuit of the stock policy and the classical elimination on the given
        qubits' coupling graph (see synthesis.synthesize; option ``classical=False`` for the
        policy's alone), or None (Qiskit then tries its next method) when no stock model fits or
        neither finds a solution."""
        if coupling_map is None and target is not None and qubits is not None:
            coupling_map = target.build_coupling_map()
        block = _circuit_of(self.family, high_level_object)
        return synthesize(self.family, block, _block_edges(coupling_map, qubits), options.get("runs", 8),
                          options.get("classical", True))


class LinearFunctionPlugin(_Plugin):
    """linear_function "korvel": the linear-function policies (3 to 9 qubits)."""

    family = "linear"


class CliffordPlugin(_Plugin):
    """clifford "korvel": the Clifford policies (their qubit counts: `korvel-zul models`)."""

    family = "clifford"


class PermutationPlugin(_Plugin):
    """permutation "korvel": the permutation policies (8, 12, 27 and 33 qubits)."""

    family = "permutation"
