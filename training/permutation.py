"""Train the permutation policies.

    python -m training.permutation [--models 0,1] [--budget-minutes M] [--eval 200] [--labels tiers|refined]
                                   [--method reinforce|imitate]

With --method reinforce (the default) each model trains on its own walks: proximal policy
optimisation (training.ppo) over a batch of walks that draw a symmetry and a side every step as
the product's do, every swap costing one, the policy sampled from softmax(logits) where the
product takes its first maximal output. It starts from the model's checkpoint, else from its
exported weights, else from imitation of the expert first; every 25 iterations the engine's
`run` of 10 walks is measured on the rounded weights and the model exported when that beats its
best so far.

With --method imitate, for each model (ids are positions in the catalogue): behaviour cloning on
states of the expert's own walks from uniformly random permutations, each also seen inverted and
through the model's symmetries (the engine shows the policy exactly these), labelled with the
expert's sets of equally good swaps; then DAgger rounds in which the policy walks as the product
walks (through korvel_factory) and the expert labels the observations it made. Off the line and
the ring, `--labels refined` (the default) narrows each tier to its swaps of least lookahead cost.

Checkpoints and progress live in training/checkpoints/; models whose published report
(training/reports/permutation.json) meets the gate are skipped. What each method gained is in
training/FINDINGS.md; how each committed model was made, in training/recipes/.
"""
from __future__ import annotations

import argparse
import dataclasses
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np
import torch

from korvel_zul import catalog
from training import export, inventory, model, permutation_walks, ppo, progress, trainer
from training.quality import swap_depth, token_swapper
from training.experts.ring_swaps import RingSwapExpert, ring_order
from training.experts.token_swapping import SwapExpert, inversions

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
    torch.manual_seed(model_id)
    rng = np.random.default_rng(model_id)
    problem = Problem(model_id, settings.rule)
    entry = inventory.entries("permutation")[model_id]
    net = model.for_entry("permutation", entry)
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
            seen = []
            while sum(len(s) for s in seen) < settings.dagger_states_per_qubit * problem.n:
                raw, _ = policy.rollout([int(v) for v in rng.permutation(problem.n)], step_cap)
                seen.append(np.frombuffer(raw, dtype=np.uint8).reshape(-1, problem.n).astype(np.int64))
            new_states = unsolved(np.concatenate(seen))
            states = np.concatenate([states, new_states])
            masks = np.concatenate([masks, problem.labels(new_states)])
        trainer.fit(net, model.permutation_input(states), torch.as_tensor(masks),
                    trainer.TrainConfig(epochs=settings.epochs, batch_size=512, lr=settings.lr), label=f"model {model_id}")
        policy = problem.engine(net, step_cap)
        result = evaluate(problem, policy, targets)
        print(f"model {model_id} ({problem.name}) round {number}: {len(states)} samples, {result}, bar {bar}", flush=True)
        progress.save(ckpt, net, states, masks)
        offer(best, problem, policy, result, net, targets, bar, step_cap)
        if best.row and best.row["gate_met"] and (not settings.past_gate or aim_met(best.row)):
            return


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


def offer(best: trainer.Best, problem: Problem, policy, result: dict, net, targets, bar: dict, step_cap: int) -> None:
    best.offer(result, model.state_arrays(net), lambda: {
        **bar, "n": problem.n, "longest_walk": longest_walk(policy, targets, step_cap), "gate_met": gate_met(result, bar)})


@dataclass
class ReinforceSettings:
    budget_s: float = 1800.0
    eval_count: int = 200
    walks: int = 1024              # walks in progress at once
    eval_every: int = 25           # iterations between measurements through the engine
    max_iterations: int | None = None
    past_gate: bool = False
    ppo: ppo.Config = field(default_factory=ppo.Config)
    imitation: Settings = field(default_factory=Settings)  # for a model with no trained weights yet
    checkpoints: Path = progress.CHECKPOINTS
    models_dir: Path = inventory.MODELS


