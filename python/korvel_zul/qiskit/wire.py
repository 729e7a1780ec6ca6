"""Circuits as bytes between the processes of a batch.

QPY where it carries the circuit exactly: every operation, inside control flow too, is one of
Qiskit's own classes (a subclass defined elsewhere would come back as a plain gate of its name) and
QPY accepts the rest (metadata it cannot write raises). Everything else is pickled. QPY writes a
circuit about three times and reads it about ten times as fast as pickle, which matters because the
parent of a batch packs every input and unpacks every result on one core while its workers wait.
"""
from __future__ import annotations

import io
import pickle

from qiskit import qpy
from qiskit.circuit import ControlFlowOp, QuantumCircuit

_QPY, _PICKLE = b"Q", b"P"


def pack(circuit: QuantumCircuit) -> bytes:
    """The circuit as bytes for ``unpack``; raises whatever pickling a circuit that QPY cannot
    carry raises."""
    if _qiskit_only(circuit):
        buffer = io.BytesIO()
        try:
            qpy.dump(circuit, buffer)
            return _QPY + buffer.getvalue()
        except Exception:  # noqa: BLE001 - anything QPY refuses is pickled instead
            pass
    return _PICKLE + pickle.dumps(circuit, protocol=pickle.HIGHEST_PROTOCOL)


def unpack(data: bytes) -> QuantumCircuit:
    if data[:1] == _QPY:
        return qpy.load(io.BytesIO(data[1:]))[0]
    return pickle.loads(data[1:])


def _qiskit_only(circuit: QuantumCircuit) -> bool:
    for item in circuit.data:
        operation = item.operation
        cls = getattr(operation, "base_class", type(operation))  # a singleton gate's class has no module
        if not (getattr(cls, "__module__", None) or "").startswith("qiskit."):
            return False
        if isinstance(operation, ControlFlowOp) and not all(map(_qiskit_only, operation.blocks)):
            return False
    return True
