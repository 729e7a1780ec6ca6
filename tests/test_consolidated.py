"""The CNOT count of a routed circuit once runs on one pair are merged, against Qiskit's own
consolidation and synthesis."""
import random

import pytest
from qiskit import QuantumCircuit
from qiskit.converters import circuit_to_dag
from qiskit.transpiler import PassManager
from qiskit.transpiler.passes import Collect2qBlocks, ConsolidateBlocks, UnitarySynthesis

from korvel_zul.qiskit.consolidated import consolidated_cnots


def circuit(*ops, clbits=0):
    qc = QuantumCircuit(3, clbits)
    for name, *args in ops:
        getattr(qc, name)(*args)
    return qc


@pytest.mark.parametrize("ops,cnots", [
    ([("swap", 0, 1)], 3),
    ([("swap", 0, 1), ("cx", 0, 1)], 2),
    ([("cx", 1, 0), ("h", 0), ("swap", 0, 1)], 2),
    ([("cp", 0.3, 0, 1), ("swap", 1, 0)], 3),
    ([("swap", 0, 1), ("swap", 0, 1)], 0),
    ([("cp", 0.3, 0, 1), ("rzz", 0.2, 0, 1), ("cx", 0, 1)], 3),
    ([("cx", 0, 1), ("cx", 1, 2)], 2),
    ([("swap", 0, 1), ("cx", 1, 2), ("cx", 0, 1)], 5),
    ([("cx", 0, 1), ("ccx", 0, 1, 2), ("cx", 0, 1)], 8),
    ([("swap", 0, 1), ("barrier", 0, 1), ("cx", 0, 1)], 4),
])
def test_runs_on_a_pair_count_as_one_block(ops, cnots):
    assert consolidated_cnots(circuit_to_dag(circuit(*ops))) == cnots


def test_a_measurement_ends_the_run_of_its_qubit():
    qc = circuit(("swap", 0, 1), ("measure", 1, 0), ("cx", 0, 1), clbits=1)
    assert consolidated_cnots(circuit_to_dag(qc)) == 4


def qiskit_consolidated(qc):
    pm = PassManager([Collect2qBlocks(), ConsolidateBlocks(basis_gates=["cx", "u"]),
                      UnitarySynthesis(basis_gates=["cx", "u"])])
    return pm.run(qc).count_ops().get("cx", 0)


@pytest.mark.parametrize("seed", range(6))
def test_never_below_what_qiskit_reaches_and_never_above_the_plain_count(seed):
    rng = random.Random(seed)
    qc = QuantumCircuit(3)
    for _ in range(14):
        a, b = rng.sample(range(3), 2)
        kind = rng.choice(["cx", "swap", "cp", "rzz", "h", "t"])
        if kind in ("h", "t"):
            getattr(qc, kind)(a)
        elif kind in ("cp", "rzz"):
            getattr(qc, kind)(rng.uniform(0.1, 3), a, b)
        else:
            getattr(qc, kind)(a, b)
    plain = sum(3 if i.operation.name == "swap" else 1 if i.operation.name == "cx" else 2
                for i in qc.data if i.operation.num_qubits == 2)
    estimate = consolidated_cnots(circuit_to_dag(qc))
    assert qiskit_consolidated(qc) <= estimate <= plain
