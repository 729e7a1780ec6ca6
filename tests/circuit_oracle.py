"""An independent check that a compiled circuit with measurements and classical control does what
its source does: both are simulated from the same random product state, every measurement
branching the state, and for every value of the classical bits the density matrices must agree
once the compiled circuit's layouts are undone. Qiskit's Operator cannot see through measurements,
so this is the oracle for them (the compiled circuit is simulated as state vectors on the qubits it
uses, so a small circuit on a 127-qubit device stays cheap); for unitary circuits it agrees with Operator.from_circuit.

Handles gates with a matrix, measure, reset, barrier, delay, if_else, switch_case and for_loop
with conditions on a bit or a register.
"""
from __future__ import annotations

import numpy as np
from qiskit.circuit import Clbit, QuantumCircuit, ClassicalRegister, ForLoopOp, IfElseOp, SwitchCaseOp
from qiskit.circuit.controlflow import CASE_DEFAULT
from qiskit.quantum_info import Operator


def _apply(state: np.ndarray, matrix: np.ndarray, qubits, n: int) -> np.ndarray:
    """state as an n-axis tensor (axis n-1-q is qubit q, Qiskit's little-endian order)."""
    k = len(qubits)
    gate = matrix.reshape([2] * (2 * k))
    axes = [n - 1 - q for q in reversed(qubits)]
    moved = np.tensordot(gate, state, axes=(list(range(k, 2 * k)), axes))
    return np.moveaxis(moved, list(range(k)), axes)


def _value(bits, cvals, clbit_index) -> int:
    if isinstance(bits, Clbit):
        return cvals[clbit_index[bits]]
    return sum(cvals[clbit_index[b]] << i for i, b in enumerate(bits))


def _run(circuit, qmap, cmap, branches, n, clbit_index):
    """branches: list of (classical values (tuple), state tensor); qmap/cmap: the circuit's bits to
    the simulated qubit and clbit indices."""
    for instruction in circuit.data:
        op = instruction.operation
        qs = [qmap[b] for b in instruction.qubits]
        cs = [cmap[b] for b in instruction.clbits]
        name = op.name
        if name in ("barrier", "delay"):
            continue
        if name in ("measure", "reset"):
            (q,) = qs
            out = []
            for cvals, state in branches:
                for outcome in (0, 1):
                    projector = np.diag([1.0 - outcome, float(outcome)]).astype(complex)
                    kept = _apply(state, projector, [q], n)
                    if np.vdot(kept, kept).real < 1e-12:
                        continue
                    if name == "measure":
                        values = list(cvals)
                        values[cs[0]] = outcome
                        out.append((tuple(values), kept))
                    else:
                        flip = np.array([[0, 1], [1, 0]], dtype=complex) if outcome else np.eye(2, dtype=complex)
                        out.append((cvals, _apply(kept, flip, [q], n)))
            branches = out
            continue
        if isinstance(op, (IfElseOp, SwitchCaseOp, ForLoopOp)):
            branches = _control_flow(instruction, qs, cs, branches, n, clbit_index, cmap)
            continue
        matrix = Operator(op).data
        branches = [(cvals, _apply(state, matrix, qs, n)) for cvals, state in branches]
    return branches


def _inner_maps(block, qs, cs):
    return {b: qs[i] for i, b in enumerate(block.qubits)}, {b: cs[i] for i, b in enumerate(block.clbits)}


def _control_flow(instruction, qs, cs, branches, n, clbit_index, cmap):
    op = instruction.operation
    outer = {b: cmap[b] for b in instruction.clbits}
    index = {**clbit_index, **{b: outer[b] for b in outer}}
    if isinstance(op, ForLoopOp):
        indexset, parameter, body = op.params
        for value in indexset:
            bound = body.assign_parameters({parameter: value}) if parameter is not None else body
            branches = _run(bound, *_inner_maps(bound, qs, cs), branches, n, clbit_index)
        return branches
    out = []
    for cvals, state in branches:
        if isinstance(op, IfElseOp):
            bits, wanted = op.condition
            true_body, false_body = op.params
            block = true_body if _value(bits, cvals, index) == wanted else false_body
        else:
            value = _value(op.target, cvals, index)
            block = None
            for values, case in op.cases_specifier():
                if value in values or (CASE_DEFAULT in values and block is None and
                                       not any(value in v for v, _ in op.cases_specifier())):
                    block = case
                    break
        if block is None:
            out.append((cvals, state))
        else:
            out.extend(_run(block, *_inner_maps(block, qs, cs), [(cvals, state)], n, clbit_index))
    return out


