"""Train the Clifford policies.

    python -m training.clifford [--models 0-26] [--rule path|plan|best] [--repair] [--budget-minutes M] ...
    python -m training.clifford --method reinforce --models 24 [--walks W] [--eval-every K] ...

Every field of `Settings` is a flag (training/cli.py). Models are named by their index in the
catalogue (catalog.models("clifford")). For each model: behaviour cloning on grids labelled by
the symplectic tree-elimination expert (training/clifford_problem.py), every grid seen through
every symmetry of the device and from both sides, then DAgger rounds in which the policy walks as
the product walks (korvel_factory.CliffordPolicy.rollout) and the expert labels every grid it
visits. The rule "path" (the default) clones a fresh network from the first moves of the expert's
own eliminations from a million and more random targets; "plan" and "best" label by a one-step
lookahead, from the committed weights when they are trained, else from a trained model of the same
shape. `repair` fine-tunes committed weights that lose a few targets: anchored by the expert's
own moves, each round adds the grids of the policy's walks that failed, labelled "plan", and its
rounds are chosen on near-identity targets too.

A model is exported when its quality, measured through the engine on the rounded weights, beats
its best so far. Checkpoints and progress in training/checkpoints/ make every run resumable;
models that meet their gate are skipped. What each method gained is in training/FINDINGS.md; how
each committed model was made, in training/recipes/.
"""
from __future__ import annotations

import dataclasses
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import torch

from korvel_zul import catalog
from training import cli, inventory, model, progress, reinforcement, trainer
from training.clifford_problem import (Problem, engine, eval_targets, evaluate, expert_mean_cx, expert_move_samples,
                                       expert_path_states, exported_policy, labelled, near_identity_states,
                                       qiskit_baseline)

CHECKPOINTS = progress.CHECKPOINTS
RULES = ("path", "plan", "best")
# The rule "path" clones a fresh network from a million and more samples, which take more passes
# than a few hundred thousand lookahead labels.
DEFAULT_VIEWS = {"path": 1500000, "plan": 250000, "best": 250000}
DEFAULT_EPOCHS = {"path": 8, "plan": 4, "best": 4}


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


def gate_met(result: dict, baseline: float | None) -> bool:
    if result["solved"] < 1.0 or result["mean_cx"] is None:
        return False
    return baseline is None or result["mean_cx"] <= baseline


def as_tensors(obs: np.ndarray, masks: np.ndarray, n: int) -> tuple[torch.Tensor, torch.Tensor]:
    return model.clifford_input(obs, n), torch.as_tensor(masks)


@dataclass
class Settings:
    budget_s: float = 1200.0
    eval_count: int = 200
    initial_views: int | None = None  # labelled views that seed behaviour cloning; None: DEFAULT_VIEWS[rule]
    rule: str = "path"            # the label rule (Problem.labels)
    dagger_views: int = 60000     # labelled views added per DAgger round
    epochs: int | None = None     # per round; None: DEFAULT_EPOCHS[rule]
    lr: float = 2e-3              # peak of each round's one-cycle schedule
    repair: bool = False          # fine-tune the committed weights on the states of walks that failed
    siblings: bool = True         # without trained weights of its own, start from a same-sized model's
    checkpoints: Path = CHECKPOINTS
    models_dir: Path = inventory.MODELS
    # Rounds are compared on targets of their own, drawn apart from the report's, so that the
    # report does not also pick the weights it measures.
    targets: Path = CHECKPOINTS / "clifford_selection_targets.npz"


def checkpoint_path(settings: Settings, problem: Problem) -> Path:
    return settings.checkpoints / f"clifford_{problem.name}.pt"


def warm_start(net: torch.nn.Module, problem: Problem, settings: Settings) -> str | None:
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


