"""Train the Pauli-network policies.

    python -m training.pauli [--models 0-6] [--first-rotation] [--budget-minutes M] ...

Every field of `Settings` is a flag (training/cli.py). For each model (ids are positions in the
catalogue): behaviour cloning on the observations of the expert's own walks through random
relabellings from the model's symmetries (training/pauli_problem.py); then DAgger rounds in which
the policy walks as the product walks (through korvel_factory), the expert labels the
observations it made, and the states a walk that never finished kept returning to are weighted
heavily. Each round fits the whole sample set (the search's losses come from the few states the
fit gets wrong). `first_rotation` labels the rotation phase with the moves on the lowest pending
rotation only, always free, instead of on the free rotation of smallest subtree.

A model is exported (rounded to half precision) when the engine's best of 10 attempts on the
rounded weights beats its best so far. Checkpoints and progress live in training/checkpoints/;
models that meet their gate are skipped. What each method gained is in training/FINDINGS.md; how
each committed model was made, in training/recipes/.
"""
from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import numpy as np
import torch

from korvel_zul import catalog
from training import cli, inventory, model, progress, trainer
from training.pauli_problem import Problem, expert_mean, expert_observations, random_target

RUNS = 10


def cx_count(gates) -> int:
    return sum(1 for name, _, _ in gates if name == "cx")


def evaluate(problem: Problem, policy, targets) -> dict:
    counts, failures = [], 0
    for tableau, labels in targets:
        try:
            gates = policy.run(RUNS, tableau, labels)
        except RuntimeError:
            failures += 1
            continue
        counts.append(cx_count(gates))
    return {"solved": 1 - failures / len(targets), "mean_cx": float(np.mean(counts)) if counts else None,
            "max_cx": int(max(counts)) if counts else None}


@dataclass
class Settings:
    budget_s: float = 900.0
    eval_count: int = 300
    expert_observations_per_qubit: int = 6000
    dagger_observations_per_qubit: int = 2000
    loop_walks: int = 1000
    epochs: int = 20
    lr: float = 2e-3
    first_rotation: bool = False  # the expert reduces only the lowest pending rotation
    checkpoints: Path = progress.CHECKPOINTS
    models_dir: Path = inventory.MODELS


def train_model(model_id: int, settings: Settings, report: dict) -> None:
    problem = Problem(model_id, settings.first_rotation)
    entry = inventory.entries("pauli")[model_id]
    rng, net = trainer.seeded("pauli", model_id, entry)
    ckpt = settings.checkpoints / f"pauli_{model_id}.pt"
    resumed = progress.resume(ckpt, net)
    if resumed:
        states = resumed[0]
        masks = problem.expert.labels(states)  # the expert may have changed since the checkpoint
    else:
        if model.load_exported(net, settings.models_dir / entry["file"]):
            print(f"model {model_id}: starting from the committed weights", flush=True)
        states = expert_observations(problem, settings.expert_observations_per_qubit * problem.n, rng)
        masks = problem.expert.labels(states)
    targets = problem.targets(settings.eval_count, np.random.default_rng(1000 + model_id))
    expert = expert_mean(problem, targets, np.random.default_rng(0))
    step_cap = 100 * problem.n
    best = kept(problem, entry, settings, report, targets, step_cap)
    for number in trainer.rounds(settings.budget_s):
        if number > 1:
            new_states = dagger_observations(problem, policy, settings.dagger_observations_per_qubit * problem.n,
                                             step_cap, rng, settings.loop_walks)
            states = np.concatenate([states, new_states])
            masks = np.concatenate([masks, problem.expert.labels(new_states)])
        keep = masks.any(axis=1)
        trainer.fit(net, torch.as_tensor(states[keep], dtype=torch.float32), torch.as_tensor(masks[keep]),
                    trainer.TrainConfig(epochs=settings.epochs, batch_size=512, lr=settings.lr), label=f"model {model_id}")
        policy = problem.engine(net, step_cap)
        result = evaluate(problem, policy, targets)
        print(f"model {model_id} ({problem.name}) round {number}: {len(states)} samples, {result}, "
              f"expert {expert:.2f}", flush=True)
        progress.save(ckpt, net, states, masks)
        best.offer(result, model.state_arrays(net), lambda: {
            "targets": len(targets), "expert": expert, "n": problem.n,
            "longest_walk": longest_walk(problem, policy, targets, step_cap)})


