"""Train the Clifford policies.

    python -m training.clifford [--models 0,4,5] [--budget-minutes M] [--eval 200] [--labels path|plan|best] [--repair]

Models are named by their index in the catalogue (catalog.models("clifford")). For each model:
behaviour cloning on states labelled by the symplectic tree-elimination expert, every state seen
through every symmetry of the device and from both sides (the inverse view), then DAgger rounds
in which the policy walks as the product walks (korvel_factory.CliffordPolicy.rollout) and the
expert labels every state it visits. Problem.labels has three label rules: "path" (the default)
labels a grid with the first move of the expert's own elimination and clones a fresh network from
the expert's paths from a million and more random targets; "plan" and "best" label by a one-step
lookahead over the expert's costs, and a model without a checkpoint starts from its committed
weights when they are trained, else from a trained model with the same qubit count and network.
`--repair` fine-tunes committed weights that lose a few targets: anchored by the expert's own
moves ("path"), each round adds the grids of the policy's walks that failed, from uniformly random
targets and from targets a few actions from the identity, labelled "plan"; its rounds are chosen
on both kinds of target.

A model is exported (rounded to half precision) when its quality, measured through the engine on
the rounded weights, beats its best so far. Checkpoints and progress in training/checkpoints/
make every run resumable; models whose published report (training/reports/clifford.json) meets
the gate are skipped. What each method gained is in training/FINDINGS.md; how each committed
model was made, in training/recipes/.
"""
from __future__ import annotations

import argparse
import json
import os
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import torch

from korvel_zul import catalog, convert
from training import export, inventory, model, progress, trainer

CHECKPOINTS = progress.CHECKPOINTS
TARGETS = progress.REPORTS / "clifford_targets.npz"
# A million and more path samples take more passes than lookahead labels.
PATH_EPOCHS = 8
PATH_VIEWS = 1500000  # path samples a fresh network is cloned from

# Exchanges bits 3 and 0 (a and d) of a block code: the inverse view's cell rule.
SWAP_AD = np.array([0, 8, 2, 10, 4, 12, 6, 14, 1, 9, 3, 11, 5, 13, 7, 15], dtype=np.uint8)
A, B, C, D = 8, 4, 2, 1