def starting_samples(problem: Problem, net: torch.nn.Module, settings: Settings,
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


def selection(problem: Problem, settings: Settings) -> tuple[np.ndarray, str]:
    """The targets rounds are chosen on, and their name: a repair chooses on near-identity
    targets too, where walks loop as well."""
    targets = eval_targets(problem, settings.eval_count, settings.targets)
    if not settings.repair:
        return targets, settings.targets.stem
    near = near_identity_states(problem, settings.eval_count, np.random.default_rng(1_000_003 + problem.index))
    return np.concatenate([targets, near]), settings.targets.stem + "+near"


def train_model(index: int, settings: Settings, report: dict) -> None:
    settings = dataclasses.replace(settings, initial_views=settings.initial_views or DEFAULT_VIEWS[settings.rule],
                                   epochs=settings.epochs or DEFAULT_EPOCHS[settings.rule])
    problem = Problem(index, settings.rule)
    entry = inventory.entry("clifford", problem.name)
    rng, net = trainer.seeded("clifford", index, entry)
    obs, masks = starting_samples(problem, net, settings, rng)
    targets, chosen_on = selection(problem, settings)
    expert = expert_mean_cx(problem, targets)
    baseline = qiskit_baseline(problem, targets, settings.checkpoints, chosen_on)

    def figures(result: dict) -> dict:
        return {"expert": expert, "baseline": baseline, "n": problem.n, "selection": chosen_on,
                "gate_met": gate_met(result, baseline)}

    best = kept(problem, settings, report, targets, chosen_on, figures)
    labeller = Problem(index, "plan") if settings.repair else problem
    for number in trainer.rounds(settings.budget_s):
        if number > 1:
            new_obs, new_masks = labelled(labeller, round_states(problem, policy, settings, rng))
            obs, masks = np.concatenate([obs, new_obs]), np.concatenate([masks, new_masks])
        trainer.fit(net, *as_tensors(obs, masks, problem.n),
                    trainer.TrainConfig(epochs=settings.epochs, batch_size=256, lr=settings.lr), label=problem.name)
        policy = engine(problem, net)
        result = evaluate(problem, policy, targets)
        print(f"{problem.name} (n={problem.n}) round {number}: {len(obs)} samples, solved {result['solved']:.3f}, "
              f"mean cx {result['mean_cx']}, expert {expert:.2f}, baseline {baseline}", flush=True)
        settings.checkpoints.mkdir(parents=True, exist_ok=True)
        torch.save({"net": net.state_dict(), "obs": torch.from_numpy(obs), "masks": torch.from_numpy(masks),
                    "rule": settings.rule}, checkpoint_path(settings, problem))
        best.offer(result, model.state_arrays(net), lambda: figures(result))
        # A repair runs its budget: 100% of the selection targets does not show the rarer losses.
        if not settings.repair and aim_reached(best.row, baseline):
            return


def kept(problem: Problem, settings: Settings, report: dict, targets: np.ndarray, chosen_on: str,
         figures) -> trainer.Best:
    """The run's best so far: the progress file's row, unless it was measured on other targets
    (or there is none, on a machine without the progress file) and the exported weights are
    trained: then their result on these targets."""
    best = trainer.Best("clifford", problem.name, problem.name, "clifford", trainer.fewer("mean_cx"),
                        settings.models_dir, settings.checkpoints, report, report.get(problem.name))
    if (best.row is None or best.row.get("selection") != chosen_on) and model.trained_arrays(
            settings.models_dir / inventory.entry("clifford", problem.name)["file"]):
        result = evaluate(problem, exported_policy(problem, settings.models_dir), targets)
        best.row = {**(best.row or {}), **result, **figures(result)}
        print(f"{problem.name}: exported weights solve {result['solved']:.3f}, mean cx {result['mean_cx']}", flush=True)
    return best


def aim_reached(best: dict | None, baseline: float | None) -> bool:
    return bool(best and best["gate_met"] and baseline is not None and best["mean_cx"] <= 0.7 * baseline)


def round_states(problem: Problem, policy, settings: Settings, rng: np.random.Generator) -> np.ndarray:
    """The grids a round adds: those of the policy's walks, or in a repair those of its walks that
    failed. The expert's first move alone is one of several equally good ones; where the policy
    loops, it is shown all of them ("plan"), so it may keep to the one it already leans to."""
    wanted = max(1, settings.dagger_views // problem.views_per_state)
    if not settings.repair:
        return dagger_states(problem, policy, wanted, step_cap=4 * problem.n * problem.n)
    states = failed_walk_states(problem, policy, wanted, step_cap=4 * problem.n * problem.n, rng=rng)
    print(f"{problem.name}: {len(states)} grids its walks failed from", flush=True)
    return states


def reinforce(index: int, settings, report: dict) -> None:
    """A recipe's "reinforce" stage: training on the model's own walks (training/clifford_reinforce.py)."""
    from training import clifford_reinforce

    clifford_reinforce.reinforce(index, settings, report)


def main() -> None:
    args = cli.parse(__doc__, Settings, reinforcement.Settings, models=f"0-{len(catalog.models('clifford')) - 1}",
                     methods=("imitate", "reinforce"), defaults={"threads": 1}, choices={"rule": RULES})
    report = progress.load("clifford")
    names = catalog.models("clifford")

    def train(index: int) -> None:
        if args.method == "reinforce":
            reinforce(index, cli.settings(args, reinforcement.Settings, imitation=cli.settings(args, Settings)), report)
        else:
            train_model(index, cli.settings(args, Settings), report)

    # Reinforcement aims below the tree expert, past the published gate (Qiskit's best).
    gated = (lambda index: False) if args.method == "reinforce" else \
        (lambda index: progress.gate_verdict("clifford", names[index], None))
    cli.run(args, len(names), train, gated)


if __name__ == "__main__":
    main()
