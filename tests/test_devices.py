"""Devices: coupling maps, distances and error maps for routing."""
import pytest

from korvel_zul import catalog, devices, graphs, verify

MAX = 2147483647


def floyd_warshall(n, edges):
    d = [[0 if i == j else MAX for j in range(n)] for i in range(n)]
    for a, b in edges:
        d[a][b] = d[b][a] = 1
    for k in range(n):
        for i in range(n):
            for j in range(n):
                if d[i][k] < MAX and d[k][j] < MAX:
                    d[i][j] = min(d[i][j], d[i][k] + d[k][j])
    return d


def girth(n, edges):
    best = MAX
    for a, b in edges:  # shortest cycle through edge (a, b): 1 + distance from a to b without it
        d = graphs.distances(n, [e for e in edges if e != (a, b)])[a][b]
        best = min(best, d + 1 if d < MAX else MAX)
    return best


@pytest.mark.parametrize("name,qubits,edges", [
    ("falcon_27", 27, 28), ("heavy_hex_27", 27, 28), ("heavy_hex_33", 33, 34), ("heavy_hex_127", 127, 144), ("heavy_hex_133", 133, 150),
    ("heavy_hex_3x7", 25, 26), ("heavy_hex_5x11", 67, 74)])
def test_heavy_hex_lattices(name, qubits, edges):
    dev = devices.device(name)
    assert (dev.num_qubits, len(dev.coupling_map)) == (qubits, edges)
    adj = graphs.adjacency(dev.num_qubits, dev.coupling_map)
    branch = {q for q in range(qubits) if len(adj[q]) == 3}
    assert max(len(a) for a in adj) == 3
    assert not any(adj[q] & branch for q in branch), "a heavy hexagon never joins two degree-3 qubits"
    assert max(max(row) for row in dev.dists) < MAX, "connected"
    assert girth(qubits, dev.coupling_map) == 12
    assert graphs.parse_drawing(dev.drawing()) == (qubits, dev.coupling_map)


@pytest.mark.parametrize("names,model", [(("27q_mirla", "falcon_27"), "permutation_sb3_27q_mirla_v1"),
                                         (("33q_dovrin", "heavy_hex_33"), "permutation_sb3_33q_dovrin_v1")])
def test_named_devices_are_the_permutation_models_maps(names, model):
    for name in names:
        assert devices.device(name).coupling_map == catalog.topology("permutation", model)


@pytest.mark.parametrize("name,qubits,edges", [("line_1", 1, 0), ("line_6", 6, 5), ("ring_5", 5, 5), ("ring_12", 12, 12),
                                               ("grid_3x4", 12, 17), ("grid_1x1", 1, 0)])
def test_generated_devices(name, qubits, edges):
    dev = devices.device(name)
    assert (dev.num_qubits, len(dev.coupling_map)) == (qubits, edges)
    assert dev.dists == floyd_warshall(qubits, dev.coupling_map)
    assert dev.err_map == {}
    assert graphs.parse_drawing(dev.drawing()) == (qubits, dev.coupling_map)


@pytest.mark.parametrize("k", [0, 8, 28])
def test_linear_function_graphs_as_devices(k):
    dev = devices.device(f"linear_function_{k}")
    assert dev.coupling_map == catalog.topology("linear", k)
    assert dev.dists == floyd_warshall(dev.num_qubits, dev.coupling_map)


def test_unreachable_pairs_get_the_maximum_distance():
    dev = devices.Device.from_edges(4, [(0, 1), (3, 2)])
    assert dev.coupling_map == [(0, 1), (2, 3)]
    assert dev.dists[0] == [0, 1, MAX, MAX] and dev.dists[3] == [MAX, MAX, 1, 0]


def test_error_maps_cover_both_orders():
    dev = devices.device("line_3", err_map=0.01)
    assert dev.err_map == {(0, 1): 0.01, (1, 0): 0.01, (1, 2): 0.01, (2, 1): 0.01}
    dev = dev.with_errors({(2, 1): 0.5})
    assert dev.err_map == {(1, 2): 0.5, (2, 1): 0.5}
    with pytest.raises(ValueError, match="not an edge"):
        dev.with_errors({(0, 2): 0.1})


@pytest.mark.parametrize("name", ["heavy_hex_28", "torus_4", "line_0", "grid_2x0", "linear_function_29"])
def test_unknown_devices_are_refused(name):
    with pytest.raises((ValueError, KeyError)):
        devices.device(name)


def test_route_takes_the_device_arguments(native):
    dev = devices.device("heavy_hex_27", err_map=0.001)
    result = native.CircuitRouting().route([], 2, metrics_names=["n_cnots"], **dev.routing_args())
    verify.routing([], result, dev.coupling_map, dev.num_qubits)


@pytest.mark.parametrize("name,backend", [("fake_kolkata", "FakeKolkataV2"), ("FakeSherbrooke", "FakeSherbrooke"),
                                          ("torino", "FakeTorino"), ("fake-fez", "FakeFez")])
def test_fake_backends_by_name_are_their_coupling_maps(name, backend):
    from qiskit_ibm_runtime import fake_provider

    real = getattr(fake_provider, backend)()
    dev = devices.device(name)
    assert dev.num_qubits == real.num_qubits
    assert set(dev.coupling_map) == {(min(a, b), max(a, b)) for a, b in real.coupling_map.get_edges()}
    assert devices.device(real).coupling_map == dev.coupling_map


def test_falcon_27_is_the_falcon_map_and_heavy_hex_27_is_not():
    falcon = devices.device("falcon_27")
    assert falcon.coupling_map == devices.device("fake_montreal").coupling_map
    assert graphs.isomorphism(27, devices.device("heavy_hex_27").coupling_map, falcon.coupling_map) is None


def test_the_27_qubit_permutation_model_serves_the_falcon_map():
    from qiskit_ibm_runtime.fake_provider import FakeKolkataV2

    kolkata = {(min(a, b), max(a, b)) for a, b in FakeKolkataV2().coupling_map.get_edges()}
    edges = catalog.topology("permutation", "permutation_sb3_27q_mirla_v1")
    assert len(edges) == len(kolkata) == 28 and set(edges) == kolkata


def test_target_error_rates_feed_the_error_map():
    from qiskit_ibm_runtime.fake_provider import FakeSherbrooke

    backend = FakeSherbrooke()
    dev = devices.from_target(backend, noise=True)
    a, b = dev.coupling_map[0]
    rates = [p.error for qargs, p in backend.target["ecr"].items() if set(qargs) == {a, b}]
    assert dev.err_map[(a, b)] == dev.err_map[(b, a)] == min(rates)
    assert devices.from_target(backend).err_map == {}
