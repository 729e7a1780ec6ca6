"""Binary matrices over GF(2): which are invertible, and uniformly random invertible ones."""
from __future__ import annotations

import numpy as np


def invertible(matrices: np.ndarray) -> np.ndarray:
    """Which of the GF(2) matrices [k, n, n] are invertible ([k] bool), by elimination on all at once."""
    k, n, _ = matrices.shape
    rows = (matrices.astype(np.int64) << np.arange(n)).sum(axis=2)
    used = np.zeros((k, n), dtype=bool)
    ok = np.ones(k, dtype=bool)
    every = np.arange(k)
    for c in range(n):
        has = (rows >> c & 1).astype(bool)
        free = has & ~used
        ok &= free.any(axis=1)
        pivot = np.argmax(free, axis=1)
        clear = has.copy()
        clear[every, pivot] = False
        rows = np.where(clear, rows ^ rows[every, pivot][:, None], rows)
        used[every, pivot] = True
    return ok


def random_invertible(n: int, rng: np.random.Generator, count: int | None = None) -> np.ndarray:
    """A uniformly random invertible n x n matrix (uint8), or `count` of them [count, n, n], by
    rejection: about 29% of random binary matrices are invertible, whatever n."""
    want = 1 if count is None else count
    found: list[np.ndarray] = []
    while sum(map(len, found)) < want:
        draw = rng.integers(0, 2, (2 * want + 8, n, n), dtype=np.uint8)
        found.append(draw[invertible(draw)])
    matrices = np.concatenate(found)[:want]
    return matrices[0] if count is None else matrices
