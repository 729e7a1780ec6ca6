"""The korvel-zul command line.

    korvel-zul linear MATRIX [--model ID | --topology SPEC] [--runs N] [--format qasm|json] [-o FILE]
    korvel-zul clifford | permutation | pauli INPUT ...   (the same options)
    korvel-zul route CIRCUIT.qasm (--device NAME | --coupling-map FILE.json) [--seconds S] [--runs N] [-o FILE]
    korvel-zul transpile CIRCUIT.qasm (--backend NAME | --coupling-map FILE.json) [--seconds S] [--seed N]
                         [--format text|json] [-o FILE.qasm|FILE.qasm3]
    korvel-zul transpile FILES... (--backend NAME | --coupling-map FILE.json) [--jobs N] [--ray ADDRESS] -o DIR
    korvel-zul --version
    korvel-zul models [--family F]
    korvel-zul tour [--quick] [--seed N]

A mistake in the input (a missing file, malformed JSON or OpenQASM, an unknown model, a matrix of
the wrong size, a coupling map that cannot connect the circuit), an input beyond the limits below,
an output that cannot be written (standard output too) and a fault of the native module print one
line and exit with status 2; a result that fails its verification exits with status 1 and writes no
file. A synthesis whose search finds no solution falls back to the classical one (see
korvel_zul.fallback) and says so on its `engine:` line.

Limits: input files of at most 64 MiB; devices, coupling maps, topologies, problems and circuits of
at most 1024 qubits (the largest device served has 156); --runs at most 1024; OpenQASM may include
its standard library alone (qelib1.inc, stdgates.inc). See korvel_zul.inputs.

-o FILE is written whole or not at all (a temporary file beside it, renamed over it), and never
over an input file.
"""
from __future__ import annotations

import argparse
import functools
import json
import os
import stat
import sys
import tempfile
import time

from . import catalog, convert, graphs, inputs, problems, reports, verify
from .text_table import table

EXIT_VERIFICATION = 1
EXIT_USAGE = 2

# The native transpile search reports a worker it could not start so.
NATIVE_PANIC = "Panic error"

# Route and transpile run each run on a thread of its own; thousands only exhaust the machine.
MAX_RUNS = 1024


class CliError(Exception):
    """A mistake of the user, or a job the product cannot do: one line, exit status 2."""


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise CliError(f"{self.prog}: {message} (see --help)")


def _native():
    try:
        import korvel_zul_ai_local_transpiler_rs as native
    except ImportError as error:
        raise CliError(f"the native module is not installed ({error})") from None
    return native


# --- synthesis ------------------------------------------------------------------------------------


def synthesize(args) -> int:
    family = args.command
    try:
        problem = inputs.read_problem(family, args.input)
        model = problems.parse_model(family, args.model) if args.model is not None else None
        topology = inputs.parse_topology(args.topology) if args.topology is not None else None
        placement = problems.place(family, problem.num_qubits, model, topology)
    except ValueError as error:
        raise CliError(str(error)) from None
    _native()
    synthesis = catalog.synthesis(family)
    began = time.perf_counter()
    solution = problems.solve_or_fall_back(problem, synthesis, placement, args.runs)
    result = solution.result
    elapsed = time.perf_counter() - began
    try:
        verdict = problem.verify(result, placement.edges)
    except verify.VerificationError as error:
        print(f"VERIFICATION FAILED: {error}")
        return EXIT_VERIFICATION
    ops = problem.ops(result)
    cost = problems.ops_cost(ops, problem.num_qubits)
    if args.format == "json":
        doc = {"family": family, "model": placement.model, "qubits": problem.num_qubits,
               "qubit_map": list(placement.pi), "edges": [list(e) for e in placement.edges],
               "circuit": [[name, list(qubits)] + ([] if angle is None else [angle]) for name, qubits, angle in ops],
               "cost": cost, "engine": solution.engine, "runs": args.runs, "seconds": round(elapsed, 4), "verified": True,
               "verification": verdict}
        _emit("{\n" + ",\n".join(f" {json.dumps(k)}: {json.dumps(v)}" for k, v in doc.items()) + "\n}\n",
              args.output)
        return 0
    try:
        text = convert.qasm(ops, problem.num_qubits)
    except ValueError as error:
        raise CliError(f"{error} (use --format json)") from None
    _print_model(family, placement, problem.num_qubits)
    _emit(text, args.output)
    print(f"cost: {problems.counted(cost['cnots'], 'CNOT')}, CNOT depth {cost['cnot_depth']}, "
          f"depth {cost['depth']}, {problems.counted(cost['size'], 'gate')} "
          f"({problems.counted(args.runs, 'run')}, {elapsed:.3f} s)")
    print(f"engine: {solution.engine}")
    print(f"verified: {verdict}")
    return 0


