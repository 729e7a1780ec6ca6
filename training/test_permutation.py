"""The permutation factory: the engine with caller-supplied weights agrees with the PyTorch
network on the engine's own observations, and its walks are the product's."""
import dataclasses

import numpy as np
import pytest

torch = pytest.importorskip("torch")
korvel_factory = pytest.importorskip("korvel_factory")

from korvel_zul import verify  # noqa: E402
from training import (export, inventory, model, permutation, permutation_problem, permutation_walks, ppo,  # noqa: E402
                      reinforcement, safetensors_io)
from training.experts.token_swapping import inversions  # noqa: E402


@pytest.fixture(scope="module", params=[0, 1])
def problem(request):
    return permutation_problem.Problem(request.param)


def random_net(problem, seed):
    torch.manual_seed(seed)
    return model.for_entry("permutation", inventory.entries("permutation")[problem.model_id])


def rounded_copy(problem, net):
    out = random_net(problem, 0)
    model.load_arrays(out, {k: export.round_to_half(v) for k, v in model.state_arrays(net).items()})
    return out


def test_engine_logits_match_the_pytorch_network_on_observed_states(problem):
    net = random_net(problem, 1)
    policy = problem.engine(net, 50)
    rng = np.random.default_rng(2)
    raw, _ = policy.rollout([int(v) for v in rng.permutation(problem.n)], 20)
    observations = np.frombuffer(raw, dtype=np.uint8).reshape(-1, problem.n).astype(np.int64)
    assert len(observations) == 20
    with torch.no_grad():
        expected = rounded_copy(problem, net)(model.permutation_input(observations)).numpy()
    for obs, want in zip(observations, expected):
        assert sorted(obs) == list(range(problem.n))
        assert np.allclose(policy.logits(obs.tolist()), want, atol=1e-4)


def test_random_policies_solve_or_report_unfinished(problem):
    rng = np.random.default_rng(3)
    for seed in range(3):
        policy = problem.engine(random_net(problem, 10 + seed), 4 * problem.n * problem.n)
        for _ in range(5):
            data = [int(v) for v in rng.permutation(problem.n)]
            try:
                pairs = policy.run(3, data)
            except RuntimeError as error:
                assert "No solution found in 3 permutation synthesis runs." in str(error)
                continue
            verify.permutation(data, pairs, problem.edges)
            _, solved = policy.rollout(data, 0)
            assert not solved


def test_a_policy_built_from_the_expert_labels_solves_its_targets(tmp_path):
    settings = permutation.Settings(budget_s=0, eval_count=20, walk_states_per_qubit=300, epochs=4,
                                    checkpoints=tmp_path / "ckpt", models_dir=tmp_path / "models")
    progress = {}
    permutation.train_model(0, settings, progress)
    assert progress["0"]["solved"] > 0.9
    entry = inventory.entries("permutation")[0]
    problem = permutation_problem.Problem(0)
    blob = (tmp_path / "models" / entry["file"]).read_bytes()
    policy = korvel_factory.PermutationPolicy(problem.n, problem.edges, problem.symmetries, 200, blob)
    assert set(safetensors_io.decode(blob)) == set(entry["tensors"])
    for data in problem.random_targets(10, np.random.default_rng(4)):
        data = [int(v) for v in data]
        verify.permutation(data, policy.run(10, data), problem.edges)


def test_bad_configurations_are_refused():
    problem = permutation_problem.Problem(0)
    blob = safetensors_io.encode(export.zeros(inventory.entries("permutation")[0]))
    with pytest.raises(ValueError, match="permutation"):
        korvel_factory.PermutationPolicy(problem.n, problem.edges, [[0] * problem.n], 10, blob)
    policy = korvel_factory.PermutationPolicy(problem.n, problem.edges, problem.symmetries, 10, blob)
    with pytest.raises(ValueError, match="data must be a permutation"):
        policy.run(1, [0, 0, 1, 2, 3, 4, 5, 6])


def test_refined_labels_shorten_the_tiered_experts_walks():
    problem = permutation_problem.Problem(2, rule="refined")
    assert permutation_problem.Problem(0, rule="refined").rule == "tiers"  # the line keeps its exact labels
    tiers = permutation_problem.Problem(2)
    rng = np.random.default_rng(11)
    ours, expert = 0, 0
    for _ in range(4):
        obs = rng.permutation(problem.n)
        expert += len(problem.expert.walk(obs))
        while not np.array_equal(obs, np.arange(problem.n)):
            mask = problem.labels(obs[None])[0]
            assert mask.any() and not mask[-1]
            assert not (mask & ~tiers.labels(obs[None])[0]).any()
            a, b = problem.edges[int(rng.choice(np.flatnonzero(mask)))]
            obs[a], obs[b] = obs[b], obs[a]
            ours += 1
    assert ours < 0.95 * expert


