/*
 * Offers Pauli synthesis to Python over a table of models loaded once, at construction. A call
 * parses its arguments, looks up the model by id, runs the engine with its own step-draw object
 * and converts the gates to a Python list. unwrap turns an error at the lookup or in the engine
 * into RuntimeError, so each step can rely on the one before it.
 */
#include "bindings/arguments.hpp"
#include "bindings/class_support.hpp"
#include "bindings/classes.hpp"
#include "bindings/config_kinds.hpp"
#include "bindings/results.hpp"
#include "pauli/synthesis.hpp"

namespace kz::py {

namespace {

struct Native {
    // Filled by create and not assigned again; both methods look their model up here.
    ModelTable models;
};

PyObject* create(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array names{"model_info", "act_gates", "valid_perms", "act_perms", "models_path"};
        // valid_perms and act_perms have the same type, so swapping them in one of these lists
        // would still compile and silently exchange the two tables.
        auto [model_info, act_gates, valid_perms, act_perms, models_path] =
            parse_arguments<ModelInfoArg, ActGatesArg, IndexListsArg, IndexListsArg, Text>(
                args, kwargs, "PauliSynthesis", names);
        // The five bindings are moved from here and must not be read afterwards.
        const ModelConfig config = action_model_config(std::move(model_info), std::move(act_gates),
                                                       std::move(valid_perms), std::move(act_perms),
                                                       std::move(models_path));
        // Loading comes before the instance is allocated, so a load that throws makes the
        // constructor return null and leaves no half-built object.
        return new_instance(type, std::make_unique<Native>(load_pauli_models(config)));
    });
}

PyObject* synthesize(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array names{"model_id", "clifford_tableau", "rotations"};
        // The keyword is clifford_tableau here but tableau in run, and callers that pass it by
        // keyword depend on both spellings. Bytes accepts bytes, bytearray or a sequence of
        // integers in 0..255.
        auto [model_id, tableau, rotations] =
            parse_arguments<Text, Bytes, SequenceOf<Text>>(args, kwargs, "synthesize", names);
        const ModelInfo* model = unwrap(get_model(native_of<Native>(self).models, model_id));
        ThreadStepDraws draws;
        return gate_list(unwrap(pauli_synthesize(*model, tableau, rotations, draws))).release();
    });
}

PyObject* run(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array names{"model_id", "num_runs", "tableau", "rotations"};
        auto [model_id, num_runs, tableau, rotations] =
            parse_arguments<Text, Count, Bytes, SequenceOf<Text>>(args, kwargs, "run", names);
        // The lookup error is raised here, after all arguments have converted, so a bad argument
        // type is reported before an id that cannot be found.
        const ModelInfo* model = unwrap(get_model(native_of<Native>(self).models, model_id));
        ThreadStepDraws draws;
        return gate_list(unwrap(pauli_run(*model, model_id, num_runs, tableau, rotations, draws))).release();
    });
}

PyMethodDef methods[] = {
    {"synthesize", method_slot(synthesize), METH_VARARGS | METH_KEYWORDS,
     "synthesize($self, model_id, clifford_tableau, rotations)\n--\n\n"},
    {"run", method_slot(run), METH_VARARGS | METH_KEYWORDS, "run($self, model_id, num_runs, tableau, rotations)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* make_pauli_synthesis_class() {
    return make_class_for<Native>("korvel_zul_ai_local_transpiler_rs.PauliSynthesis",
                                  "PauliSynthesis(model_info, act_gates, valid_perms, act_perms, models_path)\n--\n\n",
                                  create, methods);
}

}  // namespace kz::py
