"""Compiling a list of circuits at once: on local worker processes (the default) or on a Ray
cluster, results in input order, one seed per circuit drawn from the call's seed, and a circuit
that fails kept apart by its name while the others finish.

    from korvel_zul.qiskit import transpile
    compiled = transpile(circuits, FakeSherbrooke(), seed=7)                     # local processes
    compiled = transpile(circuits, FakeSherbrooke(), seed=7, executor="auto")    # a running Ray cluster

Seeds: circuit i is compiled with seed ``circuit_seeds(seed, n)[i]``, the first 32-bit word of
``numpy.random.SeedSequence(seed, spawn_key=(i,))``. It depends on the call's seed and on i only,
so a circuit keeps its seed in a longer batch, and ``transpile(circuits[i], ..., seed=that)`` on its
own repeats it. Without a seed every circuit draws its own. The native search also draws from the
operating system (see ``KorvelRouting``), so outputs repeat only where its choices are forced.

Threads: each routing pass runs ``runs`` native threads, so ``workers`` processes with ``runs``
each would ask for workers x runs cores. The batch keeps the workers (one per core by default, or
``jobs``) and lowers ``runs`` to fit (see ``plan``): the Qiskit stages around the search are serial
Python, so processes scale where extra routing threads do not. On the benchmark's 100 circuits
(reports/batch.md) 8 runs in one process compiled 5% faster than 1 run, for 0.6% fewer two-qubit
gates, where two processes compiled twice as fast.

Order: circuits start longest first by ``cost`` (two-qubit gates, a gate on more qubits counted as
a Toffoli's six, times the qubits), so that no long circuit starts last while the other workers
sit idle. Qiskit's own Rust passes (SabreLayout's trials above all) run on one thread in a worker,
except for a circuit that alone holds more than half a worker's share of the batch's cost, or
that starts when fewer circuits are left to start than there are workers: those end the batch,
and the cores the others leave idle go to them. Thread counts change no result.

Shipping: the parent packs each circuit as it hands it out, as QPY where that carries the circuit
exactly and pickled otherwise (``wire``), and results come back the same way; the workers are all
started before the first circuit is packed.

Failures: a circuit that raises, is not a circuit, or takes its worker process down with it
(the batch then goes on in a fresh pool) becomes a ``Failure``. When any circuit failed,
``BatchError`` is raised after all have run; it holds every result in input order.
"""
from __future__ import annotations

import functools
import multiprocessing
import os
import sys
import threading
import time
from concurrent.futures import ProcessPoolExecutor, as_completed
from concurrent.futures.process import BrokenProcessPool
from dataclasses import dataclass

import numpy as np
from qiskit.circuit import QuantumCircuit
from qiskit.transpiler import TranspilerError

from . import wire
from .pass_manager import _target_of, pass_manager


@dataclass(frozen=True)
class Failure:
    """A circuit of a batch that did not compile: its position, its name (``#index`` for an entry
    that is not a circuit) and the error's text."""

    index: int
    name: str
    error: str

    def __str__(self):
        return f"{self.name} (#{self.index}): {self.error}"


class BatchError(TranspilerError):
    """Some circuits of a batch failed; raised once every circuit has run.

    ``results`` has one entry per input circuit, in order: the compiled circuit, or that circuit's
    ``Failure``. ``failures`` lists the ``Failure`` entries alone.
    """

    def __init__(self, results: list, failures: list[Failure]):
        shown = "; ".join(map(str, failures[:3])) + ("; ..." if len(failures) > 3 else "")
        super().__init__(f"{len(failures)} of {len(results)} circuits failed: {shown}")
        self.results = results
        self.failures = failures


def circuit_seeds(seed: int | None, count: int) -> list[int | None]:
    """The seed of each of ``count`` circuits of a call seeded with ``seed`` (see the module's text)."""
    if seed is None:
        return [None] * count
    return [int(np.random.SeedSequence(seed, spawn_key=(i,)).generate_state(1)[0]) for i in range(count)]


