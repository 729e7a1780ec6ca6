/// CliffordPolicy: one Clifford model of the product with caller-supplied
/// weights; clifford_expert and clifford_eliminate: the symplectic tree expert.

#include "bindings/arguments.hpp"
#include "bindings/class_support.hpp"
#include "bindings/classes.hpp"
#include "bindings/config_kinds.hpp"
#include "bindings/results.hpp"
#include "clifford/circuit.hpp"
#include "clifford/synthesis.hpp"
#include "factory/classes.hpp"
#include "factory/clifford_expert.hpp"
#include "factory/labelling.hpp"

namespace kz::factory {

namespace {

using namespace kz::py;

// The native state behind a Python instance. create finishes load before it asks for the instance,
// so a configuration or weight error leaves no half-built object.
struct Native {
    ModelInfo model;
};

/// The named entry of a CliffordSynthesis configuration, read as the product
/// reads it, with the policy built from `weights` instead of the embedded blob.
ModelInfo load(const std::string& name, const std::vector<uint8_t>& weights, ModelConfig config) {
    // Points into config.model_info. config is a by-value parameter of this function, so the
    // pointer stays good until the return.
    const ConfigDict* dict = nullptr;
    // The scan does not stop at a match, so when two dicts carry the same model_name the later one
    // is used.
    for (const ConfigDict& d : config.model_info)
        for (const auto& [key, value] : d)
            if (key == "model_name" && value == name) dict = &d;
    // The dereference of dict below relies on raise not returning.
    if (dict == nullptr) raise(PyExc_ValueError, "no model_info entry named " + name);
    // The settings come first because build_policy needs their num_qubits. The three steps from
    // here on report failure as values, and their message texts become the ValueError.
    auto model = clifford_entry_settings(config, *dict, name);
    if (!model) raise(PyExc_ValueError, model.error());
    auto tensors = load_weight_blob(WeightBlob(weights.data(), weights.size()));
    if (!tensors) raise(PyExc_ValueError, tensors.error());
    auto policy = build_policy(PolicyKind::Clifford, *tensors, model->num_qubits);
    if (!policy) raise(PyExc_ValueError, policy.error());
    model->policy = std::move(*policy);
    return std::move(*model);
}

PyObject* create(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array names{"model_name", "weights",    "model_info", "act_gates",
                                          "valid_perms", "act_perms", "models_path"};
        // The names, the argument types and the bound variables correspond by position, so a new
        // argument has to be inserted at the same place in all three lists.
        auto [name, weights, model_info, act_gates, valid_perms, act_perms, models_path] =
            parse_arguments<Text, Bytes, ModelInfoArg, ActGatesArg, IndexListsArg, IndexListsArg, Text>(
                args, kwargs, "CliffordPolicy", names);
        // The configuration arguments are moved from here on; name and weights stay intact because
        // load takes them separately.
        ModelConfig config = action_model_config(std::move(model_info), std::move(act_gates), std::move(valid_perms),
                                                 std::move(act_perms), std::move(models_path));
        return new_instance(type, std::make_unique<Native>(load(name, weights, std::move(config))));
    });
}

// The reference points into the instance, so it must not be kept beyond the life of self.
const ModelInfo& model_of(PyObject* self) { return native_of<Native>(self).model; }

PyObject* run(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array names{"num_runs", "circuit"};
        auto [num_runs, circuit] = parse_arguments<Count, SequenceOf<Count>>(args, kwargs, "run", names);
        ThreadStepDraws draws;
        return gate_list(unwrap(clifford_run(model_of(self), num_runs, circuit, draws))).release();
    });
}

