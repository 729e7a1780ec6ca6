import dataclasses
import subprocess

import numpy as np
import pytest
import torch

from korvel_zul import catalog, verify
from training import export, inventory, replay, safetensors_io

METHODS = {"linear_function": {"imitate", "reinforce", "calibrate"}, "clifford": {"imitate", "repair", "reinforce"},
           "permutation": {"imitate", "reinforce"}, "pauli": {"imitate"}, "routing": {"tune"}}
# Small enough that a replay takes seconds, large enough that the policy learns something.
TINY = {"budget_s": 0, "eval_count": 5, "exact_samples": 3000, "epochs": 4, "initial_views": 6000,
        "walk_states_per_qubit": 300, "walks": 16, "eval_every": 1, "max_iterations": 1, "improvement_targets": 5}
# A Pauli policy solves nothing until it has seen a few thousand states many times over.
TINY_PAULI = {**TINY, "eval_count": 10, "expert_observations_per_qubit": 3000, "epochs": 20}


def settings_type(family: str, method: str):
    import importlib

    from training import reinforcement

    trainer = importlib.import_module(f"training.{replay.SCRIPTS[family]}")
    return reinforcement.Settings if method == "reinforce" else trainer.Settings


def index_of(family: str, name: str) -> int:
    return [e["name"] for e in inventory.entries(family)].index(name)


@pytest.mark.parametrize("family", replay.FAMILIES)
def test_every_committed_model_has_a_recipe_that_starts_from_a_committed_model_or_its_own_start(family):
    recipes = replay.recipes(family)
    assert set(recipes) == {e["name"] for e in inventory.entries(family)}
    for name, recipe in recipes.items():
        assert recipe["stages"], name
        parent = replay.parent_file(recipe)
        if parent is None:
            assert recipe["parent"] == ("handmade" if family == "routing" else "scratch"), name
        else:
            assert recipe["parent"] != name and parent.exists(), name
            assert any(np.any(a) for a in safetensors_io.read(parent).values()), f"{name}: untrained parent"


@pytest.mark.parametrize("family", replay.FAMILIES)
def test_every_stage_runs_a_method_of_its_family_with_settings_its_trainer_takes(family):
    for name, recipe in replay.recipes(family).items():
        if family != "routing":
            assert recipe["seed"] == index_of(family, name), name  # the trainers seed by the model's index
        for stage in recipe["stages"]:
            assert stage["method"] in METHODS[family], name
            assert isinstance(stage["reconstructed"], bool) and set(stage["recorded"]) <= set(stage), name
            if stage["method"] != "calibrate":
                values = replay.stage_settings(stage, settings_type(family, stage["method"]), {})
                assert values["budget_s"] > 0, name


def test_stage_settings_take_the_budget_in_seconds_and_only_the_overrides_the_trainer_knows():
    from training import pauli

    stage = {"method": "imitate", "commit": "0", "recorded": [], "reconstructed": True, "note": "",
             "budget_minutes": 2, "lr": 1e-3}
    assert replay.stage_settings(stage, pauli.Settings, {"lr": 5e-4, "walks": 8}) == {"budget_s": 120.0, "lr": 5e-4}
    with pytest.raises(ValueError, match="failed_walk_weight"):
        replay.stage_settings({**stage, "failed_walk_weight": 4}, pauli.Settings, {})


