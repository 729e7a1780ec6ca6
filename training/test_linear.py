"""The linear-function factory end to end on a tiny budget, and its agreement with the engine."""
import dataclasses

import numpy as np
import pytest

torch = pytest.importorskip("torch")
korvel_factory = pytest.importorskip("korvel_factory")

from korvel_zul import gf2, verify  # noqa: E402
from training import (inventory, linear, linear_problem, linear_walks, model, ppo, reinforcement,  # noqa: E402
                      safetensors_io)
from training.conftest import exported_weights, same_weights  # noqa: E402


def test_engine_logits_match_the_pytorch_network():
    torch.manual_seed(0)
    net = model.for_entry("linear_function", inventory.entries("linear_function")[5])
    policy = linear_problem.engine(linear_problem.Problem(5), net)
    rounded = model.for_entry("linear_function", inventory.entries("linear_function")[5])
    model.load_arrays(rounded, safetensors_io.decode(linear_problem.weights_blob(net)))
    x = np.random.default_rng(0).integers(0, 2, 36).astype(np.float32)
    with torch.no_grad():
        expected = rounded(torch.as_tensor(x)[None])[0].numpy()
    assert np.allclose(policy.logits(x.tolist()), expected, atol=1e-4)


def test_sharpness_scales_the_engines_logits():
    torch.manual_seed(1)
    net = model.for_entry("linear_function", inventory.entries("linear_function")[5])
    problem = linear_problem.Problem(5)
    x = np.random.default_rng(1).integers(0, 2, 36).astype(float).tolist()
    plain = np.asarray(linear_problem.engine(problem, net).logits(x))
    sharp = np.asarray(linear_problem.engine(problem, net, 2.0).logits(x))
    assert np.allclose(sharp, 2 * plain, rtol=2e-3, atol=1e-3)
    assert not np.allclose(plain, 0)


def test_walk_states_follow_the_applied_moves():
    target = np.array([[1, 1, 0], [0, 1, 0], [0, 0, 1]], dtype=np.uint8)
    states = linear_problem.walk_states(target, [(1, 0), (0, 2)])
    assert [s.tolist() for s in states] == [target.tolist(), [[1, 0, 0], [0, 1, 0], [0, 0, 1]]]


def test_tiny_training_run_exports_a_model_that_solves_its_targets(tmp_path):
    settings = linear.Settings(budget_s=0, eval_count=20, exact_samples=3000, epochs=4,
                               checkpoints=tmp_path / "ckpt", models_dir=tmp_path / "models")
    progress = {}
    linear.train_model(0, settings, progress)
    assert progress["0"]["solved"] > 0.9
    blob = (tmp_path / "models" / inventory.entries("linear_function")[0]["file"]).read_bytes()
    policy = korvel_factory.LinearPolicy(0, blob)
    problem = linear_problem.Problem(0)
    for target in problem.random_targets(10, np.random.default_rng(3)):
        pairs = policy.run(10, target.reshape(-1).astype(float).tolist())
        verify.linear(target, pairs, problem.edges)
    assert (tmp_path / "ckpt" / "linear_00.pt").exists()


def test_without_a_checkpoint_training_starts_from_the_exported_weights(tmp_path, fit_starts):
    settings = linear.Settings(budget_s=0, eval_count=5, exact_samples=500, epochs=1,
                               checkpoints=tmp_path / "ckpt", models_dir=tmp_path / "models")
    linear.train_model(0, settings, {})
    (tmp_path / "ckpt" / "linear_00.pt").unlink()
    entry = inventory.entries("linear_function")[0]
    exported = exported_weights("linear_function", entry, tmp_path / "models" / entry["file"])
    linear.train_model(0, settings, {})
    assert len(fit_starts) == 2
    assert same_weights(fit_starts[1], exported) and not same_weights(fit_starts[0], exported)


def test_dagger_and_self_improvement_rounds_resume_from_the_checkpoint(tmp_path, fit_starts):
    settings = linear.Settings(budget_s=3600, eval_count=5, expert_samples=1500, dagger_samples=300,
                               improvement_targets=10, epochs=1, max_rounds=2,
                               checkpoints=tmp_path / "ckpt", models_dir=tmp_path / "models")
    linear.train_model(8, settings, {})
    first = torch.load(tmp_path / "ckpt" / "linear_08.pt", weights_only=True)
    assert len(first["states"]) >= 1490 + 300  # a few drawn states may be the identity and are dropped
    regrets = first["regrets"].numpy()
    assert (regrets[:, :-1].min(axis=1) == 0).all() and (regrets[:, -1] == linear_problem.NO_OP_REGRET).all()
    linear.train_model(8, linear.Settings(**{**settings.__dict__, "max_rounds": 1}), {})
    # The network and every sample of the checkpoint carry on.
    assert len(fit_starts) == 3 and same_weights(fit_starts[2], first["net"])
    second = torch.load(tmp_path / "ckpt" / "linear_08.pt", weights_only=True)
    assert torch.equal(second["states"][:len(first["states"])], first["states"])


