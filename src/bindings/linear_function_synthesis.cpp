#include "bindings/arguments.hpp"
#include "bindings/class_support.hpp"
#include "bindings/classes.hpp"
#include "bindings/results.hpp"
#include "linear_function/models.hpp"

namespace kz::py {

namespace {

struct Native {
    std::vector<LinearModelEntry> models;
};

PyObject* create(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array<const char*, 0> names{};
        parse_arguments<>(args, kwargs, "LinearFunctionSynthesis", names);
        return new_instance(type, std::make_unique<Native>(Native{load_linear_models()}));
    });
}

PyObject* synthesize(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"model_id", "data"};
        [[maybe_unused]] auto [model_id, data] = parse_arguments<Count, SequenceOf<Float32>>(args, kwargs, "synthesize", names);
        raise_not_built("linear function synthesis");
    });
}

PyObject* run(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"model_id", "num_runs", "data"};
        [[maybe_unused]] auto [model_id, num_runs, data] =
            parse_arguments<Count, Count, SequenceOf<Float32>>(args, kwargs, "run", names);
        raise_not_built("linear function synthesis");
    });
}

PyMethodDef methods[] = {
    {"synthesize", method_slot(synthesize), METH_VARARGS | METH_KEYWORDS,
     "synthesize($self, model_id, data)\n--\n\n"},
    {"run", method_slot(run), METH_VARARGS | METH_KEYWORDS,
     "run($self, model_id, num_runs, data)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* make_linear_function_synthesis_class() {
    return make_class_for<Native>("korvel_zul_ai_local_transpiler_rs.LinearFunctionSynthesis",
                                  "LinearFunctionSynthesis()\n--\n\n", create, methods);
}

}  // namespace kz::py
