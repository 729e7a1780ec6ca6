"""Circuits packed for a batch's worker processes (korvel_zul.qiskit.wire) come back whole."""
import pytest
from qiskit import QuantumCircuit, transpile as qiskit_transpile
from qiskit.circuit import Gate, Parameter
from qiskit.circuit.random import random_circuit
from qiskit_ibm_runtime.fake_provider import FakeJakartaV2

from korvel_zul.qiskit.wire import pack, unpack
from test_qiskit import classical_circuit


class _Spin(Gate):
    """A gate class of the user's own: its identity must survive the trip."""

    def __init__(self, angle):
        super().__init__("spin", 1, [angle])

    def _define(self):
        qc = QuantumCircuit(1)
        qc.rz(self.params[0], 0)
        self.definition = qc


def _parametrized():
    theta = Parameter("theta")
    qc = QuantumCircuit(3, name="parametrized", metadata={"run": 7, "tags": ["a", "b"]}, global_phase=0.25)
    qc.rx(theta, 0)
    qc.cp(2 * theta + 1, 0, 2)
    return qc


def _compiled():
    return qiskit_transpile(random_circuit(4, 4, max_operands=2, measure=True, seed=3), FakeJakartaV2(),
                            optimization_level=1, seed_transpiler=1)


@pytest.mark.parametrize("make", [classical_circuit, _parametrized, _compiled,
                                  lambda: random_circuit(5, 6, max_operands=3, measure=True, seed=11)])
def test_circuits_of_qiskit_operations_travel_as_qpy_and_return_equal(make):
    qc = make()
    data = pack(qc)
    back = unpack(data)
    assert data[:1] == b"Q"
    assert back == qc
    assert (back.name, back.metadata, back.global_phase) == (qc.name, qc.metadata, qc.global_phase)
    assert back.cregs == qc.cregs and back.qregs == qc.qregs
    assert back.layout == qc.layout


class _Opaque:
    """Metadata QPY cannot write as JSON."""

    def __eq__(self, other):
        return isinstance(other, _Opaque)


@pytest.mark.parametrize("why", ["own gate class", "metadata QPY cannot write", "own gate inside control flow"])
def test_anything_qpy_would_change_is_pickled_and_returns_as_it_was(why):
    qc = QuantumCircuit(2, 1, name=why)
    qc.h(0)
    if why == "own gate class":
        qc.append(_Spin(0.5), [1])
    elif why == "metadata QPY cannot write":
        qc.metadata = {"source": _Opaque()}
    else:
        qc.measure(0, 0)
        with qc.if_test((qc.clbits[0], 1)):
            qc.append(_Spin(0.5), [1])
    data = pack(qc)
    back = unpack(data)
    assert data[:1] == b"P"
    assert back == qc and back.metadata == qc.metadata
    assert _spins(back) == _spins(qc)


def _spins(qc) -> int:
    """The _Spin gates of a circuit, inside control flow too, counted by their class."""
    count = 0
    for item in qc.data:
        count += isinstance(item.operation, _Spin)
        count += sum(_spins(block) for block in getattr(item.operation, "blocks", ()))
    return count