def _print_model(family: str, placement: problems.Placement, num_qubits: int) -> None:
    shape = "" if family == "linear" else catalog.shape(family, placement.model) + " "
    edges = graphs.edge_text(catalog.topology(family, placement.model))
    print(f"model: {family} {placement.model} ({num_qubits} qubits, topology {shape}{edges})")
    if list(placement.pi) != list(range(num_qubits)):
        print("qubit map (input -> model): " + " ".join(f"{u}->{m}" for u, m in enumerate(placement.pi)))


def _new_file_mode(target: str) -> int:
    if os.path.exists(target):
        return stat.S_IMODE(os.stat(target).st_mode)
    umask = os.umask(0)
    os.umask(umask)
    return 0o666 & ~umask


def write_file(text: str, output) -> None:
    """Writes the output whole or not at all: into a temporary file beside it, renamed over it once
    complete, so a failed write leaves the previous file as it was. A device or pipe (/dev/null, a
    FIFO) is written directly. CliError when it cannot be written."""
    try:
        if os.path.exists(output) and not stat.S_ISREG(os.stat(output).st_mode):
            with open(output, "w") as f:
                f.write(text)
            return
        target = os.path.realpath(output)  # through a symbolic link, as open() writes
        fd, temporary = tempfile.mkstemp(prefix=f".{os.path.basename(target)}.", suffix=".tmp",
                                         dir=os.path.dirname(target))
        try:
            with os.fdopen(fd, "w") as f:
                f.write(text)
                f.flush()
                os.fsync(f.fileno())
            os.chmod(temporary, _new_file_mode(target))
            os.replace(temporary, target)
        except BaseException:
            os.unlink(temporary)
            raise
    except OSError as error:
        raise CliError(f"cannot write {output}: {error.strerror or error}") from None


def _emit(text: str, output) -> None:
    if output is None:
        sys.stdout.write(text)
        return
    write_file(text, output)
    print(f"wrote {output}")


# --- routing --------------------------------------------------------------------------------------


def load_circuit(path):
    """The QuantumCircuit of an OpenQASM 2 or 3 file (by its header); ValueError when unreadable."""
    text = inputs.read_text(path)
    if not text.lstrip().startswith("OPENQASM 3"):
        return inputs.load_qasm(path)
    inputs.check_qasm(text, path, 3)
    try:
        from qiskit import qasm3

        return qasm3.loads(text)
    except Exception as error:  # the importer raises its own error types, not only QASM3ImporterError
        raise ValueError(f"{path}: malformed OpenQASM 3: {' '.join(str(error).split())}") from None


def circuit_text(qc, output) -> str:
    """OpenQASM 3 for a .qasm3 file, else OpenQASM 2 where it can say the circuit (3 otherwise on
    standard output); CliError when a .qasm file cannot hold it."""
    from qiskit import qasm2, qasm3

    if output is not None and str(output).endswith(".qasm3"):
        return qasm3.dumps(qc) + "\n"
    try:
        return qasm2.dumps(qc) + "\n"
    except qasm2.QASM2ExportError as error:
        if output is not None:
            raise CliError(f"OpenQASM 2 cannot hold this circuit ({' '.join(str(error).split())}); "
                           "write it to a .qasm3 file") from None
        return qasm3.dumps(qc) + "\n"


