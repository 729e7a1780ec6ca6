#pragma once
/// The classes of korvel_factory.

#include "bindings/py_ref.hpp"

namespace kz::factory {

PyObject* make_linear_policy_class();
PyObject* make_permutation_policy_class();
PyObject* make_pauli_policy_class();

/// The module-level functions (nullptr-terminated).
PyMethodDef* linear_expert_functions();

}  // namespace kz::factory