@pytest.mark.parametrize("expert_cost,kept", [(5, True), (2, False)])
def test_improved_walks_keep_walks_shorter_than_the_expert_and_label_their_moves(expert_cost, kept):
    real = linear_problem.Problem(0)
    target = np.array([[1, 0, 1], [0, 1, 1], [0, 0, 1]], dtype=np.uint8)
    walk = [(0, 2), (1, 2)]

    class Stub:
        n, moves, outputs = real.n, real.moves, real.outputs

        def random_targets(self, count, rng):
            return np.array([target] * count)

        def labels(self, states):
            return np.full((len(states), self.outputs), 3, dtype=np.uint8), np.full(len(states), expert_cost)

    class Policy:
        def rollout(self, data, step_cap):
            return walk, True

    states, regrets = linear_problem.improved_walks(Stub(), Policy(), 2, 4, np.random.default_rng(0), step_cap=10)
    if not kept:
        assert len(states) == 0
        return
    assert np.array_equal(states, np.concatenate([linear_problem.walk_states(target, walk)] * 2))
    for row, move in zip(regrets, walk * 2):
        chosen = real.moves.index(move)
        assert row[chosen] == 0 and (np.delete(row, chosen) == 3).all()


def test_expert_walk_states_follow_best_moves_to_the_identity():
    problem = linear_problem.Problem(8)
    states, regrets = linear_problem.expert_walk_states(problem, 150, np.random.default_rng(2), batch=1)
    assert len(states) == len(regrets) == 150
    assert np.array_equal(regrets, problem.labels(states)[0])
    identity = np.eye(problem.n, dtype=np.uint8)

    def best_successors(m):
        regrets, _ = problem.labels(m[None])
        out = []
        for k in np.flatnonzero(regrets[0, :-1] == 0):
            p, q = problem.moves[k]
            nxt = m.copy()
            nxt[q] ^= nxt[p]
            out.append(nxt)
        return out

    for a, b in zip(states, states[1:]):
        successors = best_successors(a)
        if not any(np.array_equal(b, s) for s in successors):
            # b starts a new walk, so a's walk ended: one best move from a reaches the identity
            assert any(np.array_equal(s, identity) for s in successors)


def test_plan_labels_keep_every_walk_within_the_experts_plan():
    # oracle: expert_cost, the pure-Python tree elimination, independent of the native cost function
    best, plan = linear_problem.Problem(8), linear_problem.Problem(8, "plan")
    states = best.random_targets(12, np.random.default_rng(4))
    own = best.expert_cost

    assert plan.own_costs(states).tolist() == [own(s) for s in states]
    strict, _ = best.labels(states)
    relaxed, _ = plan.labels(states)
    assert ((strict == 0) <= (relaxed == 0)).all()  # every best move is also a plan move
    assert (relaxed[:, -1] == linear_problem.NO_OP_REGRET).all()
    for state, row in zip(states, relaxed):
        costs = []
        for p, q in best.moves:
            after = state.copy()
            after[q] ^= after[p]
            costs.append(1 + own(after))
        yardstick = max(own(state), min(costs))
        assert row[:-1].tolist() == [max(0, c - yardstick) for c in costs]
        assert (row[:-1] == 0).sum() >= 1


def test_resuming_under_another_label_rule_relabels_the_checkpointed_states(tmp_path, capsys):
    settings = linear.Settings(budget_s=0, eval_count=5, expert_samples=600, epochs=1, max_rounds=1, rule="best",
                               checkpoints=tmp_path / "ckpt", models_dir=tmp_path / "models")
    linear.train_model(8, settings, {})
    linear.train_model(8, linear.Settings(**{**settings.__dict__, "rule": "plan"}), {})
    assert "relabelling" in capsys.readouterr().out
    state = torch.load(tmp_path / "ckpt" / "linear_08.pt", weights_only=True)
    assert state["rule"] == "plan"
    expected, _ = linear_problem.Problem(8, "plan").labels(state["states"].numpy())
    assert np.array_equal(state["regrets"].numpy(), expected)


