"""Writes the stock catalogue's constructor arguments, {family: catalog.config(family)}, as JSON
for the C++ tests that walk the stock models."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
from korvel_zul import catalog  # noqa: E402

Path(sys.argv[1]).write_text(json.dumps({f: catalog.config(f) for f in ("clifford", "permutation", "pauli")}))
