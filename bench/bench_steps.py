"""One warm policy step of every stock model shape: the native step (kz_bench, the C++ benchmark
beside the engines), the same network in PyTorch at batch 1, and the weight-streaming bound.

    python -m bench steps [--rounds R] [--steps S] [--kz-bench PATH]

Each round runs kz_bench once (a fresh process: every case in turn, each with its own read-rate
probe, warm-up and S timed steps on walks from random unsolved inputs) and then PyTorch on every
case, in alternating order from round to round. A round's figure for a case is the median over its
steps; the report gives the median over rounds and the range [min, max].

- native policy step: the network on the observation of the current state and the engine's choice
  of an output (Gumbel sample for linear functions, first maximum otherwise); walk step: one step
  of the engine's walk, its own end test, draws, observation and action included.
- streaming bound: the weight and bias bytes that step reads (the first layer of the linear,
  permutation and Pauli policies reads only the columns of its listed inputs) divided by the rate
  at which the same process, just before, read a buffer of the model's whole weight size over and
  over (the cache level its weights live in when warm); also shown against the rate of a 512 MiB
  buffer (main memory).
- PyTorch: the factory's network (training/model.py) with the exported weights, one thread,
  inference mode, on an input tensor prepared beforehand, forward and the same choice of output;
  eager and a frozen TorchScript trace are both timed and the faster is reported.

Writes reports/steps.json (every round) and reports/steps.md.
"""
from __future__ import annotations

import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

from korvel_zul import catalog

ROOT = Path(__file__).resolve().parent.parent
KZ_BENCH = ROOT / "build" / "release" / "kz_bench"
REPORTS = ROOT / "reports"
TORCH_VARIANTS = ("eager", "TorchScript")