@pytest.mark.parametrize("n", [3, 6, 9])
def test_batch_invertibility_agrees_with_the_parity_of_the_determinant(n):
    # Over GF(2) a 0/1 matrix is invertible exactly when its integer determinant is odd.
    matrices = np.random.default_rng(n).integers(0, 2, (300, n, n), dtype=np.uint8)
    odd = [round(np.linalg.det(m.astype(float))) % 2 == 1 for m in matrices]
    assert gf2.invertible(matrices).tolist() == odd and any(odd) and not all(odd)


def test_matrix_walks_apply_moves_as_row_additions_and_restart_finished_walks():
    problem = linear_problem.Problem(0)
    walks = linear_walks.MatrixWalks(problem.n, problem.moves, 2, step_cap=3, rng=np.random.default_rng(0))
    target = np.array([[1, 0, 1], [0, 1, 1], [0, 0, 1]], dtype=np.uint8)  # (2, 0) then (2, 1) clear it
    walks.states[0] = target
    walks.states[1] = np.eye(3, dtype=np.uint8)
    walks.states[1, 0, 2] = 1
    script = [problem.moves.index((2, 0)), problem.moves.index((2, 1))]
    no_op = len(problem.moves)
    seen = []
    for step, action in enumerate(script):
        seen.append(walks.observations()[0].reshape(3, 3).copy())
        ended, finished = walks.step(np.array([action, no_op]))
        assert ended.tolist() == [step == 1, False]
    assert [s.tolist() for s in seen] == [s.tolist() for s in linear_problem.walk_states(target, [(2, 0), (2, 1)])]
    assert finished == [2]  # the walk's CNOT count
    ended, finished = walks.step(np.array([no_op, no_op]))
    assert ended.tolist() == [False, True] and finished == []  # cut off at the step cap, not counted
    assert gf2.invertible(walks.states).all() and walks.steps.tolist() == [1, 0]
    assert not (walks.states == np.eye(3, dtype=np.uint8)).all(axis=(1, 2)).any()


def test_reinforce_starts_from_imitation_without_trained_weights_and_resumes(tmp_path, capsys):
    settings = reinforcement.Settings(
        budget_s=3600, eval_count=5, walks=32, eval_every=1, max_iterations=2,
        ppo=ppo.Config(horizon=8, minibatch=128, value_warmup=1),
        imitation=linear.Settings(budget_s=0, eval_count=5, exact_samples=3000, epochs=4),
        checkpoints=tmp_path / "ckpt", models_dir=tmp_path / "models")
    report = {}
    linear.reinforce(0, settings, report)
    assert (tmp_path / "ckpt" / "linear_00.pt").exists()  # the imitation stage ran first
    state = torch.load(tmp_path / "ckpt" / "linear_00_ppo.pt", weights_only=True)
    assert state["iterations"] == 2
    linear.reinforce(0, dataclasses.replace(settings, max_iterations=1), report)
    assert "resumed after 2 iterations" in capsys.readouterr().out
    assert torch.load(tmp_path / "ckpt" / "linear_00_ppo.pt", weights_only=True)["iterations"] == 3
    blob = (tmp_path / "models" / inventory.entries("linear_function")[0]["file"]).read_bytes()
    policy = korvel_factory.LinearPolicy(0, blob)
    problem = linear_problem.Problem(0)
    for target in problem.random_targets(10, np.random.default_rng(5)):
        verify.linear(target, policy.run(10, target.reshape(-1).astype(float).tolist()), problem.edges)


@pytest.mark.parametrize("model_id", [0, 1])
def test_near_walks_start_between_one_and_3n_moves_from_the_identity(model_id):
    # The exact distance table is the oracle: a start made by k random moves is at most k away.
    problem = linear_problem.Problem(model_id)
    distance = lambda states: np.array([problem.expert_cost(s) for s in states])
    near = distance(linear_problem.near_targets(problem, 400))
    assert near.min() >= 1 and near.max() <= 3 * problem.n
    uniform = distance(problem.random_targets(400, np.random.default_rng(1)))
    mixed = distance(linear_walks.MatrixWalks(problem.n, problem.moves, 400, step_cap=5,
                                              rng=np.random.default_rng(2), near=0.5).states)
    assert near.mean() < mixed.mean() < uniform.mean()  # about half of each