def test_walks_through_random_views_end_after_the_inversion_count_of_line_swaps():
    # On the line, a swap of an out-of-order adjacent pair lowers the inversion count by one on
    # either side and through the mirror symmetry: walks that take such a swap in the observed
    # frame at every step need exactly the inversion count, if observations and actions map as
    # the engine maps them.
    line = permutation_problem.Problem(0)
    assert len(line.symmetries) == 2
    walks = permutation_walks.PermutationWalks(line.n, line.edges, line.symmetries, 8, step_cap=10_000,
                                               rng=np.random.default_rng(3))
    expected = np.array([inversions(p) for p in walks.perms])
    checked = 0
    while checked < 24:
        seen = walks.observed()
        assert np.array_equal(model.permutation_input(seen).numpy(), walks.observations())
        ended, lengths = walks.step(np.argmax(line.expert.labels(seen)[:, :-1], axis=1))
        assert lengths == expected[ended].tolist()
        checked += len(lengths)
        expected[ended] = [inversions(p) for p in walks.perms[ended]]


@pytest.mark.parametrize("revisit_cost", [0.0, 2.5])
def test_a_step_back_onto_a_held_permutation_costs_the_revisit_cost_from_either_side(revisit_cost):
    # A walk holds its permutation p or, after a flip of side, p's inverse: the pair {p, p^-1} names
    # what it holds either way. The no-op (last output) keeps it, through flips, so every such step
    # is a revisit; random swaps on the 12-ring go back now and then.
    ring = permutation_problem.Problem(1)
    walks = permutation_walks.PermutationWalks(ring.n, ring.edges, ring.symmetries, 64, step_cap=10_000,
                                               rng=np.random.default_rng(5), revisit_cost=revisit_cost)

    def held(w):
        return frozenset({walks.perms[w].tobytes(), np.argsort(walks.perms[w]).tobytes()})

    history = [{held(w)} for w in range(64)]
    rng, revisits = np.random.default_rng(7), 0
    for step in range(40):
        noop = step % 8 == 7
        actions = np.full(64, len(ring.edges)) if noop else rng.integers(len(ring.edges), size=64)
        ended, _ = walks.step(actions)
        assert not ended.any()
        for w in range(64):
            again = held(w) in history[w]
            assert walks.costs[w] == (1 + revisit_cost if again else 1), (step, w)
            assert again or not noop
            revisits += again
            history[w].add(held(w))
    assert revisits > 8 * 5  # the no-op steps and some swaps that went back


@pytest.mark.parametrize("recorded_on, measured_again", [(5, False), (3, True), (None, True)])
def test_a_recorded_row_from_another_number_of_targets_is_measured_again(tmp_path, recorded_on, measured_again):
    # An unbeatable row from a smaller target set would block every export of a run on more.
    line = permutation_problem.Problem(0)
    targets = line.random_targets(5, np.random.default_rng(8))
    row = {"solved": 1.0, "mean_swaps": 0.0, "mean_depth": 0.0, "gate_met": True}
    if recorded_on is not None:
        row["targets"] = recorded_on
    settings = permutation.Settings(checkpoints=tmp_path, models_dir=inventory.MODELS)
    bar = permutation_problem.baseline(line, targets)
    best = permutation.kept(line, settings, {"0": row}, targets, bar, 80)
    if measured_again:
        # the committed line model's own result on these five (none is the identity)
        assert best.row["targets"] == 5 and best.row["solved"] == 1.0 and best.row["mean_swaps"] >= 1
    else:
        assert best.row == row


def test_reinforce_resumes_and_exports_weights_whose_runs_verify(tmp_path, capsys):
    entry = inventory.entries("permutation")[0]
    (tmp_path / "models" / entry["file"]).parent.mkdir(parents=True)
    (tmp_path / "models" / entry["file"]).write_bytes((inventory.MODELS / entry["file"]).read_bytes())
    settings = reinforcement.Settings(  # the line model meets its gate: train past it
        budget_s=3600, eval_count=5, walks=32, eval_every=1, max_iterations=2, past_gate=True,
        ppo=ppo.Config(horizon=8, minibatch=128, value_warmup=1),
        checkpoints=tmp_path / "ckpt", models_dir=tmp_path / "models")
    permutation.reinforce(0, settings, {})
    assert torch.load(tmp_path / "ckpt" / "permutation_0_ppo.pt", weights_only=True)["iterations"] == 2
    permutation.reinforce(0, dataclasses.replace(settings, max_iterations=1), {})
    assert "resumed after 2 iterations" in capsys.readouterr().out
    line = permutation_problem.Problem(0)
    blob = (tmp_path / "models" / entry["file"]).read_bytes()
    policy = korvel_factory.PermutationPolicy(line.n, line.edges, line.symmetries, 80, blob)
    for target in line.random_targets(10, np.random.default_rng(6)):
        verify.permutation(target, policy.run(10, [int(v) for v in target]), line.edges)
