"""CircuitRouting.transpile: layout search results checked against an independent GF(2) oracle, and its failures.

A result (gates, (start_layout, pass_phys_to_log, end_layout)) reads: physical qubit p holds logical qubit
start_layout[p] before the first gate (the folded leading SWAPs already applied), the gates act on physical
qubits, and logical qubit q ends on physical qubit end_layout[q]. pass_phys_to_log is the winning pass's own
phys_to_log, in that pass's labels.
"""
import signal

import numpy as np
import pytest

from routing_helpers import CNOT, HEAVY_HEX_27, SWAP, bfs_distances, check_placed

LINE3 = dict(coupling_map=[(0, 1), (1, 2)], dists=[[0, 1, 2], [1, 0, 1], [2, 1, 0]], err_map={}, num_qubits=3)
HOUR = 3600


def transpile(native, circuit, layout, runs=2, inner_its=3, its=1, shots=None, metrics_names=("n_cnots",),
              max_seconds=HOUR, router=None, **device):
    router = router or native.CircuitRouting()
    shots = len(layout) if shots is None else shots
    return router.transpile(circuit, runs, inner_its, its, shots, layout, device["coupling_map"], device["dists"],
                            device["err_map"], list(metrics_names), device["num_qubits"], max_seconds)


def identity(n):
    return list(range(n))


def initial(n):
    return [], (identity(n), identity(n), identity(n))


def random_circuit(rng, n, size):
    circuit = []
    for _ in range(size):
        a, b = rng.choice(n, size=2, replace=False)
        circuit.append((int(rng.choice([CNOT, CNOT, SWAP])), (int(a), int(b))))
    return circuit


def test_transpiled_random_cnot_swap_circuits_implement_the_input(native):
    edges, n = HEAVY_HEX_27, 27
    device = dict(coupling_map=edges, dists=bfs_distances(n, edges), err_map={}, num_qubits=n)
    rng = np.random.default_rng(11)
    for trial in range(200):
        circuit = random_circuit(rng, n, int(rng.integers(1, 60)))
        layout = [[int(q) for q in rng.permutation(n)] for _ in range(int(rng.integers(1, 3)))]
        search = dict(runs=int(rng.integers(1, 4)), inner_its=int(rng.integers(3, 7)), its=int(rng.integers(1, 3)))
        gates, (start, pass_phys_to_log, end) = transpile(native, circuit, layout, **search, **device)
        try:
            check_placed(circuit, gates, start, end, edges, n)
            assert sorted(pass_phys_to_log) == identity(n)
        except AssertionError as error:
            raise AssertionError(f"trial {trial}, {search}, layout {layout}, circuit {circuit}") from error


def test_a_single_forward_pass_reports_its_own_labels(native):
    # The shot's layout labels logical qubit i as layout[i]; the pass ends with label layout[i] on end[i].
    edges, n = HEAVY_HEX_27, 27
    device = dict(coupling_map=edges, dists=bfs_distances(n, edges), err_map={}, num_qubits=n)
    rng = np.random.default_rng(12)
    for _ in range(20):
        circuit = random_circuit(rng, n, 30)
        layout = [int(q) for q in rng.permutation(n)]
        gates, (start, pass_phys_to_log, end) = transpile(native, circuit, [layout], inner_its=1, **device)
        check_placed(circuit, gates, start, end, edges, n)
        assert [pass_phys_to_log[end[q]] for q in range(n)] == layout


def test_leading_swap_is_folded_into_the_start_layout(native):
    router = native.CircuitRouting()
    for _ in range(10):
        routed, _ = router.route([(CNOT, (0, 2))], 2, LINE3["coupling_map"], LINE3["dists"], {}, ["n_cnots"], 3)
        assert [code for code, _ in routed] == [SWAP, CNOT]
        gates, (start, _, end) = transpile(native, [(CNOT, (0, 2))], [identity(3)], inner_its=1, router=router,
                                           **LINE3)
        assert len(gates) == 1 and gates[0][0] == CNOT
        a, b = gates[0][1]
        assert (start[a], start[b]) == (0, 2)
        assert start != identity(3)
        assert end == [start.index(q) for q in range(3)]


@pytest.mark.parametrize("inner_its,its,shots", [(0, 2, 1), (3, 0, 1), (3, 2, 0)])
def test_no_pass_gives_identity_layouts(native, inner_its, its, shots):
    result = transpile(native, [(CNOT, (0, 2))], [[2, 1, 0]], inner_its=inner_its, its=its, shots=shots, **LINE3)
    assert result == initial(3)


def test_no_runs_walk_every_pass_and_find_nothing(native):
    # Metric names are only read by a run that scores its circuit.
    result = transpile(native, [(CNOT, (0, 2))], [[2, 1, 0], [1, 2, 0]], runs=0, its=2, metrics_names=["depth"],
                       **LINE3)
    assert result == initial(3)
    with pytest.raises(RuntimeError, match="^Panic error$"):
        transpile(native, [(CNOT, (0, 2))], [[2, 1, 0]], runs=0, shots=2, **LINE3)


