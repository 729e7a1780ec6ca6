"""Train the permutation policies.

    python -m training.permutation [--models 0-3] [--method reinforce|imitate] [--budget-minutes M] ...

Every field of `Settings` and of `reinforcement.Settings` is a flag (training/cli.py).
"reinforce" (the default) trains each model on its own walks, which draw a symmetry and a side
every step as the product's do, imitating first where it has no trained weights; "imitate" clones
the expert's sets of equally good swaps on states of its own walks, each seen as the engine may
show it, then DAgger rounds label the observations of the policy's own walks
(training/permutation_problem.py).
"""
from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import numpy as np
import torch

from training import cli, inventory, model, permutation_walks, progress, reinforcement, trainer
from training.permutation_problem import (Problem, aim_met, baseline, better, dagger_states, evaluate, expert_states,
                                          figures, gate_met)


@dataclass
class Settings:
    budget_s: float = 900.0
    eval_count: int = 200
    walk_states_per_qubit: int = 2000
    dagger_states_per_qubit: int = 400
    epochs: int = 4
    lr: float = 3e-3
    rule: str = "refined"  # on the line and the ring the exact tiers whatever is asked
    max_rounds: int | None = None  # stop after this many rounds even within the budget
    past_gate: bool = False  # keep training a model that meets the gate, towards the aim
    checkpoints: Path = progress.CHECKPOINTS
    models_dir: Path = inventory.MODELS


def kept(problem: Problem, settings, report: dict, targets: np.ndarray, bar: dict, step_cap: int,
         start: torch.nn.Module | None = None) -> trainer.Best:
    """The run's best so far (trainer.kept): without a row, the result of the `start` network,
    else of the committed weights when they are trained."""
    entry = inventory.entries("permutation")[problem.model_id]
    committed = model.for_entry("permutation", entry)  # drawn either way: the recorded runs' torch stream has it

    def measure() -> dict:
        if start is None:
            model.load_exported(committed, settings.models_dir / entry["file"])
        row = {**evaluate(problem, problem.engine(committed if start is None else start, step_cap), targets), **bar,
               "n": problem.n, "targets": len(targets)}
        return {**row, "gate_met": gate_met(row, bar)}

    # A row measured on another number of targets is measured again, on these: a rare loop shows
    # only on many.
    return trainer.kept("permutation", entry["name"], str(problem.model_id), better, settings, report, measure,
                        stale=lambda row: row.get("targets") != len(targets), only_trained=start is None)


def train_model(model_id: int, settings: Settings, report: dict) -> None:
    problem = Problem(model_id, settings.rule)
    rng, net = trainer.seeded("permutation", model_id, inventory.entries("permutation")[model_id])
    ckpt = settings.checkpoints / f"permutation_{model_id}.pt"
    resumed = progress.resume(ckpt, net)
    if resumed:
        states = resumed[0]  # relabelled: the expert may have improved since the checkpoint
    else:
        if model.load_exported(net, settings.models_dir / inventory.entries("permutation")[model_id]["file"]):
            print(f"model {model_id}: starting from the committed weights", flush=True)
        states = problem.views(expert_states(problem, settings.walk_states_per_qubit * problem.n, rng), rng)
    masks = problem.labels(states)
    targets = problem.random_targets(settings.eval_count, np.random.default_rng(1000 + model_id))
    bar = baseline(problem, targets)
    step_cap = 10 * problem.n  # a few times the expert's length: longer walks wander
    best = kept(problem, settings, report, targets, bar, step_cap)
    for number in trainer.rounds(settings.budget_s, settings.max_rounds):
        if number > 1:
            new_states = dagger_states(problem, policy, settings.dagger_states_per_qubit * problem.n, rng, step_cap)
            states = np.concatenate([states, new_states])
            masks = np.concatenate([masks, problem.labels(new_states)])
        trainer.fit(net, model.permutation_input(states), torch.as_tensor(masks),
                    trainer.TrainConfig(epochs=settings.epochs, batch_size=512, lr=settings.lr), label=f"model {model_id}")
        policy = problem.engine(net, step_cap)
        result = evaluate(problem, policy, targets)
        print(f"model {model_id} ({problem.name}) round {number}: {len(states)} samples, {result}, bar {bar}", flush=True)
        progress.save(ckpt, net, states, masks)
        best.offer(result, model.state_arrays(net), lambda: figures(problem, policy, result, targets, bar, step_cap))
        if best.row and best.row["gate_met"] and (not settings.past_gate or aim_met(best.row)):
            return


def reinforce(model_id: int, settings: reinforcement.Settings, report: dict) -> None:
    """Trains the model on its own walks, sampling from the policy where the product takes its
    first maximal output; the engine's `run` of 10 walks decides what is exported."""
    problem = Problem(model_id)
    ckpt = settings.checkpoints / f"permutation_{model_id}_ppo.pt"
    learner = reinforcement.learner("permutation", model_id, settings, problem.n * problem.n, ckpt,
                                    lambda imitation: train_model(model_id, imitation, report))
    targets = problem.random_targets(settings.eval_count, np.random.default_rng(1000 + model_id))
    bar = baseline(problem, targets)
    step_cap = 10 * problem.n
    best = kept(problem, settings, report, targets, bar, step_cap, start=learner.policy)

    def measure(net):
        policy = problem.engine(net, step_cap)
        result = evaluate(problem, policy, targets)
        return result, model.state_arrays(net), lambda: figures(problem, policy, result, targets, bar, step_cap)

    reinforcement.train(model_id, learner, lambda rng: permutation_walks.PermutationWalks(
        problem.n, problem.edges, problem.symmetries, settings.walks, step_cap=step_cap, rng=rng,
        revisit_cost=settings.revisit),
                        ckpt, settings, best, measure,
                        stop=lambda row: row["gate_met"] and (not settings.past_gate or aim_met(row)))


def main() -> None:
    args = cli.parse(__doc__, Settings, reinforcement.Settings, models="0-3", methods=("reinforce", "imitate"),
                     choices={"rule": ("tiers", "refined")})
    report = progress.load("permutation")
    methods = {"imitate": train_model, "reinforce": reinforce}
    names = [e["name"] for e in inventory.entries("permutation")]
    cli.run(args, len(names), lambda m: methods[args.method](m, cli.stage_settings(args, Settings), report),
            lambda m: progress.gate_verdict("permutation", names[m], report.get(str(m))))


if __name__ == "__main__":
    main()
