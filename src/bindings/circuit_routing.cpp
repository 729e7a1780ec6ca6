/*
 * Exposes routing and transpiling as methods of a Python class whose instance holds only two
 * flags. Creation takes no arguments and stores the default flags. A later call reads its own flag
 * and passes it on with the embedded policy and the Python arguments, which are left for the call
 * helper to parse. All three run inside guarded, so a C++ exception becomes a Python one.
 */
#include "bindings/class_support.hpp"
#include "bindings/classes.hpp"
#include "bindings/routing_calls.hpp"

namespace kz::py {

namespace {

/// Whether each method folds SWAPs that precede every other operation on
/// their qubits into a starting permutation.
struct Native {
    bool route_absorb_leading_swaps = false;
    bool transpile_absorb_leading_swaps = true;
};

PyObject* create(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array<const char*, 0> names{};
        // With an empty name list the parse is purely a check: any positional or keyword argument
        // raises TypeError.
        parse_arguments<>(args, kwargs, "CircuitRouting", names);
        return new_instance(type, std::make_unique<Native>());
    });
}

PyObject* route(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        return route_call(args, kwargs, native_of<Native>(self).route_absorb_leading_swaps,
                          embedded_routing_policy());
    });
}

PyObject* transpile(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        return transpile_call(args, kwargs, native_of<Native>(self).transpile_absorb_leading_swaps,
                              embedded_routing_policy());
    });
}

// Reads no instance state, so it is registered as static and ignores both parameters. The value is
// the largest signed 32-bit integer, which fits a C long on every platform.
PyObject* get_dists_max_value(PyObject*, PyObject*) { return PyLong_FromLong(2147483647); }

// The null entry ends the table. The type keeps pointers into it, hence the static storage.
PyMethodDef methods[] = {
    {"route", method_slot(route), METH_VARARGS | METH_KEYWORDS, route_signature},
    {"transpile", method_slot(transpile), METH_VARARGS | METH_KEYWORDS, transpile_signature},
    {"get_dists_max_value", get_dists_max_value, METH_NOARGS | METH_STATIC, "get_dists_max_value()\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* make_circuit_routing_class() {
    return make_class_for<Native>("korvel_zul_ai_local_transpiler_rs.CircuitRouting", "CircuitRouting()\n--\n\n",
                                  create, methods);
}

}  // namespace kz::py
