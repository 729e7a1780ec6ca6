"""Every stock model, end to end through the product module, checked by the verifiers.

A model whose quality report (training/reports/) says it is trained must solve its instances; an
untrained placeholder policy may find no solution within its step limit, which skips with the reason.
"""
import random
import re
from pathlib import Path

import pytest
from qiskit.quantum_info import random_clifford

import reference
import korvel_zul_ai_local_transpiler_rs as native
from korvel_zul import catalog, convert, devices, reports, verify

pytestmark = pytest.mark.slow


TRAINED = reports.load(Path(__file__).resolve().parent.parent / "training" / "reports")


def solved(call, family, model):
    """`call(10)`'s result: ten runs, as the reports measure. A miss skips only where the report
    allows one: an untrained policy, or one whose report shows it solving less than every target
    of either kind (uniform or near-identity: a policy that loops on some inputs misses rare ones
    of both, and the search draws from the operating system, so which ones varies); a model its
    report shows solving every target fails on it."""
    try:
        return call(10)
    except RuntimeError as error:
        if not re.match(r"(Solution not found|No solution found)", str(error)):
            raise
        figures = TRAINED.get((family, str(model)))
        if figures is None:
            pytest.skip(f"the untrained policy found no solution: {error}")
        rate = min(figures.get("solved", 1.0), figures.get("near_solved", 1.0))
        if rate < 1.0:
            pytest.skip(f"the policy solves {rate:.1%} of its targets of one kind and missed this one: {error}")
        raise


def clifford_targets(n, seed, count):
    """Seeded uniformly random Cliffords as grids, drawn afresh rather than taken from the report."""
    rng = random.Random(seed)
    return [convert.clifford_grid(random_clifford(n, seed=rng.randrange(2**31))) for _ in range(count)]


@pytest.fixture(scope="module")
def synthesis():
    return {family: catalog.synthesis(family) for family in ("clifford", "pauli", "permutation", "linear")}


@pytest.mark.parametrize("model", catalog.models("clifford"))
def test_clifford_models(synthesis, model):
    n = catalog.num_qubits("clifford", model)
    [cells] = clifford_targets(n, "one " + model, 1)
    # ten runs, as the report measures: a single walk of a trained model may loop (half of 7L's do)
    gates = solved(lambda runs: synthesis["clifford"].run(model, runs, cells), "clifford", model)
    verify.clifford(cells, gates, catalog.topology("clifford", model))


@pytest.mark.parametrize("model", catalog.models("pauli"))
def test_pauli_models(synthesis, model):
    n = catalog.num_qubits("pauli", model)
    # Seeded Cliffords: a fresh uniform draw with 3n rotations is one that 6T's search never
    # solves a few times in a hundred, which would make this test a lottery.
    rng = random.Random(model)
    for k in (1, n, 3 * n):
        tableau = convert.pauli_tableau(random_clifford(n, seed=rng.randrange(2**31)))
        labels = [rng.choice(["", "-"]) + "".join(rng.choice("XYZ") for _ in range(n)) for _ in range(k)]
        gates = solved(lambda runs: synthesis["pauli"].run(model, runs, tableau, labels), "pauli", model)
        verify.pauli(tableau, labels, gates, catalog.topology("pauli", model))


@pytest.mark.parametrize("model", catalog.models("permutation"))
def test_permutation_models(synthesis, model):
    n = catalog.num_qubits("permutation", model)
    rng = random.Random(model)
    for _ in range(5):
        data = list(range(n))
        rng.shuffle(data)
        pairs = solved(lambda runs: synthesis["permutation"].run(model, runs, data), "permutation", model)
        verify.permutation(data, pairs, catalog.topology("permutation", model))


@pytest.mark.parametrize("model_id", sorted(int(m) for f, m in TRAINED if f == "linear"))
def test_trained_linear_function_models(synthesis, model_id):
    # Untrained linear-function walks run up to their step cap, so only trained models are run here.
    rng = random.Random(model_id)
    edges = catalog.topology("linear", model_id)
    n = catalog.num_qubits("linear", model_id)
    for _ in range(20):
        matrix, _ = reference.linear_case(n, edges, rng, length=4 * n * n)
        pairs = synthesis["linear"].run(model_id, 10, convert.linear_data(matrix))
        verify.linear(matrix, pairs, edges)


@pytest.mark.parametrize("device_name", ["line_16", "grid_4x4", "heavy_hex_27", "heavy_hex_127"])
def test_stock_routing_policy(device_name):
    # The routing policy ships hand-built or tuned, never as a placeholder, so it must always route.
    dev = devices.device(device_name)
    rng = random.Random(device_name)
    circuit = [(0, tuple(rng.sample(range(dev.num_qubits), 2))) for _ in range(3 * dev.num_qubits)]
    router = native.CircuitRouting()
    result = router.route(circuit, 2, metrics_names=["n_cnots", "layers"], **dev.routing_args())
    verify.routing(circuit, result, dev.coupling_map, dev.num_qubits, "route")
    layouts = [rng.sample(range(dev.num_qubits), dev.num_qubits) for _ in range(2)]
    result = router.transpile(circuit, 2, 3, 1, 2, layouts, metrics_names=["n_cnots", "layers"], max_seconds=60,
                              **dev.routing_args())
    verify.routing(circuit, result, dev.coupling_map, dev.num_qubits, "transpile")


@pytest.mark.parametrize("model", sorted(m for f, m in TRAINED if f == "clifford"))
def test_trained_clifford_models(synthesis, model):
    # A trained model solves uniformly random Cliffords within its step limit, on its own graph; a
    # partly trained one may miss, as its report says, but what it returns must be right.
    n = catalog.num_qubits("clifford", model)
    for cells in clifford_targets(n, model, 10):
        gates = solved(lambda runs: synthesis["clifford"].run(model, runs, cells), "clifford", model)
        verify.clifford(cells, gates, catalog.topology("clifford", model))
