"""The linear-function factory end to end on a tiny budget, and its agreement with the engine."""
import numpy as np
import pytest

torch = pytest.importorskip("torch")
korvel_factory = pytest.importorskip("korvel_factory")

from korvel_zul import verify  # noqa: E402
from training import inventory, linear, model, safetensors_io  # noqa: E402


def test_engine_logits_match_the_pytorch_network():
    torch.manual_seed(0)
    net = model.for_entry("linear_function", inventory.entries("linear_function")[5])
    policy = linear.engine(linear.Problem(5), net)
    rounded = model.for_entry("linear_function", inventory.entries("linear_function")[5])
    model.load_arrays(rounded, safetensors_io.decode(linear.weights_blob(net)))
    x = np.random.default_rng(0).integers(0, 2, 36).astype(np.float32)
    with torch.no_grad():
        expected = rounded(torch.as_tensor(x)[None])[0].numpy()
    assert np.allclose(policy.logits(x.tolist()), expected, atol=1e-4)


def test_walk_states_follow_the_applied_moves():
    target = np.array([[1, 1, 0], [0, 1, 0], [0, 0, 1]], dtype=np.uint8)
    states = linear.walk_states(target, [(1, 0), (0, 2)])
    assert [s.tolist() for s in states] == [target.tolist(), [[1, 0, 0], [0, 1, 0], [0, 0, 1]]]


def test_tiny_training_run_exports_a_model_that_solves_its_targets(tmp_path):
    settings = linear.Settings(budget_s=0, eval_count=20, exact_samples=3000, epochs=4,
                               checkpoints=tmp_path / "ckpt", models_dir=tmp_path / "models")
    progress = {}
    linear.train_model(0, settings, progress)
    assert progress["0"]["solved"] > 0.9
    blob = (tmp_path / "models" / inventory.entries("linear_function")[0]["file"]).read_bytes()
    policy = korvel_factory.LinearPolicy(0, blob)
    problem = linear.Problem(0)
    for target in problem.random_targets(10, np.random.default_rng(3)):
        pairs = policy.run(10, target.reshape(-1).astype(float).tolist())
        verify.linear(target, pairs, problem.edges)
    assert (tmp_path / "ckpt" / "linear_00.pt").exists()
