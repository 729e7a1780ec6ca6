"""Train the Pauli-network policies.

    python -m training.pauli [--models 0,1] [--budget-minutes M] [--eval 300] [--first-rotation]

For each model (ids are positions in the catalogue): behaviour cloning on the observations of
the expert's own walks (training/experts/pauli_reduction.py) through random relabellings from
the model's symmetries, on targets like those of the quality report (a random Clifford or the
identity, half each, with k random rotations, k uniform in 1..3n); then DAgger rounds in which
the policy walks as the product walks (through korvel_factory), the expert labels the
observations it made, and the states a walk that never finished kept returning to are weighted
heavily. Each round fits the whole sample set (20 epochs by default: the search's losses come
from the few states the fit gets wrong). `--first-rotation` labels the rotation phase with the
moves on the lowest pending rotation only, always free, instead of on the free rotation of
smallest subtree.

A model is exported (rounded to half precision) when the engine's best of 10 attempts on the
rounded weights beats its best so far. Checkpoints and progress live in training/checkpoints/;
models whose published report (training/reports/pauli.json) meets the gate are skipped. What
each method gained is in training/FINDINGS.md; how each committed model was made, in
training/recipes/.
"""
from __future__ import annotations

import argparse
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import torch

from korvel_zul import catalog, convert
from training import export, inventory, model, progress, trainer
from training.experts.pauli_reduction import Network, PauliExpert

RUNS = 10


def random_target(n: int, rng: np.random.Generator) -> tuple[bytes, list[str]]:
    """A random Clifford or the identity (half each) and k random non-identity rotations."""
    from qiskit.quantum_info import random_clifford

    if rng.random() < 0.5:
        tableau = convert.pauli_tableau(random_clifford(n, seed=int(rng.integers(2**31))))
    else:
        tableau = bytes(np.eye(2 * n, dtype=np.uint8).reshape(-1))
    labels = []
    for _ in range(int(rng.integers(1, 3 * n + 1))):
        letters = "IIII"
        while set(letters) == {"I"}:
            letters = "".join(rng.choice(list("IXYZ"), n))
        labels.append(rng.choice(["", "-"]) + letters)
    return tableau, labels


def pauli_vector(label: str, n: int) -> np.ndarray:
    v = np.zeros(2 * n, dtype=np.uint8)
    for q, c in enumerate(label.lstrip("+-")[::-1]):
        v[q], v[n + q] = c in "XY", c in "ZY"
    return v


class Problem:
    def __init__(self, model_id: int, first_rotation: bool = False):
        self.model_id = model_id
        self.name = catalog.models("pauli")[model_id]
        self.n = catalog.num_qubits("pauli", self.name)
        self.edges = catalog.topology("pauli", self.name)
        self.actions = catalog.action_gates("pauli", self.name)
        self.symmetries = [list(p) for p in catalog.symmetries("pauli", self.name)]
        self.act_perms = [catalog.action_permutation(self.actions, p) for p in self.symmetries]
        self.horizon = catalog.PAULI_HORIZON
        self.expert = PauliExpert(self.n, self.edges, self.actions, self.horizon, first_rotation)

    def targets(self, count: int, rng: np.random.Generator) -> list[tuple[bytes, list[str]]]:
        return [random_target(self.n, rng) for _ in range(count)]

    def network(self, target) -> Network:
        tableau, labels = target
        side = 2 * self.n
        return Network(np.frombuffer(tableau, dtype=np.uint8).reshape(side, side).copy(),
                       [pauli_vector(label, self.n) for label in labels])

    def engine(self, net: torch.nn.Module, steps: int):
        return self.engine_from_blob(
            export.rounded_blob(model.state_arrays(net)), steps)

    def engine_from_blob(self, blob: bytes, steps: int):
        import korvel_factory

        return korvel_factory.PauliPolicy(self.actions, self.symmetries, self.act_perms, self.horizon, steps, blob)