def route(args) -> int:
    from . import routing

    if (args.device is None) == (args.coupling_map is None):
        raise CliError("route: give either --device NAME or --coupling-map FILE.json")
    try:
        device = inputs.named_device(args.device) if args.device else inputs.read_coupling_map(args.coupling_map)
        source = load_circuit(args.circuit)
    except ValueError as error:
        raise CliError(str(error)) from None
    _native()
    try:
        routed = routing.route_circuit(source, device, args.runs, args.seconds, args.seed)
    except ValueError as error:
        raise CliError(str(error)) from None
    try:
        verdict = routing.verify_routed(routed, device)
    except verify.VerificationError as error:
        print(f"VERIFICATION FAILED: {error}")
        return EXIT_VERIFICATION
    cost = routed.cost()
    text = circuit_text(routed.circuit, args.output)
    where = args.device or f"{args.coupling_map} ({device.num_qubits} qubits)"
    search = f"transpile search, {args.seconds} s budget" if args.seconds is not None else "route"
    print(f"routed {args.circuit} on {where} with {search}, {args.runs} runs")
    _emit(text, args.output)
    print(f"cost: {cost['cnots']} CNOTs, CNOT depth {cost['cnot_depth']}, depth {cost['depth']} "
          f"({routed.seconds:.3f} s)")
    if routed.kind == "transpile":
        print("start layout (physical -> logical): " + " ".join(map(str, routed.start)))
    print("end layout (logical -> physical): " + " ".join(map(str, routed.end[:source.num_qubits])))
    print(f"verified: {verdict}")
    return 0


def _target(args):
    """The Target of --backend or of --coupling-map (then with the basis cx, rz, sx, x)."""
    from qiskit.transpiler import Target

    from . import devices

    if (args.backend is None) == (args.coupling_map is None):
        raise CliError("transpile: give either --backend NAME or --coupling-map FILE.json")
    try:
        if args.backend is not None:
            return devices.fake_backend(args.backend).target, args.backend
        device = inputs.read_coupling_map(args.coupling_map)
    except ValueError as error:
        raise CliError(str(error)) from None
    both = [list(e) for e in device.coupling_map] + [[b, a] for a, b in device.coupling_map]
    from qiskit.circuit import ForLoopOp, IfElseOp, SwitchCaseOp, WhileLoopOp
    from qiskit.transpiler import CouplingMap

    target = Target.from_configuration(["cx", "rz", "sx", "x", "measure", "reset", "delay"],
                                       num_qubits=device.num_qubits, coupling_map=CouplingMap(both))
    # Qiskit's configuration names take no control flow; the operations are added as classes.
    for op, name in ((IfElseOp, "if_else"), (ForLoopOp, "for_loop"), (WhileLoopOp, "while_loop"),
                     (SwitchCaseOp, "switch_case")):
        target.add_instruction(op, name=name)
    return target, f"{args.coupling_map} ({device.num_qubits} qubits)"


def two_qubit_counts(qc) -> tuple[int, int]:
    """(two-qubit gates, two-qubit depth) of a compiled circuit; gates inside control flow count
    once each."""
    count = 0

    def walk(circuit):
        nonlocal count
        for instruction in circuit.data:
            for block in getattr(instruction.operation, "blocks", ()):
                walk(block)
            if instruction.operation.num_qubits == 2 and not getattr(instruction.operation, "blocks", ()):
                count += 1

    walk(qc)
    return count, qc.depth(lambda i: i.operation.num_qubits == 2 and not getattr(i.operation, "blocks", ()))


def _layouts(source, out) -> tuple[list[int], list[int]]:
    """(initial, final) logical -> physical layouts of a compiled circuit, ancillas left out; a
    circuit compiled without a layout keeps every qubit in place."""
    if not out.layout:
        return list(range(source.num_qubits)), list(range(source.num_qubits))
    return (list(out.layout.initial_index_layout(filter_ancillas=True)),
            list(out.layout.final_index_layout(filter_ancillas=True)))


