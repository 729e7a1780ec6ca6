/*
 * Builds the Python ints, tuples and lists that synthesis calls return. Containers are created at
 * full size and filled with macros that take over the item's reference, which is why items are
 * released from their Ref at that point. If an item cannot be made, the exception unwinds through
 * the container's Ref, and its unfilled null slots are harmless to the deallocation.
 */
#include "bindings/results.hpp"

namespace kz::py {

Ref int_from(uint64_t value) { return checked(PyLong_FromUnsignedLongLong(value)); }

Ref int_from_signed(int64_t value) { return checked(PyLong_FromLongLong(value)); }

// Takes both items by value, so they are dropped if the tuple cannot be created.
Ref pair_tuple(Ref first, Ref second) {
    Ref tuple = checked(PyTuple_New(2));
    PyTuple_SET_ITEM(tuple.get(), 0, first.release());
    PyTuple_SET_ITEM(tuple.get(), 1, second.release());
    return tuple;
}

Ref pair_list(std::span<const std::pair<uint64_t, uint64_t>> pairs) {
    Ref list = checked(PyList_New(static_cast<Py_ssize_t>(pairs.size())));
    for (size_t i = 0; i < pairs.size(); ++i)
        PyList_SET_ITEM(list.get(), i, pair_tuple(int_from(pairs[i].first), int_from(pairs[i].second)).release());
    return list;
}

Ref int_list(std::span<const uint64_t> values) {
    Ref list = checked(PyList_New(static_cast<Py_ssize_t>(values.size())));
    for (size_t i = 0; i < values.size(); ++i) PyList_SET_ITEM(list.get(), i, int_from(values[i]).release());
    return list;
}

}  // namespace kz::py

namespace kz::py {

// A gate with name "g", qubits {0, 1} and rotation {2, -1} becomes ("g", (0, 1), (2, -1)). The
// last number needs the signed conversion, as the unsigned one would show -1 as
// 18446744073709551615.
Ref gate_list(const GateList& gates) {
    Ref list = checked(PyList_New(static_cast<Py_ssize_t>(gates.size())));
    for (size_t i = 0; i < gates.size(); ++i) {
        const GateRecord& g = gates[i];
        Ref record = checked(PyTuple_New(3));
        PyTuple_SET_ITEM(record.get(), 0,
                         checked(PyUnicode_FromStringAndSize(g.name.data(), static_cast<Py_ssize_t>(g.name.size())))
                             .release());
        PyTuple_SET_ITEM(record.get(), 1, pair_tuple(int_from(g.qubits.first), int_from(g.qubits.second)).release());
        PyTuple_SET_ITEM(record.get(), 2,
                         pair_tuple(int_from(g.rotation.first), int_from_signed(g.rotation.second)).release());
        // The record joins the list only once its three slots are filled; until then its own Ref
        // frees it on failure.
        PyList_SET_ITEM(list.get(), i, record.release());
    }
    return list;
}

}  // namespace kz::py
