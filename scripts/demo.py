"""Shows the module: its classes with their signatures and the embedded model inventory."""
import inspect
import json
from pathlib import Path

import korvel_zul_ai_local_transpiler_rs as native

ROOT = Path(__file__).resolve().parent.parent


def main() -> None:
    print(f"{native.__name__}: {native.__doc__}\n")
    for name in native.__all__:
        cls = getattr(native, name)
        print(f"{name}{inspect.signature(cls)}")
        for attr in ("synthesize", "run", "route", "transpile", "get_dists_max_value"):
            if hasattr(cls, attr):
                print(f"    .{attr}{inspect.signature(getattr(cls, attr))}")
    inventory = json.loads((ROOT / "models" / "inventory.json").read_text())
    print("\nEmbedded models:")
    total_count = total_bytes = 0
    for family in ("linear_function", "clifford", "permutation", "pauli"):
        entries = inventory[family]
        size = sum((ROOT / "models" / e["file"]).stat().st_size for e in entries)
        total_count += len(entries)
        total_bytes += size
        print(f"    {family:16s} {len(entries):3d} blobs  {size:>12,d} bytes")
    routing = (ROOT / "models" / inventory["routing"]["file"]).stat().st_size
    print(f"    {'total':16s} {total_count:3d} blobs  {total_bytes:>12,d} bytes")
    print(f"    routing policy: 37,136 parameters ({routing:,d} bytes with header)")


if __name__ == "__main__":
    main()
