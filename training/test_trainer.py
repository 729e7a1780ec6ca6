import numpy as np
import pytest

torch = pytest.importorskip("torch")

from training import model, trainer  # noqa: E402
from training.inventory import entries  # noqa: E402


def test_networks_have_the_embedded_names_and_shapes():
    for family in ("linear_function", "permutation", "pauli", "clifford"):
        entry = entries(family)[0]
        arrays = model.state_arrays(model.for_entry(family, entry))
        assert {k: list(v.shape) for k, v in arrays.items()} == entry["tensors"]


def test_only_trained_weights_of_the_right_shapes_are_loaded(tmp_path):
    from training import export

    entry = entries("pauli")[0]
    net = model.for_entry("pauli", entry)
    export.export_model("pauli", entry["name"], export.zeros(entry), models_dir=tmp_path)
    path = tmp_path / entry["file"]
    assert not model.load_exported(net, path)  # a placeholder
    assert not model.load_exported(net, tmp_path / "missing.safetensors")
    trained = model.for_entry("pauli", entry)
    export.export_model("pauli", entry["name"], model.state_arrays(trained), models_dir=tmp_path)
    assert not model.load_exported(model.for_entry("linear_function", entries("linear_function")[0]), path)
    assert model.load_exported(net, path)
    for key, value in net.state_dict().items():
        assert torch.equal(value, torch.as_tensor(export.round_to_half(trained.state_dict()[key].numpy())))


def test_set_cross_entropy_only_penalises_mass_outside_the_set():
    logits = torch.tensor([[0.0, 0.0, -20.0]])
    mask = torch.tensor([[True, True, False]])
    assert float(trainer.set_cross_entropy(logits, mask)) < 1e-6
    bad = torch.tensor([[True, False, False]])
    assert float(trainer.set_cross_entropy(logits, bad)) == pytest.approx(np.log(2), abs=1e-6)


def test_regret_cross_entropy_gives_partial_credit_and_tends_to_the_set_loss():
    logits = torch.tensor([[0.0, 0.0, 0.0]])
    regrets = torch.tensor([[0, 1, 9]], dtype=torch.uint8)
    expected = -np.log((1 + np.exp(-1.5) + np.exp(-13.5)) / 3)
    assert float(trainer.regret_cross_entropy(logits, regrets, 1.5)) == pytest.approx(expected, rel=1e-5)
    as_set = trainer.set_cross_entropy(logits, regrets == 0)
    assert float(trainer.regret_cross_entropy(logits, regrets, 50.0)) == pytest.approx(float(as_set), rel=1e-5)


def test_fit_learns_a_separable_rule():
    torch.manual_seed(0)
    x = torch.randn(512, 4)
    mask = torch.stack([x[:, 0] > 0, x[:, 0] <= 0], dim=1)
    net = model.mlp(4, 2, 16, 16)
    trainer.fit(net, x, mask, trainer.TrainConfig(epochs=30, batch_size=64, lr=3e-3))
    assert trainer.set_accuracy(net, x, mask) > 0.95


def test_set_accuracy_is_the_same_in_chunks():
    torch.manual_seed(1)
    x, net = torch.randn(100, 4), model.mlp(4, 3, 8, 8)
    mask = torch.rand(100, 3) < 0.4
    greedy = net(x).argmax(dim=-1)
    expected = float(mask[torch.arange(100), greedy].float().mean())
    for chunk in (7, 100, 1000):
        assert trainer.set_accuracy(net, x, mask, chunk=chunk) == pytest.approx(expected)


def test_clifford_input_matches_the_engine_stem_layout():
    codes = np.array([[9, 0, 6, 15]])
    planes = model.clifford_input(codes, 2)
    # channel c of cell a is bit c of the code, minus one half
    assert planes.shape == (1, 4, 2, 2)
    assert planes[0, :, 0, 0].tolist() == [0.5, -0.5, -0.5, 0.5]
    assert planes[0, :, 1, 1].tolist() == [0.5, 0.5, 0.5, 0.5]


@pytest.mark.parametrize("budget_s,max_rounds,expected", [(0, None, [1]), (60, 3, [1, 2, 3]), (0, 3, [1])])
def test_rounds_end_after_the_round_that_passes_the_budget_or_the_last_allowed(budget_s, max_rounds, expected):
    assert list(trainer.rounds(budget_s, max_rounds)) == expected


