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


def test_step_limit_covers_the_long_tail_of_finished_walks():
    # 90th percentile 10 -> 20, but the longest walk (30) needs 45 -> 50
    assert progress.step_limit_from([10] * 19 + [30], unfinished=5)["limit"] == 50
    row = progress.step_limit_from(list(range(1, 101)), unfinished=0)
    assert row["limit"] == 190 and row["unfinished"] == 0.0 and row["max"] == 100
