"""Quality figures of the stock models, from the model factory's reports.

The factory writes one JSON report per family to training/reports/, named after the family (for
example linear.json), with an entry per model, linear-function models keyed by their id as text:

    {"models": {"0": {"trained": true, "solved": 1.0, "mean_cnots": 4.5, "optimum_mean": 4.5,
                      "steiner_gauss_mean": 5.61, ...},
                "1": {"trained": false}}}

A model without an entry, or whose entry says "trained": false, is not trained yet.

The package ships the model entries of those reports as `model_quality.json` (family -> report
with its "models" alone), so that an installed package shows them wherever it runs; the factory
rewrites it with every report (`packaged`), and a test keeps the two equal.
"""
from __future__ import annotations

import json
from importlib import resources
from pathlib import Path

PACKAGED = "model_quality.json"

# Mean CNOT counts of the references a report may compare with, in the order they are shown.
_REFERENCES = {"optimum_mean": "optimum", "expert_mean": "expert", "steiner_gauss_mean": "Steiner-Gauss",
               "qiskit_mean": "Qiskit"}


def load(directory=None) -> dict[tuple[str, str], dict]:
    """(family, model name as text) -> figures of every trained model reported in the directory
    (none when it is missing), or in the figures shipped with the package when no directory is
    given. A report that cannot be read raises ValueError naming its file."""
    if directory is None:
        where = resources.files(__package__).joinpath(PACKAGED)
        return _trained(_parsed(lambda: json.loads(where.read_text()), PACKAGED))
    directory = Path(directory)
    paths = sorted(directory.glob("*.json")) if directory.is_dir() else ()
    return _trained({path.stem: _parsed(lambda: json.loads(path.read_text()), path) for path in paths})


def packaged(directory) -> dict:
    """What the package ships of the reports in `directory`: per family, its "models" alone."""
    directory = Path(directory)
    return {path.stem: {"models": _parsed(lambda: json.loads(path.read_text())["models"], path)}
            for path in sorted(directory.glob("*.json"))}


def _parsed(read, where):
    try:
        return read()
    except (OSError, ValueError, KeyError, TypeError) as error:
        raise ValueError(f"cannot read the quality report {where}: {error}") from None


def _trained(by_family: dict) -> dict[tuple[str, str], dict]:
    figures = {}
    for family, report in by_family.items():
        try:
            for model, entry in report["models"].items():
                if entry.get("trained", True):
                    figures[(family, str(model))] = dict(entry)
        except (KeyError, TypeError, AttributeError) as error:
            raise ValueError(f"cannot read the quality report of {family}: {error}") from None
    return figures


def summary(entry: dict | None) -> str:
    """One line of a model's figures, or "not trained yet"."""
    if entry is None:
        return "not trained yet"
    parts = []
    if entry.get("solved") is not None:
        parts.append(f"solves {100 * entry['solved']:.1f}%")
    if entry.get("mean_cnots") is not None:
        references = [f"{name} {entry[key]:.2f}" for key, name in _REFERENCES.items() if entry.get(key) is not None]
        parts.append(f"{entry['mean_cnots']:.2f} CNOTs on average" + (f" ({', '.join(references)})"
                                                                       if references else ""))
    return ", ".join(parts) or "trained"
