#pragma once
/// The classes of korvel_factory.

#include "bindings/py_ref.hpp"

namespace kz::factory {

PyObject* make_linear_policy_class();
PyObject* make_clifford_policy_class();

/// The module-level functions (nullptr-terminated).
PyMethodDef* linear_expert_functions();
PyMethodDef* clifford_expert_functions();

}  // namespace kz::factory