def native_round(kz_bench: Path, configs: Path, steps: int) -> dict:
    out = subprocess.run([str(kz_bench), "--configs", str(configs), "--rounds", "1", "--steps", str(steps)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


class TorchCase:
    """The factory's network of one case with its exported weights, and a batch-1 input."""

    def __init__(self, torch, case: dict, rng: np.random.Generator):
        from training import inventory, model, safetensors_io

        family = case["family"]
        if family == "linear_function":
            entry = inventory.entries(family)[int(case["model"])]
        else:
            entry = inventory.entry(family, case["model"])
        net = model.for_entry(family, entry)
        model.load_arrays(net, safetensors_io.read(inventory.MODELS / entry["file"]))
        net.eval()
        self.torch = torch
        self.gumbel = family == "linear_function"
        if family == "clifford":
            n = entry["qubits"]
            self.x = model.clifford_input(rng.integers(0, 16, size=(1, n * n)), n)
        elif family == "permutation":
            self.x = model.permutation_input(rng.permutation(entry["qubits"])[None, :])
        else:  # linear-function matrices and Pauli observations are 0/1 floats
            width = entry["tensors"]["0.weight"][1]
            self.x = torch.from_numpy(rng.integers(0, 2, size=(1, width)).astype(np.float32))
        with torch.inference_mode():
            self.nets = {"eager": net, "TorchScript": torch.jit.freeze(torch.jit.trace(net, self.x))}

    def step(self, net) -> int:
        logits = net(self.x)[0]
        if self.gumbel:
            u = self.torch.rand(logits.shape[0])
            logits = logits - self.torch.log(-self.torch.log(u))
        return int(self.torch.argmax(logits))

    def time(self, variant: str, steps: int) -> float:
        """Median nanoseconds of one step, after a warm-up."""
        net = self.nets[variant]
        with self.torch.inference_mode():
            for _ in range(max(20, steps // 5)):
                self.step(net)
            times = []
            for _ in range(steps):
                start = time.perf_counter_ns()
                self.step(net)
                times.append(time.perf_counter_ns() - start)
        return float(np.median(times))


def spread(values) -> dict:
    return {"median": statistics.median(values), "min": min(values), "max": max(values)}


def summarise(rounds: list[dict], torch_rounds: list[dict]) -> list[dict]:
    """Per case: each figure over the rounds, ratios taken within a round."""
    rows = []
    memory = [r["memory_read_rate"][0] for r in rounds]
    for k, case in enumerate(rounds[0]["cases"]):
        per_round = [r["cases"][k] for r in rounds]
        policy = [c["policy_ns"][0] for c in per_round]
        walk = [c["walk_ns"][0] for c in per_round]
        read = [c["bytes_read"][0] for c in per_round]
        bound = [c["bytes_read"][0] / c["read_rate"][0] * 1e9 for c in per_round]
        bound_memory = [c["bytes_read"][0] / m * 1e9 for c, m in zip(per_round, memory)]
        row = {
            "family": case["family"], "model": case["model"], "shape": case["shape"],
            "bytes_stored": case["bytes_stored"], "bytes_read": spread(read),
            "policy_ns": spread(policy), "walk_ns": spread(walk),
            "bound_ns": spread(bound), "policy_over_bound": spread([p / b for p, b in zip(policy, bound)]),
            "walk_over_bound": spread([w / b for w, b in zip(walk, bound)]),
            "bound_memory_ns": spread(bound_memory),
            "policy_over_bound_memory": spread([p / b for p, b in zip(policy, bound_memory)]),
            "read_rate": spread([c["read_rate"][0] for c in per_round]),
        }
        if torch_rounds:
            variants = {v: [t[k][v] for t in torch_rounds] for v in TORCH_VARIANTS}
            best = min(TORCH_VARIANTS, key=lambda v: statistics.median(variants[v]))
            row["torch_variant"] = best
            row["torch_ns"] = spread(variants[best])
            row["torch_over_policy"] = spread([t / p for t, p in zip(variants[best], policy)])
            row["torch_ns_by_variant"] = {v: spread(variants[v]) for v in TORCH_VARIANTS}
        rows.append(row)
    return rows


def fmt(s: dict, scale: float = 1e-3, digits: int = 1) -> str:
    return f"{s['median'] * scale:.{digits}f} [{s['min'] * scale:.{digits}f}, {s['max'] * scale:.{digits}f}]"


def markdown(rows: list[dict], meta: dict) -> str:
    memory = meta["memory_read_rate"]
    lines = [
        "# Synthesis steps",
        "",
        f"`make bench-steps` on {meta['machine']}, {meta['rounds']} rounds of {meta['steps']} timed steps per case, "
        f"native and PyTorch interleaved. Each figure is the median over rounds of the round's median, "
        f"[min, max] over rounds; ratios are taken within a round. Load average at the start: {meta['load_start']}, "
        f"at the end: {meta['load_end']}.",
        "",
        "Policy step: the network on one observation and the engine's choice of output. Walk step: one step of the "
        "engine's walk (end test, draws, observation, policy, action). Bound: the weight bytes that step reads "
        "divided by the rate this process read a buffer of the model's weight size just before (the cache level "
        f"warm weights live in); main memory read at {fmt(memory, 1e-9)} GB/s gives the last column. A ratio below 1 "
        "means the step read faster than that probe: a listed first layer reads only a few of its columns per "
        "step, and those with the dense layers behind them fit a nearer cache than the whole. PyTorch "
        f"{meta['torch']}: the factory's network with the exported weights at batch 1, one thread, inference mode, "
        "input prepared beforehand; the faster of eager and a frozen TorchScript trace.",
        "",
        "| family | model | shape | KB read | policy µs | walk µs | bound µs | policy / bound | PyTorch µs "
        "| PyTorch / native | policy / memory bound |",
        "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in rows:
        torch_cells = (f"{fmt(r['torch_ns'])} ({r['torch_variant']})", fmt(r["torch_over_policy"], 1, 1)) \
            if "torch_ns" in r else ("", "")
        lines.append(
            f"| {r['family']} | {r['model']} | {r['shape']} | {r['bytes_read']['median'] / 1024:.0f} "
            f"| {fmt(r['policy_ns'])} | {fmt(r['walk_ns'])} | {fmt(r['bound_ns'])} "
            f"| {fmt(r['policy_over_bound'], 1, 2)} | {torch_cells[0]} | {torch_cells[1]} "
            f"| {fmt(r['policy_over_bound_memory'], 1, 2)} |")
    return "\n".join(lines) + "\n"


def machine() -> str:
    model = platform.machine()
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} cores"


def load_average() -> str:
    try:
        return " ".join(Path("/proc/loadavg").read_text().split()[:3])
    except OSError:
        return "unknown"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--steps", type=int, default=1000)
    parser.add_argument("--kz-bench", type=Path, default=KZ_BENCH)
    parser.add_argument("--no-torch", action="store_true")
    args, _ = parser.parse_known_args(sys.argv[1:])
    if not args.kz_bench.exists():
        sys.exit(f"{args.kz_bench} is missing: build it with `cmake --build build/release --target kz_bench`")

    torch = None
    if not args.no_torch:
        import torch

        torch.set_num_threads(1)
    load_start = load_average()
    rng = np.random.default_rng()
    with tempfile.TemporaryDirectory() as tmp:
        configs = Path(tmp) / "stock_configs.json"
        configs.write_text(json.dumps({f: catalog.config(f) for f in ("clifford", "permutation", "pauli")}))
        rounds, torch_rounds, torch_cases = [], [], []

        def run_native():
            rounds.append(native_round(args.kz_bench, configs, args.steps))

        def run_torch():
            if torch is None:
                return
            if not torch_cases:  # the cases kz_bench reported, in its order
                torch_cases.extend(TorchCase(torch, c, rng) for c in rounds[0]["cases"])
            torch_rounds.append([{v: c.time(v, args.steps) for v in TORCH_VARIANTS} for c in torch_cases])

        for r in range(args.rounds):
            for part in (run_native, run_torch) if r % 2 == 0 else (run_torch, run_native):
                part()
            print(f"round {r + 1}/{args.rounds} done", flush=True)

    meta = {
        "machine": machine(),
        "rounds": args.rounds, "steps": args.steps, "load_start": load_start, "load_end": load_average(),
        "memory_read_rate": spread([r["memory_read_rate"][0] for r in rounds]),
        "torch": torch.__version__ if torch else None,
    }
    rows = summarise(rounds, torch_rounds)
    REPORTS.mkdir(exist_ok=True)
    (REPORTS / "steps.json").write_text(json.dumps(
        {"meta": meta, "summary": rows, "native_rounds": rounds, "torch_rounds": torch_rounds}, indent=1) + "\n")
    text = markdown(rows, meta)
    (REPORTS / "steps.md").write_text(text)
    print(text)


if __name__ == "__main__":
    main()
