"""Classical baselines from Qiskit for the same jobs, to compare with (needs Qiskit).

- synthesis: Qiskit synthesizes the input operator (its default synthesis for linear functions,
  Cliffords and Pauli evolutions), transpiles it onto the same coupling graph with the qubits in
  place, and then, since its router may leave the qubits permuted, the permutation is undone with
  Qiskit's approximate token swapper; a permutation is the token swapper alone. The figure is the
  CNOT count of the whole, a swap counting three.
- routing: Qiskit's SABRE router on the same device, from the same start (the qubits in place)
  for `route`, or with SABRE's own layout search as well for the transpile search.
"""
from __future__ import annotations

import time

from . import convert, problems
from .token_swapper import token_swaps

_BASIS = ["cx", "rz", "sx", "x"]


def _coupling_map(edges):
    from qiskit.transpiler import CouplingMap

    return CouplingMap([[a, b] for a, b in edges] + [[b, a] for a, b in edges])


def _operator_circuit(problem):
    """The input of a linear, Clifford or Pauli problem as a circuit of high-level operations."""
    from qiskit import QuantumCircuit
    from qiskit.circuit.library import PauliEvolutionGate
    from qiskit.quantum_info import Pauli

    n = problem.num_qubits
    qc = QuantumCircuit(n)
    if problem.family == "linear":
        qc.append(convert.linear_function(problem.matrix), range(n))
    elif problem.family == "clifford":
        qc.append(convert.grid_to_clifford(problem.cells), range(n))
    else:
        for label, angle in zip(problem.rotations, problem.angles):
            time_ = (angle if not isinstance(angle, str) else 0.5) / 2
            if label.startswith("-"):
                time_ = -time_
            qc.append(PauliEvolutionGate(Pauli(label.lstrip("+-")), time=time_), range(n))
        qc.append(convert.pauli_tableau_to_clifford(problem.tableau), range(n))
    return qc


def synthesis_cnots(problem, edges) -> int:
    """The baseline's CNOT count for a synthesis problem on a coupling graph."""
    n = problem.num_qubits
    if problem.family == "permutation":
        return 3 * len(token_swaps({i: v for i, v in enumerate(problem.data)}, n, edges))
    from qiskit import transpile

    routed = transpile(_operator_circuit(problem), coupling_map=_coupling_map(edges), basis_gates=_BASIS,
                       optimization_level=2, initial_layout=list(range(n)), seed_transpiler=0)
    final = routed.layout.final_index_layout() if routed.layout is not None else list(range(n))
    restore = len(token_swaps({p: q for q, p in enumerate(final)}, n, edges))
    return routed.count_ops().get("cx", 0) + 3 * restore


def routing(qc, device, layout_search: bool) -> tuple[dict[str, int], float]:
    """(cost of SABRE's routed circuit, seconds) on a device (see problems.cost)."""
    from qiskit import transpile

    began = time.perf_counter()
    routed = transpile(qc, coupling_map=_coupling_map(device.coupling_map), optimization_level=0,
                       layout_method="sabre" if layout_search else "trivial", routing_method="sabre",
                       seed_transpiler=0)
    elapsed = time.perf_counter() - began
    index = {bit: k for k, bit in enumerate(routed.qubits)}
    gates = [(i.operation.name, [index[b] for b in i.qubits]) for i in routed.data]
    return problems.cost(gates, routed.num_qubits), elapsed


def clifford_cnots(cells, edges) -> dict[str, int]:
    """CNOT counts of Qiskit's greedy, Aaronson-Gottesman and full Clifford syntheses of a block-code
    grid (full: the optimal Bravyi-Maslov circuit up to 3 qubits, else greedy), each transpiled onto
    the coupling graph at optimization level 3 with the qubits in place and its final permutation
    undone by the token swapper (a swap counting three)."""
    from qiskit import transpile
    from qiskit.synthesis import synth_clifford_ag, synth_clifford_full, synth_clifford_greedy

    operator = convert.grid_to_clifford(cells)
    n = operator.num_qubits
    out = {}
    for name, synth in (("greedy", synth_clifford_greedy), ("ag", synth_clifford_ag), ("full", synth_clifford_full)):
        if name == "full" and n > 3:
            out[name] = out["greedy"]  # the full synthesis is the greedy one above 3 qubits
            continue
        routed = transpile(synth(operator), coupling_map=_coupling_map(edges), basis_gates=_BASIS,
                           optimization_level=3, initial_layout=list(range(n)), seed_transpiler=0)
        final = routed.layout.final_index_layout() if routed.layout is not None else list(range(n))
        restore = len(token_swaps({p: q for q, p in enumerate(final)}, n, edges))
        out[name] = routed.count_ops().get("cx", 0) + 3 * restore
    return out
