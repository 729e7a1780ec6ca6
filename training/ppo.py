"""Proximal policy optimisation on a policy's own sampled walks.

Imitation leaves a policy that follows its expert on the expert's walks but not on its own:
one wrong move leads to states the expert never visits, where its labels are hard to fit. This
stage trains the policy on the walks it takes itself, sampled from softmax(logits) as the
product samples them, to make those walks short. Every step costs one (the no-op too, so
standing still never pays); a walk ends when its state is solved.

An environment holds a batch of walks in progress and restarts each one that ends from a fresh
target:

    observations() -> float32 [walks, inputs]
    step(actions)  -> (ended: bool [walks], lengths of the walks that ended: list[int])

An environment whose steps cost unequal amounts (a Clifford walk's CX) also holds `costs`, float32
[walks], the cost of each walk's last step.

The critic is a network of its own, used only here; the policy keeps the shapes the product
embeds.
"""
from __future__ import annotations

import time
from collections.abc import Callable
from dataclasses import dataclass, field
from pathlib import Path
from typing import Protocol

import numpy as np
import torch
from torch import nn


class Walks(Protocol):
    def observations(self) -> np.ndarray: ...

    def step(self, actions: np.ndarray) -> tuple[np.ndarray, list[int]]: ...


@dataclass
class Config:
    horizon: int = 128        # steps per walk between updates
    lr: float = 1e-4          # the policy's rate: it starts from imitation, a higher one forgets it
    value_lr: float = 1e-3
    gamma: float = 0.995
    lam: float = 0.95         # generalised advantage estimation
    clip: float = 0.2
    epochs: int = 3           # passes over each batch of steps
    minibatch: int = 4096
    entropy: float = 1e-3
    value_warmup: int = 5     # iterations that train only the critic, whose first estimates are noise
    # Share of the walks (the first of the batch) that take the first maximal output instead of a
    # sample: the walks the product takes. Their steps enter the update like the sampled ones, so a
    # loop the product would go round is paid for where it happens.
    greedy: float = 0.0
    # Weight of the learner's anchor term (Learner.anchor) beside the clipped objective: a
    # behaviour-cloning loss on the expert's moves that keeps the policy from drifting off what
    # it imitated into walks that loop.
    anchor: float = 0.0


def value_net(inputs: int) -> nn.Sequential:
    return nn.Sequential(nn.Linear(inputs, 512), nn.Tanh(), nn.Linear(512, 256), nn.Tanh(), nn.Linear(256, 1))


@dataclass
class Learner:
    policy: nn.Module
    value: nn.Module
    config: Config = field(default_factory=Config)
    iterations: int = 0
    # anchor(policy) -> the loss of the policy on a fresh minibatch of anchor samples
    anchor: Callable[[nn.Module], torch.Tensor] | None = None

    def __post_init__(self):
        self.policy_opt = torch.optim.Adam(self.policy.parameters(), lr=self.config.lr)
        self.value_opt = torch.optim.Adam(self.value.parameters(), lr=self.config.value_lr)

    def state_dict(self) -> dict:
        return {"policy": self.policy.state_dict(), "value": self.value.state_dict(),
                "policy_opt": self.policy_opt.state_dict(), "value_opt": self.value_opt.state_dict(),
                "iterations": self.iterations}

    def load_state_dict(self, state: dict) -> None:
        self.policy.load_state_dict(state["policy"])
        self.value.load_state_dict(state["value"])
        self.policy_opt.load_state_dict(state["policy_opt"])
        self.value_opt.load_state_dict(state["value_opt"])
        # A resumed run steps at the rates it was given, not at those saved with the optimiser.
        for opt, rate in ((self.policy_opt, self.config.lr), (self.value_opt, self.config.value_lr)):
            for group in opt.param_groups:
                group["lr"] = rate
        self.iterations = state["iterations"]


