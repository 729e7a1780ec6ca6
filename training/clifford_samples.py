"""The samples a Clifford model's imitation fits: where a run starts (its checkpoint, the committed
weights, or a same-sized model's) with the expert's labelled views, and the grids each DAgger
round adds from the policy's own walks."""
from __future__ import annotations

from pathlib import Path

import numpy as np
import torch

from korvel_zul import catalog
from training import inventory, model
from training.clifford_problem import (Problem, expert_move_samples, expert_path_states, labelled,
                                       near_identity_states)


def checkpoint_path(settings, problem: Problem) -> Path:
    return settings.checkpoints / f"clifford_{problem.name}.pt"


def warm_start(net: torch.nn.Module, problem: Problem, settings) -> str | None:
    """Without a checkpoint of its own a model starts from its committed weights when they are
    trained, else from a trained model with the same qubit count and network shapes (that
    model's checkpoint, or its committed weights)."""
    if model.load_exported(net, settings.models_dir / inventory.entry("clifford", problem.name)["file"]):
        return "its committed weights"
    if not settings.siblings:
        return None
    shapes = {k: v.shape for k, v in net.state_dict().items()}
    for other in catalog.models("clifford"):
        if other == problem.name or catalog.num_qubits("clifford", other) != problem.n:
            continue
        path = settings.checkpoints / f"clifford_{other}.pt"
        if path.exists():
            state = torch.load(path, weights_only=True)["net"]
            if {k: v.shape for k, v in state.items()} == shapes:
                net.load_state_dict(state)
                return other
        elif model.load_exported(net, settings.models_dir / inventory.entry("clifford", other)["file"]):
            return f"{other}'s committed weights"
    return None


def starting_samples(problem: Problem, net: torch.nn.Module, settings,
                     rng: np.random.Generator) -> tuple[np.ndarray, np.ndarray]:
    """The samples the first round fits, with `net` loaded from wherever the run starts: its
    checkpoint under the same rule, else (by the rule) random weights or a warm start."""
    ckpt = checkpoint_path(settings, problem)
    state = torch.load(ckpt, weights_only=True) if ckpt.exists() else None
    resumed = state is not None and state.get("rule", "best") == settings.rule
    if resumed or (state is not None and settings.rule != "path"):
        net.load_state_dict(state["net"])
    if resumed:
        print(f"{problem.name}: resumed with {len(state['obs'])} samples", flush=True)
        return state["obs"].numpy(), state["masks"].numpy()
    if settings.rule == "path":
        # A fresh network cloned from a million and more of the expert's own moves imitates it far
        # better than one fitted to a few hundred thousand lookahead labels, so this rule starts
        # from random weights, unless it repairs a trained network: then the expert's moves anchor
        # what it already does well, and each round adds the loops it still falls into.
        if settings.repair:
            print(f"{problem.name}: warm start from {warm_start(net, problem, settings)}", flush=True)
        # An expert path visits about 1.4 n^2 grids from each side of its target.
        seeds = problem.random_targets(max(1, settings.initial_views // (3 * problem.n ** 2 * len(problem.cell_perms))))
        obs, masks = expert_move_samples(problem, seeds)
        print(f"{problem.name}: {len(obs)} expert moves from {len(seeds)} targets", flush=True)
        return obs, masks
    # Data labelled by another rule is dropped (relabelling it costs more than fresh walks);
    # the network is kept: every "best" label is also a "plan" label.
    source = "its own checkpoint" if state is not None else warm_start(net, problem, settings)
    if source:
        print(f"{problem.name}: warm start from {source}", flush=True)
    # Every state is seen through each symmetry from both sides; an expert path visits about
    # 2 n^2 states from each side of its target.
    states_wanted = settings.initial_views // problem.views_per_state
    seeds = problem.random_targets(max(1, states_wanted // (4 * problem.n * problem.n)))
    states = np.concatenate([expert_path_states(problem, seeds),
                             near_identity_states(problem, max(1, states_wanted // 5), rng)])
    obs, masks = labelled(problem, states)
    print(f"{problem.name}: {len(obs)} labelled views from {len(states)} states", flush=True)
    return obs, masks


def round_states(problem: Problem, policy, settings, rng: np.random.Generator) -> np.ndarray:
    """The grids a round adds: those of the policy's walks, or in a repair those of its walks that
    failed. The expert's first move alone is one of several equally good ones; where the policy
    loops, it is shown all of them ("plan"), so it may keep to the one it already leans to."""
    wanted = max(1, settings.dagger_views // problem.views_per_state)
    if not settings.repair:
        return dagger_states(problem, policy, wanted, step_cap=4 * problem.n * problem.n)
    states = failed_walk_states(problem, policy, wanted, step_cap=4 * problem.n * problem.n, rng=rng)
    print(f"{problem.name}: {len(states)} grids its walks failed from", flush=True)
    return states


def dagger_states(problem: Problem, policy, count: int, step_cap: int) -> np.ndarray:
    states: list[np.ndarray] = []
    cells = problem.n * problem.n
    while len(states) < count:
        target = problem.random_targets(1)[0]
        raw, _, _ = policy.rollout(target.tolist(), step_cap)
        walk = np.frombuffer(raw, dtype=np.uint8).reshape(-1, cells)
        states.extend(walk if len(walk) else [target])
    return np.array(states[:count], dtype=np.uint8)


def failed_walk_states(problem: Problem, policy, count: int, step_cap: int, max_walks: int = 20000,
                       rng: np.random.Generator | None = None) -> np.ndarray:
    """Distinct grids of the policy's walks from random targets that did not reach the identity
    within `step_cap`: the loops a search gets caught in and the way into them. Ordinary DAgger
    finds them only as often as walks fail (a target the search loses is one in a hundred), so
    repairing a model feeds it these alone. With `rng`, every other walk starts a few random
    actions from the identity, as the blocks a resynthesis pass collects from real circuits do.
    Stops after `max_walks` walks, so a policy that no longer fails ends the search with what it
    found."""
    cells = problem.n * problem.n
    seen: dict[bytes, np.ndarray] = {}
    for walk in range(max_walks):
        if len(seen) >= count:
            break
        near = rng is not None and walk % 2 == 1
        target = near_identity_states(problem, 1, rng)[0] if near else problem.random_targets(1)[0]
        raw, _, solved = policy.rollout(target.tolist(), step_cap)
        if not solved:
            for grid in np.frombuffer(raw, dtype=np.uint8).reshape(-1, cells):
                seen.setdefault(grid.tobytes(), grid)
    return np.array(list(seen.values())[:count], dtype=np.uint8).reshape(-1, cells)