/// One search of the product's own walk function, stopped after `step_cap` steps (the product's
/// limit is walk_step_limit); returns (the grids before each step as bytes, n * n codes each; the
/// gates so far in result order; reached the identity). Unfinished walks are kept: DAgger labels them.
PyObject* rollout(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"circuit", "step_cap"};
        auto [circuit, step_cap] = parse_arguments<SequenceOf<Count>, Count>(args, kwargs, "rollout", names);
        const ModelInfo& model = model_of(self);
        const uint64_t cells = model.num_qubits * model.num_qubits;
        // The length has to be checked before make_clifford takes over the vector. A model of 3
        // qubits needs exactly 9 codes.
        if (circuit.size() != cells) raise(PyExc_ValueError, "circuit must hold n*n codes");
        Clifford grid = make_clifford(std::move(circuit));
        std::vector<uint8_t> states;
        ThreadStepDraws draws;
        // The callback appends one whole grid per step, with no separators. Three steps on 3
        // qubits give 27 bytes, so a reader recovers the step count by dividing the length by n *
        // n.
        const CliffordWalk walk = clifford_walk(model, grid, draws, step_cap, [&](const Clifford& before) {
            for (uint64_t code : before.cells) states.push_back(static_cast<uint8_t>(code));
        });
        // Python copies the buffer into the new bytes object, so states may go away when the call
        // ends.
        Ref state_bytes = checked(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(states.data()),
                                                            static_cast<Py_ssize_t>(states.size())));
        // PyTuple_Pack takes its own references, so state_bytes and the temporary gate list can
        // drop theirs afterwards. The temporary lives until the end of the full expression, long
        // enough for the call.
        return checked(PyTuple_Pack(3, state_bytes.get(), gate_list(walk.gates).get(),
                                    walk.solved ? Py_True : Py_False))
            .release();
    });
}

PyObject* observation(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array names{"circuit", "symmetry", "inverse_side"};
        auto [circuit, symmetry, inverse_side] =
            parse_arguments<SequenceOf<Count>, Count, Count>(args, kwargs, "observation", names);
        std::vector<uint64_t> obs;
        // inverse_side arrives as a count and works as a flag: 0 is false, other values are true.
        // The observation is written into obs and handed back as a list of ints, the form that
        // logits takes as its argument.
        clifford_observation(model_of(self), circuit, symmetry, inverse_side != 0, obs);
        return int_list(obs).release();
    });
}

PyObject* logits(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"observation"};
        auto [obs] = parse_arguments<SequenceOf<Count>>(args, kwargs, "logits", names);
        auto values = forward(model_of(self).policy, std::span<const uint64_t>(obs));
        Ref list = checked(PyList_New(static_cast<Py_ssize_t>(values.size())));
        // PyList_SET_ITEM steals the reference, hence the release. The list starts with null
        // slots, so all of them must be filled before it is returned to Python.
        for (size_t i = 0; i < values.size(); ++i)
            PyList_SET_ITEM(list.get(), i, checked(PyFloat_FromDouble(values[i])).release());
        return list.release();
    });
}

