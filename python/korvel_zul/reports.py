"""Quality figures of the stock models, from the model factory's reports.

The factory writes one JSON report per family to training/reports/, named after the family (for
example linear.json), with an entry per model, linear-function models keyed by their id as text:

    {"models": {"0": {"trained": true, "solved": 1.0, "mean_cnots": 4.5, "optimum_mean": 4.5,
                      "steiner_gauss_mean": 5.61, ...},
                "1": {"trained": false}}}

A model without an entry, or whose entry says "trained": false, is not trained yet.
"""
from __future__ import annotations

import json
from pathlib import Path

DEFAULT_DIRECTORY = Path("training") / "reports"

# Mean CNOT counts of the references a report may compare with, in the order they are shown.
_REFERENCES = {"optimum_mean": "optimum", "expert_mean": "expert", "steiner_gauss_mean": "Steiner-Gauss",
               "qiskit_mean": "Qiskit"}


def load(directory=None) -> dict[tuple[str, str], dict]:
    """(family, model name as text) -> figures of every trained model reported in the directory
    (none when it is missing). A report that cannot be read raises ValueError naming its file."""
    directory = Path(DEFAULT_DIRECTORY if directory is None else directory)
    figures = {}
    for path in sorted(directory.glob("*.json")) if directory.is_dir() else ():
        try:
            report = json.loads(path.read_text())
            for model, entry in report["models"].items():
                if entry.get("trained", True):
                    figures[(path.stem, str(model))] = dict(entry)
        except (OSError, ValueError, KeyError, TypeError, AttributeError) as error:
            raise ValueError(f"cannot read the quality report {path}: {error}") from None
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
