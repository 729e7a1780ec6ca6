"""Training a Clifford model on its own walks (training.ppo, training.clifford_walks).

    python -m training.clifford --method reinforce [--models 24] [--budget-minutes M] [--eval-count K] [--walks W] ...

Imitation leaves the 9-qubit policies far above the tree expert: they follow it on its own walks
but not on theirs, and a third of their CX cancel in adjacent pairs (a move taken back a few
steps later). Here a walk pays for every CX it applies, so the policy learns to stop undoing
itself. Starts from the model's PPO checkpoint, else its committed weights (imitating the expert
first where those are not trained). Every `eval_every` iterations the rounded weights are
measured through the engine, run(model, 10, .) on the selection targets, and exported when they
beat the best so far. The "sampled walks" figure the loop prints is the mean CX of the sampled
walks that finished.
"""
from __future__ import annotations

import dataclasses
import multiprocessing
import time

import numpy as np
import torch

from korvel_zul import catalog
from training import inventory, model, ppo, reinforcement, trainer
from training.clifford_problem import (Problem, cx_count, eval_targets, expert_mean_cx, expert_move_samples,
                                       gate_met, policy_of, weights_blob)
from training.clifford_walks import CliffordWalks

NEAR = 0.2          # share of walks that start a few actions from the identity, as real blocks do
STEP_COST = 0.05    # per step, against wandering on one-qubit gates
REVISIT_COST = 1.0  # per step back onto a grid the walk held before
# Undiscounted: with a discount a CX paid later costs less, and the policy learned to put CX off,
# looping on one-qubit gates (after 20 iterations at 0.995 its first-maximum walks solved 4 of 100).
GAMMA = 1.0
VALUE_WARMUP = 10   # iterations of the critic alone: its first undiscounted estimates are far off
# The product takes the first maximal output. Sampled at temperature 1 the walks got shorter (136
# -> 106 CX in 30 iterations) while the maximal outputs' walks fell into loops (28 of 100 solved):
# sampled at a low temperature, the walks trained on are nearly those the product takes.
TEMPERATURE = 0.3
CUTOFF_COST = 20.0  # on top of the expert's CX from where a walk is cut off
MEASURE_PROCESSES = 3  # a 9-qubit run(model, 10, .) takes a second or more and holds the GIL


class Sharpened(torch.nn.Module):
    """The policy's logits divided by a temperature; `net` is what is exported."""

    def __init__(self, net: torch.nn.Module, temperature: float):
        super().__init__()
        self.net = net
        self.temperature = temperature

    def forward(self, x: torch.Tensor) -> torch.Tensor:
        return self.net(x) / self.temperature


def run_counts(job: tuple[int, bytes, np.ndarray]) -> list[int | None]:
    """CX of run(10, .) through the engine on each target; None where no walk solved it."""
    index, blob, targets = job
    policy = policy_of(Problem(index), blob)
    out = []
    for t in targets:
        try:
            out.append(cx_count(policy.run(10, t.tolist())))
        except RuntimeError:
            out.append(None)
    return out


def measured(pool, problem: Problem, blob: bytes, targets: np.ndarray) -> dict:
    """clifford_problem.evaluate's figures, the targets shared out over the pool's processes."""
    start = time.perf_counter()
    chunks = np.array_split(targets, MEASURE_PROCESSES * 4)
    counts = [c for part in pool.map(run_counts, [(problem.index, blob, c) for c in chunks]) for c in part]
    solved = [c for c in counts if c is not None]
    return {"solved": len(solved) / len(counts), "mean_cx": float(np.mean(solved)) if solved else None,
            "max_cx": max(solved) if solved else None,
            "seconds_per_call": (time.perf_counter() - start) * MEASURE_PROCESSES / len(counts)}


def checkpoint_path(settings: reinforcement.Settings, problem: Problem):
    return settings.checkpoints / f"clifford_{problem.name}_ppo.pt"


