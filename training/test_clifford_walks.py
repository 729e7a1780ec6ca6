"""The batch of Clifford walks against the engine's own walks, and what its steps cost."""
import numpy as np
import pytest

torch = pytest.importorskip("torch")
pytest.importorskip("korvel_factory")
pytest.importorskip("stim")

from korvel_zul import catalog  # noqa: E402
from training import clifford_problem, inventory, model  # noqa: E402
from training.clifford_walks import CliffordWalks  # noqa: E402

# A line (one symmetry besides the identity) and a 9-qubit H shape.
MODELS = ["mc_ft_5qL_v1", "vec_ft_9qH_v1"]


def problem_of(name: str) -> clifford_problem.Problem:
    return clifford_problem.Problem(catalog.models("clifford").index(name))


def committed_net(problem: clifford_problem.Problem):
    entry = inventory.entry("clifford", problem.name)
    net = model.for_entry("clifford", entry)
    if not model.load_exported(net, inventory.MODELS / entry["file"]):
        pytest.skip("no trained weights")
    return net


@pytest.mark.parametrize("name", MODELS)
def test_the_policy_sees_what_the_engine_shows_it(name):
    problem = problem_of(name)
    walks = CliffordWalks(problem, 40, 100, np.random.default_rng(1), near=0.5)
    engine = clifford_problem.exported_policy(problem)
    seen = walks.observed()
    for w in range(40):
        assert seen[w].tolist() == engine.observation(walks.grids[w].tolist(), int(walks.view[w]), int(walks.side[w]))
    planes = walks.observations()
    assert torch.equal(torch.from_numpy(planes), model.clifford_input(seen, problem.n))


@pytest.mark.parametrize("name", MODELS)
def test_every_step_of_an_engine_walk_is_a_step_of_these_walks(name):
    """The engine draws its symmetry and side unseen: each grid it moves to must be where one of
    the (symmetry, side) choices here, with the same weights' first maximal output, leads."""
    problem = problem_of(name)
    net = committed_net(problem)
    engine = clifford_problem.exported_policy(problem)
    walks = CliffordWalks(problem, 1, 1000, np.random.default_rng(2))
    views = [(m, side) for m in range(len(walks.act_perms)) for side in (False, True)]
    moved = 0
    for target in problem.random_targets(3):
        raw, _, _ = engine.rollout(target.tolist(), 60)
        states = np.frombuffer(raw, dtype=np.uint8).reshape(-1, problem.n ** 2)
        for before, after in zip(states, states[1:]):
            reached = []
            for m, side in views:
                walks.grids[0], walks.view[0], walks.side[0] = before, m, side
                with torch.no_grad():
                    walks.step(net(torch.from_numpy(walks.observations())).argmax(dim=1).numpy())
                reached.append(np.array_equal(walks.grids[0], after))
            assert any(reached)
            moved += not np.array_equal(before, after)
    assert moved > 10


def one_cx_from_identity(problem):
    name, (q0, q1) = problem.actions[-1]
    grid = clifford_problem.identity_grid(problem.n)
    clifford_problem.apply_input_side(grid, problem.n, name, q0, q1)
    return grid, len(problem.actions) - 1


def test_a_walk_pays_for_its_cx_and_for_coming_back_and_ends_at_the_identity():
    problem = problem_of("mc_ft_5qL_v1")
    walks = CliffordWalks(problem, 3, 100, np.random.default_rng(3), step_cost=0.05, revisit_cost=1.0)
    grid, cx = one_cx_from_identity(problem)
    h = 0  # h on observed qubit 0
    walks.grids[:] = grid
    walks.seen = [{walks.hashes(grid[None])[0]} for _ in range(3)]
    walks.view[:], walks.side[:] = 0, False
    ended, finished = walks.step(np.array([h, len(problem.actions), cx]))
    assert ended.tolist() == [False, False, True] and finished == [1]
    assert walks.costs.tolist() == pytest.approx([0.05, 1.05, 1.05])  # h, standing still, the last CX
    walks.view[:2], walks.side[:2] = 0, False
    walks.step(np.array([h, h, h]))
    assert walks.costs[:2].tolist() == pytest.approx([1.05, 0.05])  # h undone: back on the start grid
    assert not clifford_problem.is_identity(walks.grids[2], problem.n)  # restarted from a fresh target


def test_a_walk_cut_off_pays_the_experts_cx_from_where_it_stopped():
    problem = problem_of("mc_ft_5qL_v1")
    walks = CliffordWalks(problem, 2, 3, np.random.default_rng(4), cutoff_cost=20.0, step_cost=0.0,
                          revisit_cost=0.0)
    left = walks.grids.copy()
    noop = np.full(2, len(problem.actions))
    for _ in range(2):
        ended, _ = walks.step(noop)
        assert not ended.any() and walks.costs.tolist() == [0.0, 0.0]
    ended, finished = walks.step(noop)
    assert ended.all() and finished == []
    expert = [clifford_problem.cx_count(problem.expert_gates(g)) for g in left]
    assert walks.costs.tolist() == pytest.approx([20.0 + e for e in expert])
    assert walks.steps.tolist() == [0, 0] and walks.cx.tolist() == [0, 0]
