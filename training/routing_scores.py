"""How a routing policy is scored: routed CNOTs (a SWAP counting as 3) through korvel_factory, the
product's own `route`, against the hand-built policy's counts on the same circuits."""
from __future__ import annotations

import math

import numpy as np

from korvel_zul import devices
from training.routing_block import blob, handmade_theta
from training.routing_instances import Instance

METRICS = ["n_cnots", "layers"]


def cnot_count(gates) -> int:
    return sum(3 if code == 1 else 1 for code, _ in gates)


_DEVICES: dict[str, devices.Device] = {}


def device(name: str) -> devices.Device:
    if name not in _DEVICES:
        _DEVICES[name] = devices.device(name)
    return _DEVICES[name]


def route_counts(weights: bytes, items: list[Instance], runs: int) -> list[float]:
    """CNOTs of the best of `runs` routings of each instance. A policy that gets stuck (the router
    gives up after many decisions without progress) is inf on that instance and every later one:
    it would only get stuck again, at the same cost in time."""
    import korvel_factory

    policy = korvel_factory.RoutingPolicy(weights)
    counts = []
    for item in items:
        dev = device(item.device)
        try:
            routed, _ = policy.route(item.gates, runs, metrics_names=METRICS, **dev.routing_args())
        except RuntimeError:
            return counts + [math.inf] * (len(items) - len(counts))
        counts.append(float(cnot_count(routed)))
    return counts


def objective(counts: list[float], baseline: list[float]) -> float:
    """Mean log ratio to the baseline (one added to both, for circuits that cancel to nothing); a
    failed routing counts as ten times the baseline."""
    return float(np.mean([math.log(min((c + 1) / (b + 1), 10.0)) for c, b in zip(counts, baseline)]))


def baseline_counts(items: list[Instance], runs: int, repeats: int = 3) -> list[float]:
    """Hand-built CNOT counts, averaged over a few repeats since routing is randomised."""
    weights = blob(handmade_theta())
    runs_of = [route_counts(weights, items, runs) for _ in range(repeats)]
    return [float(np.mean(c)) for c in zip(*runs_of)]


def validation_score(theta: np.ndarray, val: list[Instance], val_base: list[float], runs: int, repeats: int) -> float:
    """The objective on the validation instances, over `repeats` measurements: one routing of a
    small circuit is too noisy to pick the best mean by."""
    weights = blob(theta)
    repeats = [route_counts(weights, val, runs) for _ in range(repeats)]
    return objective([float(np.mean(c)) for c in zip(*repeats)], val_base)
