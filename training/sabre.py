"""Qiskit's side of the routing comparisons, shared by bench/ and the routing factory: the CNOT
skeleton of a circuit file, the CNOT cost of a routed circuit after one peephole pass for both
routers, and timed SabreSwap and SabreLayout runs.

A skeleton keeps only two-qubit gates: gates on three or more qubits are first decomposed with
Qiskit's definitions until none is left, barriers are skipped, one-qubit gates are dropped, and
every two-qubit gate becomes a DirectedCnot (code 0) from its first qubit to its second.
"""
from __future__ import annotations

import time
from pathlib import Path

from qiskit import QuantumCircuit, qasm2
from qiskit.circuit.library import CXGate
from qiskit.converters import circuit_to_dag
from qiskit.transpiler import CouplingMap
from qiskit.transpiler.passes import InverseCancellation, SabreLayout, SabreSwap

TRIALS = 4
ROUNDS = 3
SEED = 2024

Gates = list[tuple[int, tuple[int, int]]]


def skeleton(path: Path) -> tuple[int, Gates]:
    qc = qasm2.load(path, custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
    for _ in range(8):
        wide = {i.operation.name for i in qc.data if len(i.qubits) >= 3 and i.operation.name != "barrier"}
        if not wide:
            break
        qc = qc.decompose(gates_to_decompose=sorted(wide))
    gates = []
    for instruction in qc.data:
        if instruction.operation.name != "barrier" and len(instruction.qubits) == 2:
            gates.append((0, tuple(qc.find_bit(q).index for q in instruction.qubits)))
    return qc.num_qubits, gates


def cancelled(gates, n: int) -> Gates:
    """The CNOTs left after writing SWAPs as three CNOTs and cancelling adjacent equal pairs."""
    qc = QuantumCircuit(n)
    for code, (a, b) in gates:
        if code == 1:
            qc.cx(a, b)
            qc.cx(b, a)
        qc.cx(a, b)
    cancel = InverseCancellation([CXGate()])
    while True:
        simpler = cancel(qc)
        if simpler.size() == qc.size():
            return [(0, tuple(qc.find_bit(q).index for q in instruction.qubits)) for instruction in qc.data]
        qc = simpler


def clean_cost(gates, n: int) -> int:
    return len(cancelled(gates, n))


def costs(gates, n: int) -> tuple[int, int]:
    """(raw, clean) CNOT counts of a routed circuit, a SWAP as 3."""
    return sum(3 if code == 1 else 1 for code, _ in gates), clean_cost(gates, n)


def dag_gates(dag) -> Gates:
    """A routed Qiskit DAG of CNOTs and SWAPs in the routing circuit format."""
    return [(1 if node.op.name == "swap" else 0, tuple(dag.find_bit(q).index for q in node.qargs))
            for node in dag.topological_op_nodes()]


def cnot_dag(gates, width: int):
    """The DAG SABRE routes: one CX per gate of the routing circuit format, whatever its code."""
    qc = QuantumCircuit(width)
    for _, (a, b) in gates:
        qc.cx(a, b)
    return circuit_to_dag(qc)


def route_sabre(gates, edges, n: int, trials: int = TRIALS) -> tuple[int, int, float]:
    """(raw, clean, seconds of `run`) of SabreSwap from the trivial layout."""
    dag = cnot_dag(gates, n)
    swap_pass = SabreSwap(CouplingMap(edges), heuristic="decay", seed=SEED, trials=trials)
    start = time.perf_counter()
    out = swap_pass.run(dag)
    elapsed = time.perf_counter() - start
    return *costs(dag_gates(out), n), elapsed


def transpile_sabre(gates, edges, n: int, width: int, trials: int = TRIALS,
                    rounds: int = ROUNDS) -> tuple[int, int, float]:
    """(raw, clean, seconds of `run`) of SabreLayout with its SabreSwap routing: `trials` layout and
    swap trials, `rounds` iterations."""
    dag = cnot_dag(gates, width)
    layout_pass = SabreLayout(CouplingMap(edges), seed=SEED, max_iterations=rounds, swap_trials=trials,
                              layout_trials=trials)
    start = time.perf_counter()
    out = layout_pass.run(dag)
    elapsed = time.perf_counter() - start
    return *costs(dag_gates(out), n), elapsed
