"""The routing policy factory: korvel_factory's route and transpile with caller-supplied weights, and
the tuning search end to end on a tiny budget."""
import json

import numpy as np
import pytest

korvel_factory = pytest.importorskip("korvel_factory")

from korvel_zul import devices, verify  # noqa: E402
from training import (cma, inventory, routing, routing_block, routing_handmade, routing_instances,  # noqa: E402
                      safetensors_io)

METRICS = ["n_cnots", "layers"]


def stock_blob() -> bytes:
    return (inventory.MODELS / inventory.entry("routing", "routing_policy")["file"]).read_bytes()


@pytest.mark.parametrize("device_name", ["line_16", "grid_4x4", "heavy_hex_27"])
def test_route_and_transpile_with_the_stock_weights_are_verified(device_name):
    dev = devices.device(device_name)
    policy = korvel_factory.RoutingPolicy(stock_blob())
    rng = np.random.default_rng(7)
    circuit = routing_instances.random_circuit(dev.num_qubits, 4 * dev.num_qubits, rng)
    result = policy.route(circuit, 3, metrics_names=METRICS, **dev.routing_args())
    verify.routing(circuit, result, dev.coupling_map, dev.num_qubits, "route")
    assert any(code == 1 for code, _ in result[0])  # random pairs on these maps need swaps
    layouts = [[int(q) for q in rng.permutation(dev.num_qubits)] for _ in range(2)]
    result = policy.transpile(circuit, 2, 3, 1, 2, layouts, metrics_names=METRICS, max_seconds=60,
                              **dev.routing_args())
    verify.routing(circuit, result, dev.coupling_map, dev.num_qubits, "transpile")


def test_the_callers_weights_decide():
    # Every slot scores equally except the last, which is past the two candidates: the router never
    # swaps and gives up, where the stock policy routes the same gate with one swap.
    arrays = routing_block.expand(np.zeros(routing_block.DIM))
    arrays["b_out"][-1] = 1.0
    stuck = korvel_factory.RoutingPolicy(safetensors_io.encode(arrays))
    dev = devices.device("line_3")
    with pytest.raises(RuntimeError, match="no progress"):
        stuck.route([(0, (0, 2))], 1, metrics_names=METRICS, **dev.routing_args())
    gates, _ = korvel_factory.RoutingPolicy(stock_blob()).route([(0, (0, 2))], 1, metrics_names=METRICS,
                                                                **dev.routing_args())
    assert [code for code, _ in gates] == [1, 0]


@pytest.mark.parametrize("change, message", [
    (lambda a: a.pop("b_in"), "no tensor b_in"),
    (lambda a: a.update(w_out=np.zeros((16, 256), np.float32)), "w_out must be F32"),
    (lambda a: a["w_in"].__setitem__((3, 4), np.nan), "not finite"),
])
def test_malformed_weights_are_refused(change, message):
    arrays = routing_handmade.build()
    change(arrays)
    with pytest.raises(ValueError, match=message):
        korvel_factory.RoutingPolicy(safetensors_io.encode(arrays))


def test_the_block_vector_expands_to_the_hand_built_weights():
    theta = routing_block.handmade_theta()
    assert theta.shape == (routing_block.DIM,)
    for name, array in routing_handmade.build().items():
        np.testing.assert_array_equal(routing_block.expand(theta)[name], array)
    other = np.random.default_rng(1).standard_normal(routing_block.DIM)
    np.testing.assert_allclose(routing_block.contract(routing_block.expand(other)), other, rtol=1e-6)


def test_exported_weights_never_idle_while_a_swap_helps_the_front():
    assert routing_block.front_gain_beats_doing_nothing(routing_block.handmade_theta())
    assert routing_block.front_gain_beats_doing_nothing(routing_block.contract(safetensors_io.decode(stock_blob())))
    # A block that charges a loss in layer 1 more than a front gain earns would idle.
    theta = routing_block.handmade_theta()
    theta[routing_block.LAYERS * routing_block.BLOCK_HIDDEN + routing_block.BLOCK_HIDDEN + 3] = -2.0  # negative part of layer 1
    assert not routing_block.front_gain_beats_doing_nothing(theta)


def test_cma_finds_the_minimum_of_a_quadratic():
    rng = np.random.default_rng(0)
    search = cma.Cma(np.full(5, 3.0), 1.0, 8)
    for _ in range(60):
        xs = search.ask(rng)
        search.tell(xs, [float(np.sum((x - 1) ** 2)) for x in xs])
    np.testing.assert_allclose(search.mean, np.ones(5), atol=0.05)


@pytest.fixture(scope="module")
def tiny_items():
    return routing_instances.instances(device_names=("line_16", "grid_4x4"), densities=(2, 3, 4), circuits=False)


def tiny_settings(tmp_path, items, **changes):
    return routing.Settings(**{**dict(budget_s=0, runs=1, population=4, validate_every=1, patience=3, val_repeats=1,
                                      checkpoints=tmp_path / "ckpt", models_dir=tmp_path / "models", items=items),
                               **changes})


def test_tiny_search_checkpoints_and_resumes(tmp_path, tiny_items):
    train, val = routing_instances.split(tiny_items)
    assert train and val
    settings = tiny_settings(tmp_path, tiny_items)
    first = routing.tune(settings)
    assert len(first["history"]) == 1 and "val" in first["history"][0]
    assert (tmp_path / "ckpt" / "routing_cma.npz").exists()
    second = routing.tune(settings)
    assert [h["generation"] for h in second["history"]] == [1, 2]
    saved = json.loads((tmp_path / "ckpt" / "routing_progress.json").read_text())
    exported = tmp_path / "models" / inventory.entry("routing", "routing_policy")["file"]
    assert exported.exists() == saved["exported"]


@pytest.mark.parametrize("score,exported", [
    (-0.1, True),                  # a clear gain on validation
    (routing.MIN_GAIN / 2, False),  # a gain too small to tell from noise
    (0.1, False),                  # worse than the hand-built policy
])
def test_the_search_exports_only_a_validated_gain(tmp_path, tiny_items, monkeypatch, score, exported):
    # A validation score fixed by the test; a tiny step keeps the mean near the hand-built
    # weights, which pass the front-layer check.
    monkeypatch.setattr(routing, "validation_score", lambda *args: score)
    progress = routing.tune(tiny_settings(tmp_path, tiny_items, sigma=1e-6))
    path = tmp_path / "models" / inventory.entry("routing", "routing_policy")["file"]
    assert path.exists() == progress["exported"] == exported
    assert progress["best_val"] == min(score, 0.0)
    if exported:
        dev = devices.device("grid_4x4")
        circuit = routing_instances.random_circuit(16, 40, np.random.default_rng(2))
        result = korvel_factory.RoutingPolicy(path.read_bytes()).route(circuit, 2, metrics_names=METRICS,
                                                                       **dev.routing_args())
        verify.routing(circuit, result, dev.coupling_map, 16, "route")
