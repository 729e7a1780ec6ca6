"""The inventory of embedded policies: names, files and tensor shapes.

`models/inventory.json` is the single record of what the module embeds; the
build checks every file against it and the factory exports to it.
"""
from __future__ import annotations

import json
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MODELS = ROOT / "models"
FAMILIES = ("linear_function", "permutation", "pauli", "clifford")


def load() -> dict:
    return json.loads((MODELS / "inventory.json").read_text())


def entries(family: str) -> list[dict]:
    inv = load()
    if family == "routing":
        return [inv["routing"]]
    return inv[family]


def entry(family: str, name: str) -> dict:
    for e in entries(family):
        if e["name"] == name:
            return e
    raise KeyError(f"no {family} model named {name!r}")
