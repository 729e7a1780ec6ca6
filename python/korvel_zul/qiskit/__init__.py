"""Qiskit passes, plugins and pass managers over the korvel_zul_ai_local_transpiler_rs engines.

    from korvel_zul.qiskit import transpile
    compiled = transpile(circuit, FakeSherbrooke(), seed=1)

- KorvelRouting: the routing pass (keep, improve or choose the layout);
- KorvelSynthesis: resynthesis of linear-function, Clifford and permutation blocks;
- pass_manager / transpile: Qiskit's preset pass manager with those in its layout, routing and
  post-routing stages; transpile compiles a list in parallel (local processes or Ray, see batch);
- plugins: the "korvel" layout, routing and high-level-synthesis plugins stock Qiskit finds.
"""
from .batch import BatchError, Failure
from .compile import transpile
from .pass_manager import pass_manager
from .routing import KorvelRouting
from .synthesis import KorvelSynthesis

__all__ = ["BatchError", "Failure", "KorvelRouting", "KorvelSynthesis", "pass_manager", "transpile"]