def expert_observations(problem: Problem, count: int, rng: np.random.Generator) -> np.ndarray:
    """Observations along the expert's walks (a random label each step), each step seen
    through a random symmetry."""
    seen = []
    while len(seen) < count:
        net = problem.network(random_target(problem.n, rng))
        while not net.solved():
            perm = problem.symmetries[int(rng.integers(len(problem.symmetries)))]
            obs = net.observe(problem.horizon, perm)
            choices = np.flatnonzero(problem.expert.labels([obs])[0])
            seen.append(obs)
            name, qubits = problem.actions[problem.act_perms[problem.symmetries.index(perm)][int(rng.choice(choices))]]
            net.apply(name, qubits)
    return np.array(seen[:count])


def cx_count(gates) -> int:
    return sum(1 for name, _, _ in gates if name == "cx")


def evaluate(problem: Problem, policy, targets) -> dict:
    counts, failures = [], 0
    for tableau, labels in targets:
        try:
            gates = policy.run(RUNS, tableau, labels)
        except RuntimeError:
            failures += 1
            continue
        counts.append(cx_count(gates))
    return {"solved": 1 - failures / len(targets), "mean_cx": float(np.mean(counts)) if counts else None,
            "max_cx": int(max(counts)) if counts else None}


def expert_mean(problem: Problem, targets, rng: np.random.Generator) -> float:
    counts = []
    for target in targets:
        net, cx = problem.network(target), 0
        while not net.solved():
            choices = np.flatnonzero(problem.expert.labels([net.observe(problem.horizon)])[0])
            name, qubits = problem.actions[int(rng.choice(choices))]
            net.apply(name, qubits)
            cx += name == "cx"
        counts.append(cx)
    return float(np.mean(counts))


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
    torch.manual_seed(model_id)
    rng = np.random.default_rng(model_id)
    problem = Problem(model_id, settings.first_rotation)
    entry = inventory.entries("pauli")[model_id]
    net = model.for_entry("pauli", entry)
    ckpt = settings.checkpoints / f"pauli_{model_id}.pt"
    resumed = progress.resume(ckpt, net)
    if resumed:
        states = resumed[0]
        masks = problem.expert.labels(states)  # the expert may have changed since the checkpoint
    else:
        if model.load_exported(net, settings.models_dir / entry["file"]):
            print(f"model {model_id}: starting from the committed weights", flush=True)
        states = expert_observations(problem, settings.expert_observations_per_qubit * problem.n, rng)
        masks = problem.expert.labels(states)
    targets = problem.targets(settings.eval_count, np.random.default_rng(1000 + model_id))
    expert = expert_mean(problem, targets, np.random.default_rng(0))
    step_cap = 100 * problem.n
    best = trainer.Best("pauli", entry["name"], str(model_id), "pauli", trainer.fewer("mean_cx"), settings.models_dir,
                        settings.checkpoints, report, report.get(str(model_id)))
    exported = settings.models_dir / entry["file"]
    if (best.row is None or best.row.get("targets") != len(targets)) and model.trained_arrays(exported):
        # Figures on another number of targets do not compare: start from the exported weights'.
        best.row = {**evaluate(problem, problem.engine_from_blob(exported.read_bytes(), step_cap), targets),
                    "targets": len(targets)}
        print(f"model {model_id}: exported weights {best.row}", flush=True)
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


LOOP_WEIGHT = 16


def loop_states(walk: np.ndarray) -> np.ndarray:
    """The observations that a walk which never finished kept coming back to. The policy is
    deterministic but for the relabelling, so such a walk is stuck between a few states (often
    one gate applied over and over), and the policy's move at one of them is off the expert's."""
    states, counts = np.unique(walk, axis=0, return_counts=True)
    return states[counts > 1]


def failed_walk_samples(walk: np.ndarray) -> np.ndarray:
    """The samples an unfinished walk adds: its loop's states, LOOP_WEIGHT times each."""
    return np.repeat(loop_states(walk), LOOP_WEIGHT, axis=0)


