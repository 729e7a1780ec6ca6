"""The Clifford factory: the engine as the factory sees it, the symplectic tree expert, and a tiny run."""
import heapq
import itertools

import numpy as np
import pytest

torch = pytest.importorskip("torch")
korvel_factory = pytest.importorskip("korvel_factory")
stim = pytest.importorskip("stim")

from korvel_zul import catalog, convert, verify  # noqa: E402
from training import clifford, clifford_problem, clifford_samples, export, inventory, model, safetensors_io  # noqa: E402
from training.conftest import exported_weights, same_weights  # noqa: E402

MODELS = catalog.models("clifford")


def problem_for(shape: str) -> clifford_problem.Problem:
    return clifford_problem.Problem(next(i for i, m in enumerate(MODELS) if catalog.shape("clifford", m) == shape))


def random_net(problem):
    torch.manual_seed(problem.index)
    net = model.for_entry("clifford", inventory.entry("clifford", problem.name))
    with torch.no_grad():  # biases big enough that cells of code 0 and code 15 differ after the ReLU
        for p in net.parameters():
            p.normal_(0, 0.3)
    return net


@pytest.mark.parametrize("shape", ["3L", "4T", "7H"])
def test_engine_observations_and_logits_match_the_pytorch_network(shape):
    problem = problem_for(shape)
    net = random_net(problem)
    policy = clifford_problem.engine(problem, net)
    rounded = model.for_entry("clifford", inventory.entry("clifford", problem.name))
    model.load_arrays(rounded, safetensors_io.decode(clifford_problem.weights_blob(net)))
    grid = problem.random_targets(1)[0]
    views = problem.views(grid[None])
    for m, inverse in itertools.product(range(len(problem.cell_perms)), (False, True)):
        obs = policy.observation(grid.tolist(), m, inverse)
        assert obs == views[2 * m + inverse].tolist()
        with torch.no_grad():
            expected = rounded(model.clifford_input(np.array([obs]), problem.n))[0].numpy()
        assert np.allclose(policy.logits(obs), expected, atol=1e-4)


@pytest.mark.parametrize("shape", ["3L", "4T", "7H"])
def test_an_action_on_the_observation_is_the_engine_action_on_the_real_grid(shape):
    # The expert labels observations with the canonical action list; the engine maps output v through
    # act_perms and applies it to the real grid on the observed side. Both must give the same next view.
    problem = problem_for(shape)
    policy = clifford_problem.engine(problem, random_net(problem))
    act_perms = catalog.config("clifford")["act_perms"][problem.name]
    rng = np.random.default_rng(1)
    grid = problem.random_targets(1)[0]
    for m, inverse in itertools.product(range(len(problem.cell_perms)), (False, True)):
        v = int(rng.integers(len(problem.actions)))
        obs = np.array(policy.observation(grid.tolist(), m, inverse), dtype=np.uint8)
        name, qubits = problem.actions[v]
        clifford_problem.apply_input_side(obs, problem.n, name, *qubits)
        name, qubits = problem.actions[act_perms[m][v]]
        real = clifford_problem.inverse_view(grid, problem.n) if inverse else grid.copy()
        clifford_problem.apply_input_side(real, problem.n, name, *qubits)  # an output-side step on the inverse view
        real = clifford_problem.inverse_view(real, problem.n) if inverse else real
        assert policy.observation(real.tolist(), m, inverse) == obs.tolist()


def test_inverse_view_is_the_inverse_operator():
    problem = problem_for("4T")
    tableau = stim.Tableau.random(4)
    grid = np.array(convert.clifford_grid(tableau), dtype=np.uint8)
    assert clifford_problem.inverse_view(grid, 4).tolist() == convert.clifford_grid(tableau.inverse())
    # the first symmetry is the identity, so its inverse view is the plain inverse
    assert problem.views(grid[None])[1].tolist() == convert.clifford_grid(tableau.inverse())


@pytest.mark.parametrize("shape", ["3L", "4L", "4T", "6Y", "7H", "8Y2", "9H4"])
def test_expert_reduces_random_cliffords_along_the_tree(shape):
    problem = problem_for(shape)
    for target in problem.random_targets(20):
        gates = problem.expert_gates(target)
        verify.clifford(target.tolist(), gates, problem.edges)  # only h, s and cx on edges; checked through stim


def test_input_side_steps_follow_the_gates():
    problem = problem_for("4L")
    target = problem.random_targets(1)[0]
    grid = target.copy()
    gates = problem.expert_gates(grid)
    for name, (q0, q1), _ in gates:
        clifford_problem.apply_input_side(grid, problem.n, name, q0, q1)
    assert clifford_problem.is_identity(grid, problem.n)


