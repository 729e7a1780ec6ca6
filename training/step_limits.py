"""The step limits the exported models' walks need, measured through korvel_factory.

    python -m training.step_limits clifford|permutation|pauli [--models 0-3] [--count N]

prints a row a model, with the limit to set in catalog.MEASURED_STEP_LIMITS. A walk that loops
never finishes whatever the limit, and `run` keeps the best of its walks, so the limit mostly
decides how many steps such a walk wastes; it must not cut short a walk that some target needs.
"""
from __future__ import annotations

import argparse
import json
from collections.abc import Callable, Iterable
from pathlib import Path

import numpy as np

from korvel_zul import catalog
from training import inventory, progress


def from_lengths(lengths: list[int], unfinished: int) -> dict:
    """A step limit from single-walk lengths: twice the 90th percentile of the walks that finish
    or half as much again as the longest, whichever is more, rounded up to tens."""
    p90, longest = float(np.percentile(lengths, 90)), int(max(lengths))
    return {"median": float(np.median(lengths)), "p90": p90, "max": longest,
            "unfinished": unfinished / (unfinished + len(lengths)),
            "limit": int(np.ceil(max(2 * p90, 1.5 * longest) / 10) * 10)}


def from_shortest(shortest: list[int | None], provisional: int) -> dict:
    """Half as much again as the longest walk any target needed (None: none finished), rounded up
    to tens, and never below the provisional limit: a lower limit would only cut short the walks
    that loop, and could lose a target that is solved today."""
    found = [s for s in shortest if s is not None]
    longest = max(found, default=0)
    return {"targets": len(shortest), "unsolved": len(shortest) - len(found), "max": longest,
            "beyond_provisional": sum(s > provisional for s in found),
            "step_limit": max(provisional, int(np.ceil(1.5 * longest / 10) * 10))}


def single_walks(walk: Callable[[object], tuple[int, bool]], targets: Iterable, walks: int) -> dict:
    """`from_lengths` over `walks` single walks from each target; walk(target) -> (steps, finished)."""
    lengths, unfinished = [], 0
    for target in targets:
        for _ in range(walks):
            steps, solved = walk(target)
            if solved:
                lengths.append(steps)
            unfinished += not solved
    return from_lengths(lengths, unfinished)


def permutation(model_id: int, blob: bytes, count: int = 100, walks: int = 4) -> dict:
    """Single walks of the weights in `blob` on fresh permutations under 4 n^2 steps."""
    import korvel_factory

    from training.permutation_problem import Problem

    problem = Problem(model_id)
    cap = 4 * problem.n * problem.n
    policy = korvel_factory.PermutationPolicy(problem.n, problem.edges, problem.symmetries, cap, blob)
    rng = np.random.default_rng(77 + model_id)
    targets = [[int(v) for v in rng.permutation(problem.n)] for _ in range(count)]

    def walk(target):
        raw, solved = policy.rollout(target, cap)
        return len(raw) // problem.n, solved

    return single_walks(walk, targets, walks)


def pauli(model_id: int, blob: bytes, count: int = 100, walks: int = 4) -> dict:
    """Single walks of the weights in `blob` on fresh networks under the provisional limit."""
    from training.pauli_problem import Problem, random_target

    problem = Problem(model_id)
    cap = catalog.STEP_LIMITS["pauli"](problem.n)
    policy = problem.engine_from_blob(blob, cap)
    width = (2 * problem.n) * (2 * problem.n + problem.horizon)
    rng = np.random.default_rng(77 + model_id)
    targets = [random_target(problem.n, rng) for _ in range(count)]

    def walk(target):
        raw, _, solved = policy.rollout(*target, cap)
        return len(raw) // width, solved

    return single_walks(walk, targets, walks)


def shortest_walk(policy, target: np.ndarray, cells: int, cap: int, runs: int) -> np.ndarray | None:
    """The grids before each step of the shortest of `runs` walks from `target` that reached the
    identity within `cap` steps, or None when none did."""
    best = None
    for _ in range(runs):
        # Once a walk has succeeded, later walks only matter if they are shorter.
        raw, _, solved = policy.rollout(target.tolist(), cap if best is None else len(best))
        if solved:
            best = np.frombuffer(raw, dtype=np.uint8).reshape(-1, cells)
    return best


def clifford(index: int, count: int = 200, models_dir: Path = inventory.MODELS,
             targets: Path = progress.CHECKPOINTS / "clifford_selection_targets.npz") -> dict:
    """The exported model's shortest of 10 walks per target (the walk `run(10, .)` keeps), on
    targets apart from the report's, under four times the provisional limit: walks measured under
    the provisional limit alone cannot show that a target's only walks that succeed are longer (at
    7 to 9 qubits the longest measured that way sat at the limit)."""
    from training.clifford_problem import Problem, eval_targets, policy_of

    problem = Problem(index)
    policy = policy_of(problem, (models_dir / inventory.entry("clifford", problem.name)["file"]).read_bytes())
    provisional = catalog.STEP_LIMITS["clifford"](problem.n)
    walks = (shortest_walk(policy, t, problem.n ** 2, 4 * provisional, 10)
             for t in eval_targets(problem, count, targets))
    return {"model": problem.name, **from_shortest([None if w is None else len(w) for w in walks], provisional)}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("family", choices=("clifford", "permutation", "pauli"))
    parser.add_argument("--models", help="model ids, e.g. 0,2-4 (default: all)")
    parser.add_argument("--count", type=int, help="targets per model (default 200 for clifford, else 100)")
    args = parser.parse_args()
    entries = [inventory.entry("clifford", name) for name in catalog.models("clifford")] \
        if args.family == "clifford" else inventory.entries(args.family)
    ids = progress.parse_ids(args.models, len(entries)) if args.models else range(len(entries))
    for model_id in ids:
        if args.family == "clifford":
            print(json.dumps(clifford(model_id, args.count or 200)), flush=True)
        else:
            blob = (inventory.MODELS / entries[model_id]["file"]).read_bytes()
            row = {"permutation": permutation, "pauli": pauli}[args.family](model_id, blob, args.count or 100)
            print(entries[model_id]["name"], row, flush=True)


if __name__ == "__main__":
    main()
