/// PauliPolicy(act_gates, valid_perms, act_perms, horizon, default_n_steps, weights):
/// one Pauli-network model of the product with caller-supplied weights.

#include "bindings/arguments.hpp"
#include "bindings/class_support.hpp"
#include "bindings/classes.hpp"
#include "bindings/results.hpp"
#include "clifford/circuit.hpp"
#include "factory/classes.hpp"
#include "pauli/pauli_network.hpp"
#include "pauli/synthesis.hpp"

namespace kz::factory {

namespace {

using namespace kz::py;

using Actions = SequenceOf<TupleOf<Text, SequenceOf<Count>>>;
using Lists = SequenceOf<SequenceOf<Count>>;

// Checks the action and permutation lists before it reads the weights, so an index error is
// reported first. Every failure here becomes a ValueError, and the model is filled in only once
// the policy has been built.
ModelInfo load(const std::vector<ActionEntry>& actions, const IndexLists& valid_perms, const IndexLists& act_perms,
               uint64_t horizon, uint64_t steps, const std::vector<uint8_t>& weights) {
    if (valid_perms.empty() || valid_perms.size() != act_perms.size())
        raise(PyExc_ValueError, "valid_perms and act_perms must be non-empty lists of the same length");
    // The qubit count is not an argument of its own: it is the length of the first valid perm, and
    // the later checks measure against it.
    const uint64_t n = valid_perms.front().size();
    for (const auto& perm : valid_perms)
        for (uint64_t q : perm)
            if (perm.size() != n || q >= n) raise(PyExc_ValueError, "each valid perm must relabel the qubits 0..n-1");
    // Actions name qubits by index, so with n = 3 a gate on qubit 3 is refused here. An action
    // with an empty qubit list passes this loop.
    for (const auto& entry : actions)
        for (uint64_t q : entry.second)
            if (q >= n) raise(PyExc_ValueError, "act_gates must act on qubits below n");
    // The entries are positions in the actions list, not qubits, so their bound is the number of
    // actions.
    for (const auto& map : act_perms)
        for (uint64_t a : map)
            if (map.size() != actions.size() || a >= actions.size())
                raise(PyExc_ValueError, "each act perm must map every action to an action");
    auto tensors = load_weight_blob(WeightBlob(weights.data(), weights.size()));
    if (!tensors) raise(PyExc_ValueError, tensors.error());
    auto policy = build_policy(PolicyKind::Pauli, *tensors);
    if (!policy) raise(PyExc_ValueError, policy.error());
    ModelInfo m;
    m.num_qubits = n;
    m.default_n_steps = steps;
    m.horizon = horizon;
    m.policy = std::move(*policy);
    m.act_gates = parse_action_gates(actions);
    m.act_perms = act_perms;
    m.valid_perms = valid_perms;
    return m;
}

/// The call's network, refused as a ValueError where the product would abort.
void check_input(const ModelInfo& model, const std::vector<uint8_t>& tableau, const std::vector<std::string>& labels) {
    // The tableau is a flat square with two rows and two columns per qubit: 3 qubits need 6 * 6 =
    // 36 bytes. The network builder is called only after this check has passed.
    const uint64_t side = 2 * model.num_qubits;
    if (tableau.size() != side * side) raise(PyExc_ValueError, "the tableau must hold (2n)^2 bytes");
    // The parse result is read only when parsing succeeded; the order of the two conditions
    // matters. An empty list of rotations is accepted.
    for (const auto& label : labels)
        if (auto parsed = parse_pauli_label(label); !parsed || parsed->x.size() != model.num_qubits)
            raise(PyExc_ValueError, "every rotation must be a valid label on n qubits");
}

// The model is complete before the Python object is made, so a refused argument leaves no
// half-built instance behind.
PyObject* create(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array names{"act_gates", "valid_perms", "act_perms", "horizon", "default_n_steps",
                                          "weights"};
        auto [actions, perms, act_perms, horizon, steps, weights] =
            parse_arguments<Actions, Lists, Lists, Count, Count, Bytes>(args, kwargs, "PauliPolicy", names);
        auto model = std::make_unique<ModelInfo>(load(actions, perms, act_perms, horizon, steps, weights));
        return new_instance(type, std::move(model));
    });
}

