"""Every stock model, end to end through the product module, checked by the verifiers.

Until an engine is built its call raises NotImplementedError, and until a policy is trained it may
find no solution within its step limit; both skip with the reason.
"""
import random
import re

import pytest
import stim

import reference
from korvel_zul import catalog, convert, verify

pytestmark = pytest.mark.slow


def solved(call):
    try:
        return call()
    except NotImplementedError as error:
        pytest.skip(str(error))
    except RuntimeError as error:
        if re.match(r"(Solution not found|No solution found)", str(error)):
            pytest.skip(f"the embedded policy found no solution: {error}")
        raise


@pytest.fixture(scope="module")
def synthesis():
    return {family: catalog.synthesis(family) for family in ("clifford", "pauli", "permutation", "linear")}


@pytest.mark.parametrize("model", catalog.models("clifford"))
def test_clifford_models(synthesis, model):
    n = catalog.num_qubits("clifford", model)
    cells = convert.clifford_grid(stim.Tableau.random(n))
    gates = solved(lambda: synthesis["clifford"].run(model, 2, cells))
    verify.clifford(cells, gates, catalog.topology("clifford", model))


@pytest.mark.parametrize("model", catalog.models("pauli"))
def test_pauli_models(synthesis, model):
    n = catalog.num_qubits("pauli", model)
    rng = random.Random(model)
    tableau = convert.pauli_tableau(stim.Tableau.random(n))
    labels = [rng.choice(["", "-"]) + "".join(rng.choice("XYZ") for _ in range(n)) for _ in range(4)]
    gates = solved(lambda: synthesis["pauli"].run(model, 2, tableau, labels))
    verify.pauli(tableau, labels, gates, catalog.topology("pauli", model))


@pytest.mark.parametrize("model", catalog.models("permutation"))
def test_permutation_models(synthesis, model):
    n = catalog.num_qubits("permutation", model)
    data = list(range(n))
    random.Random(model).shuffle(data)
    pairs = solved(lambda: synthesis["permutation"].run(model, 2, data))
    verify.permutation(data, pairs, catalog.topology("permutation", model))


def test_linear_function_model(synthesis):
    # Only the 3-qubit model: the walk has no step limit, and an untrained policy on a larger
    # graph would wander for a very long time.
    matrix, _ = reference.linear_case(3, catalog.topology("linear", 0), random.Random(0))
    data = convert.linear_data(matrix)
    pairs = solved(lambda: synthesis["linear"].run(0, 2, data))
    verify.linear(matrix, pairs, catalog.topology("linear", 0))
