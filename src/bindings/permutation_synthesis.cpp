#include "bindings/arguments.hpp"
#include "bindings/class_support.hpp"
#include "bindings/classes.hpp"
#include "bindings/config_kinds.hpp"
#include "bindings/results.hpp"

namespace kz::py {

namespace {

struct Native {};

PyObject* create(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array names{"model_info", "cmap", "valid_perms", "models_path"};
        [[maybe_unused]] auto [model_info, cmap, valid_perms, models_path] =
            parse_arguments<ModelInfoArg, CouplingMapsArg, IndexListsArg, Text>(args, kwargs,
                                                                                "PermutationSynthesis", names);
        return new_instance(type, std::make_unique<Native>());
    });
}

PyObject* synthesize(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"model_id", "data"};
        [[maybe_unused]] auto [model_id, data] =
            parse_arguments<Text, SequenceOf<Count>>(args, kwargs, "synthesize", names);
        raise_not_built("permutation synthesis");
    });
}

PyObject* run(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"model_id", "num_runs", "data"};
        [[maybe_unused]] auto [model_id, num_runs, data] =
            parse_arguments<Text, Count, SequenceOf<Count>>(args, kwargs, "run", names);
        raise_not_built("permutation synthesis");
    });
}

PyMethodDef methods[] = {
    {"synthesize", method_slot(synthesize), METH_VARARGS | METH_KEYWORDS, "synthesize($self, model_id, data)\n--\n\n"},
    {"run", method_slot(run), METH_VARARGS | METH_KEYWORDS, "run($self, model_id, num_runs, data)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* make_permutation_synthesis_class() {
    return make_class_for<Native>("korvel_zul_ai_local_transpiler_rs.PermutationSynthesis",
                                  "PermutationSynthesis(model_info, cmap, valid_perms, models_path)\n--\n\n", create,
                                  methods);
}

}  // namespace kz::py
