"""Train the linear-function policies.

    python -m training.linear [--models 0-28] [--method reinforce|imitate|calibrate] [--budget-minutes M] ...

Every field of `Settings` and of `reinforcement.Settings` is a flag (training/cli.py).
"reinforce" (the default) trains each model on its own walks, imitating first where it has no
trained weights (with --near, that share of the walks starts a few moves from the identity, and
the export is chosen on as many such targets as uniform ones); "imitate" clones the expert's regrets, then DAgger rounds label the states of the
policy's own walks, plus those of its walks that beat the expert (training/linear_problem.py);
"calibrate" exports the checkpoint again at the output sharpness measured best now.
"""
from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import numpy as np
import torch

from training import cli, export, inventory, linear_walks, model, progress, reinforcement, trainer
from training.linear_problem import (Problem, calibrate, dagger_states, eval_targets, evaluate, gate_met, improved_walks,
                                     near_targets, sharpened, starting_samples, yardsticks)


@dataclass
class Settings:
    budget_s: float = 1200.0
    eval_count: int = 200
    exact_samples: int = 60000   # initial samples for models with exact labels
    expert_samples: int = 300000  # initial samples for models labelled by the tree expert
    from_scratch: bool = False    # without a checkpoint, start from random weights, not the committed ones
    dagger_samples: int = 20000   # states added per DAgger round
    improvement_targets: int = 300  # targets per self-improvement round
    max_rounds: int | None = None   # stop after this many rounds even within the budget
    epochs: int = 6
    lr: float = 2e-3                # a network resumed for fine-tuning on its own walks drifts less at a lower rate
    regret_scale: float = 8.0       # near-hard credit: softer credit spreads mass over near-best moves, walks wander
    rule: str = "plan"              # the label rule (Problem.labels); the same for exact labels
    past_gate: bool = False         # go on once the gate is met, towards the aim
    checkpoints: Path = progress.CHECKPOINTS
    models_dir: Path = inventory.MODELS


def kept(problem: Problem, settings, report: dict, targets: np.ndarray, selection: str = "uniform"):
    """The run's best so far (trainer.kept), and the figures its rows record beside a result. A
    row chosen on other targets (`selection`) is measured again on these."""
    import korvel_factory

    bar = yardsticks(problem, targets)
    exported = settings.models_dir / inventory.entries("linear_function")[problem.model_id]["file"]

    def figures(result: dict, **extra) -> dict:
        return {**bar, **extra, "gate_met": gate_met(result, bar),
                **({} if selection == "uniform" else {"selection": selection})}

    def measure() -> dict:  # the committed weights have their sharpness built in
        result = evaluate(problem, korvel_factory.LinearPolicy(problem.model_id, exported.read_bytes()), targets)
        return {**result, **figures(result)}

    name = inventory.entries("linear_function")[problem.model_id]["name"]
    return trainer.kept("linear_function", name, str(problem.model_id), trainer.fewer("mean_cnots"), settings,
                        report, measure, progress_file="linear",
                        stale=lambda row: row.get("selection", "uniform") != selection), figures


