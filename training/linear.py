"""Train the linear-function policies.

    python -m training.linear [--models 0,1,2] [--budget-minutes M] [--eval 500] [--method reinforce|imitate]

With --method reinforce (the default) each model trains on its own walks: proximal policy
optimisation (training.ppo) over a batch of walks sampled from softmax(logits) as the product
samples them, every move costing one, from the model's checkpoint, else its exported weights,
else imitation of the expert first. Every 25 iterations the engine measures the best of 10 walks
on the rounded weights at each output sharpness, and the model is exported when that beats its
best so far.

With --method imitate: behaviour cloning on expert-labelled states, then DAgger rounds in which
the policy walks as the product walks (through korvel_factory) and the expert labels the states it
visits, plus the states of its own walks that beat the expert. Labels are per-move regrets: exact
from a breadth-first table for n <= 5; above, the tree-elimination expert with one-step lookahead
("best"), or every move that keeps the walk within the expert's own elimination ("plan").

Checkpoints and progress in training/checkpoints/ make every run resumable; models whose
published report (training/reports/linear.json) meets the gate are skipped. What each method
gained is in training/FINDINGS.md; how each committed model was made, in training/recipes/.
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
from training import export, inventory, linear_walks, model, ppo, progress, trainer
from training.experts import gl2_bfs, tree_elimination

CHECKPOINTS = progress.CHECKPOINTS
EXACT_LIMIT = 5  # qubit counts up to this have exact distance tables
NO_OP_REGRET = 255  # the no-op output never helps a walk


class Problem:
    """One model's graph, moves and expert."""

    def __init__(self, model_id: int, rule: str = "best"):
        self.model_id = model_id
        self.rule = rule
        self.edges = [tuple(e) for e in catalog.topology("linear", model_id)]
        self.n = catalog.num_qubits("linear", model_id)
        self.moves = gl2_bfs.directed_moves(self.edges)
        self.outputs = len(self.moves) + 1  # the last output is the no-op
        self.dist = gl2_bfs.distance_table(self.n, self.edges) if self.n <= EXACT_LIMIT else None

    def random_targets(self, count: int, rng: np.random.Generator) -> np.ndarray:
        """Uniformly random invertible matrices, [count, n, n] uint8."""
        out = []
        while len(out) < count:
            m = rng.integers(0, 2, (self.n, self.n), dtype=np.uint8)
            if gf2_invertible(m):
                out.append(m)
        return np.array(out)

    def labels(self, states: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """Regrets [k, outputs] (uint8) and expert costs [k] for non-identity states [k, n, n].

        A move's regret is how many CNOTs more than the best move it costs the
        expert to finish after taking it: exact for n <= 5 (0 or 2, as every
        move changes the distance by one), the tree-elimination expert with
        one-step lookahead above. Under the rule "plan" the yardstick is the
        worse of the best move and the expert's own elimination of the state,
        so every move that keeps the walk within the expert's plan is a best
        move: larger sets, easier to fit, and a walk of such moves is never
        longer than the expert's. The no-op output always gets NO_OP_REGRET.
        """
        if self.dist is not None:
            codes = (states.reshape(len(states), -1).astype(np.int64) << np.arange(self.n * self.n)).sum(1)
            d = self.dist[codes].astype(np.int64)
            costs = np.stack([1 + self.dist[gl2_bfs.apply_move(codes, self.n, p, q)].astype(np.int64)
                              for p, q in self.moves], axis=1)
        else:
            costs = native_move_costs(states, self.n, self.edges, self.moves)
        best = costs.min(axis=1)
        yardstick = best
        if self.rule == "plan" and self.dist is None:
            yardstick = np.maximum(best, self.own_costs(states))
        regrets = np.full((len(states), self.outputs), NO_OP_REGRET, dtype=np.uint8)
        regrets[:, :-1] = np.clip(costs - yardstick[:, None], 0, NO_OP_REGRET)
        return regrets, best

    def own_costs(self, states: np.ndarray) -> np.ndarray:
        """The tree elimination's length from each state [k]: a move undoes itself, so the cost
        of taking it again from the state after it is one plus the elimination from the state."""
        p, q = self.moves[0]
        after = states.copy()
        after[:, q] ^= after[:, p]
        return native_move_costs(after, self.n, self.edges, [self.moves[0]])[:, 0] - 1

    def expert_cost(self, target: np.ndarray) -> int:
        if self.dist is not None:
            return int(self.dist[gl2_bfs.pack(target)])
        return len(tree_elimination.eliminate(tree_elimination.rows_of(target), self.n, self.edges))


def native_move_costs(states: np.ndarray, n: int, edges, moves) -> np.ndarray:
    """Per state and move, one plus the tree-elimination length after the move
    ([k, len(moves)] int64), from korvel_factory: the costs behind
    experts.tree_elimination.expert_moves, a few hundred times faster."""
    import korvel_factory

    raw = korvel_factory.linear_expert(np.ascontiguousarray(states, dtype=np.uint8).tobytes(), n, edges, moves)
    return np.frombuffer(raw, dtype="<i4").reshape(len(states), len(moves)).astype(np.int64)


def gf2_invertible(m: np.ndarray) -> bool:
    rows = [int("".join(map(str, r[::-1])), 2) for r in m]
    rank = 0
    for bit in range(m.shape[1]):
        pivot = next((i for i in range(rank, len(rows)) if rows[i] >> bit & 1), None)
        if pivot is None:
            return False
        rows[rank], rows[pivot] = rows[pivot], rows[rank]
        for i in range(len(rows)):
            if i != rank and rows[i] >> bit & 1:
                rows[i] ^= rows[rank]
        rank += 1
    return True


def walk_states(target: np.ndarray, pairs: list[tuple[int, int]]) -> list[np.ndarray]:
    """The matrices a walk from `target` passes through before each applied move."""
    m = target.copy()
    states = []
    for p, q in pairs:
        states.append(m.copy())
        m[q] ^= m[p]
    return states


def scrambled_states(problem: Problem, count: int, rng: np.random.Generator) -> tuple[np.ndarray, np.ndarray]:
    """Where the labels are exact, states at every distance: random targets and short random
    walks from the identity. Where the tree expert labels them, the states of its own walks,
    what a policy that imitates well will see. Returns the states and their regrets."""
    if problem.dist is None:
        return expert_walk_states(problem, count, rng)
    targets = problem.random_targets(count // 2, rng)
    walks = []
    for _ in range(count - count // 2):
        m = np.eye(problem.n, dtype=np.uint8)
        for _ in range(int(rng.integers(1, 4 * problem.n))):
            p, q = problem.moves[int(rng.integers(len(problem.moves)))]
            m[q] ^= m[p]
        walks.append(m)
    states = np.concatenate([targets, np.array(walks)])
    keep = [i for i, s in enumerate(states) if not np.array_equal(s, np.eye(problem.n, dtype=np.uint8))]
    return states[keep], problem.labels(states[keep])[0]


def expert_walk_states(problem: Problem, count: int, rng: np.random.Generator,
                       batch: int = 256) -> tuple[np.ndarray, np.ndarray]:
    """States met by walks that take a random best move of the expert from random targets
    (a walk still going after 8 n^2 moves is cut off), and their regrets (the walk computes
    them to choose its moves)."""
    out: list[np.ndarray] = []
    out_regrets: list[np.ndarray] = []
    identity = np.eye(problem.n, dtype=np.uint8)
    moves = np.array(problem.moves)
    while sum(map(len, out)) < count:
        live = problem.random_targets(batch, rng)
        # a best move by the lookahead need not shorten the plain elimination, so walks may cycle: cap them
        for _ in range(8 * problem.n * problem.n):
            if not len(live):
                break
            out.append(live.copy())
            regrets, _ = problem.labels(live)
            out_regrets.append(regrets)
            best = regrets[:, :-1] == 0
            choice = np.argmax(best * rng.random(best.shape), axis=1)  # a uniform pick among the best moves
            p, q = moves[choice, 0], moves[choice, 1]
            rows = np.arange(len(live))
            live[rows, q] ^= live[rows, p]
            live = live[~(live == identity).all(axis=(1, 2))]
    return np.concatenate(out)[:count], np.concatenate(out_regrets)[:count]


# The product samples its moves from softmax(logits): scaling the output layer sets how sharp
# that is. Too flat and walks wander, too sharp and the ten walks of `run` repeat one another,
# or a walk that enters a loop stays in it for a long time (the product's walks have no step
# limit, so that costs time, not CNOTs). Every round picks the scale whose best-of-10 walks are
# shortest among those whose long walks stay short: 99% of single walks within
# WANDER_LIMIT n^2 moves.
SHARPNESS = (0.75, 1.0, 1.5, 2.0, 2.5, 3.0)
WANDER_LIMIT = 20


def sharpened(net: torch.nn.Module, scale: float = 1.0) -> dict[str, np.ndarray]:
    """The network's arrays with the output layer ("4") multiplied by `scale`."""
    arrays = model.state_arrays(net)
    for name in ("4.weight", "4.bias"):
        arrays[name] = (arrays[name] * scale).astype(arrays[name].dtype)
    return arrays


def weights_blob(net: torch.nn.Module, scale: float = 1.0) -> bytes:
    return export.rounded_blob(sharpened(net, scale))


def engine(problem: Problem, net: torch.nn.Module, scale: float = 1.0):
    import korvel_factory

    return korvel_factory.LinearPolicy(problem.model_id, weights_blob(net, scale))


def calibrate(problem: Problem, net: torch.nn.Module, targets: np.ndarray) -> tuple[float, object, dict]:
    """(scale, engine, result on `targets`) of the sharpness whose best-of-10 walks are shortest
    on the first 50 targets without long wandering walks (or, if every scale has them, the one
    with the fewest)."""
    best = None
    for scale in SHARPNESS:
        policy = engine(problem, net, scale)
        result = evaluate(problem, policy, targets[:50])
        wanders = result["p99_walk"] > WANDER_LIMIT * problem.n * problem.n
        mean = result["mean_cnots"] if result["mean_cnots"] is not None else float("inf")
        key = (wanders, -result["solved"], mean if not wanders else result["p99_walk"])
        if best is None or key < best[0]:
            best = (key, scale, policy)
    _, scale, policy = best
    return scale, policy, evaluate(problem, policy, targets)


def evaluate(problem: Problem, policy, targets: np.ndarray, runs: int = 10) -> dict:
    """Success rate and CNOT counts of the best of `runs` walks per target.

    Each walk is the product's walk (the engine's own step), stopped after
    50 n^2 policy steps so that a poor policy cannot stall training; the
    product's own figures come from `make quality`.
    """
    counts, failures, walks, start = [], 0, [], time.perf_counter()
    cap = 50 * problem.n * problem.n
    for t in targets:
        data = t.reshape(-1).astype(float).tolist()
        attempts = [policy.rollout(data, cap) for _ in range(runs)]
        walks.extend(len(pairs) if solved else cap for pairs, solved in attempts)
        lengths = [len(pairs) for pairs, solved in attempts if solved]
        if lengths:
            counts.append(min(lengths))
        else:
            failures += 1
    elapsed = time.perf_counter() - start
    return {
        "solved": 1 - failures / len(targets),
        "mean_cnots": float(np.mean(counts)) if counts else None,
        "max_cnots": int(max(counts)) if counts else None,
        "p99_walk": float(np.percentile(walks, 99)),  # single walks, an unfinished one counted at the cap
        "seconds_per_call": elapsed / len(targets),
    }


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


def eval_targets(problem: Problem, count: int) -> np.ndarray:
    return problem.random_targets(count, np.random.default_rng(1000 + problem.model_id))


def gate_met(problem: Problem, result: dict, optimum: float | None, expert: float) -> bool:
    if result["solved"] < 1.0 or result["mean_cnots"] is None:
        return False
    if optimum is not None:
        return result["mean_cnots"] <= 1.05 * optimum
    return result["mean_cnots"] <= expert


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


def train_model(model_id: int, settings: Settings, report: dict) -> None:
    torch.manual_seed(model_id)
    rng = np.random.default_rng(model_id)
    problem = Problem(model_id, settings.rule)
    entry = inventory.entries("linear_function")[model_id]
    net = model.for_entry("linear_function", entry)
    ckpt = settings.checkpoints / f"linear_{model_id:02d}.pt"
    count = settings.exact_samples if problem.n <= EXACT_LIMIT else settings.expert_samples
    states = np.zeros((0, problem.n, problem.n), dtype=np.uint8)
    regrets = np.zeros((0, problem.outputs), dtype=np.uint8)
    exported = settings.models_dir / entry["file"]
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


@dataclass
class ReinforceSettings:
    budget_s: float = 1800.0
    eval_count: int = 200
    walks: int = 1024              # walks in progress at once
    eval_every: int = 25           # iterations between measurements through the engine
    max_iterations: int | None = None
    ppo: ppo.Config = field(default_factory=ppo.Config)
    imitation: Settings = field(default_factory=Settings)  # for a model with no trained weights yet
    checkpoints: Path = CHECKPOINTS
    models_dir: Path = inventory.MODELS


def reinforce(model_id: int, settings: ReinforceSettings, report: dict) -> None:
    """Trains the model on its own walks (training.ppo), from its checkpoint, else from its
    exported weights (imitation first if it has none), and exports it whenever the engine's best
    of 10 walks on the rounded weights beats its best so far."""
    torch.manual_seed(model_id)
    problem = Problem(model_id)
    entry = inventory.entries("linear_function")[model_id]
    exported = settings.models_dir / entry["file"]
    ckpt = settings.checkpoints / f"linear_{model_id:02d}_ppo.pt"
    learner = ppo.Learner(model.for_entry("linear_function", entry), ppo.value_net(problem.n * problem.n),
                          settings.ppo)
    if not ppo.resume(learner, ckpt, f"model {model_id}"):
        if model.trained_arrays(exported) is None:
            train_model(model_id, dataclasses.replace(settings.imitation, checkpoints=settings.checkpoints,
                                                      models_dir=settings.models_dir), report)
        model.load_exported(learner.policy, exported)
    targets = eval_targets(problem, settings.eval_count)
    best = kept(problem, entry, settings, report, targets, exported)

    def measure(recent: list[int], seconds: float) -> bool:
        scale, _, result = calibrate(problem, learner.policy, targets)
        print(f"model {model_id} (n={problem.n}) iteration {learner.iterations}, {seconds / 60:.0f} "
              f"of {settings.budget_s / 60:.0f} min: single walks {np.mean(recent) if recent else float('nan'):.1f}, "
              f"best of 10 {result['mean_cnots']} at sharpness {scale}, solved {result['solved']:.3f}, "
              f"expert {best.expert:.2f}", flush=True)
        best.offer(result, sharpened(learner.policy, scale), lambda: best.figures(result, sharpness=scale))
        return False

    walks = linear_walks.MatrixWalks(problem.n, problem.moves, settings.walks, step_cap=20 * problem.n * problem.n,
                                     rng=np.random.default_rng([model_id, learner.iterations]))
    ppo.train(learner, walks, ckpt, settings.budget_s, settings.eval_every, measure, settings.max_iterations)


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
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--models", default="0-28")
    parser.add_argument("--budget-minutes", type=float, default=20.0, help="per model")
    parser.add_argument("--eval", type=int, default=500)
    parser.add_argument("--rounds", type=int, default=None, help="per model, at most")
    parser.add_argument("--samples", type=int, default=Settings.expert_samples,
                        help="states of expert walks that models on the tree expert start from")
    parser.add_argument("--epochs", type=int, default=Settings.epochs, help="epochs per round")
    parser.add_argument("--lr", type=float, default=Settings.lr, help="learning rate of every round")
    parser.add_argument("--dagger-samples", type=int, default=Settings.dagger_samples,
                        help="states of the policy's own walks labelled and added per round")
    parser.add_argument("--labels", choices=("best", "plan"), default=Settings.rule,
                        help="label rule: the lookahead's cheapest moves, or every move within the expert's plan")
    parser.add_argument("--from-scratch", action="store_true",
                        help="models without a checkpoint start from random weights, not the committed ones")
    parser.add_argument("--calibrate", action="store_true",
                        help="only pick the sharpness of the checkpointed networks again and export them")
    parser.add_argument("--method", choices=("reinforce", "imitate"), default="reinforce",
                        help="train on the policy's own walks (imitating the expert first where no trained "
                             "weights exist), or only imitate the expert (behaviour cloning and DAgger rounds)")
    parser.add_argument("--iterations", type=int, default=None, help="with reinforce: per model, at most")
    parser.add_argument("--past-gate", action="store_true", help="also train models that meet the gate, towards the aim")
    args = parser.parse_args()
    ids = progress.parse_ids(args.models, len(inventory.entries("linear_function")))
    if args.calibrate:
        for model_id in ids:
            recalibrate(model_id, args.eval)
        return
    report = progress.load("linear")
    todo = [m for m in ids if args.past_gate or not progress.gate_verdict("linear", str(m), report.get(str(m)))]
    for model_id in sorted(set(ids) - set(todo)):
        print(f"model {model_id}: gate met, skipped")
    start = time.monotonic()
    for position, model_id in enumerate(todo):
        elapsed = time.monotonic() - start
        # a model stops after the round that passes its budget, so the budget is the estimate until one has run
        per_model = elapsed / position if position else args.budget_minutes * 60
        eta = per_model * (len(todo) - position)
        bar = "#" * (20 * position // len(todo))
        print(f"[{bar:<20}] {position}/{len(todo)} models, {elapsed / 60:.0f} min elapsed, ETA {eta / 60:.0f} min: "
              f"model {model_id}", flush=True)
        imitation = Settings(budget_s=args.budget_minutes * 60, eval_count=args.eval, max_rounds=args.rounds,
                             expert_samples=args.samples, epochs=args.epochs, lr=args.lr,
                             dagger_samples=args.dagger_samples, rule=args.labels, from_scratch=args.from_scratch,
                             past_gate=args.past_gate)
        if args.method == "imitate":
            train_model(model_id, imitation, report)
        else:
            reinforce(model_id, ReinforceSettings(budget_s=args.budget_minutes * 60, eval_count=args.eval,
                                                  max_iterations=args.iterations, imitation=imitation), report)
    print(f"[{'#' * 20}] {len(todo)}/{len(todo)} models, {(time.monotonic() - start) / 60:.0f} min", flush=True)


if __name__ == "__main__":
    main()
