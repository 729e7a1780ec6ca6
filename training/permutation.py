"""Train the permutation policies.

    python -m training.permutation [--models 0,1] [--budget-minutes M] [--eval 200] [--labels tiers|refined|lookahead]
                                   [--method reinforce|imitate]

By default (--method reinforce) each model trains on its own walks: proximal policy optimisation
(training.ppo) over a batch of walks that draw a symmetry and a side every step as the product's
do, every swap costing one, the policy sampled from softmax(logits) where the product takes its
first maximal output. It starts from the model's checkpoint, else from its exported weights, else
from imitation of the expert (below); every 25 iterations the engine's `run` of 10 walks is
measured on the rounded weights and the model exported when that beats its best so far.

On the 33-qubit device this took the refined-label weights (below; 136.5 swaps on the report's
500 targets, 1.07x the token swapper) to 127.4-127.6 swaps in two report runs against the token
swapper's 127.7, at depth 35 against its 42.7: about 150 iterations, three hours on six
threads, the policy's sampled walks going from 141 to 137 swaps. `run` keeps the shallowest
of its walks, not the shortest, and the two differ widely there: for those weights single
walks average 137.4 swaps, the fewest of ten 125.6, the shallowest of ten about 130. Two
variants gained nothing measurable: sampling the training walks at temperature 0.5 (131.1
swaps on the selection targets after 100 iterations, 131.2 at temperature 1), and fitting the
policy to the fewest-swap walk of 16 sampled at temperature 0.7 from each of 256 targets per
round (about 130 throughout ten rounds). With 200 selection targets the measurement itself
moves by about half a swap from run to run.

With --method imitate, for each model (ids are positions in the catalogue): behaviour cloning on states of the
expert's own walks from uniformly random permutations, each also seen inverted and through
the model's symmetries (the engine shows the policy exactly these), labelled with the
expert's sets of equally good swaps; then DAgger rounds in which the policy walks as the
product walks (random symmetry and side every step, through korvel_factory) and the expert
labels the observations it made. A model is exported (rounded to half precision) when the
engine's best of 10 walks on the rounded weights beats its best so far. Checkpoints and
progress live in training/checkpoints/; models whose published report
(training/reports/permutation.json) meets the gate are skipped.

Off the line and the ring, `--labels lookahead` labels instead the swaps after which the
tiered expert's own walk is shortest (costed natively by korvel_factory.swap_costs). Following
those labels at random, the best of 10 walks takes 82 swaps on the 27-qubit device where the
token swapper takes 89, but the network does not fit them: from the tier-trained weights, five
DAgger rounds left the set loss at 1.7 (0.04 on the tiers) and the walks looping.
`--labels refined` keeps to the tiers but narrows each set to its swaps of least lookahead
cost: followed at random, the best of 10 walks takes 87 swaps on the 27-qubit device (tiers 91,
lookahead 82) and 121 on the 33-qubit one (tiers 127, lookahead 116). Fine-tuned on them from
the tier-trained weights (lr 1e-3), the 27-qubit policy went from 1.01x to 0.99x the token
swapper's swaps in one round and the 33-qubit one from 1.15x to 1.07x in 20, where its set loss
stalled near 0.5: the network does not fit these labels fully there. They are the default.

On the 33-qubit device the refined policy's greedy swap is a label on 87% of the states of its own
walks (as on the expert's), another tier swap on 7% and outside the tiers on 6%; its single walks
average 176 swaps, the best of ten 132, and `run`, which keeps the shallowest, 137. Regret labels
that give the other tier swaps partial credit (refined 0, other tiers 1, the rest 4, at the
trainer's regret scale 1.5) did not help: three rounds at lr 1e-3 went 135.7, 136.2, 136.4 mean
swaps on the selection targets with 1-3 of 200 walks left unfinished.

What a network that fitted the refined labels fully would reach there: following them as the
product walks (random symmetry and side every step, best of ten by depth then count), with one
fixed preference among each label set as a network has, takes 125.0 swaps on 40 selection
targets (uniformly at random: 124.0; the tiers: 136.4 with a preference, 129.8 at random)
where the token swapper takes 125.6 on the same 40. So the fit is most of what the 33-qubit
model lacks, but even a full fit of these labels would only draw level with the token swapper:
the gate there needs a better label rule as well. More data does not lift the fit: 900,000 more
refined-label states (the expert's walks through random views and the policy's own), 1.47 million
in all, fitted for 10 epochs at lr 5e-4 from the committed weights, left 89% of samples inside
their set and 137.0 swaps on the selection targets (committed: 136.2). Tie-breaks among the tier
swaps that a network reads off the tokens' distances are no substitute: followed as above, keeping
the happy swaps whose tokens are farthest from home takes 142.0 swaps on those 40 targets, nearest
132.2.
"""
from __future__ import annotations

