"""Train the linear-function policies.

    python -m training.linear [--models 0-28] [--method reinforce|imitate|calibrate] [--budget-minutes M] ...

Every field of `Settings` and of `reinforcement.Settings` is a flag (training/cli.py).
"reinforce", the default, trains each model on its own walks (training/reinforcement.py),
imitating the expert first where it has no trained weights. "imitate": behaviour cloning on the
expert's regrets (training/linear_problem.py), then DAgger rounds in which the policy walks as the
product walks (through korvel_factory) and the expert labels the states it visits, plus the states
of its own walks that beat the expert.
"calibrate" exports the checkpointed network again at the output sharpness measured best now.

Checkpoints and progress in training/checkpoints/ make every run resumable; models that meet
their gate are skipped. What each method gained is in training/FINDINGS.md; how each committed
model was made, in training/recipes/.
"""
from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import numpy as np
import torch

from training import cli, export, inventory, linear_walks, model, progress, reinforcement, trainer
from training.linear_problem import (EXACT_LIMIT, Problem, calibrate, eval_targets, evaluate, gate_met,
                                     scrambled_states, sharpened, walk_states)

CHECKPOINTS = progress.CHECKPOINTS
RULES = ("best", "plan")


def dagger_states(problem: Problem, policy, count: int, rng: np.random.Generator, step_cap: int) -> np.ndarray:
    states: list[np.ndarray] = []
    while len(states) < count:
        target = problem.random_targets(1, rng)[0]
        pairs, _ = policy.rollout(target.reshape(-1).astype(float).tolist(), step_cap)
        states.extend(walk_states(target, pairs) or [target])
    return np.array(states[:count])


def improved_walks(problem: Problem, policy, targets: int, runs: int, rng: np.random.Generator,
                   step_cap: int) -> tuple[np.ndarray, np.ndarray]:
    """Self-improvement: the cheapest of `runs` walks from each random target,
    kept where it is shorter than the expert from that target. Its states are
    labelled with the expert's regrets, except that the move the walk took
    counts as a best move."""
    kept_states, kept_regrets = [], []
    index = {move: k for k, move in enumerate(problem.moves)}
    for target in problem.random_targets(targets, rng):
        data = target.reshape(-1).astype(float).tolist()
        walks = [pairs for pairs, solved in (policy.rollout(data, step_cap) for _ in range(runs)) if solved]
        if not walks:
            continue
        best = min(walks, key=len)
        if not best:
            continue
        states = np.array(walk_states(target, best))
        regrets, costs = problem.labels(states)
        if len(best) >= costs[0]:
            continue
        regrets[np.arange(len(best)), [index[tuple(m)] for m in best]] = 0
        kept_states.append(states)
        kept_regrets.append(regrets)
    if not kept_states:
        return np.zeros((0, problem.n, problem.n), dtype=np.uint8), np.zeros((0, problem.outputs), dtype=np.uint8)
    return np.concatenate(kept_states), np.concatenate(kept_regrets)


def as_tensors(states: np.ndarray, regrets: np.ndarray) -> tuple[torch.Tensor, torch.Tensor]:
    x = torch.as_tensor(states.reshape(len(states), -1), dtype=torch.float32)
    return x, torch.as_tensor(regrets)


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
    checkpoints: Path = CHECKPOINTS
    models_dir: Path = inventory.MODELS


