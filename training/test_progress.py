import json

import pytest

from training import progress


def test_progress_rows_of_concurrent_runs_are_kept(tmp_path):
    """Each run records its own model's row; rows another run wrote meanwhile stay."""
    progress.record("linear", "5", {"solved": 1.0}, tmp_path)
    progress.record("linear", "7", {"solved": 0.5}, tmp_path)
    progress.record("linear", "5", {"solved": 0.9}, tmp_path)
    progress.record("clifford", "vec_4qL_v1", {"solved": 1.0}, tmp_path)
    assert progress.load("linear", tmp_path) == {"5": {"solved": 0.9}, "7": {"solved": 0.5}}
    assert progress.load("clifford", tmp_path) == {"vec_4qL_v1": {"solved": 1.0}}


def test_model_id_ranges():
    assert progress.parse_ids("0-3,5") == [0, 1, 2, 3, 5]
    assert progress.parse_ids("0-3", count=4) == [0, 1, 2, 3]
    for text in ("0-28", "4", "2,9"):
        with pytest.raises(SystemExit, match="model ids run from 0 to 3"):
            progress.parse_ids(text, count=4)


@pytest.mark.parametrize("published, row, verdict", [
    ({"8": {"gate_met": False}}, {"gate_met": True}, False),  # the full report outranks selection noise
    ({"8": {"gate_met": True}}, {"gate_met": False}, True),
    ({"9": {"gate_met": True}}, {"gate_met": True}, True),    # no published row: the trainer's word
    ({"9": {"gate_met": True}}, None, False),
    (None, {"gate_met": True}, True),                        # no report at all
])
def test_gate_verdict_prefers_the_published_report(tmp_path, monkeypatch, published, row, verdict):
    monkeypatch.setattr(progress, "REPORTS", tmp_path)
    if published is not None:
        (tmp_path / "linear.json").write_text(json.dumps({"models": published}))
    assert progress.gate_verdict("linear", "8", row) is verdict


def _record_many(args):
    checkpoints, run, times = args
    for i in range(times):
        progress.record("clifford", f"model_{run}", {"i": i}, checkpoints)


def test_rows_survive_runs_writing_at_the_same_instant(tmp_path):
    """Side-by-side training runs rewrite the shared file at once: no row is lost, and the file
    always parses."""
    import multiprocessing

    runs, times = 8, 40
    with multiprocessing.get_context("spawn").Pool(runs) as pool:
        pool.map(_record_many, [(tmp_path, r, times) for r in range(runs)])
    assert progress.load("clifford", tmp_path) == {f"model_{r}": {"i": times - 1} for r in range(runs)}
