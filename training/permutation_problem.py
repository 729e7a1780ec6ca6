"""The permutation problem of one model: its graph and symmetries, the views the engine shows a
policy, and the expert's labels.

Output v < len(edges) swaps the tokens at the ends of edge v, the last output changes nothing. The
labels are the expert's sets of equally good swaps: exact on the ring (training/experts/ring_swaps.py),
else the token-swapping expert's tiers (training/experts/token_swapping.py), which the rule
"refined" narrows to the swaps after which that expert's own walk is shortest.
"""
from __future__ import annotations

import numpy as np
import torch

from korvel_zul import catalog
from training import export, model
from training.experts.ring_swaps import RingSwapExpert, ring_order
from training.experts.token_swapping import SwapExpert, inversions
from training.quality import swap_depth, token_swapper

RUNS = 10


class Problem:
    def __init__(self, model_id: int, rule: str = "tiers"):
        self.model_id = model_id
        self.name = catalog.models("permutation")[model_id]
        self.n = catalog.num_qubits("permutation", self.name)
        self.edges = catalog.topology("permutation", self.name)
        self.symmetries = [list(p) for p in catalog.symmetries("permutation", self.name)]
        # On a ring the exact distance is cheap, so the labels are exactly the optimal moves.
        ring = ring_order(self.n, self.edges) is not None
        self.expert = RingSwapExpert(self.n, self.edges) if ring else SwapExpert(self.n, self.edges)
        self.rule = rule if isinstance(self.expert, SwapExpert) and not self.expert.line else "tiers"

    def labels(self, states: np.ndarray) -> np.ndarray:
        """Masks [k, edges + 1]: the expert's tiers; with the "refined" rule, the tier swaps after
        which the tiered expert's own walk is shortest (costed natively by korvel_factory.swap_costs)."""
        tiers = self.expert.labels(states)
        if self.rule == "tiers":
            return tiers
        import korvel_factory

        states = np.asarray(states, dtype=np.uint8).reshape(-1, self.n)
        raw, _ = korvel_factory.swap_costs(states.tobytes(), self.n, self.edges)
        costs = np.frombuffer(raw, dtype="<i4").reshape(len(states), len(self.edges)).astype(np.int64)
        costs = np.where(tiers[:, :-1], costs, np.iinfo(np.int64).max)
        masks = np.zeros((len(states), len(self.edges) + 1), dtype=bool)
        masks[:, :-1] = costs == costs.min(axis=1, keepdims=True)
        return masks

    def random_targets(self, count: int, rng: np.random.Generator) -> np.ndarray:
        return np.array([rng.permutation(self.n) for _ in range(count)])

    def views(self, states: np.ndarray, rng: np.random.Generator) -> np.ndarray:
        """Each state as the engine may show it: on a random side (the state or its inverse),
        through a random symmetry (σ ∘ p ∘ σ⁻¹)."""
        flip = rng.random(len(states)) < 0.5
        sided = np.where(flip[:, None], np.argsort(states, axis=1), states)
        sigma = np.array(self.symmetries)[rng.integers(len(self.symmetries), size=len(sided))]
        tau = np.argsort(sigma, axis=1)
        rows = np.arange(len(sided))[:, None]
        return unsolved(sigma[rows, sided[rows, tau]])

    def engine(self, net: torch.nn.Module, steps: int):
        import korvel_factory

        blob = export.rounded_blob(model.state_arrays(net))
        return korvel_factory.PermutationPolicy(self.n, self.edges, self.symmetries, steps, blob)


def unsolved(states: np.ndarray) -> np.ndarray:
    return states[(states != np.arange(states.shape[1])).any(axis=1)]


def expert_states(problem: Problem, count: int, rng: np.random.Generator) -> np.ndarray:
    states = []
    while len(states) < count:
        obs = rng.permutation(problem.n)
        for a, b in problem.expert.walk(obs, rng):
            states.append(obs.copy())
            obs[a], obs[b] = obs[b], obs[a]
    return np.array(states[:count])


def dagger_states(problem: Problem, policy, count: int, rng: np.random.Generator, step_cap: int) -> np.ndarray:
    """The unsolved observations of the policy's walks from random permutations, at least `count`
    before those of solved states are dropped."""
    seen = []
    while sum(len(s) for s in seen) < count:
        raw, _ = policy.rollout([int(v) for v in rng.permutation(problem.n)], step_cap)
        seen.append(np.frombuffer(raw, dtype=np.uint8).reshape(-1, problem.n).astype(np.int64))
    return unsolved(np.concatenate(seen))


def evaluate(problem: Problem, policy, targets: np.ndarray) -> dict:
    swaps, depths, failures = [], [], 0
    for t in targets:
        try:
            pairs = policy.run(RUNS, [int(v) for v in t])
        except RuntimeError:
            failures += 1
            continue
        swaps.append(len(pairs))
        depths.append(swap_depth(pairs, problem.n))
    return {"solved": 1 - failures / len(targets),
            "mean_swaps": float(np.mean(swaps)) if swaps else None,
            "mean_depth": float(np.mean(depths)) if depths else None,
            "max_swaps": int(max(swaps)) if swaps else None}


def baseline(problem: Problem, targets: np.ndarray) -> dict:
    """The bar: the inversion count on the line, Qiskit's token swapper (best of 4) elsewhere."""
    if problem.expert.line:
        return {"optimum_mean": float(np.mean([inversions(t) for t in targets]))}
    runs = [token_swapper(t, problem.n, problem.edges) for t in targets]
    return {"token_swapper_swaps": float(np.mean([len(r) for r in runs])),
            "token_swapper_depth": float(np.mean([swap_depth(r, problem.n) for r in runs]))}


def gate_met(result: dict, bar: dict) -> bool:
    if result["solved"] < 1.0 or result["mean_swaps"] is None:
        return False
    if "optimum_mean" in bar:
        return result["mean_swaps"] <= 1.02 * bar["optimum_mean"]
    return result["mean_swaps"] <= bar["token_swapper_swaps"] and result["mean_depth"] <= bar["token_swapper_depth"]


def aim_met(best: dict) -> bool:
    """Beyond the gate off the line: 15% fewer swaps than the token swapper."""
    return "token_swapper_swaps" in best and best["mean_swaps"] <= 0.85 * best["token_swapper_swaps"]


def better(result: dict, best: dict | None) -> bool:
    if result["mean_swaps"] is None:
        return False
    if best is None or result["solved"] != best["solved"]:
        return best is None or result["solved"] > best["solved"]
    return (result["mean_swaps"], result["mean_depth"]) < (best["mean_swaps"], best["mean_depth"])


def figures(problem: Problem, policy, result: dict, targets: np.ndarray, bar: dict, step_cap: int) -> dict:
    """The row an export records besides the result."""
    return {**bar, "n": problem.n, "targets": len(targets), "longest_walk": longest_walk(policy, targets, step_cap),
            "gate_met": gate_met(result, bar)}


def longest_walk(policy, targets: np.ndarray, step_cap: int) -> int:
    """The longest single walk on the evaluation targets (for the step limit)."""
    longest = 0
    for t in targets[:50]:
        raw, solved = policy.rollout([int(v) for v in t], step_cap)
        if solved:
            longest = max(longest, len(raw) // len(t))
    return longest
