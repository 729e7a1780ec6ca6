"""The report's arithmetic over repeated runs, on small hand-made rows."""
import math

import pytest

from bench import bench_transpile as bt


def ours(twoq, repeats, circuit="a"):
    run = lambda t: {"twoq": t, "native": True, "equiv": True}  # noqa: E731
    return {"compiler": "ours", "circuit": circuit, **run(twoq),
            "repeats": [dict(run(t), seed=bt.SEED + i + 1) if t is not None else {"seed": bt.SEED + i + 1, "error": "E"}
                        for i, t in enumerate(repeats)]}


def best5(twoqs, circuit="a"):
    return {"compiler": "qiskit_best5", "circuit": circuit, "twoq": min(twoqs), "native": True, "equiv": True,
            "runs": [{"seed": bt.SEED + i, "twoq": t} for i, t in enumerate(twoqs)]}


@pytest.fixture
def rows():
    # circuit a: ours 10, 12, 8 against Qiskit 10 at every seed; b: ours 20 each time, Qiskit 10, 20, 40
    return {("a", "d", "ours"): ours(10, [12, 8]), ("a", "d", "qiskit_best5"): best5([10, 10, 10, 11, 12]),
            ("b", "d", "ours"): ours(20, [20, 20], "b"), ("b", "d", "qiskit_best5"): best5([10, 20, 40, 9, 9], "b"),
            ("a", "d", "pytket"): {"compiler": "pytket", "twoq": 10, "native": True, "equiv": None}, ("b", "d", "pytket"): {"compiler": "pytket", "twoq": 20, "native": True, "equiv": None}}


def test_spread_pairs_each_run_with_qiskit_at_its_seed(rows):
    per_run = sorted([math.sqrt(1.0 * 2.0), math.sqrt(1.2 * 1.0), math.sqrt(0.8 * 0.5)])
    got = bt.spread(rows, [("a", "d"), ("b", "d")], "qiskit_best5", "twoq", 3, same_seed=True)
    assert got == f"{per_run[0]:.3f} / {per_run[1]:.3f} / {per_run[2]:.3f} (n=2)"
    # against pytket's one compile: 1.0, 1.2, 0.8 on a, 1.0 on b
    got = bt.spread(rows, [("a", "d"), ("b", "d")], "pytket", "twoq", 3, same_seed=False)
    assert got == f"{math.sqrt(0.8):.3f} / {1.0:.3f} / {math.sqrt(1.2):.3f} (n=2)"


def test_a_failed_repeat_is_left_out_of_its_run_and_reported(rows):
    rows[("b", "d", "ours")] = ours(20, [None, 20], "b")
    got = bt.spread(rows, [("a", "d"), ("b", "d")], "qiskit_best5", "twoq", 3, same_seed=True)
    assert got.endswith("(n=1-2)")
    assert got.startswith(f"{math.sqrt(0.4):.3f} / 1.200 / {math.sqrt(2.0):.3f}")  # run 1: a alone, 12 / 10
    failed = bt.failed_runs(rows, {("a", "d"), ("b", "d")})
    assert [(k, label) for k, label, _ in failed] == [(("b", "d", "ours"), f" (seed {bt.SEED + 1})")]
    assert bt.check_mark(rows[("b", "d", "ours")]) == "ERR"
    assert bt.check_mark(rows[("a", "d", "ours")]) == "="


def test_cached_rows_short_of_runs_are_compiled_again(rows):
    assert bt.complete(rows[("a", "d", "ours")], 3)
    assert not bt.complete(rows[("a", "d", "ours")], 4)
    assert not bt.complete({"compiler": "qiskit_best5", "twoq": 3}, 1)  # from before runs were kept
    assert bt.complete({"compiler": "qiskit", "twoq": 3}, 5)
    assert not bt.complete(None, 1)


@pytest.mark.parametrize("repeat", [0, bt.BEST_OF + 1])
def test_repeat_beyond_qiskits_seeds_is_refused(repeat, capsys):
    with pytest.raises(SystemExit):
        bt.parse(["--repeat", str(repeat)])
    assert "--repeat takes 1 to" in capsys.readouterr().err
