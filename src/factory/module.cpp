/// korvel_factory: a development-only extension for the model factory.
///
/// It runs the product's own engines with weights supplied by the caller (a
/// safetensors byte string, as the export writes them), so that training sees
/// exactly the observations, steps and searches the product runs. It is never
/// shipped with the product module.

#include <utility>

#include "bindings/classes.hpp"
#include "factory/classes.hpp"

#include <utility>
namespace kz::factory {

py::Ref float_list(std::span<const float> values) {
    py::Ref list = py::checked(PyList_New(static_cast<Py_ssize_t>(values.size())));
    for (size_t i = 0; i < values.size(); ++i)
        PyList_SET_ITEM(list.get(), i, py::checked(PyFloat_FromDouble(values[i])).release());
    return list;
}

}  // namespace kz::factory

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "korvel_factory",
    "Development-only access to the engines with caller-supplied weights, for the model factory.",
    -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_korvel_factory() {
    PyObject* module = PyModule_Create(&module_def);
    if (module == nullptr) return nullptr;
    for (PyMethodDef* functions : {kz::factory::linear_expert_functions(), kz::factory::clifford_expert_functions(),
                                       kz::factory::swap_expert_functions()})
        if (PyModule_AddFunctions(module, functions) < 0) {
            Py_DECREF(module);
            return nullptr;
        }
    const std::pair<const char*, PyObject* (*)()> classes[] = {
        {"LinearPolicy", kz::factory::make_linear_policy_class},
        {"CliffordPolicy", kz::factory::make_clifford_policy_class},
        {"RoutingPolicy", kz::factory::make_routing_policy_class},
        {"PermutationPolicy", kz::factory::make_permutation_policy_class},
        {"PauliPolicy", kz::factory::make_pauli_policy_class},
    };
    for (const auto& [name, make] : classes) {
        PyObject* type = make();
        if (type == nullptr || PyModule_AddObjectRef(module, name, type) < 0) {
            Py_XDECREF(type);
            Py_DECREF(module);
            return nullptr;
        }
        Py_DECREF(type);
    }
    return module;
}
