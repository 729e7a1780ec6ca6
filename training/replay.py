"""Replay the recorded recipes in training/recipes/: how each committed model was trained.

    python -m training.replay (--model NAME | --family FAMILY) [--out DIR] [--checkpoints DIR]

A recipe is a model's stages in order (a method and its settings); each stage runs through the
family's own trainer, starting from the weights the stage before exported. The first stage
starts from the recipe's parent: random weights ("scratch"), the hand-built routing policy
("handmade"), or another committed model's weights. Weights go to DIR (models/ by default) in
the inventory's layout; checkpoints go to a fresh directory, so that nothing a past run left
behind is resumed. A stage resumes the checkpoint of the stage before (its samples), as the
runs it records did, unless it is marked `fresh`.
"""
from __future__ import annotations

import argparse
import dataclasses
import importlib
import shutil
import tempfile
import tomllib
from pathlib import Path

from korvel_zul import catalog
from training import export, inventory, reinforcement, safetensors_io

RECIPES = Path(__file__).resolve().parent / "recipes"
FAMILIES = inventory.FAMILIES + ("routing",)
ALIASES = {"linear": "linear_function"}
SCRIPTS = {"linear_function": "linear", "clifford": "clifford", "permutation": "permutation", "pauli": "pauli",
           "routing": "routing"}
# Keys of a stage that describe where it came from rather than how it runs.
RECORD_KEYS = ("method", "commit", "recorded", "reconstructed", "note", "fresh")
STARTS = ("scratch", "handmade")


def recipes(family: str) -> dict[str, dict]:
    with open(RECIPES / f"{family}.toml", "rb") as f:
        return tomllib.load(f)


def find(name: str) -> tuple[str, dict]:
    for family in FAMILIES:
        found = recipes(family).get(name)
        if found is not None:
            return family, found
    raise SystemExit(f"no recipe for a model named {name!r}")


def parent_file(recipe: dict) -> Path | None:
    """The committed weights the first stage starts from, or None for a start of its own."""
    parent = recipe["parent"]
    if parent in STARTS:
        return None
    for family in FAMILIES:
        for e in inventory.entries(family):
            if e["name"] == parent:
                return inventory.MODELS / e["file"]
    raise ValueError(f"parent {parent!r} is not a committed model")


def stage_settings(stage: dict, settings_type: type, overrides: dict) -> dict:
    """The stage's settings that `settings_type` takes, the budget in seconds, then `overrides`."""
    fields = {f.name for f in dataclasses.fields(settings_type)}
    values = {k: v for k, v in stage.items() if k not in RECORD_KEYS}
    if "budget_minutes" in values:
        values["budget_s"] = 60.0 * values.pop("budget_minutes")
    unknown = set(values) - fields
    if unknown:
        raise ValueError(f"{settings_type.__qualname__} has no settings {sorted(unknown)}")
    values.update({k: v for k, v in overrides.items() if k in fields})
    return values


def run_stage(family: str, name: str, stage: dict, models_dir: Path, checkpoints: Path, overrides: dict) -> None:
    common = {"models_dir": models_dir, "checkpoints": checkpoints}
    method = stage["method"]
    trainer = importlib.import_module(f"training.{SCRIPTS[family]}")
    if method == "tune":
        values = stage_settings(stage, trainer.Settings, overrides)
        values["items"] = values.get("items") or trainer.instances()
        trainer.tune(trainer.Settings(**values, **common))
        return
    index = catalog.models("clifford").index(name) if family == "clifford" else \
        [e["name"] for e in inventory.entries(family)].index(name)
    if method == "calibrate":
        trainer.recalibrate(index, overrides.get("eval_count", stage["eval_count"]), checkpoints, models_dir)
    elif method == "reinforce":
        values = stage_settings(stage, reinforcement.Settings, overrides)
        # the imitation a reinforcement runs first when no stage before left trained weights
        imitation = trainer.Settings(**stage_settings({}, trainer.Settings, overrides))
        trainer.reinforce(index, reinforcement.Settings(**values, **common, imitation=imitation), {})
    elif method in ("imitate", "repair"):
        values = stage_settings(stage, trainer.Settings, overrides)
        if family == "clifford":
            values.update(repair=method == "repair", siblings=False,
                          targets=checkpoints / "clifford_selection_targets.npz")
        trainer.train_model(index, trainer.Settings(**values, **common), {})
    else:
        raise ValueError(f"{name}: no method {method!r}")


def replay(name: str, models_dir: Path = inventory.MODELS, checkpoints: Path | None = None,
           overrides: dict | None = None) -> Path:
    """Runs one model's recipe into `models_dir`; returns the path of its weights there."""
    family, recipe = find(name)
    target = models_dir / inventory.entry(family, name)["file"]
    target.parent.mkdir(parents=True, exist_ok=True)
    parent = parent_file(recipe)
    if recipe["parent"] == "handmade":
        from training import routing_block

        target.write_bytes(routing_block.blob(routing_block.handmade_theta()))
    elif parent is None:
        # All-zero weights count as untrained, so the first stage starts from random weights.
        safetensors_io.write(target, export.zeros(inventory.entry(family, name)))
    elif parent != target:
        shutil.copyfile(parent, target)
    with tempfile.TemporaryDirectory(prefix=f"replay_{name}_") as scratch:
        current = checkpoints or Path(scratch)
        for number, stage in enumerate(recipe["stages"], 1):
            print(f"{name}: stage {number}/{len(recipe['stages'])}, {stage['method']} (as in {stage['commit']})",
                  flush=True)
            if stage.get("fresh"):
                current = (checkpoints or Path(scratch)) / f"stage_{number}"  # none of the samples before
            run_stage(family, name, stage, models_dir, current, overrides or {})
    return target


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    which = parser.add_mutually_exclusive_group(required=True)
    which.add_argument("--model", help="a model's name, as in models/inventory.json")
    which.add_argument("--family", choices=FAMILIES + tuple(ALIASES))
    parser.add_argument("--out", type=Path, default=inventory.MODELS, help="models directory to write to")
    parser.add_argument("--checkpoints", type=Path, help="keep the checkpoints here (default: a temporary directory)")
    args = parser.parse_args()
    names = [args.model] if args.model else list(recipes(ALIASES.get(args.family, args.family)))
    for name in names:
        print(f"{name}: written to {replay(name, args.out, args.checkpoints)}", flush=True)


if __name__ == "__main__":
    main()