def train_model(model_id: int, settings: Settings, report: dict) -> None:
    problem = Problem(model_id, settings.rule)
    rng, net = trainer.seeded("linear_function", model_id, inventory.entries("linear_function")[model_id])
    ckpt = settings.checkpoints / f"linear_{model_id:02d}.pt"
    states, regrets = starting_samples(problem, net, settings, ckpt, rng)
    targets = eval_targets(problem, settings.eval_count)
    best, figures = kept(problem, settings, report, targets)
    cap = 20 * problem.n * problem.n
    for number in trainer.rounds(settings.budget_s, settings.max_rounds):
        if number > 1:
            new_states = dagger_states(problem, policy, settings.dagger_samples, rng, step_cap=cap)
            better_states, better_regrets = improved_walks(problem, policy, settings.improvement_targets, 10, rng, cap)
            print(f"model {model_id}: {len(better_states)} states from walks that beat the expert", flush=True)
            states = np.concatenate([states, new_states, better_states])
            regrets = np.concatenate([regrets, problem.labels(new_states)[0], better_regrets])
        trainer.fit(net, torch.as_tensor(states.reshape(len(states), -1), dtype=torch.float32),
                    torch.as_tensor(regrets), trainer.TrainConfig(epochs=settings.epochs, batch_size=256, lr=settings.lr,
                                                                  regret_scale=settings.regret_scale),
                    label=f"model {model_id}")
        scale, policy, result = calibrate(problem, net, targets)
        print(f"model {model_id} (n={problem.n}) round {number}: {len(states)} samples, {result}, sharpness {scale}",
              flush=True)
        settings.checkpoints.mkdir(parents=True, exist_ok=True)
        torch.save({"net": net.state_dict(), "states": torch.from_numpy(states), "regrets": torch.from_numpy(regrets),
                    "rule": settings.rule}, ckpt)
        best.offer(result, sharpened(net, scale), lambda: figures(result, sharpness=scale))
        if best.row and best.row.get("gate_met") and not settings.past_gate:
            return


def reinforce(model_id: int, settings: reinforcement.Settings, report: dict) -> None:
    """Trains the model on its own walks; the engine's best of 10 walks at each output sharpness
    decides what is exported."""
    problem = Problem(model_id)
    ckpt = settings.checkpoints / f"linear_{model_id:02d}_ppo.pt"
    learner = reinforcement.learner("linear_function", model_id, settings, problem.n * problem.n, ckpt,
                                    lambda imitation: train_model(model_id, imitation, report))
    targets, selection = eval_targets(problem, settings.eval_count), "uniform"
    if settings.near:  # walks that start near the identity are chosen on such targets too
        targets, selection = np.concatenate([targets, near_targets(problem, settings.eval_count)]), "uniform+near"
    best, figures = kept(problem, settings, report, targets, selection)

    def measure(net):
        scale, _, result = calibrate(problem, net, targets)
        return result, sharpened(net, scale), lambda: figures(result, sharpness=scale)

    reinforcement.train(model_id, learner, lambda rng: linear_walks.MatrixWalks(
        problem.n, problem.moves, settings.walks, step_cap=20 * problem.n * problem.n, rng=rng, near=settings.near),
                        ckpt, settings, best, measure)


def recalibrate(model_id: int, eval_count: int, checkpoints: Path = progress.CHECKPOINTS,
                models_dir: Path = inventory.MODELS) -> None:
    """Exports the checkpointed network at the sharpness `calibrate` picks now."""
    problem, entry = Problem(model_id), inventory.entries("linear_function")[model_id]
    net = model.for_entry("linear_function", entry)
    net.load_state_dict(torch.load(checkpoints / f"linear_{model_id:02d}.pt", weights_only=True)["net"])
    scale, _, result = calibrate(problem, net, eval_targets(problem, eval_count))
    export.export_model("linear_function", entry["name"], sharpened(net, scale), models_dir=models_dir)
    print(f"model {model_id}: sharpness {scale}, {result}", flush=True)


def main() -> None:
    args = cli.parse(__doc__, Settings, reinforcement.Settings, models="0-28",
                     methods=("reinforce", "imitate", "calibrate"), defaults={"eval_count": 500},
                     choices={"rule": ("best", "plan")})
    report = progress.load("linear")
    methods = {"imitate": train_model, "reinforce": reinforce,
               "calibrate": lambda model_id, settings, _: recalibrate(model_id, settings.eval_count)}
    cli.run(args, len(inventory.entries("linear_function")),
            lambda m: methods[args.method](m, cli.stage_settings(args, Settings), report),
            lambda m: args.method != "calibrate" and progress.gate_verdict("linear", str(m), report.get(str(m))))


if __name__ == "__main__":
    main()