def symplectic_distances(n: int, edges, actions, bound: int = 1 << 30) -> dict:
    """Cheapest cost (4 per cx, 1 per h or s) of every grid on n qubits up to `bound`, by Dijkstra from
    the identity."""
    start = tuple((9 * np.eye(n, dtype=np.uint8)).reshape(-1).tolist())
    dist = {start: 0}
    heap = [(0, start)]
    while heap:
        d, grid = heapq.heappop(heap)
        if d > dist[grid]:
            continue
        for name, qubits in actions:
            nxt = np.array(grid, dtype=np.uint8)
            clifford_problem.apply_input_side(nxt, n, name, *qubits)
            key, cost = tuple(nxt.tolist()), d + (4 if name == "cx" else 1)
            if cost <= bound and cost < dist.get(key, 1 << 30):
                dist[key] = cost
                heapq.heappush(heap, (cost, key))
    return dist


def test_expert_against_brute_force_on_two_qubits():
    edges = [(0, 1)]
    actions = [("h", [0]), ("s", [0]), ("h", [1]), ("s", [1]), ("cx", [0, 1]), ("cx", [1, 0])]
    dist = symplectic_distances(2, edges, actions)
    assert len(dist) == 720  # |Sp(4, 2)|
    grids = np.array([g for g in dist if dist[g] > 0], dtype=np.uint8)
    masks, costs = clifford_labels(grids, 2, edges, actions)
    for grid, mask, cost in zip(grids, masks, costs):
        optimum = dist[tuple(grid.tolist())]
        assert cost >= optimum
        gates = korvel_factory.clifford_eliminate(bytes(grid), edges)
        verify.clifford(grid.tolist(), gates, edges)
        # the lookahead's best action never leads further from the identity than the expert's own cost
        for k in np.flatnonzero(mask):
            nxt = grid.copy()
            clifford_problem.apply_input_side(nxt, 2, actions[k][0], *actions[k][1])
            assert dist[tuple(nxt.tolist())] + (4 if actions[k][0] == "cx" else 1) <= cost
    # one step from the identity, the lookahead finds the step back
    assert all(c == dist[tuple(g.tolist())] for g, c in zip(grids, costs) if dist[tuple(g.tolist())] <= 4)


def test_expert_against_brute_force_near_the_identity_on_three_qubits():
    problem = problem_for("3L")
    dist = symplectic_distances(3, problem.edges, problem.actions, bound=9)
    grids = np.array([g for g, d in dist.items() if 0 < d <= 9], dtype=np.uint8)
    _, costs = clifford_labels(grids, 3, problem.edges, problem.actions)
    optimum = np.array([dist[tuple(g.tolist())] for g in grids])
    assert (costs >= optimum).all()
    # one cx or a few single-qubit gates away, the lookahead finds the way back
    assert (costs[optimum <= 4] == optimum[optimum <= 4]).all()
    assert costs.mean() <= 1.5 * optimum.mean()


def expert_cost(gates) -> int:
    return sum(4 if name == "cx" else 1 for name, _, _ in gates)


def clifford_labels(grids, n, edges, actions):
    raw, costs = korvel_factory.clifford_expert(np.ascontiguousarray(grids, dtype=np.uint8).tobytes(), n, edges, actions)
    return np.frombuffer(raw, dtype=np.uint8).reshape(len(grids), -1).astype(bool), np.asarray(costs)


def test_action_costs_agree_with_the_expert_and_plan_labels_contain_the_best():
    problem = problem_for("4T")
    grids = np.load(clifford_problem.TARGETS)["n4"][:40]  # fixed: on fresh draws the ratio below wanders near 2
    raw, own = korvel_factory.clifford_costs(np.ascontiguousarray(grids).tobytes(), problem.n, problem.edges,
                                             problem.actions)
    costs = np.frombuffer(raw, dtype=np.int32).reshape(len(grids), -1)
    best, least = clifford_labels(grids, problem.n, problem.edges, problem.actions)
    assert (costs.min(axis=1) == least).all()
    assert (best == (costs == least[:, None])).all()
    for grid, cost, a_cost in zip(grids[:10], own, costs[:10]):
        assert cost == expert_cost(korvel_factory.clifford_eliminate(bytes(grid), problem.edges))
        name, qubits = problem.actions[0]  # one action's cost, rebuilt from its successor
        nxt = grid.copy()
        clifford_problem.apply_input_side(nxt, problem.n, name, *qubits)
        assert a_cost[0] == (4 if name == "cx" else 1) + expert_cost(
            korvel_factory.clifford_eliminate(bytes(nxt), problem.edges))
    plan = clifford_problem.Problem(problem.index, "plan")
    masks, plan_least = plan.labels(grids)
    assert (plan_least == least).all() and not masks[:, -1].any()
    assert (masks[:, :-1] >= best).all()
    assert masks.sum() > 2 * best.sum()  # several times more moves on dense grids


