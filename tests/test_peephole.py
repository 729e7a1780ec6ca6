"""The peephole pass keeps what a result implements, removes only inverse pairs, and never grows it."""
import random

import numpy as np
import pytest
from qiskit.circuit.library import LinearFunction
from qiskit.quantum_info import Operator, random_clifford

from korvel_zul import catalog, convert, peephole, problems, verify


def random_records(family: str, rng: random.Random, n: int, length: int) -> list:
    """Gate records of the family on n qubits from a small alphabet, so that repeats are common."""
    out = []
    for _ in range(length):
        a, b = rng.sample(range(n), 2)
        if family in ("linear", "permutation"):
            out.append((a, b))
            continue
        names = ["cx", "cx", "h", "s"] + (["sx", "rz", "rx", "ry"] if family == "pauli" else [])
        name = rng.choice(names)
        rotation = (rng.randrange(4), rng.choice((1, -1))) if name in ("rx", "ry", "rz") else (0, 0)
        out.append((name, (a, b) if name == "cx" else (a, 0), rotation))
    return out


def operator(family: str, records, n: int):
    if family == "linear":
        return LinearFunction(convert.linear_circuit(records, n)).linear
    if family == "permutation":
        return LinearFunction(convert.permutation_circuit(records, n)).linear
    if family == "clifford":
        return Operator(convert.clifford_circuit(records, n))
    return Operator(convert.pauli_circuit(records, n, [0.3, 0.7, 1.1, 1.9]))


@pytest.mark.parametrize("family", ["linear", "permutation", "clifford", "pauli"])
def test_random_records_keep_their_operator_and_never_grow(family):
    rng = random.Random(family)
    removed = 0
    for _ in range(300):
        n = rng.choice((2, 3, 4))
        records = random_records(family, rng, n, rng.randrange(0, 14))
        frozen = list(records)
        out = peephole.simplify(family, records)
        assert records == frozen
        assert len(out) <= len(records)
        removed += len(records) - len(out)
        before, after = operator(family, records, n), operator(family, out, n)
        assert np.array_equal(before, after) if family in ("linear", "permutation") else before == after
        if family == "pauli":
            assert sorted(r for r in records if r[0][0] == "r") == sorted(r for r in out if r[0][0] == "r")
    assert removed > 0


# Each case: records, and the records that must remain (worked out by hand).
CX01, CX10, CX02, CX21, CX12 = (("cx", p, (0, 0)) for p in ((0, 1), (1, 0), (0, 2), (2, 1), (1, 2)))
H0, H1, S0, S1 = ("h", (0, 0), (0, 0)), ("h", (1, 0), (0, 0)), ("s", (0, 0), (0, 0)), ("s", (1, 0), (0, 0))
CASES = {
    "cx through a shared control": ("clifford", [CX01, CX02, CX01], [CX02]),
    "cx through a shared target": ("clifford", [CX01, CX21, CX01], [CX21]),
    "cx blocked by its target as a control": ("clifford", [CX01, CX12, CX01], [CX01, CX12, CX01]),
    "cx blocked by the reverse cx": ("clifford", [CX01, CX10, CX01], [CX01, CX10, CX01]),
    "cx through s on its control": ("clifford", [CX01, S0, CX01], [S0]),
    "cx blocked by s on its target": ("clifford", [CX01, S1, CX01], [CX01, S1, CX01]),
    "cx blocked by h on its control": ("clifford", [CX01, H0, CX01], [CX01, H0, CX01]),
    "nested pairs cancel in turn": ("clifford", [CX01, H1, H1, CX01], []),
    "s twice is not the identity": ("clifford", [S0, S0], [S0, S0]),
    "pauli cx has control q1": ("pauli", [CX01, S1, CX01], [S1]),
    "pauli emission blocks on its qubit": ("pauli", [H0, ("rx", (0, 0), (0, 1)), H0],
                                          [H0, ("rx", (0, 0), (0, 1)), H0]),
    "pauli rz emission on the control": ("pauli", [CX10, ("rz", (0, 0), (0, 1)), CX10], [("rz", (0, 0), (0, 1))]),
    "pauli rz emission on the target": ("pauli", [CX10, ("rz", (1, 0), (0, 1)), CX10],
                                        [CX10, ("rz", (1, 0), (0, 1)), CX10]),
    "row additions through a shared source": ("linear", [(0, 1), (0, 2), (0, 1)], [(0, 2)]),
    "row additions blocked by a chain": ("linear", [(0, 1), (1, 2), (0, 1)], [(0, 1), (1, 2), (0, 1)]),
    "swaps are unordered": ("permutation", [(0, 1), (2, 3), (1, 0)], [(2, 3)]),
    "swaps blocked by a swap on a shared qubit": ("permutation", [(0, 1), (1, 2), (0, 1)], [(0, 1), (1, 2), (0, 1)]),
}


@pytest.mark.parametrize("name", CASES)
def test_cases(name):
    family, records, expected = CASES[name]
    assert peephole.simplify(family, records) == expected


@pytest.mark.parametrize("model", ["mc_ft_5qL_v1", "vec_ft_9qH_v1"])
def test_policy_results_still_verify(model):
    n = catalog.num_qubits("clifford", model)
    placement = problems.place("clifford", n, model)
    checked = 0
    for seed in range(3):
        target = random_clifford(n, seed=seed)
        cells = convert.clifford_grid(target)
        try:
            raw = problems.solve(problems.CliffordProblem(cells), catalog.synthesis("clifford"), placement, 4)
        except RuntimeError as error:  # a rare input the policy misses is not this test's concern
            assert str(error).startswith(problems.NO_SOLUTION)
            continue
        out = peephole.simplify("clifford", raw)
        verify.clifford(cells, out, placement.edges)
        assert Operator(convert.clifford_circuit(out, n, target)).equiv(Operator(target))
        checked += 1
    assert checked