import argparse
import dataclasses
import time
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np
import torch

from korvel_zul import catalog
from training import export, inventory, model, permutation_walks, ppo, progress, safetensors_io, trainer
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
        """Masks [k, edges + 1]: the expert's tiers; with the "lookahead" rule the swaps after
        which the tiered expert's own walk is shortest; with "refined" the tier swaps of those
        of least such cost."""
        if self.rule == "tiers":
            return self.expert.labels(states)
        import korvel_factory

        states = np.asarray(states, dtype=np.uint8).reshape(-1, self.n)
        raw, _ = korvel_factory.swap_costs(states.tobytes(), self.n, self.edges)
        costs = np.frombuffer(raw, dtype="<i4").reshape(len(states), len(self.edges)).astype(np.int64)
        if self.rule == "refined":
            tiers = self.expert.labels(states)[:, :-1]
            costs = np.where(tiers, costs, np.iinfo(np.int64).max)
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

        blob = safetensors_io.encode({k: export.round_to_half(v) for k, v in model.state_arrays(net).items()})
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
    best = report.get(str(model_id))
    if best is None:
        # No progress file on this machine: the committed weights, when trained, are the ones to beat.
        committed = model.for_entry("permutation", entry)
        if model.load_exported(committed, exported_file):
            best = {**evaluate(problem, problem.engine(committed, step_cap), targets), **bar, "n": problem.n}
            best["gate_met"] = gate_met(best, bar)
            print(f"model {model_id}: committed weights {best}", flush=True)
    start, rounds = time.monotonic(), 0
    while True:
        x = model.permutation_input(states)
        trainer.fit(net, x, torch.as_tensor(masks), trainer.TrainConfig(epochs=settings.epochs, batch_size=512,
                                                                        lr=settings.lr), label=f"model {model_id}")
        policy = problem.engine(net, step_cap)
        result = evaluate(problem, policy, targets)
        rounds += 1
        elapsed = time.monotonic() - start
        print(f"model {model_id} ({problem.name}) round {rounds}: {len(states)} samples, {result}, bar {bar}, "
              f"{elapsed / 60:.1f} of {settings.budget_s / 60:.0f} min", flush=True)
        progress.save(ckpt, net, states, masks)
        if better(result, best):
            best = {**result, **bar, "n": problem.n, "longest_walk": longest_walk(policy, targets, step_cap),
                    "gate_met": gate_met(result, bar)}
            report[str(model_id)] = best
            export.export_model("permutation", entry["name"], model.state_arrays(net), models_dir=settings.models_dir)
            progress.record("permutation", str(model_id), best, settings.checkpoints)
        done = best and best["gate_met"] and (not settings.past_gate or aim_met(best))
        if done or time.monotonic() - start > settings.budget_s:
            return
        seen = []
        while sum(len(s) for s in seen) < settings.dagger_states_per_qubit * problem.n:
            raw, _ = policy.rollout([int(v) for v in rng.permutation(problem.n)], step_cap)
            seen.append(np.frombuffer(raw, dtype=np.uint8).reshape(-1, problem.n).astype(np.int64))
        new_states = unsolved(np.concatenate(seen))
        states = np.concatenate([states, new_states])
        masks = np.concatenate([masks, problem.labels(new_states)])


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
    best = report.get(str(model_id))
    if best is None:
        best = {**evaluate(problem, problem.engine(learner.policy, step_cap), targets), **bar, "n": problem.n}
        best["gate_met"] = gate_met(best, bar)
        print(f"model {model_id}: starting weights {best}", flush=True)

    def measure(recent: list[int], seconds: float) -> bool:
        nonlocal best
        policy = problem.engine(learner.policy, step_cap)
        result = evaluate(problem, policy, targets)
        print(f"model {model_id} ({problem.name}) iteration {learner.iterations}, {seconds / 60:.0f} of "
              f"{settings.budget_s / 60:.0f} min: sampled walks {np.mean(recent) if recent else float('nan'):.1f} "
              f"swaps, run of 10: {result}, bar {bar}", flush=True)
        if better(result, best):
            best = {**result, **bar, "n": problem.n, "longest_walk": longest_walk(policy, targets, step_cap),
                    "gate_met": gate_met(result, bar)}
            report[str(model_id)] = best
            export.export_model("permutation", entry["name"], model.state_arrays(learner.policy),
                                models_dir=settings.models_dir)
            progress.record("permutation", str(model_id), best, settings.checkpoints)
        return best["gate_met"] and (not settings.past_gate or aim_met(best))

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
    parser.add_argument("--labels", choices=["tiers", "refined", "lookahead"], default=Settings.rule,
                        help="off the line and the ring: the expert's tiers, those of them after which its walk "
                             "is shortest, or every swap after which it is shortest")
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