// The class refers to this table after creation, so it needs static storage, and the zero entry
// marks its end. The "--" line in a doc text lets Python's inspect read the signature.
PyMethodDef methods[] = {
    {"run", method_slot(run), METH_VARARGS | METH_KEYWORDS, "run($self, num_runs, circuit)\n--\n\n"},
    {"rollout", method_slot(rollout), METH_VARARGS | METH_KEYWORDS, "rollout($self, circuit, step_cap)\n--\n\n"},
    {"observation", method_slot(observation), METH_VARARGS | METH_KEYWORDS,
     "observation($self, circuit, symmetry, inverse_side)\n--\n\n"},
    {"logits", method_slot(logits), METH_VARARGS | METH_KEYWORDS, "logits($self, observation)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

using Pairs = SequenceOf<TupleOf<Count, Count>>;
using Actions = SequenceOf<TupleOf<Text, SequenceOf<Count>>>;

// Keeps the later bit shifts in apply_input_gate within the n qubits, and keeps out SX, for which
// that function throws. q1 is tested for cx alone, since h and s do not use it. With n = 3, cx on
// (0, 3) and cx on (1, 1) are both refused.
std::vector<ActionGate> actions_below(const Actions::type& entries, uint64_t n) {
    std::vector<ActionGate> out = parse_action_gates(entries);
    for (const ActionGate& g : out)
        if (g.kind == GateKind::SX || g.q0 >= n || (g.kind == GateKind::CX && (g.q1 >= n || g.q1 == g.q0)))
            raise(PyExc_ValueError, "actions must be h, s or cx on qubits below n");
    return out;
}

/// The arguments both labelling functions take: grids of n*n codes, the tree, the actions.
struct Grids {
    // The grids lie one after another, n * n bytes each, row by row.
    std::vector<uint8_t> codes;
    // Between 1 and 16 once parse_grids has returned.
    uint64_t n = 0;
    std::vector<Edge> edges;
    std::vector<ActionGate> actions;
    // Number of grids in codes; 0 when the caller passes empty bytes.
    size_t count = 0;

    // s must be below count. With n = 3, grid 2 starts at byte 18. The matrix is built afresh and
    // nothing here is modified, so threads can call this on one shared Grids.
    Symplectic matrix(size_t s) const { return symplectic_from_codes(&codes[s * n * n], static_cast<int>(n)); }
};

Grids parse_grids(PyObject* args, PyObject* kwargs, const char* function) {
    static constexpr std::array names{"states", "n", "edges", "actions"};
    auto [states, n, edge_pairs, entries] = parse_arguments<Bytes, Count, Pairs, Actions>(args, kwargs, function, names);
    // This test must precede the remainder below, which would divide by zero for n = 0. The upper
    // bound matches Symplectic: 16 qubits use all its 32 rows and all 32 bits of a row.
    if (n < 1 || n > 16) raise(PyExc_ValueError, "n must be in 1..16");
    // With n = 3, 18 bytes are two grids, while 20 bytes are refused.
    if (states.size() % (n * n)) raise(PyExc_ValueError, "states must hold n*n codes per state");
    // states is moved away here, so its size has to be checked earlier, and count is filled in
    // below from the moved bytes.
    Grids out{std::move(states), n, qubit_pairs(edge_pairs, n, "edges"), actions_below(entries, n), 0};
    // clifford_expert_moves dereferences the minimum over the action costs, which does not exist
    // for an empty list.
    if (out.actions.empty()) raise(PyExc_ValueError, "actions must not be empty");
    out.count = out.codes.size() / (n * n);
    return out;
}

/// (masks, costs): one byte per state and action, 1 for an action after which the
/// expert's elimination is cheapest; that cost per state (cx_weight per cx, 1 per h or s).
PyObject* clifford_expert(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        const Grids in = parse_grids(args, kwargs, "clifford_expert");
        // Both results get their full size before the threads start. A slice then writes only the
        // entries of its own states, so no lock is needed and nothing reallocates.
        std::vector<uint8_t> masks(in.count * in.actions.size());
        std::vector<int> costs(in.count);
        parallel_slices(in.count, [&](size_t begin, size_t end) {
            // One scratch vector per slice, refilled for each state by clifford_expert_moves.
            std::vector<uint8_t> best;
            for (size_t s = begin; s < end; ++s) {
                // A code above 15 or a matrix that is not symplectic throws here, on a worker
                // thread; parallel_slices carries the message back as a ValueError.
                costs[s] = clifford_expert_moves(in.matrix(s), in.edges, in.actions, best);
                // With 4 actions, state 2 fills masks 8 to 11. Equally cheap actions are all
                // marked 1, so a state can have several.
                std::copy(best.begin(), best.end(), masks.begin() + s * in.actions.size());
            }
        });
        return label_result(masks, costs);
    });
}