def available_cores() -> int:
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def plan(count: int, runs: int, jobs: int | None, cores: int) -> tuple[int, int]:
    """(worker processes, routing runs per circuit) for ``count`` circuits on ``cores`` cores: ``jobs``
    workers, else one per core (never more than circuits), each with at most ``runs`` runs and no
    more than its share of the cores (at least one)."""
    workers = max(1, min(jobs or cores, count))
    return workers, max(1, min(runs, cores // workers))


def cost(circuit: QuantumCircuit) -> int:
    """A circuit's expected compile time in arbitrary units (see the module's text); measured on the
    benchmark's circuits it follows their one-core times more closely than their length does."""
    gates = sum(1 if len(item.qubits) == 2 else 6 for item in circuit.data if len(item.qubits) >= 2)
    return gates * circuit.num_qubits


def threaded(costs: dict, workers: int) -> set:
    """The indices of ``costs`` whose circuit holds more than half a worker's share of the total."""
    share = sum(costs.values()) / max(1, workers)
    return {i for i, c in costs.items() if workers > 1 and c > share / 2}


def run_batch(circuits, backend_or_target, optimization_level: int = 3, *, executor=None, jobs: int | None = None,
              progress: bool | None = None, finish=None, **options) -> list:
    """The compiled ``circuits`` in input order; ``BatchError`` when any failed (see the module's
    text). ``executor``: None or "processes" for local processes, "ray" for the current Ray
    connection (a local instance is started when there is none), another string for a Ray address
    to connect to for this call, or the context ``ray.init`` returned. ``jobs`` caps the circuits
    compiled at once; ``progress`` shows a bar on standard error (default: when it is a terminal).
    ``finish(circuit, compiled)``, a picklable function, runs in the worker after each compile and
    its result takes the compiled circuit's place (work on the results, such as writing them out,
    then runs in parallel too; what it raises fails that circuit). Ray's workers import this
    package, so it must be installed where they run."""
    if jobs is not None and jobs < 1:
        raise ValueError(f"jobs must be at least 1, not {jobs}")
    circuits = list(circuits)
    target = _target_of(backend_or_target)
    seeds = circuit_seeds(options.pop("seed", None), len(circuits))
    results: list = [None] * len(circuits)
    for i, circuit in enumerate(circuits):
        if not isinstance(circuit, QuantumCircuit):
            results[i] = Failure(i, f"#{i}", f"expected a QuantumCircuit, not {type(circuit).__name__}")
    runs = options.pop("runs", 8)
    pass_manager(target, optimization_level, runs=runs, **options)  # a bad option fails the call, not each circuit
    costs = {i: cost(c) for i, c in enumerate(circuits) if results[i] is None}
    payloads = _Payloads({i: circuits[i] for i in sorted(costs, key=lambda i: -costs[i])})
    names = {i: circuits[i].name for i in payloads}
    bar = _progress_bar(len(circuits), sys.stderr.isatty() if progress is None else progress)
    bar.update(len(circuits) - len(payloads))
    try:
        if not payloads:
            done = {}
        elif executor is None or executor == "processes":
            workers, runs = plan(len(payloads), runs, jobs, available_cores())
            shipped = (target, optimization_level, {**options, "runs": runs}, finish)
            done = _run_processes(payloads, seeds, shipped, workers, threaded(costs, workers), bar)
        else:
            done = _run_ray(executor, payloads, seeds, (target, optimization_level, options, finish), runs, jobs, bar)
    finally:
        bar.close()
    for i, (circuit, error) in done.items():
        results[i] = circuit if error is None else Failure(i, names[i], error)
    failures = [r for r in results if isinstance(r, Failure)]
    if failures:
        raise BatchError(results, failures)
    return results


class _Payloads(dict):
    """{index: circuit} in the order they start, each packed (``wire``) when first shipped: the
    workers begin on the first circuits while the parent packs the rest, a circuit that cannot be
    pickled fails alone, and a worker notes a circuit as started before it unpacks it."""

    def __init__(self, circuits: dict):
        super().__init__(circuits)
        self._bytes = {}

    def ship(self, index: int) -> tuple[bytes | None, str | None]:
        """(the packed circuit, None), or (None, the pickling error's text)."""
        if index not in self._bytes:
            try:
                self._bytes[index] = (wire.pack(self[index]), None)
            except Exception as error:  # noqa: BLE001 - any pickling error is this circuit's
                self._bytes[index] = (None, _error_text(error))
        return self._bytes[index]


# --- the work of one circuit, in a worker ----------------------------------------------------------

_SHIPPED = {}


def _error_text(error: BaseException) -> str:
    message = getattr(error, "message", None) or str(error)
    return f"{type(error).__name__}: {' '.join(message.split())}"


def _compile(shipped, payload: bytes, seed):
    """(the compiled circuit packed, None), (what ``finish`` made of it, None) or (None, the
    error's text)."""
    target, optimization_level, options, finish = shipped
    try:
        circuit = wire.unpack(payload)
        compiled = pass_manager(target, optimization_level, seed=seed, **options).run(circuit)
        return (wire.pack(compiled) if finish is None else _Finished(finish(circuit, compiled))), None
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as error:  # noqa: BLE001 - the native module's aborts derive from BaseException
        return None, _error_text(error)


@dataclass(frozen=True)
class _Finished:
    value: object


def _received(result):
    packed, error = result
    if error is not None:
        return None, error
    return (packed.value if isinstance(packed, _Finished) else wire.unpack(packed)), None


def _quiet_qiskit(quiet: bool = True):
    # Qiskit's Rust passes use every core unless told they run inside a parallel job; they read
    # the variable on every call.
    os.environ["QISKIT_IN_PARALLEL"] = "TRUE" if quiet else "FALSE"


def _start_worker(shipped, started, count, workers, alone, ready):
    # count: the circuits marked started once every circuit of this pool has started; workers: the
    # batch's (a pool that compiles a suspect alone has fewer); alone: the circuits that get Qiskit's
    # threads wherever they start; ready: the barrier of the pool's workers.
    _quiet_qiskit()
    _SHIPPED.update(work=shipped, started=started, count=count, workers=workers, alone=alone, ready=ready)


def _all_started():
    try:
        _SHIPPED["ready"].wait(timeout=60)
    except threading.BrokenBarrierError:
        pass  # a worker that did not start: the pool breaks and says so


def _worker_compile(index: int, payload: bytes, seed):
    started = _SHIPPED["started"]
    started[index] = 1
    workers, alone = _SHIPPED["workers"], _SHIPPED["alone"]
    tail = workers > 1 and _SHIPPED["count"] - sum(started) < workers
    _quiet_qiskit(index not in alone and not tail)
    return _compile(_SHIPPED["work"], payload, seed)


# --- local processes -------------------------------------------------------------------------------


@functools.cache
def _context():
    # The native module starts threads, and forking a process that has run them is unsafe: workers
    # are forked from a server that only imported modules (this one and Qiskit's stage plugins,
    # whose loading takes seconds in a fresh process), or spawned where there is none.
    if "forkserver" not in multiprocessing.get_all_start_methods():
        return multiprocessing.get_context("spawn")
    from importlib.metadata import entry_points

    stages = ("init", "layout", "routing", "translation", "optimization", "scheduling")
    plugins = {ep.module for stage in stages for ep in entry_points(group=f"qiskit.transpiler.{stage}")}
    context = multiprocessing.get_context("forkserver")
    context.set_forkserver_preload([__name__, *sorted(plugins)])
    return context


def prestart() -> None:
    """Starts the fork server the workers come from without waiting for it: its imports take
    seconds, which then pass while the caller reads its circuits."""
    context = _context()
    if context.get_start_method() == "forkserver":
        from multiprocessing import forkserver

        forkserver.ensure_running()


NO_START = ("the worker processes died before compiling it (a script that compiles a batch needs "
            "'if __name__ == \"__main__\":' around it, as worker processes import the script)")


def _run_processes(payloads: dict, seeds, shipped, workers: int, alone: set, bar) -> dict:
    """{index: (circuit, error)} of every payload. When a worker dies, the circuits that had started
    are compiled again one to a pool, and the others together, so that only a circuit that takes
    its worker down with it is lost."""
    context = _context()
    started = context.RawArray("b", len(seeds))
    done: dict = {}
    queue, alone = list(payloads), []
    while queue or alone:
        batch, size = ([alone.pop()], 1) if alone else (queue, workers)
        finished, broken = _one_pool(context, batch, payloads, seeds, shipped, size, (workers, alone), started, bar)
        done.update(finished)
        left = [i for i in batch if i not in finished]
        suspects = [i for i in left if started[i]]
        if broken and (size == 1 or not suspects):
            # Alone in its pool, or the pool broke before any of these began: nothing to tell apart.
            why = "the worker process died" if suspects else NO_START
            for i in left:
                done[i] = (None, f"{why} ({broken})")
            bar.update(len(left))
            left = []
        if batch is queue:
            queue = [i for i in left if not started[i]]
            alone += [i for i in left if started[i]]
        for i in left:
            started[i] = 0
    return done


def _one_pool(context, batch, payloads, seeds, shipped, workers, schedule, started, bar):
    finished, broken = {}, None
    starting = min(workers, len(batch))
    ready = context.Barrier(starting)
    with ProcessPoolExecutor(workers, mp_context=context, initializer=_start_worker,
                             initargs=(shipped, started, len(batch) + sum(started), *schedule, ready)) as pool:
        # The pool starts a worker per submission while none is idle: one task per worker that
        # waits for all of them starts them at once, where otherwise each would wait for the
        # packing of the circuits before its first.
        for _ in range(starting):
            pool.submit(_all_started)
        futures = {}
        for i in batch:
            payload, error = payloads.ship(i)
            if error is None:
                futures[pool.submit(_worker_compile, i, payload, seeds[i])] = i
            else:
                finished[i] = (None, error)
                bar.update(1)
        for future in as_completed(futures):
            try:
                finished[futures[future]] = _received(future.result())
                bar.update(1)
            except BrokenProcessPool as error:
                broken = str(error) or "the pool broke"
    return finished, broken


# --- Ray ---------------------------------------------------------------------------------------------


def _run_ray(executor, payloads: dict, seeds, shipped, runs: int, jobs, bar) -> dict:
    """{index: (circuit, error)} of every payload, as Ray tasks; the target goes to the object store
    once and each Ray worker process reads it once."""
    try:
        import ray
    except ImportError:
        raise ImportError("compiling on Ray needs the ray package: pip install 'korvel-zul[ray]'") from None
    connected_here = False
    if isinstance(executor, str):
        if not ray.is_initialized():
            if executor == "ray":
                ray.init(include_dashboard=False)
            else:
                ray.init(address=executor)
                connected_here = True
    elif not ray.is_initialized():
        raise ValueError("executor is 'processes', 'ray', a Ray address or the context of a running ray.init()")
    try:
        cores = int(ray.cluster_resources().get("CPU", 1))
        workers, runs = plan(len(payloads), runs, jobs, cores)
        target, optimization_level, options, finish = shipped
        reference = ray.put((target, optimization_level, {**options, "runs": runs}, finish))
        task = ray.remote(_ray_compile).options(num_cpus=runs, max_retries=0)
        done, running, queue = {}, {}, list(payloads)
        while queue or running:
            while queue and len(running) < workers:
                i = queue.pop(0)
                payload, error = payloads.ship(i)
                if error is not None:
                    done[i] = (None, error)
                    bar.update(1)
                    continue
                # In a list, so that Ray hands the reference over instead of the object.
                running[task.remote([reference], payload, seeds[i])] = i
            if not running:  # the last of the queue could not be pickled
                break
            ready, _ = ray.wait(list(running), num_returns=1)
            i = running.pop(ready[0])
            try:
                done[i] = _received(ray.get(ready[0]))
            except ray.exceptions.RayError as error:  # the worker died or the task could not run
                done[i] = (None, _error_text(error))
            bar.update(1)
        return done
    finally:
        if connected_here:
            ray.shutdown()


def _ray_compile(reference, payload: bytes, seed):
    import ray

    key = reference[0].hex()
    if _SHIPPED.get("ray key") != key:
        _quiet_qiskit()
        _SHIPPED["ray key"], _SHIPPED["ray work"] = key, ray.get(reference[0])
    return _compile(_SHIPPED["ray work"], payload, seed)


# --- progress ----------------------------------------------------------------------------------------


def _progress_bar(total: int, shown: bool):
    if not shown:
        return _NoBar()
    try:
        from tqdm import tqdm
    except ImportError:
        return _Bar(total)
    return tqdm(total=total, unit="circuit", file=sys.stderr, smoothing=0)


class _NoBar:
    def update(self, n):
        pass

    def close(self):
        pass


class _Bar:
    """One line on standard error: circuits done, elapsed time and the time left at the mean rate."""

    def __init__(self, total: int):
        self.total, self.count, self.began = total, 0, time.monotonic()

    def update(self, n):
        self.count += n
        elapsed = time.monotonic() - self.began
        left = elapsed / self.count * (self.total - self.count) if self.count else float("nan")
        eta = "?" if left != left else _clock(left)
        sys.stderr.write(f"\r{self.count}/{self.total} circuits [{_clock(elapsed)}, ETA {eta}]")
        sys.stderr.flush()

    def close(self):
        sys.stderr.write("\n")


def _clock(seconds: float) -> str:
    minutes, seconds = divmod(int(seconds), 60)
    return f"{minutes // 60}:{minutes % 60:02d}:{seconds:02d}" if minutes >= 60 else f"{minutes:02d}:{seconds:02d}"
