"""Quality reports: the spread over independent draws, and fresh targets that differ per draw."""
import numpy as np
import pytest

pytest.importorskip("torch")

from training import quality  # noqa: E402


def draw(mean, solved=1.0, expert=10.0, max_cnots=20):
    return {"n": 5, "targets": 100, "solved": solved, "mean_cnots": mean, "max_cnots": max_cnots,
            "expert_mean": expert, "steiner_gauss_mean": 12.0, "seconds_per_call": 0.01,
            "near_targets": 100, "near_solved": 1.0 if solved == 1.0 else 0.99}


def test_spread_gives_median_and_range_of_ours_and_pools_the_rest():
    row = quality.spread([draw(9.0, max_cnots=18), draw(11.0, solved=0.98, expert=11.0), draw(9.5, max_cnots=25)],
                         "mean_cnots", quality.linear_gate)
    assert (row["mean_cnots"], row["mean_cnots_min"], row["mean_cnots_max"]) == (9.5, 9.0, 11.0)
    assert row["draw_means"] == [9.0, 11.0, 9.5]
    assert row["targets"] == 300 and row["draws"] == 3
    assert row["solved"] == pytest.approx(298 / 300) and row["failures"] == 2
    assert row["expert_mean"] == pytest.approx(31 / 3)
    assert row["max_cnots"] == 25
    assert row["near_targets"] == 300 and row["near_solved"] == pytest.approx(2.99 / 3)
    # One draw missed targets: the gate is not met, though the median beats the expert.
    assert not row["gate_met"]


@pytest.mark.parametrize("means,met", [([9.0, 9.5, 9.9], True), ([9.0, 9.5, 10.5], False)])
def test_the_gate_must_hold_in_every_draw(means, met):
    assert quality.spread([draw(m) for m in means], "mean_cnots", quality.linear_gate)["gate_met"] is met


def test_a_draw_where_every_target_failed_leaves_ours_from_the_others():
    row = quality.spread([draw(None, solved=0.0), draw(9.0)], "mean_cnots", quality.linear_gate)
    assert row["mean_cnots"] == 9.0 and row["solved"] == 0.5 and not row["gate_met"]


def test_each_draw_and_model_has_its_own_targets():
    def first(seed, family, model_id, d):
        return quality.draw_rng(seed, family, model_id, d).integers(0, 2**62, 4).tolist()

    seen = [first(7, "linear", 0, 0), first(7, "linear", 0, 1), first(7, "linear", 1, 0),
            first(7, "clifford", 0, 0), first(8, "linear", 0, 0)]
    assert len({tuple(s) for s in seen}) == len(seen)
    assert first(7, "linear", 0, 1) == first(7, "linear", 0, 1)


def test_random_cliffords_are_seeded_and_never_the_identity():
    from training.clifford_problem import is_identity

    a = quality.random_cliffords(2, 200, np.random.default_rng(3))
    b = quality.random_cliffords(2, 200, np.random.default_rng(3))
    assert (a == b).all() and a.shape == (200, 4)
    assert not any(is_identity(np.array(g), 2) for g in a)
    assert len({g.tobytes() for g in a}) > 100  # 2-qubit Cliffords up to signs are 720: draws spread


def test_near_identity_counts_failures_and_costs_above_the_making_actions():
    made = iter([("a", 3), ("b", 4), ("c", 2), ("d", 5)])
    costs = {"a": 3, "b": 6, "c": None, "d": 4}

    def solve(target):
        if costs[target] is None:
            raise RuntimeError("No solution found")
        return costs[target]

    row = quality.near_identity(4, lambda: next(made), solve)
    assert row["near_solved"] == 0.75
    assert (row["near_mean"], row["near_maker_mean"]) == (13 / 3, 4.0)
    assert row["near_above_maker"] == pytest.approx(1 / 3)


def test_near_linear_targets_are_invertible_and_not_the_identity():
    from korvel_zul import gf2
    from training.linear_problem import Problem

    problem = Problem(5)
    rng = np.random.default_rng(1)
    for _ in range(50):
        m, k = quality.near_linear(problem, rng)
        assert gf2.invertible(m[None])[0] and not np.array_equal(m, np.eye(problem.n, dtype=np.uint8))
        assert 1 <= k <= 3 * problem.n


def test_the_report_line_names_the_run_of_every_row_kept_from_an_earlier_one():
    row = {"draws": 3, "targets": 1500}
    one_run = {"draws": 3, "targets_per_model": 500, "seed": 7, "models": {"a": {**row, "seed": 7}, "b": {**row, "seed": 7}}}
    assert "fresh for this run (seed 7;" in quality.drawn(one_run, "permutations")
    kept = {**one_run, "draws": 2, "targets_per_model": 10000, "seed": 9,
            "models": {"a": {**row, "seed": 7}, "b": {"draws": 2, "targets": 20000, "seed": 9}, "c": {**row, "seed": 7}}}
    line = quality.drawn(kept, "permutations")
    assert "models 0,2: 3 draws of 500 (seed 7;" in line and "model 1: 2 draws of 10000 (seed 9;" in line
    assert "fresh for this run" not in line


def test_spread_of_the_figures_after_the_peephole_and_their_flag_in_every_draw():
    rows = [{**draw(m), "peephole_mean": p, "expert_gate_met": p <= 10.0} for m, p in ((9.0, 8.0), (11.0, 10.5), (9.5, 9.0))]
    row = quality.spread(rows, "mean_cnots", quality.linear_gate, also=("peephole_mean",))
    assert (row["peephole_mean"], row["peephole_mean_min"], row["peephole_mean_max"]) == (9.0, 8.0, 10.5)
    assert row["expert_gate_met"] is False
    assert quality.spread(rows[::2], "mean_cnots", quality.linear_gate)["expert_gate_met"] is True


class PaddedExpert:
    """The expert's circuit behind a CNOT taken straight back: two CX the peephole removes."""

    def __init__(self, problem):
        self.problem = problem

    def run(self, name, runs, cells):
        pair = [("cx", (0, 1), (0, 0))] * 2
        return pair + list(self.problem.expert_gates(np.array(cells, dtype=np.uint8)))


def test_clifford_rows_count_ours_and_the_expert_after_the_peephole():
    from training.clifford_problem import Problem

    row = quality.measure_clifford(0, np.random.default_rng(5), 4, PaddedExpert(Problem(0)))
    assert row["solved"] == 1.0
    assert row["mean_cnots"] == pytest.approx(row["expert_mean"] + 2)
    assert row["peephole_mean"] == pytest.approx(row["expert_peephole_mean"])
    assert row["expert_peephole_mean"] <= row["expert_mean"]
    assert row["expert_gate_met"] is True
    assert "| yes |" in quality.render_clifford({"runs": 10, "models": {"3L": {**row, "trained": True, "gate_met": True}}})


@pytest.mark.parametrize("share,shown", [(1.0, "100.0%"), (0.9999, "99.99%"), (0.99995, "99.99%"),
                                         (0.9986, "99.9%"), (0.0, "0.0%")])
def test_a_lost_target_never_reads_as_all_solved(share, shown):
    assert quality.solved_share(share) == shown
