"""Train the permutation policies.

    python -m training.permutation [--models 0-3] [--method reinforce|imitate] [--budget-minutes M] ...

Every field of `Settings` and of `reinforcement.Settings` is a flag (training/cli.py).
"reinforce", the default, trains each model on its own walks (training/reinforcement.py), which
draw a symmetry and a side every step as the product's do, from imitation of the expert first
where it has no trained weights. "imitate": behaviour cloning on states of the expert's own walks
from uniformly random permutations, each seen as the engine may show it, labelled with the
expert's sets of equally good swaps (training/permutation_problem.py); then DAgger rounds in which
the policy walks as the product walks (through korvel_factory) and the expert labels the
observations it made.

Checkpoints and progress live in training/checkpoints/; models that meet their gate are skipped.
What each method gained is in training/FINDINGS.md; how each committed model was made, in
training/recipes/.
"""
from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import numpy as np
import torch

from training import cli, inventory, model, permutation_walks, progress, reinforcement, trainer
from training.experts.token_swapping import inversions
from training.permutation_problem import Problem, expert_states, unsolved
from training.quality import swap_depth, token_swapper

RUNS = 10
RULES = ("tiers", "refined")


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


def train_model(model_id: int, settings: Settings, report: dict) -> None:
    problem = Problem(model_id, settings.rule)
    entry = inventory.entries("permutation")[model_id]
    rng, net = trainer.seeded("permutation", model_id, entry)
    ckpt = settings.checkpoints / f"permutation_{model_id}.pt"
    resumed = progress.resume(ckpt, net)
    exported_file = settings.models_dir / entry["file"]
    if resumed:
        states = resumed[0]
        masks = problem.labels(states)  # the expert may have improved since the checkpoint
    else:
        if model.load_exported(net, exported_file):
            print(f"model {model_id}: starting from the committed weights", flush=True)
        states = problem.views(expert_states(problem, settings.walk_states_per_qubit * problem.n, rng), rng)
        masks = problem.labels(states)
    targets = problem.random_targets(settings.eval_count, np.random.default_rng(1000 + model_id))
    bar = baseline(problem, targets)
    step_cap = 10 * problem.n  # a few times the expert's length: longer walks wander
    best = kept(problem, entry, settings, report, targets, bar, step_cap, committed=exported_file)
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


def dagger_states(problem: Problem, policy, count: int, rng: np.random.Generator, step_cap: int) -> np.ndarray:
    """The unsolved observations of the policy's walks from random permutations, at least `count`
    before those of solved states are dropped."""
    seen = []
    while sum(len(s) for s in seen) < count:
        raw, _ = policy.rollout([int(v) for v in rng.permutation(problem.n)], step_cap)
        seen.append(np.frombuffer(raw, dtype=np.uint8).reshape(-1, problem.n).astype(np.int64))
    return unsolved(np.concatenate(seen))


def kept(problem: Problem, entry: dict, settings, report: dict, targets: np.ndarray, bar: dict, step_cap: int,
         committed: Path | None = None) -> trainer.Best:
    """The run's best so far: the progress file's row, else the `committed` weights' result when
    they are trained (on a machine without the progress file they are the ones to beat)."""
    best = trainer.Best("permutation", entry["name"], str(problem.model_id), "permutation", better,
                        settings.models_dir, settings.checkpoints, report, report.get(str(problem.model_id)))
    net = model.for_entry("permutation", entry)
    if best.row is None and committed is not None and model.load_exported(net, committed):
        best.row = {**evaluate(problem, problem.engine(net, step_cap), targets), **bar, "n": problem.n}
        best.row["gate_met"] = gate_met(best.row, bar)
        print(f"model {problem.model_id}: committed weights {best.row}", flush=True)
    return best


def figures(problem: Problem, policy, result: dict, targets: np.ndarray, bar: dict, step_cap: int) -> dict:
    """The row an export records besides the result."""
    return {**bar, "n": problem.n, "longest_walk": longest_walk(policy, targets, step_cap),
            "gate_met": gate_met(result, bar)}


def reinforce(model_id: int, settings: reinforcement.Settings, report: dict) -> None:
    """Trains the model on its own walks, sampling from the policy where the product takes its
    first maximal output; the engine's `run` of 10 walks decides what is exported."""
    problem = Problem(model_id)
    entry = inventory.entries("permutation")[model_id]
    ckpt = settings.checkpoints / f"permutation_{model_id}_ppo.pt"
    learner = reinforcement.learner("permutation", model_id, settings, problem.n * problem.n, ckpt,
                                    lambda imitation: train_model(model_id, imitation, report))
    targets = problem.random_targets(settings.eval_count, np.random.default_rng(1000 + model_id))
    bar = baseline(problem, targets)
    step_cap = 10 * problem.n
    best = kept(problem, entry, settings, report, targets, bar, step_cap)
    if best.row is None:
        best.row = {**evaluate(problem, problem.engine(learner.policy, step_cap), targets), **bar, "n": problem.n}
        best.row["gate_met"] = gate_met(best.row, bar)
        print(f"model {model_id}: starting weights {best.row}", flush=True)

    def measure(net):
        policy = problem.engine(net, step_cap)
        result = evaluate(problem, policy, targets)
        return result, model.state_arrays(net), lambda: figures(problem, policy, result, targets, bar, step_cap)

    reinforcement.train(model_id, learner, lambda rng: permutation_walks.PermutationWalks(
        problem.n, problem.edges, problem.symmetries, settings.walks, step_cap=step_cap, rng=rng),
                        ckpt, settings, best, measure,
                        stop=lambda row: row["gate_met"] and (not settings.past_gate or aim_met(row)))


def longest_walk(policy, targets: np.ndarray, step_cap: int) -> int:
    """The longest single walk on the evaluation targets (for the step limit)."""
    longest = 0
    for t in targets[:50]:
        raw, solved = policy.rollout([int(v) for v in t], step_cap)
        if solved:
            longest = max(longest, len(raw) // len(t))
    return longest


def main() -> None:
    args = cli.parse(__doc__, Settings, reinforcement.Settings, models="0-3", methods=("reinforce", "imitate"),
                     choices={"rule": RULES})
    report = progress.load("permutation")

    def train(model_id: int) -> None:
        imitation = cli.settings(args, Settings)
        if args.method == "imitate":
            train_model(model_id, imitation, report)
        else:
            reinforce(model_id, cli.settings(args, reinforcement.Settings, imitation=imitation), report)

    names = [e["name"] for e in inventory.entries("permutation")]
    cli.run(args, len(names), train, lambda m: progress.gate_verdict("permutation", names[m], report.get(str(m))))


if __name__ == "__main__":
    main()
