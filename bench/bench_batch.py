"""Throughput of batch compilation: korvel_zul.qiskit.transpile(circuits, backend, executor=...) on
one, two and every core of this machine, and on a local Ray instance of two workers.

Circuits: the Benchpress files of <repo root>/../shared/circuits without classical control that fit
FakeKolkataV2 (27 qubits) with up to --max-cx CX after a plain translation, prepared as bench_transpile prepares them, and the
first of them again until there are --count circuits (the repeats get seeds of their own). Every
configuration compiles the same list with the same options; its throughput is circuits over the
wall time of the whole call, measured after a small batch that starts the fork server (or the Ray
workers). Every output is checked to use only the target's operations, and the outputs of inputs
up to --equiv-qubits qubits for equivalence (bench_transpile.equivalent).

Each circuit gets one routing run (runs=1) in every configuration, so that one process is one core
and the rows compare like with like; the batch would lower runs to fit the cores anyway. One more
row gives one process 8 runs (the single-circuit default): the cost of runs=1 in two-qubit gates,
and what routing threads add to throughput against processes.

    python -m bench batch                     # writes reports/batch.{json,md}
    python -m bench batch --count 40 --seconds 0
"""
from __future__ import annotations

import argparse
import json
import os
import platform
import sys
import time
from pathlib import Path

from qiskit_ibm_runtime.fake_provider import FakeKolkataV2

from bench.bench_transpile import (Simulator, benchpress_sources, equivalent, is_dynamic, layout_maps,
                                   native_violation, prepare, two_qubit_count, unrolled_cx)

ROOT = Path(__file__).resolve().parent.parent
REPORTS = ROOT / "reports"
SEED = 2024


def parse(argv):
    p = argparse.ArgumentParser(prog="python -m bench batch")
    p.add_argument("--count", type=int, default=100, help="circuits in the batch (default 100)")
    p.add_argument("--max-cx", type=int, default=2500, help="largest input in CX (default 2500)")
    p.add_argument("--seconds", type=int, default=1, help="routing budget per circuit (default 1)")
    p.add_argument("--equiv-qubits", type=int, default=10, help="check equivalence up to this many qubits")
    p.add_argument("--no-ray", action="store_true", help="leave out the Ray row")
    p.add_argument("--report", default="batch", help="write reports/REPORT.{json,md} (default batch)")
    return p.parse_args(argv)


def circuits(count: int, max_cx: int, width: int):
    names, out = [], []
    for source in benchpress_sources():
        qc = prepare(source.load())
        if qc.num_qubits <= width and not is_dynamic(qc) and unrolled_cx(qc) <= max_cx:
            qc.name = source.name
            names.append(source.name)
            out.append(qc)
    distinct = len(out)
    while len(out) < count:
        out.append(out[len(out) % distinct].copy(name=f"{out[len(out) % distinct].name} (again)"))
    return out[:count], distinct


def cpu_busy(seconds: float = 2.0) -> float:
    """Of the cores this process may run on, how many were busy over a short window, from
    /proc/stat (None where there is none)."""
    mine = {f"cpu{c}" for c in os.sched_getaffinity(0)} if hasattr(os, "sched_getaffinity") else None

    def sample():
        idle = total = 0
        with open("/proc/stat") as f:
            for line in f:
                name, *fields = line.split()
                if name.startswith("cpu") and name != "cpu" and (mine is None or name in mine):
                    values = [int(x) for x in fields]
                    idle, total = idle + values[3] + values[4], total + sum(values)
        return idle, total, len(mine) if mine else os.cpu_count()
    try:
        idle0, total0, count = sample()
        time.sleep(seconds)
        idle1, total1, _ = sample()
    except OSError:
        return None
    return round((1 - (idle1 - idle0) / max(1, total1 - total0)) * count, 1)


