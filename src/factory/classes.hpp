#pragma once
/// The classes of korvel_factory.

#include "bindings/py_ref.hpp"

namespace kz::factory {

PyObject* make_linear_policy_class();

}  // namespace kz::factory
