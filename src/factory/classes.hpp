#pragma once
/// The classes of korvel_factory.

#include <span>

#include "bindings/py_ref.hpp"

namespace kz::factory {

PyObject* make_linear_policy_class();
PyObject* make_routing_policy_class();
PyObject* make_permutation_policy_class();
PyObject* make_pauli_policy_class();

/// A Python list of floats (a policy's logits).
py::Ref float_list(std::span<const float> values);
PyObject* make_clifford_policy_class();

/// The module-level functions (nullptr-terminated).
PyMethodDef* linear_expert_functions();
PyMethodDef* clifford_expert_functions();
PyMethodDef* swap_expert_functions();

}  // namespace kz::factory