def _check_compiled(source, out, target) -> str:
    """Says what was checked of a compiled circuit; CliError-free: a failure raises
    VerificationError."""
    from qiskit.circuit import ControlFlowOp

    def walk(circuit, wires):
        for instruction in circuit.data:
            qubits = tuple(wires[circuit.find_bit(b).index] for b in instruction.qubits)
            op = instruction.operation
            if isinstance(op, ControlFlowOp):
                ok = target.instruction_supported(op.name)
                for block in op.blocks:
                    walk(block, qubits)
            else:
                ok = op.name == "barrier" or target.instruction_supported(op.name, qubits)
            if not ok:
                raise verify.VerificationError(f"{op.name} on qubits {list(qubits)} is not an operation of the target")

    walk(out, list(range(out.num_qubits)))
    said = "every operation is one of the target's, on its qubits"
    unitary = all(not isinstance(i.operation, ControlFlowOp) and i.operation.name not in ("measure", "reset")
                  for i in source.data)
    if unitary and not source.parameters and source.num_qubits <= 10 and out.num_qubits <= 12:
        from qiskit.quantum_info import Operator

        from qiskit import QuantumCircuit

        wide = QuantumCircuit(out.num_qubits)
        wide.compose(source.remove_final_measurements(inplace=False), range(source.num_qubits), inplace=True)
        if not Operator.from_circuit(out).equiv(Operator(wide)):
            raise verify.VerificationError("the compiled circuit's operator differs from the input's")
        said += "; its operator, with the layouts, equals the input's"
    return said


def transpile(args) -> int:
    target, where = _target(args)
    try:
        source = load_circuit(args.circuit)
    except ValueError as error:
        raise CliError(str(error)) from None
    if source.num_qubits > target.num_qubits:
        raise CliError(f"the circuit has {source.num_qubits} qubits, {where} only {target.num_qubits}")
    _native()
    from qiskit.transpiler import TranspilerError

    from .qiskit import pass_manager

    began = time.perf_counter()
    try:
        out = pass_manager(target, seed=args.seed, seconds=args.seconds, runs=args.runs).run(source)
    except TranspilerError as error:
        raise CliError(f"cannot compile {args.circuit} for {where}: {' '.join(error.message.split())}") from None
    elapsed = time.perf_counter() - began
    count, depth = two_qubit_counts(out)
    initial, final = _layouts(source, out)
    try:
        verdict = _check_compiled(source, out, target)
    except verify.VerificationError as error:
        print(f"VERIFICATION FAILED: {error}")
        return EXIT_VERIFICATION
    text = circuit_text(out, args.output)
    if args.format == "json":
        doc = {"circuit": args.circuit, "target": where, "qubits": source.num_qubits,
               "two_qubit_gates": count, "two_qubit_depth": depth, "operations": dict(out.count_ops()),
               "initial_layout": initial, "final_layout": final, "seconds": round(elapsed, 3),
               "seed": args.seed, "verified": True, "verification": verdict}
        if args.output is not None:
            write_file(text, args.output)  # standard output holds the JSON alone
        else:
            doc["qasm"] = text
        print(json.dumps(doc, indent=1))
        return 0
    print(f"compiled {args.circuit} for {where} (seed {args.seed}, {args.seconds} s routing budget)")
    _emit(text, args.output)
    print(f"two-qubit gates: {count}, two-qubit depth {depth}, depth {out.depth()} ({elapsed:.3f} s)")
    print("initial layout (logical -> physical): " + " ".join(map(str, initial)))
    print("final layout (logical -> physical): " + " ".join(map(str, final)))
    print(f"verified: {verdict}")
    return 0