def dagger_observations(problem: Problem, policy, count: int, step_cap: int,
                        rng: np.random.Generator, loop_walks: int = 0) -> np.ndarray:
    """What the policy sees on its own walks from random targets: each distinct observation of
    a walk once, and the states of a walk's loop LOOP_WEIGHT times, so the few states where the
    policy goes wrong are not drowned by the many it handles. Once `count` observations are in,
    `loop_walks` more walks add their loops only: at a few misses in a hundred targets, the loops
    are what is left to learn."""
    width = (2 * problem.n) * (2 * problem.n + problem.horizon)
    seen, total, extra = [], 0, 0
    while total < count or extra < loop_walks:
        tableau, labels = random_target(problem.n, rng)
        raw, _, solved = policy.rollout(tableau, labels, step_cap)
        walk = np.frombuffer(raw, dtype=np.uint8).reshape(-1, width)
        if total < count:
            seen.append(np.unique(walk, axis=0))
            total += len(seen[-1])
        else:
            extra += 1
        if not solved:
            seen.append(failed_walk_samples(walk))
    return np.concatenate(seen)


def longest_walk(problem: Problem, policy, targets, step_cap: int) -> int:
    """The most policy steps of a single finished attempt on the evaluation targets (for the step limit)."""
    longest = 0
    width = (2 * problem.n) * (2 * problem.n + problem.horizon)
    for tableau, labels in targets[:50]:
        raw, _, solved = policy.rollout(tableau, labels, step_cap)
        if solved:
            longest = max(longest, len(raw) // width)
    return longest


def step_limit(problem: Problem, blob: bytes, count: int = 100, walks: int = 4) -> dict:
    """Single-walk lengths of the exported policy on fresh targets, and the step limit they suggest."""
    cap = catalog.STEP_LIMITS["pauli"](problem.n)
    policy = problem.engine_from_blob(blob, cap)
    width = (2 * problem.n) * (2 * problem.n + problem.horizon)
    rng = np.random.default_rng(77 + problem.model_id)
    lengths, unfinished = [], 0
    for _ in range(count):
        tableau, labels = random_target(problem.n, rng)
        for _ in range(walks):
            raw, _, solved = policy.rollout(tableau, labels, cap)
            if solved:
                lengths.append(len(raw) // width)
            unfinished += not solved
    return progress.step_limit_from(lengths, unfinished)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--models", default="0-6")
    parser.add_argument("--budget-minutes", type=float, default=15.0, help="per model")
    parser.add_argument("--eval", type=int, default=Settings.eval_count)
    parser.add_argument("--loop-walks", type=int, default=Settings.loop_walks,
                        help="extra walks per round mined for loops only")
    parser.add_argument("--lr", type=float, default=Settings.lr,
                        help="peak learning rate of every round (lower to fine-tune the committed weights)")
    parser.add_argument("--epochs", type=int, default=Settings.epochs, help="epochs per round")
    parser.add_argument("--first-rotation", action="store_true",
                        help="label the rotation phase with moves on the lowest pending rotation only")
    parser.add_argument("--step-limits", action="store_true", help="measure the exported models' walks instead")
    args = parser.parse_args()
    ids = progress.parse_ids(args.models, len(inventory.entries("pauli")))
    if args.step_limits:
        for model_id in ids:
            entry = inventory.entries("pauli")[model_id]
            blob = (inventory.MODELS / entry["file"]).read_bytes()
            print(entry["name"], step_limit(Problem(model_id), blob), flush=True)
        return
    report = progress.load("pauli")
    for position, model_id in enumerate(ids):
        if progress.published_gate_met("pauli", catalog.models("pauli")[model_id]):
            print(f"model {model_id}: gate met, skipped")
            continue
        print(f"[{position + 1}/{len(ids)}] model {model_id}", flush=True)
        train_model(model_id, Settings(budget_s=args.budget_minutes * 60, eval_count=args.eval,
                                             loop_walks=args.loop_walks,
                                             lr=args.lr, epochs=args.epochs, first_rotation=args.first_rotation),
                    report)


if __name__ == "__main__":
    main()