def test_a_circuit_that_folds_away_entirely_keeps_its_layouts(native):
    circuit = [(SWAP, (0, 1)), (SWAP, (1, 2))]
    for inner_its in (1, 2, 3):
        gates, (start, _, end) = transpile(native, circuit, [[2, 0, 1]], inner_its=inner_its, **LINE3)
        assert gates == []
        # The circuit permutes its qubits, so identity layouts would fail here.
        check_placed(circuit, gates, start, end, LINE3["coupling_map"], 3)


def test_an_empty_circuit_finds_nothing(native):
    assert transpile(native, [], [[2, 0, 1]], runs=3, **LINE3) == initial(3)


def test_a_zero_budget_runs_exactly_one_pass(native):
    # Any pass after the first would reach the missing second shot.
    circuit = [(CNOT, (0, 2)), (CNOT, (2, 1))]
    gates, (start, _, end) = transpile(native, circuit, [[1, 2, 0]], inner_its=3, its=3, shots=2, max_seconds=0,
                                       **LINE3)
    check_placed(circuit, gates, start, end, LINE3["coupling_map"], 3)


def test_missing_shots_fail_when_reached(native):
    with pytest.raises(RuntimeError, match="^Panic error$"):
        transpile(native, [(CNOT, (0, 2))], [[1, 2, 0]], inner_its=3, its=3, shots=2, **LINE3)


def test_the_budget_ends_a_long_search(native):
    """Four thousand million passes asked for: only the budget can end the call. An alarm far past
    the budget makes one that is ignored fail the test rather than hang it (the search checks for
    signals between passes)."""
    edges = HEAVY_HEX_27
    device = dict(coupling_map=edges, dists=bfs_distances(27, edges), err_map={}, num_qubits=27)
    circuit = random_circuit(np.random.default_rng(3), 27, 40)

    def overrun(signum, frame):
        raise AssertionError("the search went on long past its one-second budget")

    previous = signal.signal(signal.SIGALRM, overrun)
    signal.alarm(120)
    try:
        gates, (start, _, end) = transpile(native, circuit, [identity(27)], runs=1, inner_its=4, its=10**9,
                                           max_seconds=1, **device)
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)
    check_placed(circuit, gates, start, end, edges, 27)


# (description, circuit, layout, transpile keywords): every fault after conversion is "Panic error".
PANICS = [
    ("reserved code 7", [(CNOT, (0, 1)), (7, (0, 1))], [identity(3)], dict(runs=0)),
    ("reserved code 9", [(9, (0, 1))], [identity(3)], dict(runs=0)),
    ("layout shorter than the device", [], [[0, 1]], {}),
    ("gate qubit outside the layout", [(CNOT, (0, 3))], [identity(3)], {}),
    ("layout entry outside the device", [(CNOT, (0, 1))], [[0, 1, 5]], {}),
    ("unknown metric name", [(CNOT, (0, 2))], [identity(3)], dict(metrics_names=["n_cnots", "depth"])),
    ("circuit qubit outside the device", [(CNOT, (0, 3))], [[0, 1, 2, 3]], {}),
    ("two qubits on one physical qubit", [(CNOT, (0, 1))], [[2, 2, 2]], {}),
    ("a later shot that is no permutation", [(CNOT, (0, 1))], [identity(3), [0, 1, 1]], dict(shots=2)),
]


@pytest.mark.parametrize("circuit,layout,options", [case[1:] for case in PANICS], ids=[case[0] for case in PANICS])
def test_faults_after_conversion_are_panic_errors(native, circuit, layout, options):
    router = native.CircuitRouting()
    with pytest.raises(RuntimeError, match="^Panic error$"):
        transpile(native, circuit, layout, router=router, **options, **LINE3)
    assert transpile(native, [(CNOT, (0, 1))], [identity(3)], router=router, **LINE3)[0] == [(CNOT, (0, 1))]


def test_engine_errors_keep_their_message(native):
    split = dict(coupling_map=[(0, 1), (2, 3)], dists=bfs_distances(4, [(0, 1), (2, 3)]), err_map={}, num_qubits=4)
    # The layout puts logical 0 and 1 on the two halves; the message names the qubits they start on.
    with pytest.raises(RuntimeError, match="^qubits 0 and 2 can never interact"):
        transpile(native, [(CNOT, (0, 1))], [[0, 2, 1, 3]], **split)
    never_adjacent = dict(LINE3, dists=[[0, 5, 5], [5, 0, 5], [5, 5, 0]])
    with pytest.raises(RuntimeError, match="^routing made no progress"):
        transpile(native, [(CNOT, (0, 2))], [identity(3)], **never_adjacent)


def test_argument_errors_come_before_the_search(native):
    with pytest.raises(OverflowError):
        transpile(native, [(CNOT, (0, 1))], [[0, -1, 2]], **LINE3)
    with pytest.raises(TypeError, match="^argument 'layout': "):
        transpile(native, [(CNOT, (0, 1))], [[0, "1", 2]], **LINE3)