def run_row(label, batch, backend, options, check_qubits, sim, **how):
    from korvel_zul.qiskit import BatchError, Failure, transpile

    busy = cpu_busy()
    load = [round(x, 2) for x in os.getloadavg()]
    began = time.perf_counter()
    try:
        compiled = transpile(batch, backend, progress=False, **options, **how)
    except BatchError as error:
        compiled = error.results
        for failure in error.failures:
            print(f"  failed: {failure}")
    wall = time.perf_counter() - began
    target = backend.target
    failed = sum(isinstance(out, Failure) for out in compiled)
    compiled = [out for out in compiled if not isinstance(out, Failure)]
    native = sum(native_violation(out, target) is None for out in compiled)
    checked = passed = 0
    for qc, out in zip(batch, compiled):
        if qc.num_qubits <= check_qubits and not failed:
            checked += 1
            passed += bool(equivalent(qc, out, *layout_maps(out, qc.num_qubits), sim)[0])
    row = {"label": label, "circuits": len(batch), "seconds": round(wall, 2), "rate": round(len(batch) / wall, 3),
           "two_qubit_gates": sum(two_qubit_count(out) for out in compiled), "failed": failed, "native": native,
           "equivalent": f"{passed}/{checked}", "busy_cores_before": busy,
           "load_before": load, "load_after": [round(x, 2) for x in os.getloadavg()]}
    print(f"{label}: {row['seconds']} s, {row['rate']} circuits/s, {row['two_qubit_gates']} two-qubit gates, "
          f"native {native}/{len(batch)}, equivalent {row['equivalent']} (busy cores before: {busy})", flush=True)
    return row


def main() -> None:
    args = parse(sys.argv[1:])
    from korvel_zul.qiskit import transpile
    from korvel_zul.qiskit.batch import available_cores

    backend = FakeKolkataV2()
    batch, distinct = circuits(args.count, args.max_cx, backend.num_qubits)
    cores = available_cores()
    options = {"seed": SEED, "seconds": args.seconds, "runs": 1}
    sim = Simulator()
    print(f"{len(batch)} circuits ({distinct} distinct) on {cores} cores", flush=True)
    transpile(batch[-4:], backend, jobs=2, progress=False, **options)  # starts the fork server
    rows = [run_row(f"{jobs} {'core' if jobs == 1 else 'cores'}", batch, backend, options, args.equiv_qubits, sim,
                    jobs=jobs) for jobs in sorted({1, 2, cores})]
    row = run_row("1 process, runs 8", batch, backend, {**options, "runs": 8}, args.equiv_qubits, sim, jobs=1)
    rows.append({**row, "cores": 8})
    longest = slowest_alone(batch, backend, options)
    machine = machine_scaling(cores)
    if not args.no_ray:
        import ray

        ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False)
        try:
            transpile(batch[-4:], backend, executor="ray", progress=False, **options)  # starts the workers
            rows.append(run_row("Ray, 2 workers", batch, backend, options, args.equiv_qubits, sim, executor="ray"))
        finally:
            ray.shutdown()
    write_report(rows, args, distinct, cores, longest, machine)


def _spin(_) -> float:
    began = time.perf_counter()
    total = 0
    for i in range(6_000_000):
        total += i * i
    return time.perf_counter() - began


def machine_scaling(cores: int) -> dict:
    """What this machine itself allows: a plain CPU-bound loop (no I/O, little memory) three times
    per process in a pool of 1 and of `cores` processes, after one warm-up task each. Its
    efficiency bounds what any parallel compile can reach here."""
    import multiprocessing

    context = multiprocessing.get_context("forkserver")
    rates = {}
    for n in (1, cores):
        with context.Pool(n) as pool:
            pool.map(_spin, range(n))
            began = time.perf_counter()
            pool.map(_spin, range(3 * n), chunksize=1)
            rates[n] = 3 * n / (time.perf_counter() - began)
    scaling = {"cores": cores, "one": round(rates[1], 3), "all": round(rates[cores], 3),
               "efficiency": round(rates[cores] / (cores * rates[1]), 3)}
    print(f"machine scaling: {scaling}", flush=True)
    return scaling


def slowest_alone(batch, backend, options, tries: int = 4):
    """(seconds, name) of the slowest of the `tries` costliest circuits, each compiled alone in this
    warm process with Qiskit's threads free to use the machine: no schedule of the batch ends
    sooner. (Compiled as a batch of one, it would also time starting a worker.)"""
    from korvel_zul.qiskit import transpile
    from korvel_zul.qiskit.batch import cost

    times = []
    for qc in sorted(batch, key=lambda qc: -cost(qc))[:tries]:
        began = time.perf_counter()
        transpile(qc, backend, **options)
        times.append((round(time.perf_counter() - began, 2), qc.name))
    print(f"slowest alone: {max(times)}", flush=True)
    return max(times)


