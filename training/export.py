"""Export policy weights to `models/` in the exact embedded inventory.

    python -m training.export --placeholders [--family F] [--force]

writes all-zero weights for every inventory entry that has no file yet (with
--force, for every entry). Trained weights go through `export_model`, which
rounds them to the nearest half-precision value before storing them as F32:
git then keeps far fewer distinct bit patterns, and the quality reports are
measured on exactly these rounded values.
"""
from __future__ import annotations

import argparse
from pathlib import Path

import numpy as np

from training import inventory, safetensors_io


def round_to_half(array: np.ndarray) -> np.ndarray:
    return np.asarray(array, dtype=np.float32).astype(np.float16).astype(np.float32)


def rounded_blob(arrays: dict[str, np.ndarray]) -> bytes:
    """The safetensors bytes of `arrays` as they would be exported: what the engine is measured on."""
    return safetensors_io.encode({k: round_to_half(v) for k, v in arrays.items()})


def check_shapes(family: str, name: str, tensors: dict[str, np.ndarray]) -> None:
    expected = inventory.entry(family, name)["tensors"]
    if set(tensors) != set(expected):
        raise ValueError(f"{family}/{name}: tensors {sorted(tensors)} != {sorted(expected)}")
    for key, shape in expected.items():
        if list(tensors[key].shape) != shape:
            raise ValueError(f"{family}/{name}: {key} has shape {list(tensors[key].shape)}, expected {shape}")


def export_model(family: str, name: str, tensors: dict[str, np.ndarray], half: bool = True,
                 models_dir: Path = inventory.MODELS) -> None:
    check_shapes(family, name, tensors)
    rounded = {k: round_to_half(v) if half else np.asarray(v, np.float32) for k, v in tensors.items()}
    safetensors_io.write(models_dir / inventory.entry(family, name)["file"], rounded)


def zeros(entry: dict) -> dict[str, np.ndarray]:
    return {k: np.zeros(shape, np.float32) for k, shape in entry["tensors"].items()}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--placeholders", action="store_true", required=True)
    parser.add_argument("--family", choices=inventory.FAMILIES + ("routing",))
    parser.add_argument("--force", action="store_true")
    args = parser.parse_args()
    families = [args.family] if args.family else list(inventory.FAMILIES) + ["routing"]
    written = 0
    for family in families:
        for e in inventory.entries(family):
            path = inventory.MODELS / e["file"]
            if path.exists() and not args.force:
                continue
            safetensors_io.write(path, zeros(e))
            written += 1
    print(f"wrote {written} placeholder file(s)")


if __name__ == "__main__":
    main()
