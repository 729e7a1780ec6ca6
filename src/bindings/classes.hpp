#pragma once
/// The module's five classes; each returns a new type object or NULL.

#include "bindings/py_ref.hpp"

namespace kz::py {

PyObject* make_circuit_routing_class();
PyObject* make_clifford_synthesis_class();
PyObject* make_permutation_synthesis_class();
PyObject* make_linear_function_synthesis_class();
PyObject* make_pauli_synthesis_class();

/// Casts a keyword-taking method to the PyMethodDef slot type.
template <class F>
PyCFunction method_slot(F* f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace kz::py