/// (costs, own): per state and action, the action's cost plus the expert's cost of
/// eliminating what it leaves (int32, row-major); per state, the expert's own cost.
PyObject* clifford_costs(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        const Grids in = parse_grids(args, kwargs, "clifford_costs");
        // The fixed 32-bit type sets the layout the caller reads: 4 bytes per entry.
        std::vector<int32_t> all(in.count * in.actions.size());
        std::vector<int> own(in.count);
        parallel_slices(in.count, [&](size_t begin, size_t end) {
            std::vector<int> costs;
            for (size_t s = begin; s < end; ++s) {
                // Kept in a variable because it serves twice; both calls below leave it unchanged.
                const Symplectic m = in.matrix(s);
                // An entry includes the action itself: an h that leaves an elimination of cost 7
                // counts as 8, a cx leaving the same counts as 11.
                clifford_action_costs(m, in.edges, in.actions, costs);
                std::copy(costs.begin(), costs.end(), all.begin() + s * in.actions.size());
                // Here no action is applied first, unlike the cost reported by clifford_expert,
                // which is the least over the given actions and includes the action taken.
                own[s] = gate_cost(clifford_eliminate(m, in.edges));
            }
        });
        // label_result takes bytes, so the integers are copied out as raw memory in the machine's
        // byte order. Two states with 3 actions give 24 bytes.
        const auto* bytes = reinterpret_cast<const uint8_t*>(all.data());
        return label_result(std::vector<uint8_t>(bytes, bytes + all.size() * sizeof(int32_t)), own);
    });
}

/// The expert's input-side gates for one grid, in result order (applied first to
/// last they rebuild the grid's symplectic matrix).
PyObject* eliminate(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"circuit", "edges"};
        auto [circuit, edge_pairs] = parse_arguments<Bytes, Pairs>(args, kwargs, "clifford_eliminate", names);
        const uint64_t n = grid_side(circuit.size());
        // Squaring the side again catches lengths that are not squares, such as 10. The limit of
        // 16 is the capacity of Symplectic, as in parse_grids.
        if (n < 1 || n > 16 || n * n != circuit.size()) raise(PyExc_ValueError, "circuit must hold n*n codes, n in 1..16");
        const auto edges = qubit_pairs(edge_pairs, n, "edges");
        std::vector<ActionGate> gates;
        // This runs directly on the calling thread, without parallel_slices to translate failures.
        // The exceptions for a code above 15, a matrix that is not symplectic and a graph that is
        // not a connected tree are therefore turned into ValueError here.
        try {
            gates = clifford_eliminate(symplectic_from_codes(circuit.data(), static_cast<int>(n)), edges);
        } catch (const std::invalid_argument& e) {
            raise(PyExc_ValueError, e.what());
        }
        // Converted in the order of elimination, which is the order the caller is promised.
        GateList records;
        for (const ActionGate& g : gates) records.push_back(gate_record(g));
        return gate_list(records).release();
    });
}

}  // namespace

PyObject* make_clifford_policy_class() {
    // The type given here must be the one create allocates and model_of unwraps.
    return make_class_for<Native>(
        "korvel_factory.CliffordPolicy",
        "CliffordPolicy(model_name, weights, model_info, act_gates, valid_perms, act_perms, models_path)\n--\n\n",
        create, methods);
}

PyMethodDef* clifford_expert_functions() {
    // Python's function objects keep pointers to these entries, so the array is static and
    // outlives the call; repeated calls return the same one.
    static PyMethodDef functions[] = {
        {"clifford_expert", method_slot(clifford_expert), METH_VARARGS | METH_KEYWORDS,
         "clifford_expert(states, n, edges, actions)\n--\n\n"
         "Symplectic tree-elimination labels: (one byte per state and action, 1 for a best action; cost per state)."},
        {"clifford_costs", method_slot(clifford_costs), METH_VARARGS | METH_KEYWORDS,
         "clifford_costs(states, n, edges, actions)\n--\n\n"
         "Per state and action, the action's cost plus the expert's cost after it (int32 bytes); the expert's own "
         "cost per state."},
        {"clifford_eliminate", method_slot(eliminate), METH_VARARGS | METH_KEYWORDS,
         "clifford_eliminate(circuit, edges)\n--\n\n"
         "The expert's gates for one block-code grid (as bytes), in result order."},
        {nullptr, nullptr, 0, nullptr},
    };
    return functions;
}

}  // namespace kz::factory