def reinforce(model_id: int, settings: ReinforceSettings, report: dict) -> None:
    """Trains the model on its own walks (training.ppo, sampling from the policy where the
    product takes its first maximal output), from its checkpoint, else from its exported weights
    (imitation first if it has none), and exports it whenever the engine's `run` of 10 walks on
    the rounded weights beats its best so far."""
    torch.manual_seed(model_id)
    problem = Problem(model_id)
    entry = inventory.entries("permutation")[model_id]
    exported = settings.models_dir / entry["file"]
    ckpt = settings.checkpoints / f"permutation_{model_id}_ppo.pt"
    learner = ppo.Learner(model.for_entry("permutation", entry), ppo.value_net(problem.n * problem.n), settings.ppo)
    if not ppo.resume(learner, ckpt, f"model {model_id}"):
        if model.trained_arrays(exported) is None:
            train_model(model_id, dataclasses.replace(settings.imitation, checkpoints=settings.checkpoints,
                                                      models_dir=settings.models_dir), report)
        model.load_exported(learner.policy, exported)
    targets = problem.random_targets(settings.eval_count, np.random.default_rng(1000 + model_id))
    bar = baseline(problem, targets)
    step_cap = 10 * problem.n
    best = kept(problem, entry, settings, report, targets, bar, step_cap)
    if best.row is None:
        best.row = {**evaluate(problem, problem.engine(learner.policy, step_cap), targets), **bar, "n": problem.n}
        best.row["gate_met"] = gate_met(best.row, bar)
        print(f"model {model_id}: starting weights {best.row}", flush=True)

    def measure(recent: list[int], seconds: float) -> bool:
        policy = problem.engine(learner.policy, step_cap)
        result = evaluate(problem, policy, targets)
        print(f"model {model_id} ({problem.name}) iteration {learner.iterations}, {seconds / 60:.0f} of "
              f"{settings.budget_s / 60:.0f} min: sampled walks {np.mean(recent) if recent else float('nan'):.1f} "
              f"swaps, run of 10: {result}, bar {bar}", flush=True)
        offer(best, problem, policy, result, learner.policy, targets, bar, step_cap)
        return best.row["gate_met"] and (not settings.past_gate or aim_met(best.row))

    walks = permutation_walks.PermutationWalks(problem.n, problem.edges, problem.symmetries, settings.walks,
                                               step_cap=step_cap, rng=np.random.default_rng([model_id, learner.iterations]))
    ppo.train(learner, walks, ckpt, settings.budget_s, settings.eval_every, measure, settings.max_iterations)


def longest_walk(policy, targets: np.ndarray, step_cap: int) -> int:
    """The longest single walk on the evaluation targets (for the step limit)."""
    longest = 0
    for t in targets[:50]:
        raw, solved = policy.rollout([int(v) for v in t], step_cap)
        if solved:
            longest = max(longest, len(raw) // len(t))
    return longest


def step_limit(problem: Problem, blob: bytes, count: int = 100, walks: int = 4) -> dict:
    """Single-walk lengths of the exported policy on fresh targets, and the step limit they suggest."""
    import korvel_factory

    cap = 4 * problem.n * problem.n
    policy = korvel_factory.PermutationPolicy(problem.n, problem.edges, problem.symmetries, cap, blob)
    rng = np.random.default_rng(77 + problem.model_id)
    lengths, unfinished = [], 0
    for _ in range(count):
        data = [int(v) for v in rng.permutation(problem.n)]
        for _ in range(walks):
            raw, solved = policy.rollout(data, cap)
            if solved:
                lengths.append(len(raw) // problem.n)
            unfinished += not solved
    return progress.step_limit_from(lengths, unfinished)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--models", default="0-3")
    parser.add_argument("--budget-minutes", type=float, default=15.0, help="per model")
    parser.add_argument("--eval", type=int, default=200)
    parser.add_argument("--epochs", type=int, default=Settings.epochs, help="per round")
    parser.add_argument("--lr", type=float, default=Settings.lr, help="peak learning rate of each round")
    parser.add_argument("--labels", choices=["tiers", "refined"], default=Settings.rule,
                        help="off the line and the ring: the expert's tiers, or those of them after which its walk "
                             "is shortest")
    parser.add_argument("--past-gate", action="store_true",
                        help="also train models that meet the gate, towards the aim")
    parser.add_argument("--step-limits", action="store_true", help="measure the exported models' walks instead")
    parser.add_argument("--method", choices=("reinforce", "imitate"), default="reinforce",
                        help="train on the policy's own walks (imitating the expert first where no trained "
                             "weights exist), or only imitate the expert (behaviour cloning and DAgger rounds)")
    parser.add_argument("--iterations", type=int, default=None, help="with reinforce: per model, at most")
    parser.add_argument("--threads", type=int, default=None, help="torch threads (default: torch's own choice)")
    args = parser.parse_args()
    if args.threads:
        torch.set_num_threads(args.threads)
    ids = progress.parse_ids(args.models, len(inventory.entries("permutation")))
    if args.step_limits:
        for model_id in ids:
            entry = inventory.entries("permutation")[model_id]
            blob = (inventory.MODELS / entry["file"]).read_bytes()
            print(entry["name"], step_limit(Problem(model_id), blob), flush=True)
        return
    report = progress.load("permutation")
    for position, model_id in enumerate(ids):
        name = catalog.models("permutation")[model_id]
        if progress.gate_verdict("permutation", name, report.get(str(model_id))) and not args.past_gate:
            print(f"model {model_id}: gate met, skipped")
            continue
        print(f"[{position + 1}/{len(ids)}] model {model_id}", flush=True)
        imitation = Settings(budget_s=args.budget_minutes * 60, eval_count=args.eval, epochs=args.epochs, lr=args.lr,
                             rule=args.labels, past_gate=args.past_gate)
        if args.method == "imitate":
            train_model(model_id, imitation, report)
        else:
            reinforce(model_id, ReinforceSettings(budget_s=args.budget_minutes * 60, eval_count=args.eval,
                                                  max_iterations=args.iterations, past_gate=args.past_gate,
                                                  imitation=imitation), report)


if __name__ == "__main__":
    main()