def _product_state(qubit_states, positions, n) -> np.ndarray:
    """|0> on every qubit but positions[v], which holds qubit_states[v]."""
    state = np.zeros([2] * n, dtype=complex)
    state[(0,) * n] = 1.0
    for v, p in enumerate(positions):
        prep = np.zeros((2, 2), dtype=complex)
        prep[:, 0] = qubit_states[v]
        prep[:, 1] = [-np.conj(qubit_states[v][1]), np.conj(qubit_states[v][0])]
        state = _apply(state, prep, [p], n)
    return state


def branches(circuit, qubit_states, positions):
    """(classical values, state tensor) of every branch of the circuit run from the product state
    that puts qubit_states[v] on qubit positions[v] (every other qubit |0>); classical values as a
    tuple by clbit index."""
    n, m = circuit.num_qubits, circuit.num_clbits
    clbit_index = {b: i for i, b in enumerate(circuit.clbits)}
    start = _product_state(qubit_states, positions, n)
    return _run(circuit, {b: i for i, b in enumerate(circuit.qubits)}, clbit_index,
                [((0,) * m, start)], n, clbit_index)


def outcome_states(branch_list, order, v: int, n: int):
    """{classical values: density matrix of the qubits order[:v]} over the branches, with every
    other qubit (order[v:]) required to be |0>; AssertionError when one is not."""
    axes = [n - 1 - q for q in reversed(order)]
    out = {}
    for cvals, state in branch_list:
        moved = state.transpose(axes).reshape(2 ** (n - v), 2 ** v)
        kept = moved[0]
        assert np.isclose(np.vdot(kept, kept).real, np.vdot(moved, moved).real, atol=1e-8), \
            f"outcome {cvals}: the ancillas are not left in |0>"
        out[cvals] = out.get(cvals, 0) + np.outer(kept, kept.conj())
    return out


def _compacted(compiled, initial, final):
    """The compiled circuit on the physical qubits it uses (idle device qubits dropped, which keeps
    circuits on a 127-qubit device simulable), with the layouts renumbered."""
    used = set(initial) | set(final)
    for instruction in compiled.data:
        used |= {compiled.find_bit(b).index for b in instruction.qubits}
    used = sorted(used)
    if len(used) == compiled.num_qubits:
        return compiled, initial, final
    number = {p: k for k, p in enumerate(used)}
    small = QuantumCircuit(len(used))
    small.add_bits(compiled.clbits)
    for register in compiled.cregs:
        small.add_register(register)
    for instruction in compiled.data:
        small.append(instruction.operation, [number[compiled.find_bit(b).index] for b in instruction.qubits],
                     instruction.clbits)
    return small, [number[p] for p in initial], [number[p] for p in final]


def assert_equivalent(source, compiled, trials: int = 3, seed: int = 0) -> None:
    """The compiled circuit (with its TranspileLayout, or none for an unchanged placement) does what
    the source does, from `trials` random product states; AssertionError says where not."""
    rng = np.random.default_rng(seed)
    v = source.num_qubits
    if compiled.layout is None:
        initial, final = list(range(v)), list(range(v))
    else:
        initial = compiled.layout.initial_index_layout(filter_ancillas=True)
        final = compiled.layout.final_index_layout(filter_ancillas=True)
    assert len(set(final)) == v, f"the final layout {final} is not a placement"
    compiled, initial, final = _compacted(compiled, initial, final)
    n = compiled.num_qubits
    assert n <= 22, f"the compiled circuit uses {n} qubits, too many to simulate"
    for _ in range(trials):
        states = []
        for _ in range(v):
            z = rng.normal(size=2) + 1j * rng.normal(size=2)
            states.append(z / np.linalg.norm(z))
        wanted = outcome_states(branches(source, states, list(range(v))), list(range(v)), v, v)
        others = [p for p in range(n) if p not in final]
        got = outcome_states(branches(compiled, states, initial), final + others, v, n)
        assert set(wanted) == set(got), f"classical outcomes differ: {sorted(wanted)} against {sorted(got)}"
        for cvals, rho in wanted.items():
            assert np.allclose(got[cvals], rho, atol=1e-8), f"outcome {cvals}: the states differ"
