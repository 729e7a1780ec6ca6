"""The circuits the routing policy is tuned and judged on: random CNOT circuits of three
densities and the two-qubit skeletons of ../shared/circuits, on line, grid and heavy-hex maps of
16 to 127 qubits. One instance in VALIDATION_SHARE is held out for validation, by a hash of its name.
"""
from __future__ import annotations

import json
import zlib
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from korvel_zul import devices

CIRCUITS = Path(__file__).resolve().parent.parent.parent / "shared" / "circuits"
CACHE = Path(__file__).resolve().parent / "cache"
# Devices of the training set, and the random circuits on each: CNOTs per qubit.
DEVICES = ("line_16", "grid_4x4", "heavy_hex_27", "grid_6x6", "heavy_hex_127")
DENSITIES = (2, 5, 10)
MAX_SKELETON_GATES = 2500  # keeps one evaluation of the whole set to seconds
VALIDATION_SHARE = 3  # one instance in three is held out


@dataclass
class Instance:
    name: str
    device: str
    gates: list  # (code, (q0, q1)) on logical qubits 0..width-1
    width: int

    @property
    def key(self) -> str:
        return f"{self.device}/{self.name}"

    @property
    def validation(self) -> bool:
        return zlib.crc32(self.key.encode()) % VALIDATION_SHARE == 0


def random_circuit(n: int, count: int, rng: np.random.Generator) -> list:
    gates = []
    for _ in range(count):
        a, b = rng.choice(n, 2, replace=False)
        gates.append((0, (int(a), int(b))))
    return gates


def skeletons(max_gates: int = MAX_SKELETON_GATES) -> list[tuple[str, int, list]]:
    """(name, width, gates) of the circuits under ../shared/circuits, small enough to route in
    a fraction of a second. Parsed once and kept in training/cache/."""
    cache = CACHE / "routing_skeletons.json"
    paths = sorted(CIRCUITS.rglob("*.qasm"))
    names = [str(p.relative_to(CIRCUITS)) for p in paths]
    known = json.loads(cache.read_text()) if cache.exists() else {}
    if sorted(known) != sorted(names):
        from training.sabre import skeleton  # Qiskit only when the cache is stale

        known = {}
        for name, path in zip(names, paths):
            width, gates = skeleton(path)
            known[name] = [width, gates]
        CACHE.mkdir(parents=True, exist_ok=True)
        cache.write_text(json.dumps(known))
    return [(name, known[name][0], [(c, tuple(q)) for c, q in known[name][1]]) for name in names
            if 0 < len(known[name][1]) <= max_gates]


def instances(device_names=DEVICES, densities=DENSITIES, max_gates: int = MAX_SKELETON_GATES,
              circuits: bool = True) -> list[Instance]:
    """Random circuits on every device at every density, and every skeleton on every device it
    fits (only the two smallest devices it fits, to keep the set balanced)."""
    out = []
    shared = skeletons(max_gates) if circuits else []
    sizes = {name: devices.device(name).num_qubits for name in device_names}
    for name in device_names:
        n = sizes[name]
        for density in densities:
            rng = np.random.default_rng(zlib.crc32(f"{name}/{density}".encode()))
            out.append(Instance(f"random_d{density}", name, random_circuit(n, density * n, rng), n))
    for circuit, width, gates in shared:
        fitting = sorted((n, name) for name, n in sizes.items() if n >= width)
        for _, name in fitting[:2]:
            out.append(Instance(circuit, name, gates, width))
    return out


def split(items: list[Instance]) -> tuple[list[Instance], list[Instance]]:
    return [i for i in items if not i.validation], [i for i in items if i.validation]
