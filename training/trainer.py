"""The training loop the family trainers share: behaviour cloning rounds, and the best weights
of a run so far.

A sample is an observation and the set of equally good actions (a boolean mask over the policy
outputs), or a regret per action. The set loss is -log of the probability mass the policy puts
on the set, so the network may spread its mass over the set as it likes but is pushed off every
action outside it.

A family trainer runs imitation as

    best = trainer.Best(...)
    for number in trainer.rounds(budget_s, max_rounds):
        if number > 1: add DAgger samples from the policy's own walks
        trainer.fit(net, ...); measure through the engine; save a checkpoint
        best.offer(result, weights)   # exported when better than the best so far

with `best = trainer.kept(...)`: the progress file's row, or the committed weights' measured one.
"""
from __future__ import annotations

import math
import time
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np
import torch
from torch import nn

from training import export, inventory, model, progress


def set_cross_entropy(logits: torch.Tensor, mask: torch.Tensor) -> torch.Tensor:
    log_p = torch.log_softmax(logits, dim=-1)
    in_set = torch.logsumexp(log_p.masked_fill(~mask, float("-inf")), dim=-1)
    return -in_set.mean()


def regret_cross_entropy(logits: torch.Tensor, regrets: torch.Tensor, scale: float) -> torch.Tensor:
    """-log of the expected credit exp(-scale * regret) under the policy.

    A move of regret 0 earns full credit, so the loss is the set cross-entropy
    on the best moves plus partial credit for near-best ones: where the best
    move cannot be told apart, mass goes to nearly-as-good moves rather than
    anywhere. As scale grows it becomes the set cross-entropy.
    """
    log_p = torch.log_softmax(logits, dim=-1)
    return -torch.logsumexp(log_p - scale * regrets.float(), dim=-1).mean()


@dataclass
class TrainConfig:
    epochs: int = 10
    batch_size: int = 512
    lr: float = 1e-3
    weight_decay: float = 0.0
    log_every: float = 10.0  # seconds
    regret_scale: float = 1.5  # for regret targets (uint8); bool targets are label sets


def fit(net: nn.Module, inputs: torch.Tensor, masks: torch.Tensor, cfg: TrainConfig, label: str = "") -> float:
    """Trains in place; returns the last epoch's mean loss. `masks` are label sets (bool) or per-output regrets (uint8)."""
    opt = torch.optim.AdamW(net.parameters(), lr=cfg.lr, weight_decay=cfg.weight_decay)
    steps = max(1, cfg.epochs * ((len(inputs) + cfg.batch_size - 1) // cfg.batch_size))
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=cfg.lr, total_steps=steps)
    last_log = time.monotonic()
    mean = float("nan")
    net.train()
    for epoch in range(cfg.epochs):
        order = torch.randperm(len(inputs))
        total, count = 0.0, 0
        for start in range(0, len(inputs), cfg.batch_size):
            idx = order[start : start + cfg.batch_size]
            loss = (set_cross_entropy(net(inputs[idx]), masks[idx]) if masks.dtype == torch.bool
                    else regret_cross_entropy(net(inputs[idx]), masks[idx], cfg.regret_scale))
            opt.zero_grad(set_to_none=True)
            loss.backward()
            opt.step()
            sched.step()
            total += float(loss.detach()) * len(idx)
            count += len(idx)
            if time.monotonic() - last_log > cfg.log_every:
                print(f"  {label} epoch {epoch + 1}/{cfg.epochs} loss {total / count:.4f}", flush=True)
                last_log = time.monotonic()
        mean = total / max(count, 1)
    net.eval()
    return mean


@torch.no_grad()
def set_accuracy(net: nn.Module, inputs: torch.Tensor, masks: torch.Tensor, chunk: int = 65536) -> float:
    """Share of samples whose greedy action lies in the label set. Evaluated in chunks: the hidden
    activations of a whole sample set of a few million run to tens of gigabytes."""
    hits = 0
    for start in range(0, len(inputs), chunk):
        pred = net(inputs[start:start + chunk]).argmax(dim=-1)
        hits += int(masks[start:start + chunk][torch.arange(len(pred)), pred].sum())
    return hits / max(len(inputs), 1)


def seeded(family: str, model_id: int, entry: dict) -> tuple[np.random.Generator, nn.Module]:
    """Seeds torch by the model's index, which the recipes record as its `seed`, and returns a
    numpy generator seeded alike and a fresh network of the inventory entry's shape."""
    torch.manual_seed(model_id)
    return np.random.default_rng(model_id), model.for_entry(family, entry)


def rounds(budget_s: float, max_rounds: int | None = None) -> Iterator[int]:
    """Round numbers 1, 2, ... until a round ends past `budget_s` seconds or `max_rounds` have run:
    a round that starts always finishes, so a budget of 0 runs exactly one."""
    start = time.monotonic()
    number = 0
    while True:
        number += 1
        yield number
        if time.monotonic() - start > budget_s or number == max_rounds:
            return


def fewer(cost: str) -> Callable[[dict, dict | None], bool]:
    """The usual order of results: more targets solved, then a lower mean `cost`; a result that
    solved nothing is never better."""
    def better(result: dict, best: dict | None) -> bool:
        if result[cost] is None:
            return False
        if best is None:
            return True
        return (result["solved"], -result[cost]) > (best["solved"], -(best[cost] if best[cost] is not None else math.inf))
    return better


@dataclass
class Best:
    """The best result of a run so far and the export of the weights that made it. `row` starts
    as the progress file's row (or the committed weights' result, where the caller measured them)."""
    family: str                     # the inventory's family ("linear_function", ...)
    name: str                       # the inventory's model name
    key: str                        # the model's row in the progress file
    progress_file: str              # "linear", "clifford", ...: training/checkpoints/<this>_progress.json
    better: Callable[[dict, dict | None], bool]
    models_dir: Path
    checkpoints: Path
    report: dict = field(default_factory=dict)
    row: dict | None = None

    def offer(self, result: dict, arrays: dict[str, np.ndarray], extra: Callable[[], dict] = dict) -> bool:
        """Exports `arrays` and records the result, with `extra()` fields, when it beats the best."""
        if not self.better(result, self.row):
            return False
        self.row = {**result, **extra()}
        self.report[self.key] = self.row
        export.export_model(self.family, self.name, arrays, models_dir=self.models_dir)
        progress.record(self.progress_file, self.key, self.row, self.checkpoints)
        return True


def kept(family: str, name: str, key: str, better: Callable[[dict, dict | None], bool], settings, report: dict,
         measure: Callable[[], dict], stale: Callable[[dict], bool] = lambda row: False,
         only_trained: bool = True, progress_file: str | None = None) -> Best:
    """The run's best so far, exporting into `settings.models_dir` and recording beside
    `settings.checkpoints`: the row `report` (the progress file) holds for `key`, unless there is
    none or it is `stale` (measured on other targets) and the committed weights are trained: then
    `measure()` of the weights the run starts from. On a machine without the progress file the
    committed weights are the ones to beat. With `only_trained` False a missing row is measured
    whatever is committed."""
    best = Best(family, name, key, progress_file or family, better, settings.models_dir, settings.checkpoints,
                report, report.get(key))
    committed = settings.models_dir / inventory.entry(family, name)["file"]
    if (best.row is None or stale(best.row)) and (not only_trained or model.trained_arrays(committed) is not None):
        best.row = measure()
        print(f"{name}: starting weights {best.row}", flush=True)
    return best