@pytest.mark.parametrize("result,best,better", [
    ({"solved": 1.0, "mean_cx": 9.0}, None, True),
    ({"solved": 0.0, "mean_cx": None}, None, False),        # solved nothing
    ({"solved": 0.9, "mean_cx": 5.0}, {"solved": 1.0, "mean_cx": 9.0}, False),  # more solved wins over cost
    ({"solved": 1.0, "mean_cx": 9.5}, {"solved": 0.9, "mean_cx": 5.0}, True),
    ({"solved": 1.0, "mean_cx": 8.0}, {"solved": 1.0, "mean_cx": 9.0}, True),
    ({"solved": 1.0, "mean_cx": 9.0}, {"solved": 1.0, "mean_cx": 9.0}, False),  # a tie keeps the old weights
    ({"solved": 0.5, "mean_cx": 30.0}, {"solved": 0.5, "mean_cx": None}, True),
])
def test_fewer_orders_results_by_solved_then_cost(result, best, better):
    assert trainer.fewer("mean_cx")(result, best) is better


def test_the_best_exports_and_records_only_what_beats_it(tmp_path):
    from training import export, progress, safetensors_io

    entry = entries("pauli")[0]
    best = trainer.Best("pauli", entry["name"], "0", "pauli", trainer.fewer("mean_cx"), tmp_path / "models",
                        tmp_path / "ckpt", row={"solved": 1.0, "mean_cx": 10.0})
    path = tmp_path / "models" / entry["file"]
    worse = model.state_arrays(model.for_entry("pauli", entry))
    assert not best.offer({"solved": 1.0, "mean_cx": 11.0}, worse, lambda: {"n": 4})
    assert not path.exists() and progress.load("pauli", tmp_path / "ckpt") == {}
    better = model.state_arrays(model.for_entry("pauli", entry))
    assert best.offer({"solved": 1.0, "mean_cx": 9.0}, better, lambda: {"n": 4})
    assert best.row == best.report["0"] == progress.load("pauli", tmp_path / "ckpt")["0"] == {
        "solved": 1.0, "mean_cx": 9.0, "n": 4}
    stored = safetensors_io.read(path)
    assert all(np.array_equal(stored[k], export.round_to_half(v)) for k, v in better.items())


MEASURED = {"solved": 1.0, "mean_cx": 7.0, "targets": 20}


@pytest.mark.parametrize("row, trained, only_trained, kept_row", [
    (None, True, True, MEASURED),                    # no row: the committed weights are the ones to beat
    (None, False, True, None),                       # ... unless they are placeholders
    (None, False, False, MEASURED),                  # a start of the caller's own is measured whatever is committed
    ({"solved": 1.0, "mean_cx": 9.0, "targets": 20}, True, True, {"solved": 1.0, "mean_cx": 9.0, "targets": 20}),
    ({"solved": 1.0, "mean_cx": 3.0, "targets": 50}, True, True, MEASURED),  # measured on other targets: stale
    ({"solved": 1.0, "mean_cx": 3.0, "targets": 50}, False, True, {"solved": 1.0, "mean_cx": 3.0, "targets": 50}),
])
def test_kept_starts_from_the_recorded_row_unless_it_is_missing_or_stale(tmp_path, row, trained, only_trained,
                                                                          kept_row):
    from types import SimpleNamespace

    from training import export

    entry = entries("pauli")[0]
    settings = SimpleNamespace(models_dir=tmp_path / "models", checkpoints=tmp_path / "ckpt")
    arrays = model.state_arrays(model.for_entry("pauli", entry)) if trained else export.zeros(entry)
    export.export_model("pauli", entry["name"], arrays, models_dir=settings.models_dir)
    report = {} if row is None else {"0": row}
    calls = []
    best = trainer.kept("pauli", entry["name"], "0", trainer.fewer("mean_cx"), settings, report,
                        lambda: calls.append(1) or dict(MEASURED), stale=lambda kept: kept["targets"] != 20,
                        only_trained=only_trained)
    assert best.row == kept_row and len(calls) == (kept_row is MEASURED)
    assert (best.models_dir, best.checkpoints, best.progress_file) == (settings.models_dir, settings.checkpoints, "pauli")
    assert report == ({} if row is None else {"0": row})  # nothing is recorded before a round beats it
