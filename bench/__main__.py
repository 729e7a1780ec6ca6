"""Runs every benchmark module (bench/bench_*.py), or those named on the command line.

The words that name no benchmark are handed on to each one run, as its own sys.argv[1:]:
    python -m bench transpile --devices kolkata qft
"""
import importlib
import pkgutil
import sys
from pathlib import Path


def main() -> None:
    words = sys.argv[1:]
    names = sorted(m.name for m in pkgutil.iter_modules([str(Path(__file__).parent)]) if m.name.startswith("bench_"))
    if words:
        names = [n for n in names if n in words or n.removeprefix("bench_") in words]
    if not names:
        print("no benchmarks found")
        return
    named = {*names, *(n.removeprefix("bench_") for n in names)}
    rest = [w for w in words if w not in named]
    for name in names:
        print(f"== {name}")
        sys.argv = [sys.argv[0], *rest]
        importlib.import_module(f"bench.{name}").main()


if __name__ == "__main__":
    main()