// Bad arguments raise ValueError from check_input before the search starts; a failure of the
// search itself is raised through raise_runtime instead. Keep the check ahead of pauli_run.
PyObject* run(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"num_runs", "tableau", "rotations"};
        auto [num_runs, tableau, labels] =
            parse_arguments<Count, Bytes, SequenceOf<Text>>(args, kwargs, "run", names);
        const ModelInfo& model = native_of<ModelInfo>(self);
        check_input(model, tableau, labels);
        ThreadStepDraws draws;
        auto result = pauli_run(model, "under training", num_runs, tableau, labels, draws);
        if (!result) raise_runtime(result.error());
        return gate_list(*result).release();
    });
}

/// One attempt of the product's own walk function, stopped after `step_cap` policy steps (the
/// product's limit is walk_step_limit); returns (the observation of every step concatenated, the
/// records so far, solved). Unlike `run` it also reports an attempt that did not finish: its
/// observations are what DAgger labels.
PyObject* rollout(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"tableau", "rotations", "step_cap"};
        auto [tableau, labels, step_cap] =
            parse_arguments<Bytes, SequenceOf<Text>, Count>(args, kwargs, "rollout", names);
        const ModelInfo& model = native_of<ModelInfo>(self);
        check_input(model, tableau, labels);
        // The network is built from the arguments on each call, so one rollout passes no network
        // state to the next.
        PauliNetwork net = build_pauli_network(tableau, labels);
        ThreadStepDraws draws;
        // Used as a byte buffer, not as text. Zero bytes are ordinary content, which is why the
        // result is made from pointer and size.
        std::string seen;
        // The callback copies each observation as it is handed over, so nothing here keeps a span
        // after the callback returns. No separator is written between steps: the reader has to
        // split the bytes by the observation length.
        const PauliWalk walk = pauli_walk(model, net, draws, step_cap, [&](std::span<const uint8_t> observed) {
            seen.append(observed.begin(), observed.end());
        });
        Ref observations = checked(PyBytes_FromStringAndSize(seen.data(), static_cast<Py_ssize_t>(seen.size())));
        // PyTuple_SET_ITEM takes over the reference it is given, hence each release. If building a
        // later item throws, the tuple is freed with its remaining slots still null, which Python
        // allows.
        Ref out = checked(PyTuple_New(3));
        PyTuple_SET_ITEM(out.get(), 0, observations.release());
        PyTuple_SET_ITEM(out.get(), 1, gate_list(walk.records).release());
        PyTuple_SET_ITEM(out.get(), 2, checked(PyBool_FromLong(walk.solved)).release());
        return out.release();
    });
}

// Runs the policy once, without a walk or random draws. The observation has the same byte type
// that rollout records, so the bytes of one recorded step can be passed back in.
PyObject* logits(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"observation"};
        auto [obs] = parse_arguments<Bytes>(args, kwargs, "logits", names);
        auto values = forward(native_of<ModelInfo>(self).policy, std::span<const uint8_t>(obs));
        return float_list(values).release();
    });
}

// Python reads the text before the two dashes as the call signature, so it must agree with the
// argument names in the matching function. The null entry ends the table.
PyMethodDef methods[] = {
    {"run", method_slot(run), METH_VARARGS | METH_KEYWORDS, "run($self, num_runs, tableau, rotations)\n--\n\n"},
    {"rollout", method_slot(rollout), METH_VARARGS | METH_KEYWORDS,
     "rollout($self, tableau, rotations, step_cap)\n--\n\n"},
    {"logits", method_slot(logits), METH_VARARGS | METH_KEYWORDS, "logits($self, observation)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The type given here must be the one that create stores and that the methods ask native_of for;
// change them together.
PyObject* make_pauli_policy_class() {
    return make_class_for<ModelInfo>(
        "korvel_factory.PauliPolicy",
        "PauliPolicy(act_gates, valid_perms, act_perms, horizon, default_n_steps, weights)\n--\n\n", create, methods);
}

}  // namespace kz::factory