@torch.no_grad()
def collect(learner: Learner, walks: Walks) -> tuple[dict[str, torch.Tensor], list[int]]:
    """`horizon` steps of every walk: observations, actions, their log-probabilities, advantages
    and value targets, flattened; and the lengths of the walks that ended."""
    cfg = learner.config
    obs, actions, logp, values, ended, costs, lengths = [], [], [], [], [], [], []
    for _ in range(cfg.horizon):
        x = torch.from_numpy(walks.observations())
        logits = learner.policy(x)
        dist = torch.distributions.Categorical(logits=logits)
        a = dist.sample()
        greedy = round(cfg.greedy * len(a))
        if greedy:
            a[:greedy] = logits[:greedy].argmax(dim=1)  # the first maximum, as the product takes it
        obs.append(x)
        actions.append(a)
        logp.append(dist.log_prob(a))
        values.append(learner.value(x)[:, 0])
        done, finished = walks.step(a.numpy())
        costs.append(torch.from_numpy(np.asarray(walks.costs, dtype=np.float32)) if hasattr(walks, "costs")
                     else torch.ones(len(done)))
        ended.append(torch.from_numpy(done.astype(np.float32)))
        lengths.extend(finished)
    values.append(learner.value(torch.from_numpy(walks.observations()))[:, 0])
    advantages = torch.zeros(cfg.horizon, len(values[0]))
    running = torch.zeros(len(values[0]))
    for t in reversed(range(cfg.horizon)):
        going = 1.0 - ended[t]
        delta = -costs[t] + cfg.gamma * values[t + 1] * going - values[t]
        running = delta + cfg.gamma * cfg.lam * going * running
        advantages[t] = running
    returns = advantages + torch.stack(values[:-1])
    batch = {"obs": torch.cat(obs), "actions": torch.cat(actions), "logp": torch.cat(logp),
             "advantages": advantages.reshape(-1), "returns": returns.reshape(-1)}
    return batch, lengths


def update(learner: Learner, batch: dict[str, torch.Tensor]) -> None:
    cfg = learner.config
    adv = batch["advantages"]
    adv = (adv - adv.mean()) / (adv.std() + 1e-8)
    train_policy = learner.iterations >= cfg.value_warmup
    for _ in range(cfg.epochs):
        order = torch.randperm(len(adv))
        for start in range(0, len(adv), cfg.minibatch):
            j = order[start:start + cfg.minibatch]
            value_loss = ((learner.value(batch["obs"][j])[:, 0] - batch["returns"][j]) ** 2).mean()
            learner.value_opt.zero_grad(set_to_none=True)
            value_loss.backward()
            learner.value_opt.step()
            if not train_policy:
                continue
            dist = torch.distributions.Categorical(logits=learner.policy(batch["obs"][j]))
            ratio = torch.exp(dist.log_prob(batch["actions"][j]) - batch["logp"][j])
            clipped = ratio.clamp(1 - cfg.clip, 1 + cfg.clip)
            loss = -torch.min(ratio * adv[j], clipped * adv[j]).mean() - cfg.entropy * dist.entropy().mean()
            if cfg.anchor and learner.anchor is not None:
                loss = loss + cfg.anchor * learner.anchor(learner.policy)
            learner.policy_opt.zero_grad(set_to_none=True)
            loss.backward()
            nn.utils.clip_grad_norm_(learner.policy.parameters(), 1.0)
            learner.policy_opt.step()


def iterate(learner: Learner, walks: Walks) -> list[int]:
    """One round of collecting and updating; the lengths of the walks that ended in it."""
    learner.policy.eval()
    batch, lengths = collect(learner, walks)
    update(learner, batch)
    learner.iterations += 1
    return lengths


def resume(learner: Learner, checkpoint: Path, label: str) -> bool:
    if not checkpoint.exists():
        return False
    learner.load_state_dict(torch.load(checkpoint, weights_only=True))
    print(f"{label}: resumed after {learner.iterations} iterations on its own walks", flush=True)
    return True


def train(learner: Learner, walks: Walks, checkpoint: Path, budget_s: float, measure_every: int,
          measure: Callable[[list[int], float], bool], max_iterations: int | None = None) -> None:
    """Iterates until `budget_s` seconds or `max_iterations` have passed. Every `measure_every`
    iterations, and at the end, saves the checkpoint and calls measure(lengths of the latest
    finished walks, seconds so far), which returns True to stop early."""
    start, ran, recent = time.monotonic(), 0, []
    while True:
        recent = (recent + iterate(learner, walks))[-2000:]
        ran += 1
        done = time.monotonic() - start > budget_s or (max_iterations is not None and ran >= max_iterations)
        if learner.iterations % measure_every and not done:
            continue
        checkpoint.parent.mkdir(parents=True, exist_ok=True)
        torch.save(learner.state_dict(), checkpoint)
        if measure(recent, time.monotonic() - start) or done:
            return
