/// PermutationPolicy(num_qubits, cmap, valid_perms, default_n_steps, weights):
/// one permutation model of the product with caller-supplied weights.

#include "bindings/arguments.hpp"
#include "bindings/class_support.hpp"
#include "bindings/classes.hpp"
#include "bindings/results.hpp"
#include "common/stable_sort.hpp"
#include "factory/classes.hpp"
#include "permutation/synthesis.hpp"

namespace kz::factory {

namespace {

using namespace kz::py;

using Pairs = SequenceOf<TupleOf<Count, Count>>;
using Lists = SequenceOf<SequenceOf<Count>>;

// True if values holds each of 0..n-1 exactly once. The right length, values in range and no
// repeats together prove that none is missing: for n = 3, the list 0, 2, 2 fails at its last
// entry.
bool is_permutation(std::span<const uint64_t> values, uint64_t n) {
    if (values.size() != n) return false;
    std::vector<bool> seen(n, false);
    for (uint64_t v : values) {
        // The range test comes first because it guards the index into seen.
        if (v >= n || seen[v]) return false;
        seen[v] = true;
    }
    return true;
}

ModelInfo load(uint64_t num_qubits, const QubitPairs& cmap, const IndexLists& valid_perms, uint64_t steps,
               const std::vector<uint8_t>& weights) {
    // The upper limit matters to rollout, which stores each qubit number in one byte: with 255
    // qubits the largest is 254.
    if (num_qubits == 0 || num_qubits > 255) raise(PyExc_ValueError, "num_qubits must be in 1..255");
    if (valid_perms.empty()) raise(PyExc_ValueError, "valid_perms must not be empty");
    // Must come before the inverses are computed below, since sorting the indices gives an inverse
    // only for a true permutation.
    for (const auto& sigma : valid_perms)
        if (!is_permutation(sigma, num_qubits))
            raise(PyExc_ValueError, "each valid perm must be a permutation of the qubits");
    // Both ends of each edge are bounded here. An empty cmap is accepted.
    for (auto [a, b] : cmap)
        if (a >= num_qubits || b >= num_qubits) raise(PyExc_ValueError, "cmap edges must join qubits below num_qubits");
    auto tensors = load_weight_blob(WeightBlob(weights.data(), weights.size()));
    if (!tensors) raise(PyExc_ValueError, tensors.error());
    auto policy = build_policy(PolicyKind::Permutation, *tensors);
    if (!policy) raise(PyExc_ValueError, policy.error());
    ModelInfo m;
    m.num_qubits = num_qubits;
    m.default_n_steps = steps;
    m.policy = std::move(*policy);
    m.cmap = cmap;
    m.valid_perms = valid_perms;
    // The indices that sort a permutation are its inverse: sigma 2, 0, 1 has value 0 at position
    // 1, value 1 at 2 and value 2 at 0, which gives 1, 2, 0. Entry i here belongs to entry i of
    // valid_perms, so the two lists must keep the same order and length.
    for (const auto& sigma : valid_perms) m.valid_perms_inverse.push_back(stable_sort_indices(sigma));
    return m;
}

// Takes the data by value and hands it back, so that callers can move their list through the check
// and use the result directly. The run, rollout and logits methods all pass their input through
// it.
std::vector<uint64_t> checked_permutation(const ModelInfo& model, std::vector<uint64_t> data) {
    if (!is_permutation(data, model.num_qubits)) raise(PyExc_ValueError, "data must be a permutation of the qubits");
    return data;
}

// The arguments are parsed in the order of names, while load takes them in its own parameter
// order; a new argument has to be added in both places.
PyObject* create(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array names{"num_qubits", "cmap", "valid_perms", "default_n_steps", "weights"};
        auto [n, cmap, perms, steps, weights] =
            parse_arguments<Count, Pairs, Lists, Count, Bytes>(args, kwargs, "PermutationPolicy", names);
        return new_instance(type, std::make_unique<ModelInfo>(load(n, cmap, perms, steps, weights)));
    });
}

PyObject* run(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"num_runs", "data"};
        auto [num_runs, data] = parse_arguments<Count, SequenceOf<Count>>(args, kwargs, "run", names);
        const ModelInfo& model = native_of<ModelInfo>(self);
        ThreadStepDraws draws;
        // A bad permutation raises ValueError before the search begins. An error returned by the
        // search goes through raise_runtime.
        auto result = permutation_run(model, num_runs, checked_permutation(model, std::move(data)), draws);
        if (!result) raise_runtime(result.error());
        return pair_list(*result).release();
    });
}

/// One walk of the product's own walk function, stopped after `step_cap` policy steps (the
/// product's limit is walk_step_limit); returns (the observation of every step, one byte per
/// qubit, concatenated; reached the identity). Unlike `run` it also reports a walk that did not
/// finish: its observations are what DAgger labels.
PyObject* rollout(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"data", "step_cap"};
        auto [data, step_cap] = parse_arguments<SequenceOf<Count>, Count>(args, kwargs, "rollout", names);
        const ModelInfo& model = native_of<ModelInfo>(self);
        PermutationWalk walk(checked_permutation(model, std::move(data)));
        ThreadStepDraws draws;
        std::string seen;
        // The callback appends one byte per entry of the observation, so a step adds a block of
        // equal length and the caller can cut the result every num_qubits bytes. The narrowing
        // cast relies on the limit in load.
        const bool solved = permutation_walk(model, walk, draws, step_cap, [&](const PermutationWalk& after) {
            for (uint64_t v : after.obs) seen.push_back(static_cast<char>(v));
        });
        // The size is passed explicitly because qubit 0 is stored as a zero byte, which would end
        // a C string early.
        Ref observations = checked(PyBytes_FromStringAndSize(seen.data(), static_cast<Py_ssize_t>(seen.size())));
        return pair_tuple(std::move(observations), checked(PyBool_FromLong(solved))).release();
    });
}

PyObject* logits(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"observation"};
        auto [obs] = parse_arguments<SequenceOf<Count>>(args, kwargs, "logits", names);
        const ModelInfo& model = native_of<ModelInfo>(self);
        // The span points into the temporary vector that checked_permutation returns. That vector
        // lives until the end of this statement, so the check and the forward call must stay in
        // one expression.
        auto values = forward(model.policy, std::span<const uint64_t>(checked_permutation(model, std::move(obs))));
        return float_list(values).release();
    });
}

// The signature text has to match the names array of each method by hand. For logits the argument
// is called observation, though it is checked as a permutation just like data.
PyMethodDef methods[] = {
    {"run", method_slot(run), METH_VARARGS | METH_KEYWORDS, "run($self, num_runs, data)\n--\n\n"},
    {"rollout", method_slot(rollout), METH_VARARGS | METH_KEYWORDS, "rollout($self, data, step_cap)\n--\n\n"},
    {"logits", method_slot(logits), METH_VARARGS | METH_KEYWORDS, "logits($self, observation)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// ModelInfo must be the type that create stores, because the methods read it back with native_of.
PyObject* make_permutation_policy_class() {
    return make_class_for<ModelInfo>(
        "korvel_factory.PermutationPolicy",
        "PermutationPolicy(num_qubits, cmap, valid_perms, default_n_steps, weights)\n--\n\n", create, methods);
}

}  // namespace kz::factory