def file_history(path) -> set[str] | None:
    try:
        out = subprocess.run(["git", "log", "--format=%h", "--abbrev=7", "--", str(path)], cwd=inventory.ROOT,
                             capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    return {line[:7] for line in out.split()}


@pytest.mark.parametrize("family", replay.FAMILIES)
def test_every_stage_names_a_commit_that_changed_the_models_weights(family):
    for e in inventory.entries(family):
        history = file_history(inventory.MODELS / e["file"])
        if not history:
            pytest.skip("not a git checkout")
        stages = replay.recipes(family)[e["name"]]["stages"]
        assert {s["commit"] for s in stages} <= history, e["name"]


def near_identity_linear(problem, rng, count):
    out = []
    for _ in range(count):
        m = np.eye(problem.n, dtype=np.uint8)
        for _ in range(int(rng.integers(1, problem.n + 1))):
            p, q = problem.moves[int(rng.integers(len(problem.moves)))]
            m[q] ^= m[p]
        out.append(m)
    return out


def solved_and_verified(family: str, name: str, blob: bytes) -> int:
    """How many of a few targets the weights in `blob` solve through the engine, each result
    checked by the companion package's verifier; a wrong result raises."""
    import korvel_factory

    rng = np.random.default_rng(7)
    index = index_of(family, name)
    solved = 0
    if family == "linear_function":
        from training import linear_problem

        problem = linear_problem.Problem(index)
        policy = korvel_factory.LinearPolicy(index, blob)
        for target in near_identity_linear(problem, rng, 10):
            pairs, done = policy.rollout(target.reshape(-1).astype(float).tolist(), 50 * problem.n ** 2)
            if done:
                verify.linear(target, pairs, problem.edges)
                solved += 1
        return solved
    if family == "clifford":
        from training import clifford_problem

        problem = clifford_problem.Problem(catalog.models("clifford").index(name))
        policy = clifford_problem.policy_of(problem, blob)
        targets = clifford_problem.near_identity_states(problem, 10, rng)
        run = lambda t: policy.run(10, t.tolist())  # noqa: E731
        check = lambda t, gates: verify.clifford(t.tolist(), gates, problem.edges)  # noqa: E731
    elif family == "permutation":
        from training import permutation_problem

        problem = permutation_problem.Problem(index)
        policy = korvel_factory.PermutationPolicy(problem.n, problem.edges, problem.symmetries, 10 * problem.n, blob)
        targets = [[int(v) for v in t] for t in problem.random_targets(10, rng)]
        run = lambda t: policy.run(10, t)  # noqa: E731
        check = lambda t, pairs: verify.permutation(t, pairs, problem.edges)  # noqa: E731
    else:
        from training import pauli_problem

        problem = pauli_problem.Problem(index)
        policy = problem.engine_from_blob(blob, 100 * problem.n)
        targets = problem.targets(10, rng)
        run = lambda t: policy.run(10, *t)  # noqa: E731
        check = lambda t, gates: verify.pauli(t[0], t[1], gates, problem.edges)  # noqa: E731
    for target in targets:
        try:
            result = run(target)
        except RuntimeError:
            continue
        check(target, result)
        solved += 1
    return solved


@pytest.mark.parametrize("name", ["linear_00", "mc_ft_3qL_v2", "permutation_sb3_8qL_v1", "pauli_network_4q_L_4"])
def test_a_tiny_replay_trains_weights_the_engine_loads_and_whose_walks_implement_their_targets(
        tmp_path, monkeypatch, name):
    torch.set_num_threads(2)
    family, recipe = replay.find(name)
    ran = []
    run_stage = replay.run_stage
    monkeypatch.setattr(replay, "run_stage", lambda *args: ran.append(args[2]["method"]) or run_stage(*args))
    path = replay.replay(name, tmp_path / "models", tmp_path / "ckpt",
                         overrides=TINY_PAULI if family == "pauli" else TINY)
    assert ran == [s["method"] for s in recipe["stages"]]
    assert path == tmp_path / "models" / inventory.entry(family, name)["file"]
    tensors = safetensors_io.read(path)
    export.check_shapes(family, name, tensors)
    assert any(np.any(a) for a in tensors.values())  # trained, not the all-zero start
    assert solved_and_verified(family, name, path.read_bytes()) > 0


def test_a_replay_from_a_committed_parent_starts_from_its_weights(tmp_path, monkeypatch):
    """vec_4qT_v1 was warm-started from vec_4qL_v1: its first stage must see that model's weights."""
    from training import clifford

    seen = []
    original = clifford.train_model

    def spy(index, settings, report):
        name = catalog.models("clifford")[index]
        seen.append(safetensors_io.read(settings.models_dir / inventory.entry("clifford", name)["file"]))
        assert dataclasses.asdict(settings)["siblings"] is False
        return original(index, settings, report)

    monkeypatch.setattr(clifford, "train_model", spy)
    replay.replay("vec_4qT_v1", tmp_path / "models", tmp_path / "ckpt", overrides=TINY)
    parent = safetensors_io.read(inventory.MODELS / inventory.entry("clifford", "vec_4qL_v1")["file"])
    assert seen and all(np.array_equal(seen[0][k], parent[k]) for k in parent)


@pytest.mark.parametrize("methods", [("imitate", "calibrate", "reinforce"), ("reinforce",)])
def test_a_replay_runs_imitation_calibration_and_reinforcement_in_the_order_recorded(tmp_path, monkeypatch, methods):
    stages = [{"method": m, "commit": "0", "recorded": [], "reconstructed": True, "eval_count": 5,
               **({} if m == "calibrate" else {"budget_minutes": 1})} for m in methods]
    recipe = {"parent": "scratch", "seed": 0, "stages": stages}
    monkeypatch.setattr(replay, "find", lambda name: ("linear_function", recipe))
    path = replay.replay("linear_00", tmp_path / "models", tmp_path / "ckpt", overrides=TINY)
    ppo_state = torch.load(tmp_path / "ckpt" / "linear_00_ppo.pt", weights_only=True)
    assert ppo_state["iterations"] == 1  # reinforcement ran last, on the weights imitation left
    # A reinforcement with no trained weights before it imitates first, under the same overrides.
    imitated = torch.load(tmp_path / "ckpt" / "linear_00.pt", weights_only=True)
    assert len(imitated["states"]) <= TINY["exact_samples"]
    assert solved_and_verified("linear_function", "linear_00", path.read_bytes()) > 0


def test_a_clifford_reinforcement_continues_from_the_weights_imitation_left(tmp_path, monkeypatch):
    stages = [{"method": m, "commit": "0", "recorded": [], "reconstructed": True, "eval_count": 5,
               "budget_minutes": 1} for m in ("imitate", "reinforce")]
    recipe = {"parent": "scratch", "seed": 0, "stages": stages}
    monkeypatch.setattr(replay, "find", lambda name: ("clifford", recipe))
    from training import clifford

    imitated = []
    train_model = clifford.train_model
    monkeypatch.setattr(clifford, "train_model", lambda *args: imitated.append(1) or train_model(*args))
    path = replay.replay("mc_ft_3qL_v2", tmp_path / "models", tmp_path / "ckpt", overrides=TINY)
    ppo_state = torch.load(tmp_path / "ckpt" / "clifford_mc_ft_3qL_v2_ppo.pt", weights_only=True)
    assert ppo_state["iterations"] == 1 and imitated == [1]  # imitation ran once, before the walks
    assert solved_and_verified("clifford", "mc_ft_3qL_v2", path.read_bytes()) > 0


def test_a_routing_replay_starts_from_the_hand_built_policy_and_leaves_weights_that_route(tmp_path):
    import json

    import korvel_factory
    from korvel_zul import devices
    from training import routing_block, routing_instances

    items = routing_instances.instances(device_names=("line_16", "grid_4x4"), densities=(2, 3, 4), circuits=False)
    tiny = {**TINY, "items": items, "runs": 1, "population": 4, "validate_every": 1, "val_repeats": 1}
    path = replay.replay("routing_policy", tmp_path / "models", tmp_path / "ckpt", overrides=tiny)
    searched = json.loads((tmp_path / "ckpt" / "routing_progress.json").read_text())
    assert searched["history"]  # the search ran
    assert (path.read_bytes() != routing_block.blob(routing_block.handmade_theta())) == searched["exported"]
    dev = devices.device("grid_4x4")
    circuit = routing_instances.random_circuit(16, 40, np.random.default_rng(2))
    result = korvel_factory.RoutingPolicy(path.read_bytes()).route(circuit, 2, metrics_names=["n_cnots", "layers"],
                                                                   **dev.routing_args())
    verify.routing(circuit, result, dev.coupling_map, 16, "route")


def test_a_fresh_stage_starts_without_the_checkpoints_of_the_stages_before(tmp_path, monkeypatch):
    stages = [{"method": "imitate", "commit": "0"}, {"method": "imitate", "commit": "1", "fresh": True},
              {"method": "reinforce", "commit": "2"}]
    monkeypatch.setattr(replay, "find", lambda name: ("linear_function", {"parent": "scratch", "stages": stages}))
    seen = []
    monkeypatch.setattr(replay, "run_stage", lambda family, name, stage, models, checkpoints, o: seen.append(checkpoints))
    replay.replay("linear_00", tmp_path / "models", tmp_path / "ckpt")
    assert seen[0] == tmp_path / "ckpt" and seen[1] == seen[2] != seen[0]
