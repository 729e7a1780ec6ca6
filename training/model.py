"""The policy networks, in PyTorch, laid out so that their state_dict keys and
shapes are exactly those the module embeds ("0", "2", "4" for the three-layer
networks; "0" convolution then "3", "5", "7" for the Clifford network).

Each network takes the observation as the engine presents it:
- linear function: the n x n matrix as 0.0/1.0 floats, row-major;
- permutation: the one-hot m x m matrix of the observed permutation, bits fed as bit - 0.5;
- pauli: the binary observation as 0/1;
- clifford: the n x n grid of 4-bit codes, bit c of each code as channel c, fed as bit - 0.5.
"""
from __future__ import annotations

import numpy as np
import torch
from torch import nn


def mlp(n_in: int, n_out: int, h1: int = 512, h2: int = 256, relu: bool = False) -> nn.Sequential:
    act = nn.ReLU if relu else nn.Tanh
    return nn.Sequential(nn.Linear(n_in, h1), act(), nn.Linear(h1, h2), act(), nn.Linear(h2, n_out))


def clifford_net(n: int, h1: int, h2: int) -> nn.Sequential:
    return nn.Sequential(
        nn.Conv2d(4, 16, 1), nn.ReLU(), nn.Flatten(),
        nn.Linear(16 * n * n, h1), nn.Tanh(), nn.Linear(h1, h2), nn.Tanh(), nn.Linear(h2, 4 * n - 1),
    )


def for_entry(family: str, entry: dict) -> nn.Sequential:
    """A fresh network shaped like an inventory entry."""
    shapes = entry["tensors"]
    if family == "clifford":
        n = entry["qubits"]
        return clifford_net(n, shapes["3.weight"][0], shapes["5.weight"][0])
    return mlp(shapes["0.weight"][1], shapes["4.weight"][0], shapes["0.weight"][0], shapes["2.weight"][0],
               relu=family == "pauli")


def clifford_input(codes: np.ndarray, n: int) -> torch.Tensor:
    """Batch of flat grids of codes -> [batch, 4, n, n] channel planes of bit - 0.5."""
    codes = torch.as_tensor(np.asarray(codes, dtype=np.int64))
    bits = torch.stack([(codes >> c) & 1 for c in range(4)], dim=1).float() - 0.5
    return bits.reshape(-1, 4, n, n)


def permutation_input(perms: np.ndarray) -> torch.Tensor:
    perms = torch.as_tensor(np.asarray(perms, dtype=np.int64))
    m = perms.shape[1]
    return nn.functional.one_hot(perms, m).float().reshape(-1, m * m) - 0.5


def state_arrays(net: nn.Module) -> dict[str, np.ndarray]:
    return {k: v.detach().cpu().numpy().astype(np.float32) for k, v in net.state_dict().items()}


def load_arrays(net: nn.Module, arrays: dict[str, np.ndarray]) -> None:
    net.load_state_dict({k: torch.as_tensor(v) for k, v in arrays.items()})


def trained_arrays(path) -> dict[str, np.ndarray] | None:
    """The committed weights at `path` when they are trained ones (placeholders are all zero)."""
    from training import safetensors_io

    if not path.exists():
        return None
    arrays = safetensors_io.read(path)
    return arrays if any(np.any(a) for a in arrays.values()) else None


def load_exported(net: nn.Module, path) -> bool:
    """Loads trained committed weights that fit `net`: a machine without checkpoints resumes from
    what was committed."""
    arrays = trained_arrays(path)
    if arrays is None or {k: tuple(v.shape) for k, v in arrays.items()} != {
            k: tuple(v.shape) for k, v in net.state_dict().items()}:
        return False
    load_arrays(net, arrays)
    return True
