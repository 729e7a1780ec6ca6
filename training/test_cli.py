"""The family scripts' command line: built from the settings records, so a recipe's stage is a command."""
import dataclasses
import importlib
import math

import pytest

pytest.importorskip("torch")

from training import cli, reinforcement, replay  # noqa: E402

SCRIPTS = ["linear", "clifford", "permutation", "pauli", "routing"]


def parser_args(script: str, argv: list[str]):
    """What the script's main parses from `argv`: its main is run with cli.parse watched."""
    module = importlib.import_module(f"training.{script}")
    seen = {}
    original = cli.parse

    class Parsed(Exception):
        pass

    def watched(*args, **kwargs):
        seen["args"] = original(*args, **{**kwargs, "argv": argv})
        raise Parsed

    cli.parse = watched
    try:
        with pytest.raises(Parsed):
            module.main()
    finally:
        cli.parse = original
    return module, seen["args"]


def stage_argv(stage: dict) -> list[str]:
    argv = []
    for key, value in stage.items():
        if key in replay.RECORD_KEYS or key == "recorded":
            continue
        flag = f"--{key.replace('_', '-')}"
        if isinstance(value, bool):
            argv.append(flag if value else f"--no-{key.replace('_', '-')}")
        else:
            argv += [flag, str(value)]
    return argv


@pytest.mark.parametrize("family", replay.FAMILIES)
def test_every_recipe_stage_is_a_command_of_its_script_with_the_same_settings(family):
    script = replay.SCRIPTS[family]
    for name, recipe in replay.recipes(family).items():
        for stage in recipe["stages"]:
            if stage["method"] == "calibrate":
                continue
            module, args = parser_args(script, stage_argv(stage))
            kind = reinforcement.Settings if stage["method"] == "reinforce" else module.Settings
            expected = replay.stage_settings(stage, kind, {})
            parsed = dataclasses.asdict(cli.settings(args, kind))
            assert {k: parsed[k] for k in expected} == expected, name


@pytest.mark.parametrize("script, overrides", [
    ("linear", {"eval_count": 500}),  # the command line measures on more targets than a replayed stage
    ("clifford", {}), ("permutation", {}), ("pauli", {}),
    ("routing", {"patience": 6}),
])
def test_without_flags_a_script_runs_its_settings_defaults(script, overrides):
    module, args = parser_args(script, [])
    defaults = {**dataclasses.asdict(module.Settings()), **overrides}
    parsed = dataclasses.asdict(cli.settings(args, module.Settings))
    assert parsed == defaults
    assert not args.past_gate


def test_budget_minutes_become_seconds_and_optional_and_boolean_flags_parse():
    module, args = parser_args("clifford", ["--budget-minutes", "2.5", "--initial-views", "9", "--no-siblings",
                                            "--repair", "--rule", "best"])
    settings = cli.settings(args, module.Settings)
    assert (settings.budget_s, settings.initial_views, settings.siblings, settings.repair) == (150.0, 9, False, True)
    assert settings.epochs is None  # left to the rule
    _, args = parser_args("permutation", ["--budget-minutes", "inf", "--max-rounds", "3"])
    assert math.isinf(args.budget_s) and args.max_rounds == 3


def test_a_setting_the_script_does_not_have_or_a_rule_it_does_not_know_is_refused(capsys):
    for argv in (["--failed-walk-weight", "4"], ["--rule", "lookahead"]):
        with pytest.raises(SystemExit):
            parser_args("permutation", argv)
    assert "invalid choice: 'lookahead'" in capsys.readouterr().err


@pytest.mark.parametrize("past_gate, trained", [(False, [0, 2]), (True, [0, 1, 2])])
def test_models_whose_gate_is_met_are_skipped_unless_past_the_gate(past_gate, trained):
    ran = []
    args = cli.parse("", models="0-2", argv=["--past-gate"] if past_gate else [])
    cli.run(args, 3, ran.append, gated=lambda model_id: model_id == 1)
    assert ran == trained
    with pytest.raises(SystemExit, match="model ids run from 0 to 2"):
        cli.run(cli.parse("", models="0-3", argv=[]), 3, ran.append)


@pytest.mark.parametrize("method", ["imitate", "reinforce"])
def test_a_stage_takes_the_settings_of_its_method_and_a_reinforcement_keeps_the_imitation_flags(method):
    module, args = parser_args("linear", ["--method", method, "--lr", "0.25", "--walks", "8", "--eval-count", "7",
                                              "--greedy", "0.5", "--policy-lr", "3e-5"])
    settings = cli.stage_settings(args, module.Settings)
    imitation = settings.imitation if method == "reinforce" else settings
    assert type(imitation) is module.Settings and (imitation.lr, imitation.eval_count) == (0.25, 7)
    if method == "reinforce":
        assert type(settings) is reinforcement.Settings and (settings.walks, settings.eval_count) == (8, 7)
        assert settings.ppo.greedy == 0.5  # where the walks are collected
        assert settings.ppo.lr == 3e-5  # its own flag: --lr stays the imitation's
