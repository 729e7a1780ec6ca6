#include "bindings/arguments.hpp"
#include "bindings/class_support.hpp"
#include "bindings/classes.hpp"
#include "bindings/results.hpp"

namespace kz::py {

namespace {

using CircuitArg = SequenceOf<TupleOf<Count, TupleOf<Count, Count>>>;
using CouplingMapArg = SequenceOf<TupleOf<Count, Count>>;
using DistsArg = SequenceOf<SequenceOf<Int32>>;
using ErrMapArg = DictOf<TupleOf<Count, Count>, Float64>;
using NamesArg = SequenceOf<Text>;
using LayoutArg = SequenceOf<SequenceOf<Count>>;

/// Whether each method folds SWAPs that precede every other operation on
/// their qubits into a starting permutation.
struct Native {
    bool route_absorb_leading_swaps = false;
    bool transpile_absorb_leading_swaps = true;
};

PyObject* create(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array<const char*, 0> names{};
        parse_arguments<>(args, kwargs, "CircuitRouting", names);
        return new_instance(type, std::make_unique<Native>());
    });
}

PyObject* route(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"circuit", "runs",          "coupling_map", "dists", "err_map",
                                            "metrics_names", "num_qubits"};
        [[maybe_unused]] auto [circuit, runs, coupling_map, dists, err_map, metrics_names, num_qubits] =
            parse_arguments<CircuitArg, Count, CouplingMapArg, DistsArg, ErrMapArg, NamesArg, Count>(
                args, kwargs, "route", names);
        raise_not_built("routing");
    });
}

PyObject* transpile(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"circuit", "runs",    "inner_its",     "its",        "shots",
                                            "layout",  "coupling_map", "dists",    "err_map",    "metrics_names",
                                            "num_qubits", "max_seconds"};
        [[maybe_unused]] auto [circuit, runs, inner_its, its, shots, layout, coupling_map, dists, err_map,
                               metrics_names, num_qubits, max_seconds] =
            parse_arguments<CircuitArg, Count, Count, Count, Count, LayoutArg, CouplingMapArg, DistsArg, ErrMapArg,
                            NamesArg, Count, Count>(args, kwargs, "transpile", names);
        raise_not_built("transpile search");
    });
}

PyObject* get_dists_max_value(PyObject*, PyObject*) { return PyLong_FromLong(2147483647); }

PyMethodDef methods[] = {
    {"route", method_slot(route), METH_VARARGS | METH_KEYWORDS,
     "route($self, circuit, runs, coupling_map, dists, err_map, metrics_names, num_qubits)\n--\n\n"},
    {"transpile", method_slot(transpile), METH_VARARGS | METH_KEYWORDS,
     "transpile($self, circuit, runs, inner_its, its, shots, layout, coupling_map, dists, err_map, metrics_names, "
     "num_qubits, max_seconds)\n--\n\n"},
    {"get_dists_max_value", get_dists_max_value, METH_NOARGS | METH_STATIC, "get_dists_max_value()\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* make_circuit_routing_class() {
    return make_class_for<Native>("korvel_zul_ai_local_transpiler_rs.CircuitRouting", "CircuitRouting()\n--\n\n",
                                  create, methods);
}

}  // namespace kz::py