def transpile_many(args) -> int:
    """Several files at once (korvel_zul.qiskit.batch), each written to DIR under its own name; a
    file that cannot be read, compiled, verified or written is reported at the end, the others are
    written."""
    from .qiskit import BatchError
    from .qiskit import batch

    if args.output is None or os.path.isfile(args.output):
        raise CliError("transpile: several circuits need -o DIR, a directory for the compiled files")
    if args.format != "text":
        raise CliError("transpile: --format json takes one circuit")
    outputs = {path: os.path.join(args.output, os.path.basename(path)) for path in args.circuit}
    if len(set(outputs.values())) < len(outputs):
        raise CliError(f"transpile: two input files have the same name; their outputs would collide in {args.output}")
    for path, output in outputs.items():
        if os.path.exists(path) and os.path.exists(output) and os.path.samefile(path, output):
            raise CliError(f"-o {args.output} holds the input file {path}; write the results to another directory")
    if args.ray is None:
        batch.prestart()
    target, where = _target(args)
    _native()
    failed, sources = {}, {}
    for path in args.circuit:
        try:
            sources[path] = load_circuit(path)
            sources[path].name = path  # a failure is reported by the circuit's name
        except ValueError as error:
            failed[path] = str(error)  # it names the file
    os.makedirs(args.output, exist_ok=True)
    began = time.perf_counter()
    try:
        # Checking, counting and writing OpenQASM take longer than compiling some circuits: they run
        # in the workers too.
        compiled = batch.run_batch(list(sources.values()), target, executor=args.ray, jobs=args.jobs, seed=args.seed,
                                   seconds=args.seconds, runs=args.runs,
                                   finish=functools.partial(_finish_file, target, outputs))
    except BatchError as error:
        compiled = error.results
        failed.update({f.name: f"{f.name}: {f.error}" for f in error.failures})
    except ImportError as error:
        raise CliError(str(error)) from None
    elapsed = time.perf_counter() - began
    unverified = 0
    for path, done in zip(sources, compiled):
        if path in failed:
            continue
        if "unverified" in done:
            print(f"{path}: VERIFICATION FAILED: {done['unverified']}")
            unverified += 1
            continue
        try:
            if "error" in done:
                raise CliError(done["error"])
            write_file(done["text"], outputs[path])
        except CliError as error:
            failed[path] = f"{path}: {error}"
            continue
        print(f"{path} -> {outputs[path]}: two-qubit gates {done['count']}, two-qubit depth {done['two_qubit_depth']}, "
              f"depth {done['depth']}")
        print("  initial layout (logical -> physical): " + " ".join(map(str, done["initial"])))
        print("  final layout (logical -> physical): " + " ".join(map(str, done["final"])))
        print(f"  verified: {done['verdict']}")
    print(f"compiled {len(args.circuit) - len(failed) - unverified} of {len(args.circuit)} circuits for {where} "
          f"in {elapsed:.1f} s (seed {args.seed}, {args.seconds} s routing budget)")
    for path in args.circuit:
        if path in failed:
            print(f"korvel-zul: error: {failed[path]}", file=sys.stderr)
    if unverified:
        return EXIT_VERIFICATION
    return EXIT_USAGE if failed else 0


def _finish_file(target, outputs, source, out) -> dict:
    """In a batch's worker: what transpile_many writes and prints of one compiled file (the
    circuit's name is its path), or why it cannot."""
    try:
        verdict = _check_compiled(source, out, target)
    except verify.VerificationError as error:
        return {"unverified": str(error)}
    try:
        text = circuit_text(out, outputs[source.name])
    except CliError as error:
        return {"error": str(error)}
    count, depth = two_qubit_counts(out)
    initial, final = _layouts(source, out)
    return {"verdict": verdict, "text": text, "count": count, "two_qubit_depth": depth, "depth": out.depth(),
            "initial": initial, "final": final}


# --- models ---------------------------------------------------------------------------------------