def test_walks_on_plan_labels_from_either_side_reach_the_identity():
    problem = clifford_problem.Problem(problem_for("5T").index, "plan")
    rng = np.random.default_rng(3)
    for target in problem.random_targets(5):
        grid, steps = target.copy(), 0
        while not clifford_problem.is_identity(grid, problem.n):
            inverse = rng.random() < 0.5
            view = clifford_problem.inverse_view(grid, problem.n) if inverse else grid
            name, qubits = problem.actions[int(rng.choice(np.flatnonzero(problem.labels(view[None])[0][0])))]
            clifford_problem.apply_input_side(view, problem.n, name, *qubits)
            grid = clifford_problem.inverse_view(view, problem.n) if inverse else view
            steps += 1
            assert steps < 400


@pytest.mark.parametrize("shape", ["4L", "6Y"])
def test_expert_moves_step_along_the_path_in_every_symmetry(shape):
    """Each sample's move, applied to its observation, gives the same symmetry's observation of the
    next grid on the expert's path (or the identity at the path's end): the labels are the expert's
    moves seen through the symmetry, not the real ones."""
    problem = clifford_problem.Problem(problem_for(shape).index, "path")
    syms = len(problem.cell_perms)
    assert syms > 1
    obs, masks = clifford_problem.expert_move_samples(problem, problem.random_targets(4))
    assert (masks.sum(axis=1) == 1).all()
    ends = 0
    for i, k in enumerate(masks.argmax(axis=1)):
        grid = obs[i].copy()
        name, qubits = problem.actions[k]
        clifford_problem.apply_input_side(grid, problem.n, name, *qubits)
        if clifford_problem.is_identity(grid, problem.n):
            ends += 1
        else:
            np.testing.assert_array_equal(grid, obs[i + syms])
    assert ends == 2 * 4 * syms  # each target from both sides, through each symmetry
    # The labels DAgger gives a visited grid (its expert's first move) agree with the path's where
    # the two meet: at a target.
    first = problem.labels(obs[:1])[0]
    np.testing.assert_array_equal(first[0], masks[0])


def test_expert_rejects_a_grid_that_is_not_symplectic():
    with pytest.raises(ValueError, match="not symplectic"):
        korvel_factory.clifford_eliminate(bytes([9, 0, 0, 0]), [(0, 1)])


def verified_solves(problem: clifford_problem.Problem, models_dir, count: int) -> int:
    """How many of `count` random targets the exported model solves, each result verified."""
    policy = clifford_problem.exported_policy(problem, models_dir)
    solved = 0
    for target in problem.random_targets(count):
        try:
            gates = policy.run(10, target.tolist())
        except RuntimeError:
            continue
        verify.clifford(target.tolist(), gates, problem.edges)
        solved += 1
    return solved


def fixed_targets(tmp_path):
    """The committed 3-qubit report targets as a run's selection set, so its figures do not
    depend on a fresh draw."""
    path = tmp_path / "targets.npz"
    np.savez(path, n3=np.load(clifford_problem.TARGETS)["n3"][:20])
    return path


