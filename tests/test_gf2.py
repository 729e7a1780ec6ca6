import itertools

import numpy as np
import pytest

from korvel_zul import gf2


def every_matrix(n):
    return np.array(list(itertools.product((0, 1), repeat=n * n)), dtype=np.uint8).reshape(-1, n, n)


@pytest.mark.parametrize("n,order", [(1, 1), (2, 6), (3, 168)])  # |GL(n, 2)|
def test_invertible_counts_the_general_linear_group(n, order):
    assert gf2.invertible(every_matrix(n)).sum() == order


@pytest.mark.parametrize("n", [4, 7])
def test_invertible_agrees_with_an_odd_determinant(n):
    matrices = np.random.default_rng(n).integers(0, 2, (400, n, n), dtype=np.uint8)
    odd = [round(abs(np.linalg.det(m.astype(float)))) % 2 == 1 for m in matrices]
    assert gf2.invertible(matrices).tolist() == odd


def test_random_invertible_gives_one_matrix_or_a_batch_of_invertible_ones():
    rng = np.random.default_rng(1)
    one = gf2.random_invertible(5, rng)
    batch = gf2.random_invertible(5, rng, 50)
    assert one.shape == (5, 5) and one.dtype == np.uint8 and gf2.invertible(one[None]).all()
    assert batch.shape == (50, 5, 5) and gf2.invertible(batch).all()
    assert len({m.tobytes() for m in batch}) > 45  # not one matrix repeated


def test_random_invertible_draws_every_element_of_gl2_about_equally():
    draws = gf2.random_invertible(2, np.random.default_rng(2), 6000)
    counts = {}
    for m in draws:
        counts[m.tobytes()] = counts.get(m.tobytes(), 0) + 1
    assert len(counts) == 6 and all(850 < c < 1150 for c in counts.values())