def models(args) -> int:
    try:
        figures = reports.load(args.reports)
    except ValueError as error:
        raise CliError(str(error)) from None
    rows = []
    for family in problems.SYNTHESIS_FAMILIES if args.family is None else (args.family,):
        for model in catalog.models(family):
            n = catalog.num_qubits(family, model)
            edges = catalog.topology(family, model)
            if family == "linear":
                shape = "tree"
            else:
                shape = catalog.shape(family, model)
            text = graphs.edge_text(edges) if n <= 12 else f"{len(edges)} edges (docs/models.md)"
            rows.append([family, str(model), str(n), f"{shape} {text}",
                         reports.summary(figures.get((family, str(model))))])
    print(table(["family", "model", "qubits", "topology", "quality"], rows))
    return 0


# --- entry ----------------------------------------------------------------------------------------


def _count(text: str) -> int:
    if not text.isdigit():
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number")
    return int(text)


def _positive(text: str) -> int:
    value = _count(text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be at least 1")
    return value


def _runs(text: str) -> int:
    value = _positive(text)
    if value > MAX_RUNS:
        raise argparse.ArgumentTypeError(f"must be at most {MAX_RUNS}")
    return value


def _version() -> str:
    from importlib import metadata

    try:
        return metadata.version("korvel-zul")
    except metadata.PackageNotFoundError:
        return "unknown (not installed)"


def parser() -> argparse.ArgumentParser:
    top = _Parser(prog="korvel-zul", description="Policy-guided synthesis and routing of quantum circuits.")
    top.add_argument("--version", action="version", version=f"korvel-zul {_version()}")
    sub = top.add_subparsers(dest="command", required=True, parser_class=_Parser)
    inputs_help = {
        "linear": "a square 0/1 matrix (.json, .npy) or a cx/swap circuit (.qasm)",
        "clifford": "a grid of block codes or a 2n x 2n symplectic matrix (.json, .npy) or a Clifford circuit (.qasm)",
        "permutation": "a list, entry i the image of position i (.json, .npy), or a swap circuit (.qasm)",
        "pauli": '{"rotations": [...], "tableau": ...} (.json) or a Clifford + rotations circuit (.qasm)',
    }
    for family, what in inputs_help.items():
        p = sub.add_parser(family, help=f"synthesize a {family} input on a stock model")
        p.add_argument("input", help=what)
        p.add_argument("--model", help="the stock model by name (linear: its id 0..28)")
        p.add_argument("--topology", help='choose the model whose coupling graph has this shape: a device name, '
                                          'edges such as "0-1 1-2" or a JSON coupling map')
        p.add_argument("--runs", type=_runs, default=8, help="attempts; the cheapest wins (default 8)")
        p.add_argument("--format", choices=("qasm", "json"), default="qasm", help="output format (default qasm)")
        p.add_argument("-o", "--output", help="write the circuit (or the JSON) to this file")
    p = sub.add_parser("route", help="route an OpenQASM 2 or 3 circuit on a device (routing only)")
    p.add_argument("circuit", help="an OpenQASM 2 or 3 file")
    p.add_argument("--device", help="a device name: falcon_27, fake_sherbrooke, line_N, grid_RxC, ...")
    p.add_argument("--coupling-map", help="a JSON list of [a, b] qubit pairs")
    p.add_argument("--seconds", type=_count, help="use the transpile search (start layouts too) with this budget")
    p.add_argument("--runs", type=_runs, default=8, help="parallel routing runs per pass (default 8)")
    p.add_argument("--seed", type=_count, default=0, help="seed of the search's starting layouts (default 0)")
    p.add_argument("-o", "--output", help="write the routed circuit to this file (.qasm: OpenQASM 2, .qasm3: 3)")
    p = sub.add_parser("transpile", help="compile an OpenQASM 2 or 3 circuit for a device (the full pass manager)")
    p.add_argument("circuit", nargs="+", help="an OpenQASM 2 or 3 file, or several with -o DIR")
    p.add_argument("--backend", help="an IBM fake backend: fake_kolkata, fake_sherbrooke, fake_torino, fake_fez, ...")
    p.add_argument("--coupling-map", help="a JSON list of [a, b] qubit pairs (basis cx, rz, sx, x)")
    p.add_argument("--seconds", type=_count, default=2, help="time budget of the routing search (default 2)")
    p.add_argument("--runs", type=_runs, default=8, help="parallel routing runs per pass (default 8)")
    p.add_argument("--seed", type=_count, default=0, help="seed of Qiskit's passes and the search (default 0)")
    p.add_argument("--format", choices=("text", "json"), default="text", help="report format (default text)")
    p.add_argument("-o", "--output", help="write the compiled circuit to this file (.qasm: OpenQASM 2, .qasm3: 3)")
    p.add_argument("--jobs", type=_positive, help="circuits compiled at once (default: one per core)")
    p.add_argument("--ray", metavar="ADDRESS", help="compile on this Ray cluster ('auto': the local one's address)")
    p = sub.add_parser("models", help="list the stock models with their topologies and quality")
    p.add_argument("--family", choices=problems.SYNTHESIS_FAMILIES)
    p.add_argument("--reports", help="a directory of quality reports (default: the figures shipped with the package)")
    p = sub.add_parser("tour", help="the product's main job on embedded defaults, with a summary table")
    p.add_argument("--quick", action="store_true", help="one small instance per job")
    p.add_argument("--seed", type=_count, default=0, help="seed of the instances (default 0)")
    p.add_argument("--reports", help=argparse.SUPPRESS)
    return top


def _refuse_overwriting_inputs(args) -> None:
    output = getattr(args, "output", None)
    if output is None or not os.path.isfile(output):  # /dev/stdout may be the terminal input is read from
        return
    for name in ("input", "circuit", "coupling_map", "topology"):
        path = getattr(args, name, None)
        if path is not None and os.path.exists(path) and os.path.samefile(path, output):
            raise CliError(f"-o {output} is the input file {path}; write the result to another file")


def _run(args) -> int:
    if args.command == "transpile" and (len(args.circuit) > 1 or args.jobs or args.ray):
        return transpile_many(args)
    if args.command == "transpile":
        args.circuit = args.circuit[0]
    _refuse_overwriting_inputs(args)
    if args.command == "route":
        return route(args)
    if args.command == "transpile":
        return transpile(args)
    if args.command == "models":
        return models(args)
    if args.command == "tour":
        from . import tour

        return tour.run(args.seed, args.quick, args.reports)
    return synthesize(args)


def _fail(message: str) -> int:
    print(message if message.startswith("korvel-zul") else f"korvel-zul: error: {message}", file=sys.stderr)
    return EXIT_USAGE


def _discard_stdout() -> None:
    """Points standard output at /dev/null, so that the interpreter's last flush of what could not
    be written does not fail again at exit."""
    try:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    except (OSError, ValueError):  # no file descriptor (a test's capture): nothing flushes at exit
        pass


def _is_native_abort(error: BaseException) -> bool:
    # The native module makes NativeAbort, a BaseException, on its first fault; it is no attribute.
    return type(error).__name__ == "NativeAbort" and type(error).__module__ == "korvel_zul_ai_local_transpiler_rs"


def main(argv=None) -> int:
    if sys.stdout is None or getattr(sys.stdout, "closed", False):
        return _fail("standard output is closed")
    try:
        status = _run(parser().parse_args(argv))
        sys.stdout.flush()  # a full disk shows here, not in the interpreter's flush at exit
        return status
    except CliError as error:
        return _fail(str(error))
    except BrokenPipeError:
        # The reader (head, less) went away: stop quietly, as other command-line tools do.
        _discard_stdout()
        return 0
    except OSError as error:
        # Input and output files report their faults as CliError; what is left is standard output.
        _discard_stdout()
        return _fail(f"cannot write standard output: {error.strerror or error}")
    except RecursionError:
        return _fail("the input is nested too deeply")
    except MemoryError:
        return _fail("out of memory")
    except RuntimeError as error:
        if not str(error).startswith(NATIVE_PANIC):
            raise
        return _fail(f"the native module stopped: {error}")
    except BaseException as error:
        if not _is_native_abort(error):
            raise
        return _fail(f"the native module stopped: {error}")


if __name__ == "__main__":
    sys.exit(main())
