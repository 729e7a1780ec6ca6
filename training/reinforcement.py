"""Training a model on its own walks (training.ppo): the stage the linear-function and
permutation trainers share.

A run starts from the model's PPO checkpoint, else from its exported weights, imitating the
expert first where those are not trained yet. Every `eval_every` iterations the family measures
the policy through the engine on the rounded weights, and the weights are exported when that
beats the best so far.
"""
from __future__ import annotations

import dataclasses
from collections.abc import Callable
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np
import torch
from torch import nn

from training import inventory, model, ppo, progress, trainer


@dataclass
class Settings:
    budget_s: float = 1800.0
    eval_count: int = 200
    walks: int = 1024              # walks in progress at once
    eval_every: int = 25           # iterations between measurements through the engine
    max_iterations: int | None = None
    past_gate: bool = False        # permutations: go on once the gate is met, towards the aim
    greedy: float = 0.0            # share of walks that take the first maximal output, into `ppo`
    policy_lr: float | None = None  # the policy's step size, into `ppo` (unset: its default)
    anchor: float = 0.0            # weight of the expert-move anchor (Cliffords), into `ppo`
    near: float = 0.0              # linear functions: share of walks that start a few moves from the identity
    revisit: float = 0.0           # permutations: extra cost of a step back onto a permutation the walk held
    ppo: ppo.Config = field(default_factory=ppo.Config)
    imitation: object = None       # the family's imitation settings, for a model with no trained weights yet
    checkpoints: Path = progress.CHECKPOINTS
    models_dir: Path = inventory.MODELS

    def __post_init__(self):
        # A flag of its own (nested records are not flags), held where the walks are collected.
        rate = {} if self.policy_lr is None else {"lr": self.policy_lr}
        self.ppo = dataclasses.replace(self.ppo, greedy=self.greedy, anchor=self.anchor, **rate)


def learner(family: str, model_id: int, settings: Settings, inputs: int, checkpoint: Path,
            imitate: Callable[[object], None]) -> ppo.Learner:
    """The model's policy and a critic over `inputs` observations, resumed from `checkpoint`,
    else loaded from the exported weights after `imitate(imitation settings)` has trained them
    where they are not trained yet."""
    torch.manual_seed(model_id)
    entry = inventory.entries(family)[model_id]
    exported = settings.models_dir / entry["file"]
    learned = ppo.Learner(model.for_entry(family, entry), ppo.value_net(inputs), settings.ppo)
    if not ppo.resume(learned, checkpoint, f"model {model_id}"):
        if model.trained_arrays(exported) is None:
            imitate(dataclasses.replace(settings.imitation, checkpoints=settings.checkpoints,
                                        models_dir=settings.models_dir))
        model.load_exported(learned.policy, exported)
    return learned


# What a family measures of a policy: (result, arrays to export, the extra figures of its row).
Measure = Callable[[nn.Module], tuple[dict, dict, Callable[[], dict]]]


def train(model_id: int, learned: ppo.Learner, walks: Callable[[np.random.Generator], ppo.Walks], checkpoint: Path,
          settings: Settings, best: trainer.Best, measure: Measure,
          stop: Callable[[dict], bool] = lambda row: False) -> None:
    """Trains on `walks(rng)` until the budget or the iterations are spent, or `stop(best row)`;
    each measurement offers its weights to `best`."""
    def measured(recent: list[int], seconds: float) -> bool:
        result, arrays, extra = measure(learned.policy)
        sampled = np.mean(recent) if recent else float("nan")
        print(f"model {model_id} iteration {learned.iterations}, {seconds / 60:.0f} of {settings.budget_s / 60:.0f} "
              f"min: sampled walks {sampled:.1f} steps, {result}", flush=True)
        best.offer(result, arrays, extra)
        return stop(best.row)

    rng = np.random.default_rng([model_id, learned.iterations])
    ppo.train(learned, walks(rng), checkpoint, settings.budget_s, settings.eval_every, measured,
              settings.max_iterations)
