"""Train the Pauli-network policies.

    python -m training.pauli [--models 0-6] [--first-rotation] [--budget-minutes M] ...

Every field of `Settings` is a flag (training/cli.py). Behaviour cloning on the observations of
the expert's own walks through random relabellings from the model's symmetries; then DAgger
rounds label what the policy sees on its own walks, the states an unfinished walk kept returning
to weighted heavily (training/pauli_problem.py). Each round fits the whole sample set: the
search's losses come from the few states the fit gets wrong.
"""
from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import numpy as np
import torch

from korvel_zul import catalog
from training import cli, inventory, model, progress, trainer
from training.pauli_problem import Problem, dagger_observations, evaluate, expert_mean, expert_observations, longest_walk


@dataclass
class Settings:
    budget_s: float = 900.0
    eval_count: int = 300
    expert_observations_per_qubit: int = 6000
    dagger_observations_per_qubit: int = 2000
    loop_walks: int = 1000
    epochs: int = 20
    lr: float = 2e-3
    first_rotation: bool = False  # the expert reduces only the lowest pending rotation
    checkpoints: Path = progress.CHECKPOINTS
    models_dir: Path = inventory.MODELS


def train_model(model_id: int, settings: Settings, report: dict) -> None:
    problem = Problem(model_id, settings.first_rotation)
    entry = inventory.entries("pauli")[model_id]
    rng, net = trainer.seeded("pauli", model_id, entry)
    ckpt = settings.checkpoints / f"pauli_{model_id}.pt"
    resumed = progress.resume(ckpt, net)
    if resumed:
        states = resumed[0]  # relabelled: the expert may have changed since the checkpoint
    else:
        if model.load_exported(net, settings.models_dir / entry["file"]):
            print(f"model {model_id}: starting from the committed weights", flush=True)
        states = expert_observations(problem, settings.expert_observations_per_qubit * problem.n, rng)
    masks = problem.expert.labels(states)
    targets = problem.targets(settings.eval_count, np.random.default_rng(1000 + model_id))
    expert = expert_mean(problem, targets, np.random.default_rng(0))
    step_cap = 100 * problem.n
    exported = settings.models_dir / entry["file"]
    # A row measured on another number of targets is measured again, on these.
    best = trainer.kept("pauli", entry["name"], str(model_id), trainer.fewer("mean_cx"), settings, report,
                        lambda: {**evaluate(problem, problem.engine_from_blob(exported.read_bytes(), step_cap), targets),
                                 "targets": len(targets)},
                        stale=lambda row: row.get("targets") != len(targets))
    for number in trainer.rounds(settings.budget_s):
        if number > 1:
            new_states = dagger_observations(problem, policy, settings.dagger_observations_per_qubit * problem.n,
                                             step_cap, rng, settings.loop_walks)
            states = np.concatenate([states, new_states])
            masks = np.concatenate([masks, problem.expert.labels(new_states)])
        keep = masks.any(axis=1)
        trainer.fit(net, torch.as_tensor(states[keep], dtype=torch.float32), torch.as_tensor(masks[keep]),
                    trainer.TrainConfig(epochs=settings.epochs, batch_size=512, lr=settings.lr), label=f"model {model_id}")
        policy = problem.engine(net, step_cap)
        result = evaluate(problem, policy, targets)
        print(f"model {model_id} ({problem.name}) round {number}: {len(states)} samples, {result}, "
              f"expert {expert:.2f}", flush=True)
        progress.save(ckpt, net, states, masks)
        best.offer(result, model.state_arrays(net), lambda: {
            "targets": len(targets), "expert": expert, "n": problem.n,
            "longest_walk": longest_walk(problem, policy, targets, step_cap)})


def main() -> None:
    args = cli.parse(__doc__, Settings, models="0-6")
    report = progress.load("pauli")
    names = catalog.models("pauli")
    cli.run(args, len(inventory.entries("pauli")), lambda m: train_model(m, cli.settings(args, Settings), report),
            lambda m: progress.gate_verdict("pauli", names[m], None))


if __name__ == "__main__":
    main()
