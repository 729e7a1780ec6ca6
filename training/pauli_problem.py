"""The Pauli-network problem of one model: random targets like those of the quality report, the
observations the engine shows a policy, and the expert's labels (training/experts/pauli_reduction.py).
"""
from __future__ import annotations

import numpy as np
import torch

from korvel_zul import catalog, convert
from training import export, model
from training.experts.pauli_reduction import Network, PauliExpert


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
