"""CircuitRouting.route: routed circuits checked against an independent GF(2) oracle, layouts and failures."""

import numpy as np
import pytest

from routing_helpers import (CNOT, DISTS_MAX, HEAVY_HEX_27, SWAP, bfs_distances, check_routed, heavy_hex_127,
                             line)

LINE3 = dict(coupling_map=[(0, 1), (1, 2)], dists=[[0, 1, 2], [1, 0, 1], [2, 1, 0]], err_map={}, num_qubits=3)


@pytest.fixture(scope="module")
def native_abort(native):
    """NativeAbort, taken from the refusal of a reserved gate code."""
    with pytest.raises(BaseException) as info:
        native.CircuitRouting().route([(7, (0, 1))], 0, [], [], {}, [], 2)
    assert type(info.value).__name__ == "NativeAbort" and not isinstance(info.value, Exception)
    return type(info.value)


def route(native, circuit, runs=2, metrics_names=("n_cnots", "layers"), **device):
    return native.CircuitRouting().route(circuit, runs, device["coupling_map"], device["dists"], device["err_map"],
                                         list(metrics_names), device["num_qubits"])


def device_of(edges, n, err_map=None):
    return dict(coupling_map=edges, dists=bfs_distances(n, edges), err_map=err_map or {}, num_qubits=n)


def identity(n):
    return list(range(n))


@pytest.mark.parametrize("runs", [1, 8])
def test_line_of_three_moves_one_qubit_then_executes(native, runs):
    outcomes = {
        (1, (0, 1)): ([(1, (0, 1)), (0, (1, 2))], ([0, 1, 2], [1, 0, 2], [1, 0, 2])),
        (1, (1, 2)): ([(1, (1, 2)), (0, (0, 1))], ([0, 1, 2], [0, 2, 1], [0, 2, 1])),
    }
    for _ in range(10):
        result = route(native, [(0, (0, 2))], runs=runs, **LINE3)
        assert result == outcomes[result[0][0]]


DEVICES = {
    "heavy_hex_27": (HEAVY_HEX_27, 27),
    "line_9": (line(9), 9),
}


@pytest.mark.parametrize("name", sorted(DEVICES))
def test_routed_random_cnot_swap_circuits_implement_the_input(native, name):
    edges, n = DEVICES[name]
    device = device_of(edges, n)
    rng = np.random.default_rng(sorted(DEVICES).index(name))
    for trial in range(120):
        circuit = []
        for _ in range(rng.integers(0, 60)):
            a, b = rng.choice(n, size=2, replace=False)
            circuit.append((int(rng.choice([CNOT, CNOT, SWAP])), (int(a), int(b))))
        result = route(native, circuit, runs=int(rng.integers(1, 4)), **device)
        try:
            check_routed(circuit, result, edges, n)
        except AssertionError as error:
            raise AssertionError(f"trial {trial}, circuit {circuit}") from error
        if circuit:
            assert result[1][0] == identity(n)


def test_large_circuit_on_eagle(native):
    edges = heavy_hex_127()
    device = device_of(edges, 127)
    rng = np.random.default_rng(7)
    circuit = [(CNOT, tuple(int(q) for q in rng.choice(127, size=2, replace=False))) for _ in range(400)]
    check_routed(circuit, route(native, circuit, runs=2, **device), edges, 127)


def test_empty_circuit_returns_identity_layouts(native):
    assert route(native, [], runs=3, **LINE3) == ([], (identity(3), identity(3), identity(3)))


def test_empty_metric_names_still_route(native):
    result = route(native, [(0, (0, 2)), (0, (2, 0))], runs=4, metrics_names=[], **LINE3)
    check_routed([(0, (0, 2)), (0, (2, 0))], result, LINE3["coupling_map"], 3)


def test_unknown_metric_names_abort_the_call(native, native_abort):
    for circuit in ([(0, (0, 2))], []):
        with pytest.raises(native_abort, match="^Thread panicked"):
            route(native, circuit, metrics_names=["n_cnots", "depth"], **LINE3)
    # Names are compared after lower-casing.
    assert route(native, [(0, (0, 1))], metrics_names=["NOISE", "N_Cnots"], **LINE3)[0] == [(0, (0, 1))]


def test_no_runs_return_the_initial_record_without_looking_inside(native):
    result = route(native, [(0, (0, 5))], runs=0, metrics_names=["depth"],
                   coupling_map=[(0, 9)], dists=[], err_map={}, num_qubits=3)
    assert result == ([], (identity(3), identity(3), identity(3)))


@pytest.mark.parametrize("code", [7, 8, 9])
def test_reserved_codes_abort_before_any_run(native, native_abort, code):
    with pytest.raises(native_abort):
        route(native, [(0, (0, 1)), (code, (0, 1))], runs=0, **LINE3)


@pytest.mark.parametrize("circuit", [[(0, (0, 3))], [(5, (1, 3))], [(6, (4, 4))]])
def test_qubits_outside_the_device_abort(native, native_abort, circuit):
    with pytest.raises(native_abort, match="^Thread panicked"):
        route(native, circuit, **LINE3)


def test_codes_come_back_as_given(native):
    circuit = [(12, (0, 1)), (5, (1, 1)), (6, (2, 2)), (2, (1, 2)), (3, (0, 1)), (4, (2, 1))]
    gates, _ = route(native, circuit, **LINE3)
    assert sorted(gates) == sorted(circuit)


def test_unconnected_pair_is_refused_at_once(native):
    edges = [(0, 1), (2, 3)]
    device = device_of(edges, 4)
    assert device["dists"][1][3] == DISTS_MAX
    # Before any run: a run would abort when it scores the unknown metric.
    with pytest.raises(RuntimeError, match="qubits 1 and 3 "):
        route(native, [(0, (0, 1)), (0, (1, 3))], runs=4, metrics_names=["depth"], **device)


def test_distances_that_never_allow_a_gate_end_in_an_error(native):
    # The coupling map connects 0 and 2, but the caller's matrix never calls them adjacent.
    device = dict(LINE3, dists=[[0, 5, 5], [5, 0, 5], [5, 5, 0]])
    with pytest.raises(RuntimeError, match="no progress") as small:
        route(native, [(0, (0, 2))], runs=2, **device)
    # Qubits past the last edge never move, so they must not lengthen the hopeless run: the
    # message states the decisions it took, which must be the same for 3 and 100,000 qubits.
    with pytest.raises(RuntimeError, match="no progress") as wide:
        route(native, [(0, (0, 2))], runs=2, **dict(device, num_qubits=100_000))
    assert str(wide.value) == str(small.value)
