"""A staged pass manager like Qiskit's presets, with the policy-guided layout, routing and block
resynthesis in place of SabreLayout and SabreSwap."""
from __future__ import annotations

from qiskit.transpiler import PassManager
from qiskit.transpiler.preset_passmanagers import generate_preset_pass_manager

from .control_flow import RebaseControlFlow
from .plugins import layout_stage, routing_stage, sabre_layout_stage
from .synthesis import CliffordResynthesis, KorvelSynthesis


def _target_of(backend_or_target):
    target = getattr(backend_or_target, "target", None)
    if target is not None and not hasattr(backend_or_target, "build_coupling_map"):
        return target
    if hasattr(backend_or_target, "build_coupling_map"):
        return backend_or_target
    raise ValueError(f"expected a Target or a BackendV2, not {type(backend_or_target).__name__}")


def pass_manager(backend_or_target, optimization_level: int = 3, *, seed: int | None = None, seconds: int = 2,
                 runs: int = 8, iterations: int = 1, initial_layout=None, layout_method: str = "sabre",
                 compare_sabre: bool = True, sabre_layouts: int = 5, synthesis=("linear",),
                 synthesis_seconds_per_gate: float = 2e-4):
    """A ``StagedPassManager`` for a ``Target`` or ``BackendV2``: Qiskit's preset at
    ``optimization_level`` (init, translation, optimization and scheduling stages) with

    - before init: Clifford blocks resynthesized whole where that saves CNOTs
      (``CliffordResynthesis``);
    - layout: the given ``initial_layout``, else a perfect layout (VF2Layout), else a starting
      layout for the search: the best of ``sabre_layouts`` SabreLayout runs, ranked by the CNOTs
      their routed circuits need once merged (``layout_method="sabre"``, see ``SabreStart``), or
      the search choosing among SabreLayout's, random and trivial placements itself (``"korvel"``);
    - routing: the policy-guided search from that layout (kept when given, else improved) within
      ``seconds``, ``runs`` parallel runs a pass and ``iterations`` forward-and-back rounds; with
      ``compare_sabre`` Sabre's routing from the same layout (the one SabreLayout made with it, as
      Qiskit's level 3 returns it) is kept when it needs fewer CNOTs;
    - post-routing: resynthesis of the ``synthesis`` families' blocks on their physical qubits
      (``KorvelSynthesis``, within ``synthesis_seconds_per_gate`` seconds per two-qubit gate),
      before translation to the target's basis; linear functions only by default: on the
      benchmark's Kolkata circuits the other families' blocks saved about 0.4% more two-qubit
      gates, within the run-to-run spread, for a third more of the pass's time (any of
      ``synthesis.FAMILIES`` can be named); the policy's circuits only, without the classical
      elimination competing (on the same routed Kolkata circuits, 114 of the benchmark's, it
      changed the total by +0.1% at this budget);
    - last: control-flow blocks rebased onto their operations' qubits (``RebaseControlFlow``), so
      that the OpenQASM 2 exporter writes them where they act.

    ``seed`` seeds Qiskit's passes and what the routing pass draws (see ``KorvelRouting``).
    """
    if layout_method not in ("sabre", "korvel"):
        raise ValueError(f"layout_method is 'sabre' or 'korvel', not {layout_method!r}")
    target = _target_of(backend_or_target)
    # Layout and routing stages are replaced below; "none" keeps Qiskit from building its own.
    staged = generate_preset_pass_manager(optimization_level, target=target, seed_transpiler=seed,
                                          initial_layout=initial_layout, routing_method="none")
    staged.pre_init = PassManager([CliffordResynthesis()])
    if optimization_level > 0 and layout_method == "korvel":
        staged.layout = layout_stage(target, initial_layout, seed, seconds, runs, iterations)
    elif optimization_level > 0:
        staged.layout = sabre_layout_stage(target, initial_layout, seed, layouts=sabre_layouts)
    staged.routing = routing_stage(target, max(optimization_level, 1), initial_layout, seed, seconds, runs,
                                   iterations, compare_sabre)
    if synthesis:
        staged.post_routing = PassManager([KorvelSynthesis(target, synthesis, 4,
                                                          seconds_per_gate=synthesis_seconds_per_gate,
                                                          classical=False)])
    staged.post_scheduling = PassManager([RebaseControlFlow()])
    return staged

