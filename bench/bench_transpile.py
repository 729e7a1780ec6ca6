"""End-to-end compilation against Qiskit's level-3 preset and pytket, on three IBM devices.

Circuits: every Benchpress file of <repo root>/../shared/circuits and a seeded set of MQT Bench
circuits (target-independent level) at a few sizes. Each is compiled for FakeKolkataV2 (27 qubits,
CX), FakeSherbrooke (127, ECR, directed) and FakeTorino (133, CZ) when it fits, by:
- ours: korvel_zul.qiskit.transpile(circuit, backend, seed=SEED) (or pass_manager(...).run);
- qiskit: generate_preset_pass_manager(optimization_level=3, backend, seed_transpiler=SEED), and
  qiskit_best5, the best of seeds SEED..SEED+4 by two-qubit count (its time is the sum of the five);
- pytket: FullPeepholeOptimise, tket's own placement and routing on the device's coupling graph,
  the clean-up passes of pytket-qiskit's level 2, CX redirected to the device's edge directions and a
  rebase to the device's native gates.
Every compiler gets the same input: composite gates of the source files inlined into standard gates
and final measurements removed, so that the output can be checked against the input's unitary.

Counted in the native basis: two-qubit gates and two-qubit depth; wall time per compile (pytket
without the conversions to and from Qiskit). Every output is checked to use only the target's
operations on its qubits and edges, and outputs of inputs up to --equiv-qubits qubits are checked
for equivalence. Ours compiles every input --repeat times (seeds SEED, SEED+1, ...): our search is
timed, so even one seed does not give one result, and the report gives the spread of our ratios over
those runs, each against Qiskit level 3 at the same seed. Rows are cached in reports/transpile.json,
so a stopped run resumes; the report is reports/transpile.md with reports/transpile.png.

    python -m bench transpile                               # all devices, up to 2500 CX and 40 qubits
    python -m bench transpile --devices kolkata --max-qubits 10
    python -m bench transpile qft ghz                       # only circuits whose name contains a word
    python -m bench transpile --redo ours                   # recompute our rows, keep the peers'
    python -m bench transpile --repeat 1                    # ours once per input, no spread
    python -m bench transpile --fresh                       # forget every cached row
"""
from __future__ import annotations

import argparse
import importlib.metadata
import json
import math
import os
import platform
import re
import sys
import time
import warnings
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

import numpy as np
from qiskit import QuantumCircuit, QuantumRegister, qasm2, transpile
from qiskit.circuit import CONTROL_FLOW_OP_NAMES
from qiskit.circuit.library import get_standard_gate_name_mapping
from qiskit.quantum_info import Operator

ROOT = Path(__file__).resolve().parent.parent
CIRCUITS = ROOT.parent / "shared" / "circuits"
REPORTS = ROOT / "reports"
SEED = 2024
BEST_OF = 5
DEVICES = {"kolkata": "FakeKolkataV2", "sherbrooke": "FakeSherbrooke", "torino": "FakeTorino"}
COMPILERS = ("ours", "qiskit", "qiskit_best5", "pytket")
LABELS = {"ours": "ours", "qiskit": "Qiskit L3", "qiskit_best5": f"Qiskit L3 best of {BEST_OF}", "pytket": "pytket"}

# MQT Bench circuits: name -> (family, sizes). Even sizes, as the adders need them.
MQT_SIZES = (6, 10, 16, 26, 54, 126)
MQT = {
    "ghz": ("GHZ/W", MQT_SIZES), "wstate": ("GHZ/W", MQT_SIZES),
    "qft": ("QFT", MQT_SIZES), "qftentangled": ("QFT", MQT_SIZES), "qpeexact": ("QFT", MQT_SIZES),
    "ae": ("QFT", (6, 10, 16)),
    "graphstate": ("Clifford", MQT_SIZES), "dj": ("Clifford", MQT_SIZES), "bv": ("Clifford", MQT_SIZES),
    "qaoa": ("QAOA", MQT_SIZES),
    "cdkm_ripple_carry_adder": ("arithmetic", MQT_SIZES), "draper_qft_adder": ("arithmetic", MQT_SIZES),
    "vqe_real_amp": ("other", MQT_SIZES), "vqe_su2": ("other", MQT_SIZES), "randomcircuit": ("other", (6, 10, 16, 26)),
}
FOLDER_FAMILIES = {"qaoa": "QAOA", "qft": "QFT", "qv": "QV", "square-heisenberg": "Trotter",
                   "clifford": "Clifford", "feynman": "arithmetic"}
# Files of the feynman folder that are not arithmetic.
FILE_FAMILIES = {"qft": "QFT", "qft_4": "QFT", "inverseqft1": "QFT", "inverseqft2": "QFT", "W-state": "GHZ/W",
                 "grover_5": "other", "qec": "other", "qpt": "other", "rb": "other", "teleport": "other",
                 "teleportv2": "other"}
FAMILY_ORDER = ("GHZ/W", "QFT", "arithmetic", "QAOA", "Trotter", "QV", "Clifford", "other")
STANDARD = set(get_standard_gate_name_mapping()) | set(CONTROL_FLOW_OP_NAMES) | {"barrier", "measure", "reset"}
UNROLL_BASIS = ["cx", "u", "measure", "reset", "delay", *sorted(CONTROL_FLOW_OP_NAMES)]


# ---------------------------------------------------------------- circuits

@dataclass
class Source:
    name: str
    family: str
    load: Callable[[], QuantumCircuit]


def benchpress_sources() -> list[Source]:
    out = []
    for path in sorted(CIRCUITS.rglob("*.qasm")):
        folder = path.parent.name
        family = FILE_FAMILIES.get(path.stem) if folder == "feynman" else None
        out.append(Source(f"{folder}/{path.stem}", family or FOLDER_FAMILIES.get(folder, "other"),
                          lambda p=path: qasm2.load(p, custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)))
    return out


def mqt_sources() -> list[Source]:
    def load(bench, n):
        from mqt.bench import BenchmarkLevel, get_benchmark
        kwargs = {"seed": SEED} if bench == "graphstate" else {}  # the others seed themselves
        return get_benchmark(bench, BenchmarkLevel.INDEP, n, **kwargs)
    return [Source(f"mqt/{bench}_{n}", family, lambda b=bench, n=n: load(b, n))
            for bench, (family, sizes) in MQT.items() for n in sizes]