def kept(problem: Problem, entry: dict, settings: Settings, report: dict, targets, step_cap: int) -> trainer.Best:
    """The run's best so far: the progress file's row, unless it was measured on another number of
    targets (or there is none) and the exported weights are trained: then their result on these."""
    best = trainer.Best("pauli", entry["name"], str(problem.model_id), "pauli", trainer.fewer("mean_cx"),
                        settings.models_dir, settings.checkpoints, report, report.get(str(problem.model_id)))
    exported = settings.models_dir / entry["file"]
    if (best.row is None or best.row.get("targets") != len(targets)) and model.trained_arrays(exported):
        best.row = {**evaluate(problem, problem.engine_from_blob(exported.read_bytes(), step_cap), targets),
                    "targets": len(targets)}
        print(f"model {problem.model_id}: exported weights {best.row}", flush=True)
    return best


LOOP_WEIGHT = 16


def loop_states(walk: np.ndarray) -> np.ndarray:
    """The observations that a walk which never finished kept coming back to. The policy is
    deterministic but for the relabelling, so such a walk is stuck between a few states (often
    one gate applied over and over), and the policy's move at one of them is off the expert's."""
    states, counts = np.unique(walk, axis=0, return_counts=True)
    return states[counts > 1]


def failed_walk_samples(walk: np.ndarray) -> np.ndarray:
    """The samples an unfinished walk adds: its loop's states, LOOP_WEIGHT times each."""
    return np.repeat(loop_states(walk), LOOP_WEIGHT, axis=0)


def dagger_observations(problem: Problem, policy, count: int, step_cap: int,
                        rng: np.random.Generator, loop_walks: int = 0) -> np.ndarray:
    """What the policy sees on its own walks from random targets: each distinct observation of
    a walk once, and the states of a walk's loop LOOP_WEIGHT times, so the few states where the
    policy goes wrong are not drowned by the many it handles. Once `count` observations are in,
    `loop_walks` more walks add their loops only: at a few misses in a hundred targets, the loops
    are what is left to learn."""
    width = (2 * problem.n) * (2 * problem.n + problem.horizon)
    seen, total, extra = [], 0, 0
    while total < count or extra < loop_walks:
        tableau, labels = random_target(problem.n, rng)
        raw, _, solved = policy.rollout(tableau, labels, step_cap)
        walk = np.frombuffer(raw, dtype=np.uint8).reshape(-1, width)
        if total < count:
            seen.append(np.unique(walk, axis=0))
            total += len(seen[-1])
        else:
            extra += 1
        if not solved:
            seen.append(failed_walk_samples(walk))
    return np.concatenate(seen)


def longest_walk(problem: Problem, policy, targets, step_cap: int) -> int:
    """The most policy steps of a single finished attempt on the evaluation targets (for the step limit)."""
    longest = 0
    width = (2 * problem.n) * (2 * problem.n + problem.horizon)
    for tableau, labels in targets[:50]:
        raw, _, solved = policy.rollout(tableau, labels, step_cap)
        if solved:
            longest = max(longest, len(raw) // width)
    return longest

def main() -> None:
    args = cli.parse(__doc__, Settings, models="0-6")
    report = progress.load("pauli")
    names = catalog.models("pauli")
    cli.run(args, len(inventory.entries("pauli")), lambda m: train_model(m, cli.settings(args, Settings), report),
            lambda m: progress.gate_verdict("pauli", names[m], None))


if __name__ == "__main__":
    main()
