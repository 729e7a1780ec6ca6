"""Step limits from measured walks, and the measurement of a committed model's walks."""
import pytest

from korvel_zul import catalog
from training import step_limits

MODELS = catalog.models("clifford")


def test_step_limit_covers_the_long_tail_of_finished_walks():
    # 90th percentile 10 -> 20, but the longest walk (30) needs 45 -> 50
    assert step_limits.from_lengths([10] * 19 + [30], unfinished=5)["limit"] == 50
    row = step_limits.from_lengths(list(range(1, 101)), unfinished=0)
    assert row["limit"] == 190 and row["unfinished"] == 0.0 and row["max"] == 100


@pytest.mark.parametrize("shortest, provisional, limit, beyond", [
    ([100, 200, None], 160, 300, 1),   # a target needing more than the provisional limit raises it
    ([50, 61], 490, 490, 0),           # short walks never lower it
    ([None, None], 90, 90, 0),         # nothing solved: the provisional limit stands
    ([333], 100, 500, 1),              # 1.5 x 333 = 499.5, rounded up to tens
])
def test_step_limit_covers_the_longest_walk_a_target_needs(shortest, provisional, limit, beyond):
    row = step_limits.from_shortest(shortest, provisional)
    assert row["step_limit"] == limit
    assert row["beyond_provisional"] == beyond
    assert row["unsolved"] == shortest.count(None)


def test_single_walks_count_the_unfinished_and_measure_the_finished_only():
    scripted = iter([(12, True), (400, False), (8, True), (400, False)])
    row = step_limits.single_walks(lambda target: next(scripted), ["a", "b"], walks=2)
    assert row["unfinished"] == 0.5 and row["max"] == 12 and row["median"] == 10.0
    assert row["limit"] == 30  # 1.5 x 12 = 18 and twice the 90th percentile (11.6) = 23.2, up to tens


def test_measured_step_limit_of_a_committed_model(tmp_path):
    pytest.importorskip("korvel_factory")
    pytest.importorskip("stim")
    row = step_limits.clifford(0, 12, targets=tmp_path / "targets.npz")
    provisional = catalog.STEP_LIMITS["clifford"](3)
    assert row["model"] == MODELS[0] and row["targets"] == 12 and row["unsolved"] == 0
    assert 0 < row["max"] <= 4 * provisional
    assert row["step_limit"] >= max(provisional, 1.5 * row["max"])


def test_measured_single_walks_of_a_committed_permutation_model():
    pytest.importorskip("korvel_factory")
    from training import inventory

    entry = inventory.entries("permutation")[0]
    row = step_limits.permutation(0, (inventory.MODELS / entry["file"]).read_bytes(), count=10, walks=2)
    n = catalog.num_qubits("permutation", entry["name"])
    assert row["unfinished"] < 0.5 and 0 < row["median"] <= row["max"] <= 4 * n * n
    assert row["limit"] >= 1.5 * row["max"]