def prepare(qc: QuantumCircuit) -> QuantumCircuit:
    """The common input: the files' own composite gates inlined until only standard gates are left
    (their definitions are the source's, not anyone's synthesis), final measurements removed."""
    for _ in range(10):
        custom = {i.operation.name for i in qc.data if i.operation.name not in STANDARD}
        if not custom:
            break
        qc = qc.decompose(gates_to_decompose=sorted(custom))
    else:
        raise ValueError(f"gates left after inlining: {sorted(custom)}")
    return qc.remove_final_measurements(inplace=False)


def two_qubit_count(qc: QuantumCircuit) -> int:
    return sum(1 for i in qc.data if i.operation.num_qubits == 2 and i.operation.name != "barrier")


def two_qubit_depth(qc: QuantumCircuit) -> int:
    return qc.depth(lambda i: i.operation.num_qubits == 2 and i.operation.name != "barrier")


def is_dynamic(qc: QuantumCircuit) -> bool:
    return any(i.operation.name in ("measure", "reset") or i.operation.name in CONTROL_FLOW_OP_NAMES for i in qc.data)


def unrolled_cx(qc: QuantumCircuit) -> int:
    """Size of an input: CX after a plain translation to CX and U (no optimisation)."""
    return two_qubit_count(transpile(qc, basis_gates=UNROLL_BASIS, optimization_level=0))


# ---------------------------------------------------------------- checks

def native_violation(compiled: QuantumCircuit, target) -> str | None:
    """The first instruction the target does not support, or None."""
    for instr in compiled.data:
        name = instr.operation.name
        if name == "barrier":
            continue
        qargs = tuple(compiled.find_bit(q).index for q in instr.qubits)
        if not target.instruction_supported(name, qargs):
            return f"{name} on {qargs}"
    return None


class Simulator:
    """Applies circuits to a block of state vectors of the same qubits (numpy, little-endian as Qiskit)."""

    def __init__(self):
        self.matrices = {}

    def matrix(self, op) -> np.ndarray:
        try:
            key = (op.name, op.num_qubits, tuple(float(p) for p in op.params))
        except TypeError:  # unhashable or symbolic parameters
            return Operator(op).data
        if key not in self.matrices:
            self.matrices[key] = Operator(op).data
        return self.matrices[key]

    @staticmethod
    def apply(block: np.ndarray, mat: np.ndarray, qubits: list[int], k: int) -> np.ndarray:
        g = len(qubits)
        # axis k - 1 - q is qubit q (the block's last axis holds its states); the matrix's index has
        # qubits[0] as its lowest bit
        axes = [k - 1 - q for q in reversed(qubits)]
        block = np.tensordot(mat.reshape((2,) * (2 * g)), block, axes=(list(range(g, 2 * g)), axes))
        return np.moveaxis(block, list(range(g)), axes)

    def run(self, qc: QuantumCircuit, where: dict[int, int], k: int, block: np.ndarray) -> np.ndarray:
        """block: (2**k, m) states; qubit j of qc acts on qubit where[j] of the block. One-qubit runs
        are multiplied out before they are applied."""
        m = block.shape[1]
        block = block.reshape((2,) * k + (m,))
        pending: dict[int, np.ndarray] = {}

        def flush(q):
            nonlocal block
            if q in pending:
                block = self.apply(block, pending.pop(q), [q], k)

        for instr in qc.data:
            op = instr.operation
            if op.name in ("barrier", "delay", "id"):
                continue
            if op.name in ("measure", "reset") or op.name in CONTROL_FLOW_OP_NAMES or instr.clbits:
                raise ValueError(f"non-unitary {op.name}")
            qubits = [where[qc.find_bit(q).index] for q in instr.qubits]
            mat = self.matrix(op)
            if len(qubits) == 1:
                q = qubits[0]
                pending[q] = mat @ pending[q] if q in pending else mat
                continue
            for q in qubits:
                flush(q)
            block = self.apply(block, mat, qubits, k)
        for q in list(pending):
            flush(q)
        return block.reshape(2 ** k, m) * np.exp(1j * float(qc.global_phase))


def embed(states: np.ndarray, positions: list[int], k: int) -> np.ndarray:
    """States of n qubits as states of k qubits, qubit i at positions[i], the others |0>."""
    n = len(positions)
    index = np.zeros(2 ** n, dtype=np.int64)
    for i, p in enumerate(positions):
        index |= ((np.arange(2 ** n) >> i) & 1) << p
    out = np.zeros((2 ** k, states.shape[1]), dtype=complex)
    out[index] = states
    return out


EXACT_AMPLITUDES = 1 << 18  # up to this many, every basis input is checked; beyond, random states
RANDOM_STATES = 3
MAX_ACTIVE = 20


def equivalent(original: QuantumCircuit, compiled: QuantumCircuit, initial: list[int], final: list[int],
               sim: Simulator) -> tuple[bool | None, str]:
    """Whether compiled, with virtual qubit i starting on physical initial[i] and ending on final[i] and
    every other qubit starting in |0>, acts as original up to a global phase (and returns the other
    qubits to |0>). Only the qubits the compiled circuit touches are simulated. Exact on every basis
    input while that is small, else on RANDOM_STATES Haar-random inputs (a wrong circuit passes
    those with probability 0)."""
    n = original.num_qubits
    active = {compiled.find_bit(q).index for i in compiled.data if i.operation.name not in ("barrier", "delay")
              for q in i.qubits} | set(initial) | set(final)
    active = sorted(active)
    k = len(active)
    if k > MAX_ACTIVE:
        return None, f"{k} active qubits"
    compact = {p: j for j, p in enumerate(active)}
    if 2 ** (k + n) <= EXACT_AMPLITUDES:
        inputs, how = np.eye(2 ** n, dtype=complex), "exact"
    else:
        rng = np.random.default_rng(SEED)
        inputs = rng.normal(size=(2 ** n, RANDOM_STATES)) + 1j * rng.normal(size=(2 ** n, RANDOM_STATES))
        inputs /= np.linalg.norm(inputs, axis=0)
        how = f"{RANDOM_STATES} random states"
    try:
        expected = sim.run(original, {j: j for j in range(n)}, n, inputs.copy())
        actual = sim.run(compiled, compact, k, embed(inputs, [compact[p] for p in initial], k))
    except ValueError as e:
        return None, str(e)
    expected = embed(expected, [compact[p] for p in final], k)
    fidelity = abs(np.vdot(expected, actual)) / inputs.shape[1]
    return bool(fidelity > 1 - 1e-6), how


