"""The command line of the family scripts, built from the settings records their recipes use.

    python -m training.<family> [--models 0-3] [--method M] [--budget-minutes M] [--<setting> V ...]
                                [--past-gate] [--threads T]

Every field of the family's settings is a flag of the same name (`max_rounds` is `--max-rounds`),
with the record's default, and `budget_s` is `--budget-minutes`, as the recipes give it: a
recipe's stage reads as the command that runs it. Where things go (paths), nested records and
lists are not flags.
"""
from __future__ import annotations

import argparse
import dataclasses
import time
import types
import typing
from collections.abc import Callable

from training import progress

FLAG_TYPES = (bool, int, float, str)


def flag_type(hint) -> tuple[type | None, bool]:
    """The plain type behind a field's annotation, and whether None is allowed."""
    if isinstance(hint, types.UnionType):
        plain = [a for a in typing.get_args(hint) if a is not type(None)]
        return (plain[0] if len(plain) == 1 and plain[0] in FLAG_TYPES else None), True
    return (hint if hint in FLAG_TYPES else None), False


def add_settings(parser: argparse.ArgumentParser, settings_type: type, defaults: dict, choices: dict,
                 seen: set[str]) -> None:
    hints = typing.get_type_hints(settings_type)
    for f in dataclasses.fields(settings_type):
        kind, optional = flag_type(hints[f.name])
        if f.name in seen or kind is None:
            continue
        seen.add(f.name)
        default = defaults.get(f.name, f.default)
        if f.name == "budget_s":
            parser.add_argument("--budget-minutes", dest="budget_s", type=lambda v: 60.0 * float(v),
                                default=default, metavar="MINUTES", help=f"per model (default {default / 60:g})")
        elif kind is bool:
            parser.add_argument(f"--{f.name.replace('_', '-')}", action=argparse.BooleanOptionalAction,
                                default=default, help=f"(default {default})")
        else:
            parser.add_argument(f"--{f.name.replace('_', '-')}", type=kind, default=default,
                                choices=choices.get(f.name),
                                help="(default: unset)" if optional and default is None else f"(default {default})")


def parse(doc: str, *settings_types: type, models: str, methods: tuple[str, ...] = (),
          defaults: dict | None = None, choices: dict | None = None, argv: list[str] | None = None,
          ) -> argparse.Namespace:
    """Parses a family script's command line: the models, the method (the first is the default),
    every setting of `settings_types` (a name shared by two records is one flag), --past-gate and
    --threads. `defaults` overrides the records' defaults for the command line only."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--models", default=models, help=f"model ids, e.g. 0,2-4 (default {models})")
    if methods:
        parser.add_argument("--method", choices=methods, default=methods[0])
    seen: set[str] = set()
    for settings_type in settings_types:
        add_settings(parser, settings_type, defaults or {}, choices or {}, seen)
    if "past_gate" not in seen:
        parser.add_argument("--past-gate", action="store_true", help="also train models that meet the gate")
    threads = (defaults or {}).get("threads")
    parser.add_argument("--threads", type=int, default=threads,
                        help=f"torch threads (default {threads or 'as torch chooses'})")
    return parser.parse_args(argv)


def settings(args: argparse.Namespace, settings_type: type, **more):
    """A `settings_type` record of the parsed flags that it has, with `more` on top."""
    names = {f.name for f in dataclasses.fields(settings_type)}
    return settings_type(**{k: v for k, v in vars(args).items() if k in names}, **more)


def stage_settings(args: argparse.Namespace, settings_type: type):
    """The settings of the parsed --method: a `settings_type` record, or for "reinforce" a
    reinforcement.Settings one holding that record as the imitation it runs first where a model
    has no trained weights."""
    imitation = settings(args, settings_type)
    if getattr(args, "method", None) != "reinforce":
        return imitation
    from training import reinforcement

    return settings(args, reinforcement.Settings, imitation=imitation)


def run(args: argparse.Namespace, count: int, train: Callable[[int], None],
        gated: Callable[[int], bool] = lambda model_id: False) -> None:
    """Runs `train` for each of the parsed model ids (of `count`) in turn, skipping those whose
    gate is met unless --past-gate."""
    ids = progress.parse_ids(args.models, count)
    if args.threads:
        import torch

        torch.set_num_threads(args.threads)
    began = time.monotonic()
    for position, model_id in enumerate(ids):
        if not args.past_gate and gated(model_id):
            print(f"model {model_id}: gate met, skipped", flush=True)
            continue
        print(f"[{position + 1}/{len(ids)}] model {model_id}, {(time.monotonic() - began) / 60:.0f} min so far",
              flush=True)
        train(model_id)
