"""The Pauli-network problem of one model: random targets like those of the quality report, the
observations the engine shows a policy, the expert's labels (training/experts/pauli_reduction.py),
and the policy's own walks measured and sampled through the engine.
"""
from __future__ import annotations

import numpy as np
import torch

from korvel_zul import catalog, convert
from training import export, model
from training.clifford_problem import cx_count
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
