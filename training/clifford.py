"""Train the Clifford policies.

    python -m training.clifford [--models 0-26] [--rule path|plan|best] [--repair] [--budget-minutes M] ...
    python -m training.clifford --method reinforce --models 24 [--walks W] [--eval-every K] ...

Every field of `Settings` is a flag (training/cli.py); models are their index in
catalog.models("clifford"). Behaviour cloning on grids labelled by the symplectic tree-elimination
expert, each seen through every symmetry of the device and from both sides, then DAgger rounds
label every grid of the policy's own walks (training/clifford_samples.py). "path" (the default)
clones a fresh network from the expert's own moves; "plan" and "best" label by a one-step
lookahead, from trained weights; `repair` fine-tunes committed weights on the grids of the walks
they lose, anchored by the expert's moves, and chooses its rounds on near-identity targets too.
"""
from __future__ import annotations

import dataclasses
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import torch

from korvel_zul import catalog
from training import cli, clifford_reinforce, inventory, model, progress, reinforcement, trainer
from training.clifford_problem import (Problem, aim_reached, engine, evaluate, expert_mean_cx, exported_policy, gate_met,
                                       labelled, qiskit_baseline, selection)
from training.clifford_samples import checkpoint_path, round_states, starting_samples

# A fresh network cloned from the expert's own moves ("path") takes a million and more samples and
# more passes than a few hundred thousand lookahead labels.
DEFAULT_VIEWS = {"path": 1500000, "plan": 250000, "best": 250000}
DEFAULT_EPOCHS = {"path": 8, "plan": 4, "best": 4}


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
    checkpoints: Path = progress.CHECKPOINTS
    models_dir: Path = inventory.MODELS
    # Rounds are compared on targets of their own, drawn apart from the report's, so that the
    # report does not also pick the weights it measures.
    targets: Path = progress.CHECKPOINTS / "clifford_selection_targets.npz"


def train_model(index: int, settings: Settings, report: dict) -> None:
    settings = dataclasses.replace(settings, initial_views=settings.initial_views or DEFAULT_VIEWS[settings.rule],
                                   epochs=settings.epochs or DEFAULT_EPOCHS[settings.rule])
    problem = Problem(index, settings.rule)
    rng, net = trainer.seeded("clifford", index, inventory.entry("clifford", problem.name))
    obs, masks = starting_samples(problem, net, settings, rng)
    targets, chosen_on = selection(problem, settings)
    expert = expert_mean_cx(problem, targets)
    baseline = qiskit_baseline(problem, targets, settings.checkpoints, chosen_on)

    def row(result: dict) -> dict:
        return {**result, "expert": expert, "baseline": baseline, "n": problem.n, "selection": chosen_on,
                "gate_met": gate_met(result, baseline)}

    best = trainer.kept("clifford", problem.name, problem.name, trainer.fewer("mean_cx"), settings, report,
                        lambda: row(evaluate(problem, exported_policy(problem, settings.models_dir), targets)),
                        stale=lambda kept: kept.get("selection") != chosen_on)
    labeller = Problem(index, "plan") if settings.repair else problem
    for number in trainer.rounds(settings.budget_s):
        if number > 1:
            new_obs, new_masks = labelled(labeller, round_states(problem, policy, settings, rng))
            obs, masks = np.concatenate([obs, new_obs]), np.concatenate([masks, new_masks])
        trainer.fit(net, model.clifford_input(obs, problem.n), torch.as_tensor(masks),
                    trainer.TrainConfig(epochs=settings.epochs, batch_size=256, lr=settings.lr), label=problem.name)
        policy = engine(problem, net)
        result = evaluate(problem, policy, targets)
        print(f"{problem.name} (n={problem.n}) round {number}: {len(obs)} samples, solved {result['solved']:.3f}, "
              f"mean cx {result['mean_cx']}, expert {expert:.2f}, baseline {baseline}", flush=True)
        settings.checkpoints.mkdir(parents=True, exist_ok=True)
        torch.save({"net": net.state_dict(), "obs": torch.from_numpy(obs), "masks": torch.from_numpy(masks),
                    "rule": settings.rule}, checkpoint_path(settings, problem))
        best.offer(result, model.state_arrays(net), lambda: row(result))
        # A repair runs its budget: 100% of the selection targets does not show the rarer losses.
        if not settings.repair and aim_reached(best.row, baseline):
            return


def reinforce(index: int, settings, report: dict) -> None:
    """A recipe's "reinforce" stage: training on the model's own walks (training/clifford_reinforce.py)."""
    clifford_reinforce.reinforce(index, settings, report, imitate=train_model)


def main() -> None:
    args = cli.parse(__doc__, Settings, reinforcement.Settings, models=f"0-{len(catalog.models('clifford')) - 1}",
                     methods=("imitate", "reinforce"), defaults={"threads": 1},
                     choices={"rule": ("path", "plan", "best")})
    report = progress.load("clifford")
    names = catalog.models("clifford")

    methods = {"imitate": train_model, "reinforce": reinforce}
    # Reinforcement aims below the tree expert, past the published gate (Qiskit's best).
    cli.run(args, len(names), lambda index: methods[args.method](index, cli.stage_settings(args, Settings), report),
            lambda index: args.method != "reinforce" and progress.gate_verdict("clifford", names[index], None))

if __name__ == "__main__":
    main()