def starting_samples(problem: Problem, net: torch.nn.Module, settings: Settings, ckpt: Path, exported: Path,
                     rng: np.random.Generator) -> tuple[np.ndarray, np.ndarray]:
    """The samples the first round fits (states and regrets), with `net` loaded from the
    checkpoint, else from the exported weights unless `from_scratch`."""
    model_id = problem.model_id
    count = settings.exact_samples if problem.n <= EXACT_LIMIT else settings.expert_samples
    states = np.zeros((0, problem.n, problem.n), dtype=np.uint8)
    regrets = np.zeros((0, problem.outputs), dtype=np.uint8)
    if not ckpt.exists() and not settings.from_scratch and model.load_exported(net, exported):
        print(f"model {model_id}: starting from the exported weights")
    if ckpt.exists():
        state = torch.load(ckpt, weights_only=True)
        net.load_state_dict(state["net"])
        if "regrets" in state:  # older checkpoints hold label sets only: keep the network, relabel afresh
            states, regrets = state["states"].numpy(), state["regrets"].numpy()
            if state.get("rule", "best") != settings.rule:
                print(f"model {model_id}: relabelling {len(states)} samples under the rule {settings.rule!r}", flush=True)
                chunks = np.array_split(states, 1 + len(states) // 100000)
                regrets = np.concatenate([problem.labels(chunk)[0] for chunk in chunks])
        print(f"model {model_id}: resumed with {len(states)} samples")
    if len(states) < count:  # a fresh start, or a checkpoint from a smaller budget
        extra, extra_regrets = scrambled_states(problem, count - len(states), rng)
        states = np.concatenate([states, extra])
        regrets = np.concatenate([regrets, extra_regrets])
    return states, regrets


def train_model(model_id: int, settings: Settings, report: dict) -> None:
    problem = Problem(model_id, settings.rule)
    entry = inventory.entries("linear_function")[model_id]
    rng, net = trainer.seeded("linear_function", model_id, entry)
    ckpt = settings.checkpoints / f"linear_{model_id:02d}.pt"
    exported = settings.models_dir / entry["file"]
    states, regrets = starting_samples(problem, net, settings, ckpt, exported, rng)
    targets = eval_targets(problem, settings.eval_count)
    best = kept(problem, entry, settings, report, targets, exported)
    for number in trainer.rounds(settings.budget_s, settings.max_rounds):
        if number > 1:
            cap = 20 * problem.n * problem.n
            new_states = dagger_states(problem, policy, settings.dagger_samples, rng, step_cap=cap)
            better_states, better_regrets = improved_walks(problem, policy, settings.improvement_targets, 10, rng, cap)
            print(f"model {model_id}: {len(better_states)} states from walks that beat the expert", flush=True)
            states = np.concatenate([states, new_states, better_states])
            regrets = np.concatenate([regrets, problem.labels(new_states)[0], better_regrets])
        trainer.fit(net, *as_tensors(states, regrets), trainer.TrainConfig(
            epochs=settings.epochs, batch_size=256, lr=settings.lr, regret_scale=settings.regret_scale),
                    label=f"model {model_id}")
        scale, policy, result = calibrate(problem, net, targets)
        print(f"model {model_id} (n={problem.n}) round {number}: {len(states)} samples, solved {result['solved']:.3f}, "
              f"mean {result['mean_cnots']} at sharpness {scale}, expert {best.expert:.2f}", flush=True)
        settings.checkpoints.mkdir(parents=True, exist_ok=True)
        torch.save({"net": net.state_dict(), "states": torch.from_numpy(states), "regrets": torch.from_numpy(regrets),
                    "rule": settings.rule}, ckpt)
        best.offer(result, sharpened(net, scale), lambda: best.figures(result, sharpness=scale))
        if best.row and best.row.get("gate_met") and not settings.past_gate:
            return


@dataclass
class Kept(trainer.Best):
    """The best so far, with the yardsticks a linear model's results are judged by."""
    problem: Problem | None = None
    optimum: float | None = None
    expert: float = 0.0

    def figures(self, result: dict, **extra) -> dict:
        return {"optimum": self.optimum, "expert": self.expert, "n": self.problem.n, **extra,
                "gate_met": gate_met(self.problem, result, self.optimum, self.expert)}


def kept(problem: Problem, entry: dict, settings, report: dict, targets: np.ndarray, exported: Path) -> Kept:
    """The run's best so far: the progress file's row, else the exported weights' result (their
    sharpness built in) when they are trained."""
    import korvel_factory

    costs = [problem.expert_cost(t) for t in targets]
    best = Kept("linear_function", entry["name"], str(problem.model_id), "linear", trainer.fewer("mean_cnots"),
                settings.models_dir, settings.checkpoints, report, report.get(str(problem.model_id)), problem,
                float(np.mean(costs)) if problem.dist is not None else None, float(np.mean(costs)))
    if best.row is None and model.trained_arrays(exported) is not None:
        result = evaluate(problem, korvel_factory.LinearPolicy(problem.model_id, exported.read_bytes()), targets)
        best.row = {**result, **best.figures(result)}
        print(f"model {problem.model_id}: exported weights solve {result['solved']:.3f}, mean {result['mean_cnots']}",
              flush=True)
    return best


def reinforce(model_id: int, settings: reinforcement.Settings, report: dict) -> None:
    """Trains the model on its own walks; the engine's best of 10 walks at each output sharpness
    decides what is exported."""
    problem = Problem(model_id)
    entry = inventory.entries("linear_function")[model_id]
    ckpt = settings.checkpoints / f"linear_{model_id:02d}_ppo.pt"
    learner = reinforcement.learner("linear_function", model_id, settings, problem.n * problem.n, ckpt,
                                    lambda imitation: train_model(model_id, imitation, report))
    targets = eval_targets(problem, settings.eval_count)
    best = kept(problem, entry, settings, report, targets, settings.models_dir / entry["file"])

    def measure(net):
        scale, _, result = calibrate(problem, net, targets)
        return result, sharpened(net, scale), lambda: best.figures(result, sharpness=scale)

    reinforcement.train(model_id, learner, lambda rng: linear_walks.MatrixWalks(
        problem.n, problem.moves, settings.walks, step_cap=20 * problem.n * problem.n, rng=rng),
                        ckpt, settings, best, measure)


def recalibrate(model_id: int, eval_count: int, checkpoints: Path = CHECKPOINTS,
                models_dir: Path = inventory.MODELS) -> None:
    """Exports the checkpointed network at the sharpness `calibrate` picks now."""
    problem = Problem(model_id)
    entry = inventory.entries("linear_function")[model_id]
    net = model.for_entry("linear_function", entry)
    net.load_state_dict(torch.load(checkpoints / f"linear_{model_id:02d}.pt", weights_only=True)["net"])
    scale, _, result = calibrate(problem, net, eval_targets(problem, eval_count))
    export.export_model("linear_function", entry["name"], sharpened(net, scale), models_dir=models_dir)
    print(f"model {model_id}: sharpness {scale}, {result}", flush=True)


def main() -> None:
    args = cli.parse(__doc__, Settings, reinforcement.Settings, models="0-28",
                     methods=("reinforce", "imitate", "calibrate"), defaults={"eval_count": 500},
                     choices={"rule": RULES})
    report = progress.load("linear")

    def train(model_id: int) -> None:
        imitation = cli.settings(args, Settings)
        if args.method == "imitate":
            train_model(model_id, imitation, report)
        elif args.method == "calibrate":
            recalibrate(model_id, args.eval_count)
        else:
            reinforce(model_id, cli.settings(args, reinforcement.Settings, imitation=imitation), report)

    cli.run(args, len(inventory.entries("linear_function")), train,
            lambda m: args.method != "calibrate" and progress.gate_verdict("linear", str(m), report.get(str(m))))


if __name__ == "__main__":
    main()