def write_report(rows, args, distinct: int, cores: int, longest, machine) -> None:
    one = rows[0]["rate"]
    for row in rows:
        used = row.setdefault("cores", 2 if row["label"].startswith("Ray") else int(row["label"].split()[0]))
        row["efficiency"] = round(row["rate"] / (used * one), 3)
    meta = {"count": rows[0]["circuits"], "slowest_alone": list(longest), "distinct": distinct, "device": "FakeKolkataV2",
            "seconds": args.seconds, "runs": 1, "seed": SEED, "cores": cores, "max_cx": args.max_cx,
            "machine_scaling": machine, "python": platform.python_version(), "machine": platform.machine(), "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}
    meta["machine_cores"] = os.cpu_count()
    where = f"{cores} cores ({meta['machine']})" if cores == os.cpu_count() else \
        f"{cores} of the machine's {os.cpu_count()} cores ({meta['machine']}; the others were not ours to use)"
    REPORTS.mkdir(exist_ok=True)
    (REPORTS / f"{args.report}.json").write_text(json.dumps({"meta": meta, "rows": rows}, indent=1) + "\n")
    lines = ["# Batch compilation: throughput on 1, 2 and all cores and on Ray", "",
             f"Generated by `{' '.join(['python -m bench batch', *sys.argv[1:]])}` (`make bench-batch` runs it "
             "without options, and so does `make bench`); the figures are in "
             f"`{args.report}.json`.", "",
             f"- circuits: {meta['count']}, the {distinct} Benchpress files of `../shared/circuits` that fit "
             f"FakeKolkataV2 (27 qubits, no classical control) with up to {args.max_cx} CX, then the first of them again with seeds of "
             "their own",
             f"- each: `korvel_zul.qiskit.transpile(circuits, FakeKolkataV2(), seed={SEED}, seconds={args.seconds}, "
             "runs=1, jobs=N)` (optimization level 3), or `executor=\"ray\"` on `ray.init(num_cpus=2)`; "
             "\"1 process, runs 8\": `jobs=1, runs=8`, counted as 8 cores (its routing's threads)",
             "- throughput: circuits over the wall time of the whole call, after a small batch that starts the "
             "fork server or the Ray workers; efficiency: throughput over (cores x the 1-core throughput)",
             f"- machine: {where}, Python {meta['python']}, {meta['date']}; busy cores: "
             "those of the run's cores in use by anything in the 2 s before the row started; load: the 1-minute "
             "load average of the whole machine before and after the row (ours included)", "",
             "| run | cores | seconds | circuits/s | efficiency | failed | two-qubit gates | target's gates | "
             "equivalent | busy cores before | load before, after |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        lines.append(f"| {r['label']} | {r['cores']} | {r['seconds']:.1f} | {r['rate']:.2f} | {r['efficiency']:.2f} | "
                     f"{r['failed']} | {r['two_qubit_gates']} | {r['native']}/{r['circuits']} | {r['equivalent']} | "
                     f"{r['busy_cores_before']} | {r['load_before'][0]}, {r['load_after'][0]} |")
    full = next(r for r in rows if r["label"].startswith(f"{cores} "))
    lines += ["", f"On {'all ' if cores == os.cpu_count() else 'its '}{cores} cores the batch ran at {full['rate']:.2f} circuits/s, {full['efficiency']:.2f} x "
              f"{cores} x the 1-core rate ({one:.2f} circuits/s). The slowest circuit alone ({longest[1]}, "
              f"compiled in one warm process, Qiskit's threads free) took {longest[0]:.1f} s and the 1-core row {rows[0]['seconds']:.1f} s, so no schedule on {cores} cores "
              f"ends before {max(longest[0], rows[0]['seconds'] / cores):.1f} s "
              f"({rows[0]['circuits'] / max(longest[0], rows[0]['seconds'] / cores):.2f} circuits/s).",
              "", f"The machine itself: a plain CPU-bound Python loop runs at {machine['efficiency']:.2f} x {cores} x "
              f"its 1-process rate in {cores} processes ({machine['all']:.2f} against {machine['one']:.2f} tasks/s), "
              "measured in the same run: how far the machine itself lets independent processes scale; a loop's "
              "one-process rate gains most from a core running alone.",
              "", f"A row of fewer workers than {cores} cores may use more than its cores: the circuits that end a "
              "batch run Qiskit's own passes on threads over the cores the other workers leave idle."]
    (REPORTS / f"{args.report}.md").write_text("\n".join(lines) + "\n")
    print(f"wrote {REPORTS / args.report}.md")


if __name__ == "__main__":
    main()
