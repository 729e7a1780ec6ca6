"""Quality figures of the stock models, from the model factory's reports.

The factory writes one JSON file per family to training/reports/ (for example clifford.json):

    {"family": "clifford",
     "models": {"vec_4qT_v1": {"success_rate": 0.998, "mean_cnots": 11.2, "baseline_mean_cnots": 13.9}}}

Linear-function models are keyed by their id as text ("0".."28"). A model without an entry has
not been trained yet.
"""
from __future__ import annotations

import json
from pathlib import Path

DEFAULT_DIRECTORY = Path("training") / "reports"


def load(directory=None) -> dict[tuple[str, str], dict]:
    """(family, model name as text) -> figures, from every report in the directory (none when the
    directory is missing). A report that cannot be read raises ValueError naming its file."""
    directory = Path(DEFAULT_DIRECTORY if directory is None else directory)
    figures = {}
    for path in sorted(directory.glob("*.json")) if directory.is_dir() else ():
        try:
            report = json.loads(path.read_text())
            family = report["family"]
            for model, entry in report["models"].items():
                figures[(family, str(model))] = dict(entry)
        except (OSError, ValueError, KeyError, TypeError, AttributeError) as error:
            raise ValueError(f"cannot read the quality report {path}: {error}") from None
    return figures


def summary(entry: dict | None) -> str:
    """One line of a model's figures, or "not trained yet"."""
    if entry is None:
        return "not trained yet"
    parts = []
    if "success_rate" in entry:
        parts.append(f"solves {100 * entry['success_rate']:.1f}%")
    if "mean_cnots" in entry:
        parts.append(f"{entry['mean_cnots']:.1f} CNOTs on average")
    if "baseline_mean_cnots" in entry:
        parts.append(f"baseline {entry['baseline_mean_cnots']:.1f}")
    return ", ".join(parts) or "reported, no figures"