def layout_maps(compiled: QuantumCircuit, n: int) -> tuple[list[int], list[int]] | None:
    layout = compiled.layout
    if layout is None:
        return None
    return (list(layout.initial_index_layout(filter_ancillas=True))[:n],
            list(layout.final_index_layout(filter_ancillas=True))[:n])


def self_check(backend, sim: Simulator) -> None:
    """The equivalence check accepts Qiskit's own output and rejects outputs with one fault each; on a
    6-qubit line, small enough for Operator.from_circuit, the two agree."""
    from qiskit.providers.fake_provider import GenericBackendV2
    from qiskit.transpiler import CouplingMap
    from qiskit.transpiler.preset_passmanagers import generate_preset_pass_manager

    qc = QuantumCircuit(4)
    qc.h(0)
    qc.cx(0, 3)
    qc.cp(0.7, 1, 3)
    qc.rzz(0.3, 2, 0)
    qc.cx(3, 1)
    qc.ry(0.4, 2)
    qc.swap(1, 2)
    small = GenericBackendV2(6, coupling_map=CouplingMap.from_line(6), seed=SEED)
    for device in (small, backend):
        out = generate_preset_pass_manager(optimization_level=3, backend=device, seed_transpiler=SEED).run(qc)
        initial, final = layout_maps(out, qc.num_qubits)
        assert equivalent(qc, out, initial, final, sim)[0], "the equivalence check rejects Qiskit's output"
        two = [j for j, i in enumerate(out.data) if i.operation.num_qubits == 2]
        dropped = out.copy_empty_like()
        for j, i in enumerate(out.data):
            if j != two[len(two) // 2]:
                dropped.append(i)
        turned = out.copy()
        turned.rz(0.1, final[2])
        faults = {"a two-qubit gate dropped": (dropped, initial, final), "an extra rotation": (turned, initial, final),
                  "the final layout permuted": (out, initial, final[1:] + final[:1]),
                  "the initial layout permuted": (out, initial[1:] + initial[:1], final)}
        for what, (bad, i0, f0) in faults.items():
            assert equivalent(qc, bad, i0, f0, sim)[0] is False, f"the equivalence check accepts {what}"
        if device is small:
            padded = QuantumCircuit(device.num_qubits)
            padded.compose(qc, range(qc.num_qubits), inplace=True)
            reference = Operator(padded)
            assert Operator.from_circuit(out).equiv(reference), "Operator.from_circuit rejects Qiskit's output"
            for bad in (dropped, turned):
                assert bad.layout is not None and not Operator.from_circuit(bad).equiv(reference)


# ---------------------------------------------------------------- compilers

@dataclass
class Compiled:
    circuit: QuantumCircuit  # on the device's qubits
    seconds: float
    maps: tuple[list[int], list[int]] | None  # (initial, final) physical qubit of each virtual qubit
    note: str = ""


def load_ours():
    """(compile function, description), or (None, why not)."""
    try:
        import korvel_zul.qiskit as ours
    except Exception as e:  # not written yet, or broken mid-edit: the peers still run
        return None, f"korvel_zul.qiskit cannot be imported ({type(e).__name__}: {e})"
    if callable(getattr(ours, "transpile", None)):
        return (lambda qc, backend, seed: ours.transpile(qc, backend, seed=seed)), \
            "korvel_zul.qiskit.transpile(circuit, backend, seed=S)"
    if callable(getattr(ours, "pass_manager", None)):
        return (lambda qc, backend, seed: ours.pass_manager(backend, optimization_level=3, seed=seed).run(qc)), \
            "korvel_zul.qiskit.pass_manager(backend, optimization_level=3, seed=S).run(circuit)"
    return None, "korvel_zul.qiskit has neither transpile nor pass_manager"


def compile_ours(fn, qc, backend, seed) -> Compiled:
    start = time.perf_counter()
    out = fn(qc, backend, seed)
    seconds = time.perf_counter() - start
    return Compiled(out, seconds, layout_maps(out, qc.num_qubits))


def compile_qiskit(qc, backend, seed) -> Compiled:
    from qiskit.transpiler.preset_passmanagers import generate_preset_pass_manager
    start = time.perf_counter()
    out = generate_preset_pass_manager(optimization_level=3, backend=backend, seed_transpiler=seed).run(qc)
    seconds = time.perf_counter() - start
    return Compiled(out, seconds, layout_maps(out, qc.num_qubits))


class Pytket:
    def __init__(self, backend):
        from pytket.architecture import Architecture
        from pytket.circuit import OpType
        names = set(backend.target.operation_names)
        self.arch = Architecture([tuple(e) for e in backend.coupling_map.get_edges()])
        two = {"cx": OpType.CX, "ecr": OpType.ECR, "cz": OpType.CZ}
        self.gates = {two[n] for n in names if n in two} | {OpType.Rz, OpType.SX, OpType.X}
        self.one = {OpType.Rz, OpType.SX, OpType.X}
        self.num_qubits = backend.num_qubits

    def compile(self, qc: QuantumCircuit) -> Compiled:
        from pytket.extensions.qiskit import tk_to_qiskit
        from pytket.passes import (AutoRebase, AutoSquash, CliffordSimp, DecomposeBoxes, DefaultMappingPass,
                                   FullPeepholeOptimise, KAKDecomposition, RebaseTket, RemoveRedundancies,
                                   SequencePass, SynthesiseTket)
        from pytket.predicates import CompilationUnit
        from pytket.transform import Transform

        tk, note = to_tket(qc)
        start = time.perf_counter()
        unit = CompilationUnit(tk)
        # pytket-qiskit's level 2 for IBM devices, with tket's own mapping in place of its LightSABRE call
        SequencePass([DecomposeBoxes(), FullPeepholeOptimise(), DefaultMappingPass(self.arch),
                      KAKDecomposition(allow_swaps=False), CliffordSimp(False), SynthesiseTket()]).apply(unit)
        out = unit.circuit
        # routing ignores edge directions: CX turned to the device's, then native gates
        RebaseTket().apply(out)
        Transform.DecomposeCXDirected(self.arch).apply(out)
        for p in (AutoRebase(self.gates), AutoSquash(self.one), RemoveRedundancies()):
            p.apply(out)
        seconds = time.perf_counter() - start

        # final_map names the wire each qubit ends on by the node it starts from; wires that the
        # optimisation swapped implicitly end on another node
        perm = {a.index[0]: b.index[0] for a, b in out.implicit_qubit_permutation().items()}
        virtual = [tk_qubit(qc, q) for q in qc.qubits]
        maps = ([unit.initial_map[q].index[0] for q in virtual],
                [perm.get(unit.final_map[q].index[0], unit.final_map[q].index[0]) for q in virtual])
        return Compiled(on_device(tk_to_qiskit(out, perm_warning=False), self.num_qubits), seconds, maps, note)


def to_tket(qc: QuantumCircuit):
    """(pytket circuit, note): gates the converter does not know are first expanded with Qiskit's
    own definitions (before the timed part)."""
    from pytket.extensions.qiskit import qiskit_to_tk
    expanded = []
    for _ in range(5):
        try:
            note = f"{', '.join(expanded)} expanded by Qiskit before qiskit_to_tk" if expanded else ""
            return qiskit_to_tk(qc), note
        except NotImplementedError as e:
            match = re.search(r"qiskit's (\S+) instruction", str(e))
            if not match:
                raise
            expanded.append(match.group(1))
            qc = qc.decompose(gates_to_decompose=[match.group(1)])
    raise ValueError(f"qiskit_to_tk still fails after expanding {expanded}")


def tk_qubit(qc: QuantumCircuit, q):
    from pytket.circuit import Qubit
    loc = qc.find_bit(q)
    if loc.registers:
        reg, i = loc.registers[0]
        return Qubit(reg.name, i)
    return Qubit("q", loc.index)


def on_device(out: QuantumCircuit, width: int) -> QuantumCircuit:
    """pytket's output (qubits named node[p]) on the device's qubits 0..width-1."""
    phys = QuantumCircuit(QuantumRegister(width, "q"), *out.cregs, global_phase=out.global_phase)
    for instr in out.data:
        qubits = []
        for q in instr.qubits:
            reg, p = out.find_bit(q).registers[0]
            assert reg.name == "node", f"unplaced qubit {reg.name}[{p}]"
            qubits.append(phys.qubits[p])
        phys.append(instr.operation, qubits, instr.clbits)
    return phys


# ---------------------------------------------------------------- rows

def versions() -> dict[str, str]:
    out = {"python": platform.python_version()}
    for pkg in ("qiskit", "qiskit-ibm-runtime", "pytket", "pytket-qiskit", "mqt.bench", "korvel-zul", "numpy"):
        try:
            out[pkg] = importlib.metadata.version(pkg)
        except importlib.metadata.PackageNotFoundError:
            out[pkg] = "not installed"
    out["korvel-zul build"] = installed_fingerprint()
    return out


def installed_fingerprint() -> str:
    """A hash of the installed package and native module: our cached rows are redone when either changes."""
    import hashlib
    import importlib.util
    digest = hashlib.sha256()
    try:
        package = Path(importlib.util.find_spec("korvel_zul").origin).parent
        native = Path(importlib.util.find_spec("korvel_zul_ai_local_transpiler_rs").origin)
        files = sorted(package.rglob("*.py")) + [native]
    except (AttributeError, TypeError):
        return "not installed"
    for f in files:
        digest.update(f.name.encode())
        digest.update(f.read_bytes())
    return digest.hexdigest()[:12]


def compiler_version(compiler: str, v: dict[str, str]) -> str:
    if compiler == "ours":
        return v["korvel-zul"] + " " + v["korvel-zul build"] + " " + v["qiskit"]
    if compiler == "pytket":
        return v["pytket"] + " " + v["pytket-qiskit"] + " " + v["qiskit"]
    return v["qiskit"]


def measure_row(c: Compiled, original: QuantumCircuit, target, check_equiv: bool, sim: Simulator) -> dict:
    row = {"twoq": two_qubit_count(c.circuit), "twoq_depth": two_qubit_depth(c.circuit),
           "size": c.circuit.size(), "seconds": c.seconds}
    bad = native_violation(c.circuit, target)
    row["native"], row["native_note"] = bad is None, bad or ""
    row["equiv"], row["equiv_note"] = None, "not checked (wide)"
    if check_equiv:
        if c.maps is None:
            row["equiv_note"] = "no layout"
        else:
            row["equiv"], row["equiv_note"] = equivalent(original, c.circuit, *c.maps, sim)
    if c.note:
        row["note"] = c.note
    return row


class Store:
    """Rows by (circuit, device, compiler); those of other versions of a compiler are dropped."""

    def __init__(self, path: Path, fresh: bool, current: dict[str, str]):
        self.path = path
        data = {} if fresh or not path.exists() else json.loads(path.read_text())
        self.circuits = data.get("circuits", {})
        self.rows = {(r["circuit"], r["device"], r["compiler"]): r for r in data.get("rows", [])
                     if r.get("version") == compiler_version(r["compiler"], current)}
        self.versions = current

    def save(self):
        tmp = self.path.with_suffix(".json.tmp")
        tmp.write_text(json.dumps({"versions": self.versions, "seed": SEED, "circuits": self.circuits,
                                   "rows": list(self.rows.values())}, indent=1))
        os.replace(tmp, self.path)


# ---------------------------------------------------------------- report

def geomean(xs) -> float:
    return math.exp(sum(map(math.log, xs)) / len(xs))


def ratios(rows_by_key, pairs, a: str, b: str, metric: str, pick_a=lambda row: row, pick_b=lambda row: row):
    """Geometric mean of a/b over the (circuit, device) pairs where both compiled; (mean, n, note).
    pick_a and pick_b choose the run of a row to compare (ours_run, qiskit_run), None: none."""
    values, both_zero, zero = [], 0, 0
    for key in pairs:
        ra, rb = rows_by_key.get((*key, a)), rows_by_key.get((*key, b))
        if not ra or not rb or "error" in ra or "error" in rb:
            continue
        ra, rb = pick_a(ra), pick_b(rb)
        if ra is None or rb is None or "error" in ra:
            continue
        x, y = ra[metric], rb[metric]
        if x == 0 and y == 0:
            both_zero += 1
        elif x == 0 or y == 0:
            zero += 1
        else:
            values.append(x / y)
    notes = []
    if both_zero:
        notes.append(f"{both_zero} with both 0 left out")
    if zero:
        notes.append(f"{zero} with one side 0 left out")
    return (geomean(values) if values else None), len(values), "; ".join(notes)


def ours_run(r: int):
    """Our run r of a row (seed SEED + r): the row itself, then its repeats."""
    return lambda row: row if r == 0 else (row.get("repeats", [])[r - 1:r] or [None])[0]


def qiskit_run(r: int):
    """Qiskit level 3 at seed SEED + r: that compile of the best-of-5 row."""
    return lambda row: (row.get("runs", [])[r:r + 1] or [None])[0]


def spread(rows_by_key, pairs, b: str, metric: str, runs: int, same_seed: bool) -> str:
    """min / median / max over our runs of the geometric mean of ours / b; against Qiskit's compile
    at the same seed where same_seed (b is then the best-of-5 row)."""
    found = [ratios(rows_by_key, pairs, "ours", b, metric, ours_run(r), qiskit_run(r) if same_seed else lambda x: x)
             for r in range(runs)]
    means = sorted(m for m, _, _ in found if m is not None)
    if not means:
        return "n/a"
    counts = sorted({n for _, n, _ in found})
    n = str(counts[0]) if len(counts) == 1 else f"{counts[0]}-{counts[-1]}"
    runs_note = "" if len(means) == runs else f" of {len(means)} runs"
    return f"{means[0]:.3f} / {float(np.median(means)):.3f} / {means[-1]:.3f} (n={n}{runs_note})"


def failed_runs(rows_by_key, pairs):
    """[(key, run label, row)] of every output that failed or did not check, repeats included."""
    out = []
    for key, row in rows_by_key.items():
        if key[:2] not in pairs:
            continue
        for label, run in [("", row)] + [(f" (seed {x.get('seed')})", x) for x in row.get("repeats", [])]:
            if "error" in run or not run["native"] or run["equiv"] is False:
                out.append((key, label, run))
    return out


def fmt_ratio(r) -> str:
    mean, n, note = r
    if mean is None:
        return "n/a"
    return f"{mean:.3f} (n={n}{', ' + note if note else ''})"


def check_mark(row) -> str:
    """Of the row's worst run (ours: its repeats too)."""
    if row is None:
        return ""
    runs = [row] + row.get("repeats", [])
    if any("error" in r for r in runs):
        return "ERR"
    mark = "" if all(r["native"] for r in runs) else "!N"
    equiv = [r["equiv"] for r in runs]
    return mark + ("X" if False in equiv else "=" if True in equiv else "")


def write_report(store: Store, pairs, skipped, ours_note: str, args, elapsed: float) -> None:
    rows = store.rows
    meta = store.circuits
    v = store.versions
    lines = ["# End-to-end compilation: ours against Qiskit level 3 and pytket", ""]
    lines += ["Generated by `python -m bench transpile` (`make bench-transpile`); every row is in "
              "`transpile.json`.", ""]
    lines += ["## What was compared", "",
              f"- ours: {ours_note}, S = {SEED}" + (f"; then again with S = {SEED + 1}..{SEED + args.repeat - 1}, "
                                                   "each run checked as the first" if args.repeat > 1 else ""),
              f"- Qiskit L3: `generate_preset_pass_manager(optimization_level=3, backend=backend, "
              f"seed_transpiler={SEED})`, timed with the pass manager's construction; "
              f"best of {BEST_OF}: seeds {SEED}..{SEED + BEST_OF - 1}, the fewest two-qubit gates "
              f"(then the lowest two-qubit depth), its time the sum of the {BEST_OF} runs",
              "- pytket: `qiskit_to_tk`, then `DecomposeBoxes, FullPeepholeOptimise(), DefaultMappingPass(arch), "
              "KAKDecomposition(allow_swaps=False), CliffordSimp(False), SynthesiseTket()` on a CompilationUnit "
              "(arch: `Architecture` of the backend's directed coupling map; DefaultMappingPass is tket's graph "
              "placement and routing and ignores directions), then `RebaseTket, Transform.DecomposeCXDirected(arch)` "
              "so that every CX follows a device edge, and `AutoRebase({CX|ECR|CZ, Rz, SX, X}), "
              "AutoSquash({Rz, SX, X}), RemoveRedundancies()`; timed from the CompilationUnit to the last pass, "
              "without the conversions to and from Qiskit. This is pytket-qiskit's IBM level 2 except that it "
              "maps with tket's router, where pytket-qiskit calls Qiskit's LightSABRE",
              "- devices: " + ", ".join(f"`{cls}` ({name})" for name, cls in DEVICES.items()) +
              " from `qiskit_ibm_runtime.fake_provider`",
              "- inputs: the Benchpress files of `shared/circuits` and MQT Bench circuits "
              f"(`get_benchmark(name, BenchmarkLevel.INDEP, n)`, graphstate with seed={SEED}); for every "
              "compiler the files' own composite gates are inlined into Qiskit standard gates and final "
              "measurements removed",
              f"- size cap: inputs with more than {args.max_2q} CX after a plain translation to CX+U "
              f"(`transpile(..., basis_gates=['cx', 'u'], optimization_level=0)`)"
              + (f", more than {args.max_qubits} qubits" if args.max_qubits else "") + " are skipped",
              "- metrics: every operation on two qubits in the output (barriers aside), two-qubit depth "
              "`circuit.depth(lambda i: i.operation.num_qubits == 2)`, wall time (time.perf_counter) of one "
              "compile after an untimed warm-up compile per device. Ours and Qiskit (which use threads of "
              "their own) compile one at a time in one process; pytket, single-threaded, "
              + (f"then compiles {args.pytket_jobs} circuits at a time in as many processes"
                 if args.pytket_jobs > 1 else "one at a time as well"),
              "- checks: every output instruction `target.instruction_supported(name, qargs)`; outputs of inputs "
              f"up to {args.equiv_qubits} qubits simulated on the qubits they touch, from the compiler's "
              "initial to its final placement (Qiskit: the TranspileLayout; pytket: the CompilationUnit's "
              "initial and final maps), every other qubit starting in |0>, against the input's unitary up to "
              "a global phase, on every basis input while 2^(active+n) <= 2^18, else on 3 random states. "
              "(Operator.from_circuit builds the operator of all 27 to 133 device qubits, so it only "
              "cross-checks this check on a 6-qubit line at start-up, where both accept Qiskit's output and "
              "this one rejects outputs with a fault put in)",
              "- versions: " + ", ".join(f"{k} {val}" for k, val in v.items()) +
              f"; {os.cpu_count()} CPUs; {platform.processor() or platform.machine()}",
              f"- this run: {elapsed / 60:.1f} min (rows from earlier runs reused)", ""]

    has_ours = any(k[2] == "ours" and "error" not in r for k, r in rows.items())
    lines += ["## Per device: geometric means of ratios", ""]
    if not has_ours:
        lines += ["No rows of ours yet: the peers are compared with each other.", ""]
    comparisons = [("ours", "qiskit"), ("ours", "qiskit_best5"), ("ours", "pytket"),
                   ("pytket", "qiskit"), ("qiskit_best5", "qiskit")]
    header = "| device | metric | " + " | ".join(f"{LABELS[a]} / {LABELS[b]}" for a, b in comparisons) + " |"
    lines += [header, "|" + "---|" * (2 + len(comparisons))]
    for device in DEVICES:
        dpairs = [p for p in pairs if p[1] == device]
        if not dpairs:
            continue
        for metric, label in (("twoq", "2q count"), ("twoq_depth", "2q depth"), ("seconds", "wall time")):
            cells = [fmt_ratio(ratios(rows, dpairs, a, b, metric)) for a, b in comparisons]
            lines.append(f"| {device} | {label} | " + " | ".join(cells) + " |")
    lines += ["", "Wall time of the best of 5 is the sum of its 5 compiles.", ""]

    if args.repeat > 1:
        seeds = f"{SEED}..{SEED + args.repeat - 1}"
        lines += [f"## Spread over {args.repeat} runs of ours", "",
                  f"Ours compiled every input {args.repeat} times, with seeds {seeds}. Per device, min / median / "
                  f"max over those runs of the geometric mean ratio: against Qiskit L3 with the same seed (its "
                  f"compiles of the best-of-{BEST_OF} column), and against pytket's one compile.", "",
                  "| device | metric | ours / Qiskit L3, same seed | ours / pytket |", "|---|---|---|---|"]
        for device in DEVICES:
            dpairs = [p for p in pairs if p[1] == device]
            if not dpairs:
                continue
            for metric, label in (("twoq", "2q count"), ("twoq_depth", "2q depth"), ("seconds", "wall time")):
                lines.append(f"| {device} | {label} | {spread(rows, dpairs, 'qiskit_best5', metric, args.repeat, True)}"
                             f" | {spread(rows, dpairs, 'pytket', metric, args.repeat, False)} |")
        lines.append("")

    lines += ["## Per family (all devices): geometric means of 2q-count ratios", ""]
    lines += ["| family | pairs | " + " | ".join(f"{LABELS[a]} / {LABELS[b]}" for a, b in comparisons) + " |",
              "|" + "---|" * (2 + len(comparisons))]
    for fam in FAMILY_ORDER:
        fpairs = [p for p in pairs if meta[p[0]]["family"] == fam]
        if fpairs:
            cells = [fmt_ratio(ratios(rows, fpairs, a, b, "twoq")) for a, b in comparisons]
            lines.append(f"| {fam} | {len(fpairs)} | " + " | ".join(cells) + " |")
    lines.append("")

    failures = failed_runs(rows, set(pairs))
    lines += ["## Failures", ""]
    if failures:
        for (circ, dev, comp), label, r in failures:
            what = r.get("error") or ("not native: " + r["native_note"] if not r["native"] else "NOT EQUIVALENT")
            lines.append(f"- {comp}{label} on {circ} @ {dev}: {what}")
    else:
        lines.append("None: every output is native, and every checked output equivalent"
                     + (f", in each of our {args.repeat} runs." if args.repeat > 1 else "."))
    lines.append("")

    lines += ["## Per circuit", "",
              f"2q ours: our first run (seed {SEED}), our further runs in brackets. Marks (of a row's worst "
              "run): `=` equivalent to the input, `X` not equivalent, no mark: not checked (wider than "
              f"{args.equiv_qubits} qubits), `!N` uses an operation or edge the target lacks, ERR: the compiler "
              "failed.", "",
              "| device | circuit | family | qubits | CX in | 2q ours | 2q L3 | 2q L3 best5 | 2q pytket | "
              "depth ours | depth L3 | depth pytket | s ours | s L3 | s L3 x5 | s pytket | checks o/q/b/p |",
              "|" + "---|" * 17]

    def ours_twoq(row):  # with our further runs' counts in brackets
        if row is None or "error" in row or not row.get("repeats"):
            return cell(row, "twoq")
        return f"{row['twoq']} (" + ", ".join(str(x.get("twoq", "ERR")) for x in row["repeats"]) + ")"

    def cell(row, metric, fmt="{}"):
        if row is None:
            return ""
        if "error" in row:
            return "ERR"
        return fmt.format(row[metric])

    for circ, device in sorted(pairs, key=lambda p: (list(DEVICES).index(p[1]), meta[p[0]]["cx_in"], p[0])):
        r = {c: rows.get((circ, device, c)) for c in COMPILERS}
        m = meta[circ]
        lines.append(" | ".join([
            f"| {device}", circ, m["family"], str(m["qubits"]), str(m["cx_in"]),
            ours_twoq(r["ours"]), *(cell(r[c], "twoq") for c in COMPILERS[1:]),
            *(cell(r[c], "twoq_depth") for c in ("ours", "qiskit", "pytket")),
            *(cell(r[c], "seconds", "{:.2f}") for c in COMPILERS),
            "/".join(check_mark(r[c]) or "-" for c in COMPILERS)]) + " |")
    lines.append("")

    lines += ["## Skipped", ""]
    if skipped:
        for what, names in skipped.items():
            lines.append(f"- {what} ({len(names)}): " + ", ".join(names))
    else:
        lines.append("Nothing.")
    lines.append("")
    (REPORTS / "transpile.md").write_text("\n".join(lines))
    plot(rows, pairs, meta)


def plot(rows, pairs, meta) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    devices = [d for d in DEVICES if any(p[1] == d for p in pairs)]
    if not devices:
        return
    fig, axes = plt.subplots(len(devices), 1, figsize=(14, 4 * len(devices)), squeeze=False)
    styles = {"ours": ("o", "tab:red"), "qiskit_best5": ("^", "tab:blue"), "pytket": ("s", "tab:green")}
    for ax, device in zip(axes[:, 0], devices):
        circs = sorted((p[0] for p in pairs if p[1] == device), key=lambda c: (meta[c]["cx_in"], c))
        for comp, (marker, color) in styles.items():
            xs, ys = [], []
            for x, circ in enumerate(circs):
                a, b = rows.get((circ, device, comp)), rows.get((circ, device, "qiskit"))
                if a and b and "error" not in a and "error" not in b and a["twoq"] > 0 and b["twoq"] > 0:
                    xs.append(x)
                    ys.append(a["twoq"] / b["twoq"])
            if xs:
                ax.scatter(xs, ys, marker=marker, color=color, s=18,
                           label=f"{LABELS[comp]} (geo-mean {geomean(ys):.3f})")
        ax.axhline(1.0, color="black", linewidth=0.8)
        ax.set_yscale("log")
        ax.set_title(f"{device} ({DEVICES[device]}): two-qubit gates relative to Qiskit L3 (seed {SEED}); "
                     "circuits by size")
        ax.set_xticks(range(len(circs)))
        ax.set_xticklabels(circs, rotation=90, fontsize=5)
        ax.set_ylabel("2q count / Qiskit L3")
        ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(REPORTS / "transpile.png", dpi=130)
    plt.close(fig)


# ---------------------------------------------------------------- main

def parse(argv):
    ap = argparse.ArgumentParser(prog="python -m bench transpile", description=__doc__.split("\n\n")[0])
    ap.add_argument("words", nargs="*", help="only circuits whose name contains one of these words")
    ap.add_argument("--devices", default=",".join(DEVICES), help="comma-separated, of " + ", ".join(DEVICES))
    ap.add_argument("--max-2q", type=int, default=2500, help="skip inputs with more CX after unrolling")
    ap.add_argument("--max-qubits", type=int, default=40, help="skip wider inputs (0: only the device's width)")
    ap.add_argument("--equiv-qubits", type=int, default=10, help="check equivalence up to this many qubits")
    ap.add_argument("--compilers", default=",".join(COMPILERS), help="comma-separated, of " + ", ".join(COMPILERS))
    ap.add_argument("--pytket-jobs", type=int, default=max(1, min(6, (os.cpu_count() or 2) // 2)),
                    help="pytket compiles run at a time, each in its own process, after the others")
    ap.add_argument("--no-mqt", action="store_true", help="Benchpress files only")
    ap.add_argument("--redo", default="", help="comma-separated compilers whose cached rows of the selected "
                    "circuits and devices are recomputed")
    ap.add_argument("--fresh", action="store_true", help="forget every cached row")
    ap.add_argument("--repeat", type=int, default=3, help=f"runs of ours per input, seeds SEED.. (1 to {BEST_OF})")
    args = ap.parse_args([w for w in argv if w not in ("transpile", "bench_transpile")])
    args.devices = [d for d in args.devices.split(",") if d]
    args.compilers = [c for c in args.compilers.split(",") if c]
    for d in args.devices:
        if d not in DEVICES:
            ap.error(f"unknown device {d}")
    for c in args.compilers + [c for c in args.redo.split(",") if c]:
        if c not in COMPILERS:
            ap.error(f"unknown compiler {c}")
    if not 1 <= args.repeat <= BEST_OF:  # each run is paired with Qiskit's compile at its seed
        ap.error(f"--repeat takes 1 to {BEST_OF}, not {args.repeat}")
    return args


def main() -> None:
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    args = parse(sys.argv[1:])
    t_start = time.perf_counter()
    import qiskit_ibm_runtime.fake_provider as fake
    REPORTS.mkdir(exist_ok=True)
    store = Store(REPORTS / "transpile.json", args.fresh, versions())
    backends = {d: getattr(fake, DEVICES[d])() for d in args.devices}
    sim = Simulator()
    self_check(backends[args.devices[0]], sim)
    print("equivalence check: accepts Qiskit's output, rejects faulty ones")

    ours_fn, ours_note = load_ours()
    compilers = list(args.compilers)
    if ours_fn is None and "ours" in compilers:
        print(f"ours skipped: {ours_note}")
        compilers.remove("ours")

    sources = benchpress_sources() + ([] if args.no_mqt else mqt_sources())
    if args.words:
        sources = [s for s in sources if any(w in s.name for w in args.words)]
    skipped: dict[str, list[str]] = {}
    loaded: dict[str, QuantumCircuit] = {}
    for s in sources:  # size of every input, cached: the MQT ones take a while to build
        if s.name in store.circuits and "error" not in store.circuits[s.name]:
            continue
        try:
            qc = prepare(s.load())
            store.circuits[s.name] = {"family": s.family, "qubits": qc.num_qubits, "cx_in": unrolled_cx(qc),
                                      "dynamic": is_dynamic(qc)}
            loaded[s.name] = qc
        except Exception as e:  # a generator that does not take this size, a file Qiskit cannot read
            store.circuits[s.name] = {"family": s.family, "error": f"{type(e).__name__}: {e}"}
        store.save()
    work = []
    for s in sources:
        m = store.circuits[s.name]
        if "error" in m:
            skipped.setdefault("could not be built", []).append(f"{s.name} ({m['error'][:80]})")
        elif m["dynamic"]:  # Kolkata has no control flow, and the output could not be checked
            skipped.setdefault("mid-circuit measurement or classical control", []).append(s.name)
        elif m["cx_in"] > args.max_2q:
            skipped.setdefault(f"more than {args.max_2q} CX", []).append(f"{s.name} ({m['cx_in']})")
        elif args.max_qubits and m["qubits"] > args.max_qubits:
            skipped.setdefault(f"more than {args.max_qubits} qubits", []).append(s.name)
        else:
            for d in args.devices:
                if m["qubits"] > backends[d].num_qubits:
                    skipped.setdefault(f"wider than {d}", []).append(s.name)
                else:
                    work.append((s, d))
    work.sort(key=lambda w: (args.devices.index(w[1]), store.circuits[w[0].name]["cx_in"], w[0].name))
    pairs = [(s.name, d) for s, d in work]
    for comp in filter(None, args.redo.split(",")):  # only in this selection: the other rows stay
        for pair in pairs:
            store.rows.pop((*pair, comp), None)
    print(f"{len(pairs)} circuit-device pairs, compilers {', '.join(compilers)}; "
          f"{sum(len(v) for v in skipped.values())} skips (listed in the report)")

    def circuit(src):
        if src.name not in loaded:
            loaded[src.name] = prepare(src.load())
        return loaded[src.name]

    def base_row(src, device, comp):
        meta = store.circuits[src.name]
        return {"circuit": src.name, "device": device, "compiler": comp, "family": meta["family"],
                "qubits": meta["qubits"], "cx_in": meta["cx_in"], "version": compiler_version(comp, store.versions)}

    def record(j, row):
        store.rows[(row["circuit"], row["device"], row["compiler"])] = row
        store.save()
        print(f"[{j + 1:4d}/{len(work)}] {row['device']:10} {row['circuit']:42} {row['compiler']:12} {status(row)}",
              flush=True)

    # Qiskit and ours run threads of their own: one compile at a time, in this process
    in_process = [c for c in compilers if c != "pytket" or args.pytket_jobs <= 1]
    warm, tkets = set(), {}
    for j, (src, device) in enumerate(work):
        todo = [c for c in in_process if not complete(store.rows.get((src.name, device, c)), args.repeat)]
        if not todo:
            continue
        qc, backend = circuit(src), backends[device]
        qiskit_runs = {}
        for comp in todo:
            if (device, comp) not in warm:
                warm.add((device, comp))
                try:
                    run_compiler(comp, TINY, backend, ours_fn, tkets)
                except Exception:
                    pass
            row = base_row(src, device, comp)
            try:
                results = run_compiler(comp, qc, backend, ours_fn, tkets, qiskit_runs)
                best = min(results, key=lambda r: (two_qubit_count(r[1].circuit), two_qubit_depth(r[1].circuit)))
                row.update(measure_row(best[1], qc, backend.target, qc.num_qubits <= args.equiv_qubits, sim))
                if comp == "qiskit_best5":
                    row["seconds"] = sum(r[1].seconds for r in results)
                    row["best_seed"] = best[0]
                    row["twoq_all"] = [two_qubit_count(r[1].circuit) for r in results]
                    row["runs"] = [{"seed": seed, "twoq": two_qubit_count(c.circuit),
                                    "twoq_depth": two_qubit_depth(c.circuit), "seconds": c.seconds}
                                   for seed, c in results]
                if comp == "ours":
                    row["repeats"] = [repeat_row(ours_fn, qc, backend, SEED + r, args, sim) for r in range(1, args.repeat)]
            except Exception as e:
                row["error"] = f"{type(e).__name__}: {str(e)[:200]}"
            record(j, row)

    # pytket compiles on one thread: several at a time, each in a process of its own
    if "pytket" in compilers and args.pytket_jobs > 1:
        tasks = [(j, src) for j, (src, device) in enumerate(work) if (src.name, device, "pytket") not in store.rows]
        if tasks:
            import multiprocessing
            from concurrent.futures import ProcessPoolExecutor, as_completed
            print(f"pytket: {len(tasks)} compiles, {args.pytket_jobs} at a time")
            with ProcessPoolExecutor(args.pytket_jobs, mp_context=multiprocessing.get_context("spawn")) as pool:
                futures = {}
                for j, src in tasks:
                    device = work[j][1]
                    qc = circuit(src)
                    futures[pool.submit(pytket_row, base_row(src, device, "pytket"), qc,
                                        qc.num_qubits <= args.equiv_qubits)] = j
                for future in as_completed(futures):
                    record(futures[future], future.result())

    elapsed = time.perf_counter() - t_start
    if "ours" not in args.compilers:
        ours_note = "not run (left out by --compilers)"
    elif ours_fn is None:
        ours_note = f"not run: {ours_note}"
    write_report(store, pairs, skipped, ours_note, args, elapsed)
    summary = ratios(store.rows, pairs, "ours", "qiskit", "twoq"), ratios(store.rows, pairs, "pytket", "qiskit", "twoq")
    print(f"2q count geo-mean ours / Qiskit L3: {fmt_ratio(summary[0])}; pytket / Qiskit L3: {fmt_ratio(summary[1])}")
    print(f"wrote {REPORTS / 'transpile.md'}, transpile.json, transpile.png ({elapsed / 60:.1f} min)")


TINY = QuantumCircuit(3)  # the untimed warm-up compile
TINY.h(0)
TINY.cx(0, 1)
TINY.cx(1, 2)


def complete(row, repeat: int) -> bool:
    """A cached row that needs no compile: ours needs its repeats, Qiskit's best of 5 its runs by seed."""
    if row is None:
        return False
    if row["compiler"] == "ours" and "error" not in row:
        return len(row.get("repeats", [])) >= repeat - 1
    if row["compiler"] == "qiskit_best5" and "error" not in row:
        return "runs" in row
    return True


def repeat_row(ours_fn, qc, backend, seed, args, sim) -> dict:
    """One more run of ours, measured and checked as the first."""
    row = {"seed": seed}
    try:
        row.update(measure_row(compile_ours(ours_fn, qc, backend, seed), qc, backend.target,
                               qc.num_qubits <= args.equiv_qubits, sim))
    except Exception as e:
        row["error"] = f"{type(e).__name__}: {str(e)[:200]}"
    return row


def status(row) -> str:
    if "error" in row:
        return row["error"]
    runs = "".join(f" / {r['twoq']}" if "twoq" in r else " / ERR" for r in row.get("repeats", []))
    return (f"2q {row['twoq']:5d}{runs} depth {row['twoq_depth']:5d} {row['seconds']:7.2f}s "
            f"{'native' if row['native'] else 'NOT NATIVE ' + row['native_note']}"
            f"{'' if row['equiv'] is None else ', equivalent' if row['equiv'] else ', NOT EQUIVALENT'}")


_worker: dict = {}  # device -> (backend, Pytket) of this worker process
_worker_sim = Simulator()


def pytket_row(row: dict, qc: QuantumCircuit, check: bool) -> dict:
    """One pytket compile in a worker process, measured as in the main one."""
    import qiskit_ibm_runtime.fake_provider as fake
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    device = row["device"]
    if device not in _worker:
        backend = getattr(fake, DEVICES[device])()
        _worker[device] = backend, Pytket(backend)
        try:
            _worker[device][1].compile(TINY)
        except Exception:
            pass
    backend, tket = _worker[device]
    row = dict(row)
    try:
        row.update(measure_row(tket.compile(qc), qc, backend.target, check, _worker_sim))
    except Exception as e:
        row["error"] = f"{type(e).__name__}: {str(e)[:200]}"
    return row


def run_compiler(comp, qc, backend, ours_fn, tkets, qiskit_runs=None) -> list[tuple[int, Compiled]]:
    """[(seed, result)]: one, or BEST_OF for qiskit_best5, whose first seed is the single run's;
    qiskit_runs keeps Qiskit's results of one input by seed, so that run is not repeated."""
    if comp == "ours":
        return [(SEED, compile_ours(ours_fn, qc, backend, SEED))]
    if comp in ("qiskit", "qiskit_best5"):
        qiskit_runs = {} if qiskit_runs is None else qiskit_runs
        seeds = [SEED] if comp == "qiskit" else [SEED + i for i in range(BEST_OF)]
        for seed in seeds:
            if seed not in qiskit_runs:
                qiskit_runs[seed] = compile_qiskit(qc, backend, seed)
        return [(seed, qiskit_runs[seed]) for seed in seeds]
    if backend.name not in tkets:
        tkets[backend.name] = Pytket(backend)
    return [(SEED, tkets[backend.name].compile(qc))]


if __name__ == "__main__":
    main()