def learner(problem: Problem, settings: reinforcement.Settings, report: dict, imitate) -> ppo.Learner:
    """The policy, sharpened, and a critic over the flattened grid planes, resumed from the PPO
    checkpoint or loaded from the exported weights."""
    torch.manual_seed(problem.index)
    entry = inventory.entry("clifford", problem.name)
    exported = settings.models_dir / entry["file"]
    critic = torch.nn.Sequential(torch.nn.Flatten(), ppo.value_net(4 * problem.n * problem.n))
    net = model.for_entry("clifford", entry)
    learned = ppo.Learner(Sharpened(net, TEMPERATURE), critic, settings.ppo,
                          anchor=expert_anchor(problem) if settings.ppo.anchor else None)
    if not ppo.resume(learned, checkpoint_path(settings, problem), problem.name):
        if model.trained_arrays(exported) is None:
            imitate(problem.index, dataclasses.replace(
                settings.imitation, checkpoints=settings.checkpoints, models_dir=settings.models_dir), report)
        model.load_exported(net, exported)
    return learned


ANCHOR_MOVES = 400_000  # expert moves (views of them) the anchor term draws its minibatches from
ANCHOR_BATCH = 1024


def expert_anchor(problem: Problem, moves: int = ANCHOR_MOVES, batch: int = ANCHOR_BATCH):
    """The anchor term of ppo.Learner: the set cross-entropy of the policy's (sharpened) logits on
    `batch` of the tree expert's moves, drawn afresh each time from those of random targets, every
    symmetry's view of each."""
    rng = np.random.default_rng(problem.index)
    per_target = 2 * 2 * problem.n * problem.n * len(problem.cell_perms)  # two sides, about 2 n^2 moves each
    obs, masks = expert_move_samples(problem, problem.random_targets(max(1, moves // per_target)))
    masks = torch.from_numpy(masks)

    def loss(policy: torch.nn.Module) -> torch.Tensor:
        pick = rng.integers(len(obs), size=batch)
        return trainer.set_cross_entropy(policy(model.clifford_input(obs[pick], problem.n)), masks[pick])
    return loss


def reinforce(index: int, settings: reinforcement.Settings, report: dict, imitate) -> None:
    """`imitate(index, settings, report)` trains a model that has no trained weights yet first."""
    problem = Problem(index)
    settings = dataclasses.replace(settings, ppo=dataclasses.replace(settings.ppo, gamma=GAMMA,
                                                                     value_warmup=VALUE_WARMUP))
    step_cap = catalog.MEASURED_STEP_LIMITS["clifford"].get(problem.name, catalog.STEP_LIMITS["clifford"](problem.n))
    learned = learner(problem, settings, report, imitate)
    targets_file = settings.checkpoints / "clifford_selection_targets.npz"
    targets = eval_targets(problem, settings.eval_count, targets_file)
    chosen_on = f"{targets_file.stem}[:{settings.eval_count}]"
    expert = expert_mean_cx(problem, targets)

    # The gate here is the tree expert's CX, the bar these models are trained past.
    def figures(result: dict) -> dict:
        return {"expert": expert, "n": problem.n, "selection": chosen_on,
                "gate_met": gate_met(result, expert), "iterations": learned.iterations}

    with multiprocessing.get_context("spawn").Pool(MEASURE_PROCESSES) as pool:
        def committed() -> dict:
            blob = (settings.models_dir / inventory.entry("clifford", problem.name)["file"]).read_bytes()
            result = measured(pool, problem, blob, targets)
            return {**result, **figures(result)}

        best = trainer.kept("clifford", problem.name, problem.name, trainer.fewer("mean_cx"), settings, report,
                            committed, stale=lambda row: row.get("selection") != chosen_on, only_trained=False)
        print(f"{problem.name}: expert {expert:.2f} CX; the weights to beat: {best.row}", flush=True)

        def measure(policy: Sharpened):
            result = measured(pool, problem, weights_blob(policy.net), targets)
            return result, model.state_arrays(policy.net), lambda: figures(result)

        reinforcement.train(index, learned, lambda rng: CliffordWalks(
            problem, settings.walks, step_cap, rng, near=NEAR, step_cost=STEP_COST,
            revisit_cost=REVISIT_COST, cutoff_cost=CUTOFF_COST),
                            checkpoint_path(settings, problem), settings, best, measure)
