"""Behaviour cloning with set-valued labels.

A sample is an observation and the set of equally good actions (a boolean
mask over the policy outputs). The loss is -log of the probability mass the
policy puts on the set, so the network may spread its mass over the set as it
likes but is pushed off every action outside it.
"""
from __future__ import annotations

import time
from dataclasses import dataclass

import torch
from torch import nn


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
