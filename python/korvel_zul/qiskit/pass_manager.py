"""A staged pass manager like Qiskit's presets, with the policy-guided layout, routing and block
resynthesis in place of SabreLayout and SabreSwap, and `transpile` over it."""
from __future__ import annotations

from qiskit.transpiler import PassManager
from qiskit.transpiler.preset_passmanagers import generate_preset_pass_manager

from .control_flow import RebaseControlFlow
from .plugins import layout_stage, routing_stage
from .synthesis import FAMILIES, KorvelSynthesis


def _target_of(backend_or_target):
    target = getattr(backend_or_target, "target", None)
    if target is not None and not hasattr(backend_or_target, "build_coupling_map"):
        return target
    if hasattr(backend_or_target, "build_coupling_map"):
        return backend_or_target
    raise ValueError(f"expected a Target or a BackendV2, not {type(backend_or_target).__name__}")


def pass_manager(backend_or_target, optimization_level: int = 3, *, seed: int | None = None, seconds: int = 1,
                 runs: int = 8, iterations: int = 2, initial_layout=None, synthesis=FAMILIES):
    """A ``StagedPassManager`` for a ``Target`` or ``BackendV2``: Qiskit's preset at
    ``optimization_level`` (init, translation, optimization and scheduling stages) with

    - layout: the given ``initial_layout``, else a perfect layout (VF2Layout), else the routing
      search choosing a start from SabreLayout's, random and trivial placements;
    - routing: the routing search from that layout (kept when given) within ``seconds``, with
      ``runs`` parallel runs a pass and ``iterations`` forward-and-back rounds a start;
    - post-routing: resynthesis of the ``synthesis`` families' blocks on their physical qubits
      (``KorvelSynthesis``), before translation to the target's basis;
    - last: control-flow blocks rebased onto their operations' qubits (``RebaseControlFlow``), so
      that the OpenQASM 2 exporter writes them where they act.

    ``seed`` seeds Qiskit's passes and what the routing pass draws (see ``KorvelRouting``).
    """
    target = _target_of(backend_or_target)
    staged = generate_preset_pass_manager(optimization_level, target=target, seed_transpiler=seed,
                                          initial_layout=initial_layout)
    if optimization_level > 0:
        staged.layout = layout_stage(target, initial_layout, seed, seconds, runs, iterations)
    staged.routing = routing_stage(target, max(optimization_level, 1), initial_layout, seed, seconds, runs,
                                   iterations)
    if synthesis:
        staged.post_routing = PassManager([KorvelSynthesis(target, synthesis, runs)])
    staged.post_scheduling = PassManager([RebaseControlFlow()])
    return staged


def transpile(circuits, backend_or_target, optimization_level: int = 3, **options):
    """Compiles one circuit or a list of them with `pass_manager` (same options); returns a circuit
    or a list, like ``qiskit.transpile``."""
    return pass_manager(backend_or_target, optimization_level, **options).run(circuits)
