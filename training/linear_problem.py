"""The linear-function problem of one model: its graph, its moves, the expert's labels, and the
policy measured through the engine.

A move (p, q) adds row p to row q over GF(2) (a CNOT on the qubit pair); output k < len(moves)
takes moves[k], the last output changes nothing. The expert's labels are per-move regrets: exact
from a breadth-first distance table up to EXACT_LIMIT qubits, above it the tree-elimination expert
with one-step lookahead, costed natively by korvel_factory.
"""
from __future__ import annotations

import time
from pathlib import Path

import numpy as np
import torch

from korvel_zul import catalog, gf2
from training import export, inventory, linear_walks, model
from training.experts import gl2_bfs, tree_elimination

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
            if gf2.invertible(m[None])[0]:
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



def walk_states(target: np.ndarray, pairs: list[tuple[int, int]]) -> list[np.ndarray]:
    """The matrices a walk from `target` passes through before each applied move."""
    m = target.copy()
    states = []
    for p, q in pairs:
        states.append(m.copy())
        m[q] ^= m[p]
    return states


def dagger_states(problem: Problem, policy, count: int, rng: np.random.Generator, step_cap: int) -> np.ndarray:
    """`count` states of the policy's walks from random targets, for the expert to label."""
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


def starting_samples(problem: Problem, net: torch.nn.Module, settings, ckpt: Path,
                     rng: np.random.Generator) -> tuple[np.ndarray, np.ndarray]:
    """The samples (states, regrets) the first round fits, with `net` loaded from the checkpoint,
    else from the committed weights unless `from_scratch`; a checkpoint of another rule is relabelled."""
    count = settings.exact_samples if problem.n <= EXACT_LIMIT else settings.expert_samples
    states, regrets = np.zeros((0, problem.n, problem.n), np.uint8), np.zeros((0, problem.outputs), np.uint8)
    exported = settings.models_dir / inventory.entries("linear_function")[problem.model_id]["file"]
    if not ckpt.exists() and not settings.from_scratch and model.load_exported(net, exported):
        print(f"model {problem.model_id}: starting from the exported weights")
    if ckpt.exists():
        state = torch.load(ckpt, weights_only=True)
        net.load_state_dict(state["net"])
        if "regrets" in state:  # older checkpoints hold label sets only: keep the network, relabel afresh
            states, regrets = state["states"].numpy(), state["regrets"].numpy()
            if state.get("rule", "best") != settings.rule:
                print(f"model {problem.model_id}: relabelling {len(states)} samples under the rule {settings.rule!r}")
                regrets = np.concatenate([problem.labels(c)[0] for c in np.array_split(states, 1 + len(states) // 100000)])
        print(f"model {problem.model_id}: resumed with {len(states)} samples")
    if len(states) < count:  # a fresh start, or a checkpoint from a smaller budget
        extra, extra_regrets = scrambled_states(problem, count - len(states), rng)
        states, regrets = np.concatenate([states, extra]), np.concatenate([regrets, extra_regrets])
    return states, regrets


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


def eval_targets(problem: Problem, count: int) -> np.ndarray:
    return problem.random_targets(count, np.random.default_rng(1000 + problem.model_id))


def near_targets(problem: Problem, count: int) -> np.ndarray:
    """`count` matrices other than the identity, each 1 to 3n random moves from it, seeded per model."""
    rng = np.random.default_rng(1_000_003 + problem.model_id)
    return np.array([linear_walks.near_matrix(problem.n, problem.edges, rng)[0] for _ in range(count)])


def yardsticks(problem: Problem, targets: np.ndarray) -> dict:
    """What a model's results on `targets` are judged by: the expert's mean CNOTs, the optimum
    where the labels are exact."""
    expert = float(np.mean([problem.expert_cost(t) for t in targets]))
    return {"optimum": expert if problem.dist is not None else None, "expert": expert, "n": problem.n}


def gate_met(result: dict, bar: dict) -> bool:
    if result["solved"] < 1.0 or result["mean_cnots"] is None:
        return False
    if bar["optimum"] is not None:
        return result["mean_cnots"] <= 1.05 * bar["optimum"]
    return result["mean_cnots"] <= bar["expert"]
