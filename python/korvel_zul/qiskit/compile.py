"""`transpile`: one circuit through `pass_manager`, a list through `batch.run_batch`."""
from __future__ import annotations

from qiskit.circuit import QuantumCircuit

from .batch import run_batch
from .pass_manager import pass_manager


def transpile(circuits, backend_or_target, optimization_level: int = 3, *, executor=None, jobs: int | None = None,
              progress: bool | None = None, **options):
    """Compiles one circuit with `pass_manager` (same options), or a list of them in parallel
    (`batch.run_batch`: ``executor`` local processes or Ray, at most ``jobs`` at once, a progress
    bar on standard error); returns a circuit or a list in input order, like ``qiskit.transpile``.
    When circuits of a list fail, ``batch.BatchError`` is raised after the others finish, with
    every result."""
    if isinstance(circuits, QuantumCircuit):
        return pass_manager(backend_or_target, optimization_level, **options).run(circuits)
    return run_batch(circuits, backend_or_target, optimization_level, executor=executor, jobs=jobs,
                     progress=progress, **options)