class Problem:
    """One model's graph, actions, symmetries and expert."""

    def __init__(self, index: int, rule: str = "best"):
        self.index = index
        self.rule = rule
        self.name = catalog.models("clifford")[index]
        self.n = catalog.num_qubits("clifford", self.name)
        self.edges = [tuple(e) for e in catalog.topology("clifford", self.name)]
        self.actions = catalog.action_gates("clifford", self.name)
        self.outputs = len(self.actions) + 1  # the last output applies nothing
        self.cell_perms = np.array([catalog.cell_permutation(p) for p in catalog.symmetries("clifford", self.name)])
        n = self.n
        self.transpose = np.array([j * n + i for i in range(n) for j in range(n)])
        self.views_per_state = 2 * len(self.cell_perms)
        self.qubit_maps = [np.argsort(p) for p in catalog.symmetries("clifford", self.name)]  # real -> observed
        self.action_index = {(name, tuple(qubits)): k for k, (name, qubits) in enumerate(self.actions)}

    def action_of(self, name: str, q0: int, q1: int) -> int:
        """The output index of an expert gate (q1 is unused for h and s)."""
        return self.action_index[(name, (q0, q1) if name == "cx" else (q0,))]

    def random_targets(self, count: int) -> np.ndarray:
        """Uniformly random Cliffords (stim's sampler) as grids [count, n*n] uint8; never the identity."""
        import stim

        out = []
        while len(out) < count:
            grid = convert.clifford_grid(stim.Tableau.random(self.n))
            if not is_identity(np.array(grid), self.n):
                out.append(grid)
        return np.array(out, dtype=np.uint8).reshape(count, self.n * self.n)

    def views(self, states: np.ndarray) -> np.ndarray:
        """Every observation of each state: each symmetry, then its inverse view. [k * 2 * syms, n*n]"""
        seen = states[:, self.cell_perms]                       # [k, syms, n*n]
        inverse = SWAP_AD[seen[:, :, self.transpose]]
        return np.stack([seen, inverse], axis=2).reshape(-1, self.n * self.n)

    def labels(self, observations: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """Label masks [k, outputs] (the no-op output never) and the cheapest action's cost [k] for
        non-identity grids. Rule "best": the actions after which the expert's elimination is
        cheapest. Rule "plan": also every action that costs no more than the expert's own
        elimination of the grid (at least the best ones), so where the lookahead finds a cheaper
        way than the expert's own, any of them keeps the walk within the expert's cost. "plan"
        sets are several times larger on dense grids and so much easier to fit, for a few more
        CX per walk. Rule "path": the first move of the expert's own elimination of the grid, one
        elimination per label instead of one per action, so labels come by the million."""
        import korvel_factory

        masks = np.zeros((len(observations), self.outputs), dtype=bool)
        if self.rule == "path":
            costs = []
            for k, grid in enumerate(observations):
                gates = self.expert_gates(grid)
                name, (q0, q1), _ = gates[0]
                masks[k, self.action_of(name, q0, q1)] = True
                costs.append(cx_count(gates))
            return masks, np.asarray(costs)
        data = np.ascontiguousarray(observations, dtype=np.uint8).tobytes()
        if self.rule == "best":
            raw, costs = korvel_factory.clifford_expert(data, self.n, self.edges, self.actions)
            masks[:, :-1] = np.frombuffer(raw, dtype=np.uint8).reshape(len(observations), -1).astype(bool)
            return masks, np.asarray(costs)
        raw, own = korvel_factory.clifford_costs(data, self.n, self.edges, self.actions)
        costs = np.frombuffer(raw, dtype=np.int32).reshape(len(observations), -1)
        least = costs.min(axis=1)
        masks[:, :-1] = costs <= np.maximum(np.asarray(own), least)[:, None]
        return masks, least

    def expert_gates(self, grid: np.ndarray) -> list:
        import korvel_factory

        return korvel_factory.clifford_eliminate(bytes(np.asarray(grid, dtype=np.uint8)), self.edges)


def identity_grid(n: int) -> np.ndarray:
    """The identity's flat grid of codes (9 on the diagonal: x to x, z to z)."""
    return (9 * np.eye(n, dtype=np.uint8)).reshape(-1)


def is_identity(grid: np.ndarray, n: int) -> bool:
    return bool(np.array_equal(np.asarray(grid).reshape(-1), identity_grid(n)))


def apply_input_side(grid: np.ndarray, n: int, name: str, q0: int, q1: int = 0) -> None:
    """M <- M * M(g) on a flat grid of codes, in place (changes grid columns)."""
    g = grid.reshape(n, n)
    if name == "h":
        x = g[:, q0].astype(np.int64)
        g[:, q0] = ((x & (A | C)) >> 1) | ((x & (B | D)) << 1)
    elif name == "s":
        x = g[:, q0].astype(np.int64)
        g[:, q0] = x ^ ((x & (B | D)) << 1)
    else:
        g[:, q0] ^= g[:, q1] & (A | C)
        g[:, q1] ^= g[:, q0] & (B | D)


def inverse_view(grid: np.ndarray, n: int) -> np.ndarray:
    return SWAP_AD[np.asarray(grid).reshape(n, n).T.reshape(-1)]


def expert_moves(problem: Problem, targets: np.ndarray):
    """(grid, gate) for every move of the expert's elimination of each target, from either side."""
    for t in targets:
        for start in (t.copy(), inverse_view(t, problem.n)):
            grid = start.copy()
            for name, (q0, q1), _ in problem.expert_gates(grid):
                yield grid.copy(), (name, q0, q1)
                apply_input_side(grid, problem.n, name, q0, q1)


def expert_path_states(problem: Problem, targets: np.ndarray) -> np.ndarray:
    """The grids the expert passes through from each target, from either side."""
    return np.array([grid for grid, _ in expert_moves(problem, targets)], dtype=np.uint8)


def expert_move_samples(problem: Problem, targets: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Every grid the expert passes through from each target, from either side, seen through each
    symmetry, labelled with the move the expert made there (its qubits seen through the same
    symmetry): behaviour cloning data at no labelling cost beyond the eliminations themselves."""
    obs, labels = [], []
    for grid, (name, q0, q1) in expert_moves(problem, targets):
        for cells, seen in zip(problem.cell_perms, problem.qubit_maps):
            obs.append(grid[cells])
            labels.append(problem.action_of(name, int(seen[q0]), int(seen[q1]) if name == "cx" else 0))
    masks = np.zeros((len(obs), problem.outputs), dtype=bool)
    masks[np.arange(len(obs)), labels] = True
    return np.array(obs, dtype=np.uint8), masks


def near_identity_states(problem: Problem, count: int, rng: np.random.Generator) -> np.ndarray:
    """Short random words from the identity: the last few steps of every search."""
    n = problem.n
    out = []
    while len(out) < count:
        grid = identity_grid(n)
        for _ in range(int(rng.integers(1, 3 * n))):
            name, qubits = problem.actions[int(rng.integers(len(problem.actions)))]
            apply_input_side(grid, n, name, *qubits)
        if not is_identity(grid, n):
            out.append(grid)
    return np.array(out, dtype=np.uint8)


def weights_blob(net: torch.nn.Module) -> bytes:
    return export.rounded_blob(model.state_arrays(net))


def engine(problem: Problem, net: torch.nn.Module):
    return policy_of(problem, weights_blob(net))


def policy_of(problem: Problem, blob: bytes):
    """The engine's search for this model over the weights in `blob` (safetensors)."""
    import korvel_factory

    return korvel_factory.CliffordPolicy(problem.name, blob, **catalog.config("clifford"))


def exported_policy(problem: Problem, models_dir: Path = inventory.MODELS):
    return policy_of(problem, (models_dir / inventory.entry("clifford", problem.name)["file"]).read_bytes())


def cx_count(gates) -> int:
    return sum(1 for name, _, _ in gates if name == "cx")


def evaluate(problem: Problem, policy, targets: np.ndarray, runs: int = 10) -> dict:
    """Success and CX counts of run(runs, .) through the engine, under the catalogue's step limit."""
    counts, failures, start = [], 0, time.perf_counter()
    for t in targets:
        try:
            counts.append(cx_count(policy.run(runs, t.tolist())))
        except RuntimeError:
            failures += 1
    return {
        "solved": 1 - failures / len(targets),
        "mean_cx": float(np.mean(counts)) if counts else None,
        "max_cx": int(max(counts)) if counts else None,
        "seconds_per_call": (time.perf_counter() - start) / len(targets),
    }


def shortest_walk(policy, target: np.ndarray, cells: int, cap: int, runs: int) -> np.ndarray | None:
    """The grids before each step of the shortest of `runs` walks from `target` that reached the
    identity within `cap` steps, or None when none did."""
    best = None
    for _ in range(runs):
        # Once a walk has succeeded, later walks only matter if they are shorter.
        raw, _, solved = policy.rollout(target.tolist(), cap if best is None else len(best))
        if solved:
            best = np.frombuffer(raw, dtype=np.uint8).reshape(-1, cells)
    return best


def shortest_walks(policy, targets: np.ndarray, n: int, cap: int, runs: int = 10) -> list[int | None]:
    """Per target, the steps of the shortest of `runs` walks that reached the identity within
    `cap` (None when none did): the walk `run(runs, .)` needs, as it keeps the best of its walks."""
    walks = (shortest_walk(policy, t, n * n, cap, runs) for t in targets)
    return [None if w is None else len(w) for w in walks]


def step_limit_from_shortest(shortest: list[int | None], provisional: int) -> dict:
    """Half as much again as the longest walk any target needed, rounded up to tens, and never
    below the provisional limit: a lower limit would only cut short the walks that loop, and could
    lose a target that is solved today."""
    found = [s for s in shortest if s is not None]
    longest = max(found, default=0)
    return {"targets": len(shortest), "unsolved": len(shortest) - len(found), "max": longest,
            "beyond_provisional": sum(s > provisional for s in found),
            "step_limit": max(provisional, int(np.ceil(1.5 * longest / 10) * 10))}


def measure_steps(index: int, count: int, models_dir: Path = inventory.MODELS,
                  targets: Path = CHECKPOINTS / "clifford_selection_targets.npz") -> dict:
    """The step limit the exported model needs, measured on targets apart from the report's with
    four times the provisional limit: walks measured under the provisional limit alone cannot show
    that a target's only walks that succeed are longer (at 7 to 9 qubits the longest measured that
    way sat at the limit)."""
    problem = Problem(index)
    policy = exported_policy(problem, models_dir)
    provisional = catalog.STEP_LIMITS["clifford"](problem.n)
    shortest = shortest_walks(policy, eval_targets(problem, count, targets), problem.n, 4 * provisional)
    return {"model": problem.name, **step_limit_from_shortest(shortest, provisional)}


def dagger_states(problem: Problem, policy, count: int, step_cap: int) -> np.ndarray:
    states: list[np.ndarray] = []
    cells = problem.n * problem.n
    while len(states) < count:
        target = problem.random_targets(1)[0]
        raw, _, _ = policy.rollout(target.tolist(), step_cap)
        walk = np.frombuffer(raw, dtype=np.uint8).reshape(-1, cells)
        states.extend(walk if len(walk) else [target])
    return np.array(states[:count], dtype=np.uint8)


def failed_walk_states(problem: Problem, policy, count: int, step_cap: int, max_walks: int = 20000,
                       rng: np.random.Generator | None = None) -> np.ndarray:
    """Distinct grids of the policy's walks from random targets that did not reach the identity
    within `step_cap`: the loops a search gets caught in and the way into them. Ordinary DAgger
    finds them only as often as walks fail (a target the search loses is one in a hundred), so
    repairing a model feeds it these alone. With `rng`, every other walk starts a few random
    actions from the identity, as the blocks a resynthesis pass collects from real circuits do.
    Stops after `max_walks` walks, so a policy that no longer fails ends the search with what it
    found."""
    cells = problem.n * problem.n
    seen: dict[bytes, np.ndarray] = {}
    for walk in range(max_walks):
        if len(seen) >= count:
            break
        near = rng is not None and walk % 2 == 1
        target = near_identity_states(problem, 1, rng)[0] if near else problem.random_targets(1)[0]
        raw, _, solved = policy.rollout(target.tolist(), step_cap)
        if not solved:
            for grid in np.frombuffer(raw, dtype=np.uint8).reshape(-1, cells):
                seen.setdefault(grid.tobytes(), grid)
    return np.array(list(seen.values())[:count], dtype=np.uint8).reshape(-1, cells)


def labelled(problem: Problem, states: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Every view of the states with its labels; identity views dropped."""
    obs = problem.views(states)
    keep = ~np.all(obs == identity_grid(problem.n), axis=1)
    obs = obs[keep]
    if not len(obs):  # a repair round whose walks all finished
        return obs, np.zeros((0, problem.outputs), dtype=bool)
    return obs, problem.labels(obs)[0]


def eval_targets(problem: Problem, count: int, path: Path = TARGETS) -> np.ndarray:
    """A fixed set per qubit count, drawn once from stim's sampler and kept with the reports."""
    stored = dict(np.load(path)) if path.exists() else {}
    key = f"n{problem.n}"
    if key not in stored or len(stored[key]) < count:
        drawn = problem.random_targets(count)
        # Trainers of other qubit counts share the file: merge with what is there now and replace it
        # whole, so that a reader never meets a half-written archive.
        stored = {**(dict(np.load(path)) if path.exists() else {}), key: drawn}
        path.parent.mkdir(parents=True, exist_ok=True)
        partial = path.with_name(f"{path.stem}.{os.getpid()}.partial.npz")
        np.savez_compressed(partial, **stored)
        os.replace(partial, path)
    return stored[key][:count]


def expert_mean_cx(problem: Problem, targets: np.ndarray) -> float:
    return float(np.mean([cx_count(problem.expert_gates(t)) for t in targets]))


def gate_met(result: dict, baseline: float | None) -> bool:
    if result["solved"] < 1.0 or result["mean_cx"] is None:
        return False
    return baseline is None or result["mean_cx"] <= baseline


def as_tensors(obs: np.ndarray, masks: np.ndarray, n: int) -> tuple[torch.Tensor, torch.Tensor]:
    return model.clifford_input(obs, n), torch.as_tensor(masks)


@dataclass
class Settings:
    budget_s: float = 1200.0
    eval_count: int = 200
    initial_views: int = 250000   # labelled views that seed behaviour cloning (expert paths from random targets)
    rule: str = "path"            # the label rule (Problem.labels)
    dagger_views: int = 60000     # labelled views added per DAgger round
    epochs: int = 4
    lr: float = 2e-3              # peak of each round's one-cycle schedule
    repair: bool = False          # fine-tune the committed weights on the states of walks that failed
    siblings: bool = True         # without trained weights of its own, start from a same-sized model's
    checkpoints: Path = CHECKPOINTS
    models_dir: Path = inventory.MODELS
    # Rounds are compared on targets of their own, drawn apart from the report's, so that the
    # report does not also pick the weights it measures.
    targets: Path = CHECKPOINTS / "clifford_selection_targets.npz"


def checkpoint_path(settings: Settings, problem: Problem) -> Path:
    return settings.checkpoints / f"clifford_{problem.name}.pt"


def warm_start(net: torch.nn.Module, problem: Problem, settings: Settings) -> str | None:
    """Without a checkpoint of its own a model starts from its committed weights when they are
    trained, else from a trained model with the same qubit count and network shapes (that
    model's checkpoint, or its committed weights)."""
    if model.load_exported(net, settings.models_dir / inventory.entry("clifford", problem.name)["file"]):
        return "its committed weights"
    if not settings.siblings:
        return None
    shapes = {k: v.shape for k, v in net.state_dict().items()}
    for other in catalog.models("clifford"):
        if other == problem.name or catalog.num_qubits("clifford", other) != problem.n:
            continue
        path = settings.checkpoints / f"clifford_{other}.pt"
        if path.exists():
            state = torch.load(path, weights_only=True)["net"]
            if {k: v.shape for k, v in state.items()} == shapes:
                net.load_state_dict(state)
                return other
        elif model.load_exported(net, settings.models_dir / inventory.entry("clifford", other)["file"]):
            return f"{other}'s committed weights"
    return None


def qiskit_baseline(problem: Problem, targets: np.ndarray, checkpoints: Path, tag: str) -> float:
    """Mean CX count of Qiskit's best classical synthesis on the evaluation targets (cached)."""
    from korvel_zul import baseline

    path = checkpoints / "clifford_baselines.json"
    cached = json.loads(path.read_text()) if path.exists() else {}
    key = f"{problem.name}/{len(targets)}/{tag}"
    if key not in cached:
        cached[key] = float(np.mean([min(baseline.clifford_cnots(t.tolist(), problem.edges).values())
                                     for t in targets]))
        checkpoints.mkdir(parents=True, exist_ok=True)
        path.write_text(json.dumps(cached, indent=1) + "\n")
    return cached[key]


def starting_samples(problem: Problem, net: torch.nn.Module, settings: Settings,
                     rng: np.random.Generator) -> tuple[np.ndarray, np.ndarray]:
    """The samples the first round fits, with `net` loaded from wherever the run starts: its
    checkpoint under the same rule, else (by the rule) random weights or a warm start."""
    ckpt = checkpoint_path(settings, problem)
    state = torch.load(ckpt, weights_only=True) if ckpt.exists() else None
    resumed = state is not None and state.get("rule", "best") == settings.rule
    if resumed or (state is not None and settings.rule != "path"):
        net.load_state_dict(state["net"])
    if resumed:
        print(f"{problem.name}: resumed with {len(state['obs'])} samples", flush=True)
        return state["obs"].numpy(), state["masks"].numpy()
    if settings.rule == "path":
        # A fresh network cloned from a million and more of the expert's own moves imitates it far
        # better than one fitted to a few hundred thousand lookahead labels, so this rule starts
        # from random weights, unless it repairs a trained network: then the expert's moves anchor
        # what it already does well, and each round adds the loops it still falls into.
        if settings.repair:
            print(f"{problem.name}: warm start from {warm_start(net, problem, settings)}", flush=True)
        # An expert path visits about 1.4 n^2 grids from each side of its target.
        seeds = problem.random_targets(max(1, settings.initial_views // (3 * problem.n ** 2 * len(problem.cell_perms))))
        obs, masks = expert_move_samples(problem, seeds)
        print(f"{problem.name}: {len(obs)} expert moves from {len(seeds)} targets", flush=True)
        return obs, masks
    # Data labelled by another rule is dropped (relabelling it costs more than fresh walks);
    # the network is kept: every "best" label is also a "plan" label.
    source = "its own checkpoint" if state is not None else warm_start(net, problem, settings)
    if source:
        print(f"{problem.name}: warm start from {source}", flush=True)
    # Every state is seen through each symmetry from both sides; an expert path visits about
    # 2 n^2 states from each side of its target.
    states_wanted = settings.initial_views // problem.views_per_state
    seeds = problem.random_targets(max(1, states_wanted // (4 * problem.n * problem.n)))
    states = np.concatenate([expert_path_states(problem, seeds),
                             near_identity_states(problem, max(1, states_wanted // 5), rng)])
    obs, masks = labelled(problem, states)
    print(f"{problem.name}: {len(obs)} labelled views from {len(states)} states", flush=True)
    return obs, masks


def selection(problem: Problem, settings: Settings) -> tuple[np.ndarray, str]:
    """The targets rounds are chosen on, and their name: a repair chooses on near-identity
    targets too, where walks loop as well."""
    targets = eval_targets(problem, settings.eval_count, settings.targets)
    if not settings.repair:
        return targets, settings.targets.stem
    near = near_identity_states(problem, settings.eval_count, np.random.default_rng(1_000_003 + problem.index))
    return np.concatenate([targets, near]), settings.targets.stem + "+near"


def train_model(index: int, settings: Settings, report: dict) -> None:
    torch.manual_seed(index)
    rng = np.random.default_rng(index)
    problem = Problem(index, settings.rule)
    entry = inventory.entry("clifford", problem.name)
    net = model.for_entry("clifford", entry)
    obs, masks = starting_samples(problem, net, settings, rng)
    targets, chosen_on = selection(problem, settings)
    expert = expert_mean_cx(problem, targets)
    baseline = qiskit_baseline(problem, targets, settings.checkpoints, chosen_on)

    def figures(result: dict) -> dict:
        return {"expert": expert, "baseline": baseline, "n": problem.n, "selection": chosen_on,
                "gate_met": gate_met(result, baseline)}

    best = trainer.Best("clifford", problem.name, problem.name, "clifford", trainer.fewer("mean_cx"),
                        settings.models_dir, settings.checkpoints, report, report.get(problem.name))
    if (best.row is None or best.row.get("selection") != chosen_on) and model.trained_arrays(
            settings.models_dir / entry["file"]):
        # Figures on other targets (or none, on a machine without the progress file) do not
        # compare: start from the exported weights' on these.
        result = evaluate(problem, exported_policy(problem, settings.models_dir), targets)
        best.row = {**(best.row or {}), **result, **figures(result)}
        print(f"{problem.name}: exported weights solve {result['solved']:.3f}, mean cx {result['mean_cx']}", flush=True)
    labeller = Problem(index, "plan") if settings.repair else problem
    for number in trainer.rounds(settings.budget_s):
        if number > 1:
            new_obs, new_masks = labelled(labeller, round_states(problem, policy, settings, rng))
            obs, masks = np.concatenate([obs, new_obs]), np.concatenate([masks, new_masks])
        trainer.fit(net, *as_tensors(obs, masks, problem.n),
                    trainer.TrainConfig(epochs=settings.epochs, batch_size=256, lr=settings.lr), label=problem.name)
        policy = engine(problem, net)
        result = evaluate(problem, policy, targets)
        print(f"{problem.name} (n={problem.n}) round {number}: {len(obs)} samples, solved {result['solved']:.3f}, "
              f"mean cx {result['mean_cx']}, expert {expert:.2f}, baseline {baseline}", flush=True)
        settings.checkpoints.mkdir(parents=True, exist_ok=True)
        torch.save({"net": net.state_dict(), "obs": torch.from_numpy(obs), "masks": torch.from_numpy(masks),
                    "rule": settings.rule}, checkpoint_path(settings, problem))
        best.offer(result, model.state_arrays(net), lambda: figures(result))
        # A repair runs its budget: 100% of the selection targets does not show the rarer losses.
        if not settings.repair and aim_reached(best.row, baseline):
            return


def aim_reached(best: dict | None, baseline: float | None) -> bool:
    return bool(best and best["gate_met"] and baseline is not None and best["mean_cx"] <= 0.7 * baseline)


def round_states(problem: Problem, policy, settings: Settings, rng: np.random.Generator) -> np.ndarray:
    """The grids a round adds: those of the policy's walks, or in a repair those of its walks that
    failed. The expert's first move alone is one of several equally good ones; where the policy
    loops, it is shown all of them ("plan"), so it may keep to the one it already leans to."""
    wanted = max(1, settings.dagger_views // problem.views_per_state)
    if not settings.repair:
        return dagger_states(problem, policy, wanted, step_cap=4 * problem.n * problem.n)
    states = failed_walk_states(problem, policy, wanted, step_cap=4 * problem.n * problem.n, rng=rng)
    print(f"{problem.name}: {len(states)} grids its walks failed from", flush=True)
    return states


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--models", default="0-26", help="catalogue indices, e.g. 0,4-5")
    parser.add_argument("--budget-minutes", type=float, default=20.0, help="per model")
    parser.add_argument("--eval", type=int, default=200)
    parser.add_argument("--views", type=int, help=f"labelled views to start from (default {Settings.initial_views}; "
                                                  f"{PATH_VIEWS} for --labels path)")
    parser.add_argument("--epochs", type=int,
                        help=f"epochs per round (default {Settings.epochs}; {PATH_EPOCHS} for --labels path)")
    parser.add_argument("--labels", choices=("best", "plan", "path"), default=Settings.rule,
                        help="label rule: the expert's cheapest moves, every move within its plan's cost, or "
                             "the first move of its plan (cloned from its own paths, from random weights)")
    parser.add_argument("--lr", type=float, default=Settings.lr,
                        help="peak learning rate of every round (lower to fine-tune a trained network)")
    parser.add_argument("--dagger-views", type=int, default=Settings.dagger_views,
                        help="labelled views of the policy's own walks added per DAgger round")
    parser.add_argument("--repair", action="store_true",
                        help="fine-tune the committed weights: the expert's moves from fresh targets, and per "
                             "round the grids of the policy's walks that failed, labelled with every move within the "
                             "expert's plan")
    parser.add_argument("--past-gate", action="store_true",
                        help="also train models whose published report meets the gate, towards the aim")
    parser.add_argument("--threads", type=int, default=1, help="torch threads (the machine is shared)")
    parser.add_argument("--measure-steps", action="store_true",
                        help="measure the walks the exported models need instead of training; prints the "
                             "step limits to set in catalog.MEASURED_STEP_LIMITS")
    args = parser.parse_args()
    ids = progress.parse_ids(args.models, len(catalog.models("clifford")))
    if args.measure_steps:
        for index in ids:
            print(json.dumps(measure_steps(index, args.eval)), flush=True)
        return
    torch.set_num_threads(args.threads)
    report = progress.load("clifford")
    began = time.monotonic()
    for position, index in enumerate(ids):
        name = catalog.models("clifford")[index]
        if progress.published_gate_met("clifford", name) and not args.past_gate:
            print(f"{name}: gate met in the published report, skipped")
            continue
        left = (len(ids) - position) * args.budget_minutes
        print(f"[{position + 1}/{len(ids)}] {name}, at most {left:.0f} min left "
              f"({(time.monotonic() - began) / 60:.0f} min so far)", flush=True)
        train_model(index, Settings(budget_s=args.budget_minutes * 60, eval_count=args.eval,
                                    initial_views=args.views or (PATH_VIEWS if args.labels == "path" else Settings.initial_views),
                                    epochs=args.epochs or (PATH_EPOCHS if args.labels == "path" else Settings.epochs),
                                    rule=args.labels, lr=args.lr, dagger_views=args.dagger_views, repair=args.repair), report)


if __name__ == "__main__":
    main()
