/*
 * Offers permutation synthesis to Python over a model table loaded at construction. Both methods
 * parse their arguments, look up the model, refuse lists with repeated values, then run the engine
 * and return its pairs as a list of tuples. The lookup has to precede the check, which needs the
 * model's qubit count, and the check has to precede the engine. A repeated value raises
 * ValueError, while lookup and engine errors raise RuntimeError.
 */
#include "bindings/arguments.hpp"
#include "bindings/class_support.hpp"
#include "bindings/classes.hpp"
#include "bindings/config_kinds.hpp"
#include "bindings/convert.hpp"
#include "bindings/results.hpp"
#include "permutation/synthesis.hpp"

namespace kz::py {

namespace {

struct Native {
    ModelTable models;
};

PyObject* create(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array names{"model_info", "cmap", "valid_perms", "models_path"};
        auto [model_info, cmap, valid_perms, models_path] =
            parse_arguments<ModelInfoArg, CouplingMapsArg, IndexListsArg, Text>(args, kwargs,
                                                                                "PermutationSynthesis", names);
        // Filled by hand since this constructor takes a coupling map and no action tables;
        // act_gates and act_perms stay default-initialised.
        ModelConfig config;
        config.model_info = std::move(model_info);
        config.valid_perms = std::move(valid_perms);
        config.cmap = std::move(cmap);
        config.models_path = std::move(models_path);
        return new_instance(type, std::make_unique<Native>(load_permutation_models(config)));
    });
}

/// A list that is not the identity and holds a value twice is no permutation: refused before any
/// walk, as a walk could return swaps that implement nothing.
void refuse_repeats(const ModelInfo& model, std::span<const uint64_t> data) {
    // The identity test comes first, so a list it accepts is never scanned for repeats.
    if (permutation_is_identity(data, model.num_qubits)) return;
    // Only repeats are refused: [0, 2, 2] names the value 2 in the message, while [0, 1, 7] holds
    // no value twice and goes on to the engine.
    if (const auto value = repeated_value(data))
        raise(PyExc_ValueError, "data is not a permutation: " + std::to_string(*value) + " appears more than once");
}

PyObject* synthesize(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array names{"model_id", "data"};
        // Count takes each data item as an unsigned 64-bit integer, so a negative entry raises
        // OverflowError during parsing and never reaches the checks below.
        auto [model_id, data] = parse_arguments<Text, SequenceOf<Count>>(args, kwargs, "synthesize", names);
        const ModelInfo* model = unwrap(get_model(native_of<Native>(self).models, model_id));
        refuse_repeats(*model, data);
        ThreadStepDraws draws;
        // data can be given away because this is its last use; the repeat check must stay above
        // the move.
        return pair_list(unwrap(permutation_synthesize(*model, std::move(data), draws))).release();
    });
}

PyObject* run(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array names{"model_id", "num_runs", "data"};
        // Arguments convert in this order, so when both num_runs and data are bad, the error is
        // about num_runs.
        auto [model_id, num_runs, data] = parse_arguments<Text, Count, SequenceOf<Count>>(args, kwargs, "run", names);
        const ModelInfo* model = unwrap(get_model(native_of<Native>(self).models, model_id));
        refuse_repeats(*model, data);
        ThreadStepDraws draws;
        return pair_list(unwrap(permutation_run(*model, num_runs, data, draws))).release();
    });
}

PyMethodDef methods[] = {
    {"synthesize", method_slot(synthesize), METH_VARARGS | METH_KEYWORDS, "synthesize($self, model_id, data)\n--\n\n"},
    {"run", method_slot(run), METH_VARARGS | METH_KEYWORDS, "run($self, model_id, num_runs, data)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns a new type object, or null with a Python exception set.
PyObject* make_permutation_synthesis_class() {
    return make_class_for<Native>("korvel_zul_ai_local_transpiler_rs.PermutationSynthesis",
                                  "PermutationSynthesis(model_info, cmap, valid_perms, models_path)\n--\n\n", create,
                                  methods);
}

}  // namespace kz::py