def test_tiny_training_run_exports_a_model_that_solves_its_targets(tmp_path, monkeypatch, fit_starts):
    # This budget solved 18 to 20 of 20 evaluation targets in repeated runs (3 epochs on 30,000
    # views ranged from 4 to 9 of 10, too close to the bar below).
    settings = clifford.Settings(budget_s=0, eval_count=20, initial_views=40000, epochs=4, rule="best",
                                 checkpoints=tmp_path / "ckpt", models_dir=tmp_path / "models",
                                 targets=fixed_targets(tmp_path))
    progress = {}
    problem = problem_for("3L")
    (tmp_path / "ckpt").mkdir()
    (tmp_path / "ckpt" / "clifford_baselines.json").write_text(f'{{"{problem.name}/20/targets": 20.0}}')
    clifford.train_model(problem.index, settings, progress)
    assert progress[problem.name]["solved"] >= 0.6
    # The figure above is the quality check; this one checks that the exported weights drive the
    # engine on fresh targets.
    assert verified_solves(problem, tmp_path / "models", 10) >= 1
    assert (tmp_path / "ckpt" / f"clifford_{problem.name}.pt").exists()

    # A best recorded on other targets is not compared with: the run measures the exported weights
    # on its own targets first (an unbeatable stale figure would otherwise block every export).
    # Exported weights of a random network are beaten by the resumed one, which is then exported.
    exported = tmp_path / "models" / inventory.entry("clifford", problem.name)["file"]
    torch.manual_seed(5)
    export.export_model("clifford", problem.name, model.state_arrays(model.for_entry(
        "clifford", inventory.entry("clifford", problem.name))), models_dir=tmp_path / "models")
    random_weights = exported.read_bytes()
    progress[problem.name] = {**progress[problem.name], "selection": "other", "solved": 1.0, "mean_cx": 0.5}
    clifford.train_model(problem.index, settings, progress)
    assert progress[problem.name]["selection"] == settings.targets.stem
    assert exported.read_bytes() != random_weights

    # A machine without checkpoints or progress resumes from the committed weights, and they are
    # the figure to beat: a round that does worse on the targets exports nothing.
    (tmp_path / "ckpt" / f"clifford_{problem.name}.pt").unlink()
    committed = exported.read_bytes()
    committed_weights = exported_weights("clifford", inventory.entry("clifford", problem.name), exported)
    figures = []
    evaluate = clifford.evaluate

    def worse_after_the_first(problem, policy, targets, runs=10):
        figures.append(evaluate(problem, policy, targets, runs) if not figures
                       else {**figures[0], "mean_cx": figures[0]["mean_cx"] + 1})
        return figures[-1]

    monkeypatch.setattr(clifford, "evaluate", worse_after_the_first)
    report = {}
    clifford.train_model(problem.index, settings, report)
    assert same_weights(fit_starts[-1], committed_weights)
    assert len(figures) == 2 and report == {} and exported.read_bytes() == committed


def test_path_rule_clones_a_fresh_network_and_exports_it(tmp_path, capsys):
    settings = clifford.Settings(budget_s=0, eval_count=20, initial_views=60000, epochs=4, rule="path",
                                 checkpoints=tmp_path / "ckpt", models_dir=tmp_path / "models",
                                 targets=fixed_targets(tmp_path))
    problem = problem_for("3L")
    (tmp_path / "ckpt").mkdir()
    (tmp_path / "ckpt" / "clifford_baselines.json").write_text(f'{{"{problem.name}/20/targets": 20.0}}')
    progress = {}
    clifford.train_model(problem.index, settings, progress)
    out = capsys.readouterr().out
    assert "expert moves from" in out and "warm start" not in out
    # This budget solved 19 or 20 of the 20 evaluation targets in repeated runs.
    assert progress[problem.name]["solved"] >= 0.8
    assert verified_solves(problem, tmp_path / "models", 5) >= 1


def test_failed_walk_states_are_the_distinct_grids_of_walks_that_failed():
    problem = problem_for("3L")
    untrained = clifford_problem.engine(problem, random_net(problem))
    states = clifford_samples.failed_walk_states(problem, untrained, 40, step_cap=5)
    assert states.shape == (40, 9)
    assert len({g.tobytes() for g in states}) == 40
    assert not any(clifford_problem.is_identity(g, problem.n) for g in states)
    for grid in states:  # every one a Clifford (the expert rejects other grids)
        assert problem.expert_gates(grid)
    # A policy whose walks all finish yields nothing, and the search ends after max_walks walks.
    solver = SolvedWalks()
    assert clifford_samples.failed_walk_states(problem, solver, 10, step_cap=400, max_walks=30).shape == (0, 9)
    assert solver.calls == 30
    # ... and labelling nothing gives no samples rather than an error.
    obs, masks = clifford_problem.labelled(problem, np.zeros((0, 9), dtype=np.uint8))
    assert obs.shape == (0, 9) and masks.shape == (0, problem.outputs)


class SolvedWalks:
    """A policy stub whose every walk reaches the identity at once."""

    def __init__(self):
        self.calls = 0

    def rollout(self, target, step_cap):
        self.calls += 1
        return b"", [], True


def test_selection_targets_of_each_qubit_count_are_kept_in_one_file(tmp_path):
    path = tmp_path / "targets.npz"
    three = clifford_problem.eval_targets(problem_for("3L"), 4, path)
    four = clifford_problem.eval_targets(problem_for("4T"), 3, path)
    assert np.array_equal(clifford_problem.eval_targets(problem_for("3L"), 4, path), three)
    assert np.array_equal(clifford_problem.eval_targets(problem_for("4T"), 2, path), four[:2])
    assert sorted(np.load(path).files) == ["n3", "n4"] and not list(tmp_path.glob("*.partial*"))
