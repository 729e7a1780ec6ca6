/// LinearPolicy(model_id, weights): one linear-function model of the product
/// with caller-supplied weights.

#include "bindings/arguments.hpp"
#include "bindings/class_support.hpp"
#include "bindings/classes.hpp"
#include "bindings/results.hpp"
#include "factory/classes.hpp"
#include "linear_function/synthesis.hpp"

namespace kz::factory {

namespace {

using namespace kz::py;

/// The model under training, as model 0 of a synthesis object of its own.
struct Native {
    LinearFunctionSynthesis synthesis;
    const LinearModelEntry& entry() const { return synthesis.models.front(); }
};

Native load(uint64_t model_id, const std::vector<uint8_t>& weights) {
    auto graphs = linear_model_graphs();
    const LinearGraph& graph = checked_at(graphs, model_id, "model_id");
    auto tensors = load_weight_blob(WeightBlob(weights.data(), weights.size()));
    if (!tensors) raise(PyExc_ValueError, tensors.error());
    auto policy = build_policy(PolicyKind::LinearFunction, *tensors);
    if (!policy) raise(PyExc_ValueError, policy.error());
    Native native;
    native.synthesis.models.push_back(make_linear_entry(graph, std::move(*policy)));
    return native;
}

PyObject* create(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array names{"model_id", "weights"};
        auto [model_id, weights] = parse_arguments<Count, Bytes>(args, kwargs, "LinearPolicy", names);
        return new_instance(type, std::make_unique<Native>(load(model_id, weights)));
    });
}

PyObject* run(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"num_runs", "data"};
        auto [num_runs, data] = parse_arguments<Count, SequenceOf<Float32>>(args, kwargs, "run", names);
        auto result = kz::linear_run(native_of<Native>(self).synthesis, 0, num_runs, data);
        if (!result) raise_runtime(result.error().message);
        return pair_list(*result).release();
    });
}

/// One sampled walk of the product's own walk function, stopped after `step_cap` policy steps
/// (the product's cap is linear_step_cap); returns (applied pairs, reached the identity). Unlike
/// `run` it keeps the pairs of a walk that did not finish: those states are what DAgger labels.
PyObject* rollout(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"data", "step_cap"};
        auto [data, step_cap] = parse_arguments<SequenceOf<Float32>, Count>(args, kwargs, "rollout", names);
        const LinearModelEntry& entry = native_of<Native>(self).entry();
        if (data.size() != entry.n * entry.n) raise(PyExc_ValueError, "data must hold n*n values");
        const LinearWalk walk = linear_walk(entry, data, step_cap);
        return pair_tuple(pair_list(walk.applied), checked(PyBool_FromLong(walk.solved))).release();
    });
}

PyObject* logits(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"data"};
        auto [data] = parse_arguments<SequenceOf<Float32>>(args, kwargs, "logits", names);
        auto values = forward(native_of<Native>(self).entry().policy, std::span<const float>(data));
        return float_list(values).release();
    });
}

PyMethodDef methods[] = {
    {"run", method_slot(run), METH_VARARGS | METH_KEYWORDS, "run($self, num_runs, data)\n--\n\n"},
    {"rollout", method_slot(rollout), METH_VARARGS | METH_KEYWORDS, "rollout($self, data, step_cap)\n--\n\n"},
    {"logits", method_slot(logits), METH_VARARGS | METH_KEYWORDS, "logits($self, data)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* make_linear_policy_class() {
    return make_class_for<Native>("korvel_factory.LinearPolicy", "LinearPolicy(model_id, weights)\n--\n\n", create,
                                  methods);
}

}  // namespace kz::factory
