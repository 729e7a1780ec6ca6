/// swap_costs(states, n, edges): the tiered swap expert's cost of every swap from
/// a batch of permutation states, computed on every core.

#include <algorithm>
#include <stdexcept>

#include "bindings/arguments.hpp"
#include "bindings/classes.hpp"
#include "bindings/errors.hpp"
#include "factory/classes.hpp"
#include "factory/labelling.hpp"
#include "factory/swap_expert.hpp"

namespace kz::factory {

namespace {

using namespace kz::py;

/// (costs, own): per state and edge, one plus the expert's walk length after that
/// swap (int32 bytes, row-major); per state, the expert's own walk length.
PyObject* swap_costs_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"states", "n", "edges"};
        using Pairs = SequenceOf<TupleOf<Count, Count>>;
        // The parsed values are checked in stages, each relying on the one before: first the range
        // of n, then the byte count, then the edges, then every state. The expert is built only
        // after that.
        auto [states, n, edge_pairs] = parse_arguments<Bytes, Count, Pairs>(args, kwargs, "swap_costs", names);
        // A destination is stored in one byte, so n is held to what a byte can count. This also
        // rules out zero before the modulo and the division below.
        if (n < 2 || n > 255) raise(PyExc_ValueError, "n must be in 2..255");
        // Empty input passes this test, giving a count of 0 and two empty results.
        if (states.size() % n) raise(PyExc_ValueError, "states must hold n bytes per state");
        const auto edges = qubit_pairs(edge_pairs, n, "edges");
        if (edges.empty()) raise(PyExc_ValueError, "edges must not be empty");
        const size_t count = states.size() / n;
        for (size_t s = 0; s < count; ++s) {
            std::vector<bool> seen(n, false);
            for (size_t i = 0; i < n; ++i) {
                const uint8_t v = states[s * n + i];
                // The range test must come first, since it keeps seen[v] within its n entries.
                // With n in-range values and no duplicate, each destination occurs exactly once.
                if (v >= n || seen[v]) raise(PyExc_ValueError, "every state must be a permutation of 0..n-1");
                seen[v] = true;
            }
        }
        SwapExpert expert;
        try {
            expert = make_swap_expert(static_cast<int>(n), edges);
        } catch (const std::invalid_argument& e) {
            // A disconnected graph surfaces as invalid_argument from the expert; here it becomes a
            // Python ValueError with the same text.
            raise(PyExc_ValueError, e.what());
        }
        // Both result arrays get their full size before the parallel part. State s writes only its
        // own row, from s * edges.size() on, and own[s], so slices never touch the same element
        // and need no lock.
        std::vector<int32_t> all(count * edges.size());
        std::vector<int> own(count);
        parallel_slices(count, [&](size_t begin, size_t end) {
            for (size_t s = begin; s < end; ++s) {
                // Widens the state's n bytes to the int vector that the expert takes.
                std::vector<int> obs(states.begin() + s * n, states.begin() + (s + 1) * n);
                const std::vector<int> costs = swap_costs(expert, obs);
                std::copy(costs.begin(), costs.end(), all.begin() + s * edges.size());
                // This gives obs away, so it has to stay after swap_costs, which still reads it.
                own[s] = swap_walk_length(expert, std::move(obs));
            }
        });
        const auto* bytes = reinterpret_cast<const uint8_t*>(all.data());
        return label_result(std::vector<uint8_t>(bytes, bytes + all.size() * sizeof(int32_t)), own);
    });
}

}  // namespace

PyMethodDef* swap_expert_functions() {
    // The table is static because Python keeps pointers into it for as long as the functions
    // exist.
    static PyMethodDef functions[] = {
        {"swap_costs", method_slot(swap_costs_function), METH_VARARGS | METH_KEYWORDS,
         "swap_costs(states, n, edges)\n--\n\n"
         "Per state (n bytes, the destination of the token at each qubit) and edge, one plus the tiered swap "
         "expert's walk length after that swap (int32 bytes); the expert's own walk length per state."},
        {nullptr, nullptr, 0, nullptr},
    };
    return functions;
}

}  // namespace kz::factory
