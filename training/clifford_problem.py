"""The Clifford problem of one model: the grid of codes a policy sees, its actions and
symmetries, and the symplectic tree-elimination expert's labels (run natively by korvel_factory).

A Clifford is held as its n x n grid of 4-bit codes (catalog.cell_permutation, convert.clifford_grid);
an action applies a gate on the input side, changing grid columns. The engine shows a policy each
grid through a symmetry of the device and from either side (the inverse view).
"""
from __future__ import annotations

import json
import os
import time
from pathlib import Path

import numpy as np
import torch

from korvel_zul import catalog, convert
from training import export, inventory, model, progress

TARGETS = progress.REPORTS / "clifford_targets.npz"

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


def policy_of(problem: Problem, blob: bytes):
    """The engine's search for this model over the weights in `blob` (safetensors)."""
    import korvel_factory

    return korvel_factory.CliffordPolicy(problem.name, blob, **catalog.config("clifford"))


def weights_blob(net: torch.nn.Module) -> bytes:
    return export.rounded_blob(model.state_arrays(net))


def engine(problem: Problem, net: torch.nn.Module):
    return policy_of(problem, weights_blob(net))



def exported_policy(problem: Problem, models_dir: Path = inventory.MODELS):
    return policy_of(problem, (models_dir / inventory.entry("clifford", problem.name)["file"]).read_bytes())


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


def cx_count(gates) -> int:
    return sum(1 for name, _, _ in gates if name == "cx")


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


def gate_met(result: dict, baseline: float | None) -> bool:
    if result["solved"] < 1.0 or result["mean_cx"] is None:
        return False
    return baseline is None or result["mean_cx"] <= baseline


def aim_reached(best: dict | None, baseline: float | None) -> bool:
    return bool(best and best["gate_met"] and baseline is not None and best["mean_cx"] <= 0.7 * baseline)


def selection(problem: Problem, settings) -> tuple[np.ndarray, str]:
    """The targets rounds are chosen on, and their name: a repair chooses on near-identity
    targets too, where walks loop as well."""
    targets = eval_targets(problem, settings.eval_count, settings.targets)
    if not settings.repair:
        return targets, settings.targets.stem
    near = near_identity_states(problem, settings.eval_count, np.random.default_rng(1_000_003 + problem.index))
    return np.concatenate([targets, near]), settings.targets.stem + "+near"
