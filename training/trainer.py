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


@dataclass
class TrainConfig:
    epochs: int = 10
    batch_size: int = 512
    lr: float = 1e-3
    weight_decay: float = 0.0
    log_every: float = 10.0  # seconds


def fit(net: nn.Module, inputs: torch.Tensor, masks: torch.Tensor, cfg: TrainConfig, label: str = "") -> float:
    """Trains in place; returns the last epoch's mean loss."""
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
            loss = set_cross_entropy(net(inputs[idx]), masks[idx])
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
def set_accuracy(net: nn.Module, inputs: torch.Tensor, masks: torch.Tensor) -> float:
    """Share of samples whose greedy action lies in the label set."""
    pred = net(inputs).argmax(dim=-1)
    return float(masks[torch.arange(len(pred)), pred].float().mean())
