/// linear_expert(states, n, edges, moves): tree-elimination labels for a batch
/// of states, computed on every core.

#include <algorithm>

#include "bindings/arguments.hpp"
#include "bindings/classes.hpp"
#include "bindings/errors.hpp"
#include "bindings/results.hpp"
#include "factory/classes.hpp"
#include "factory/linear_expert.hpp"
#include "factory/labelling.hpp"

namespace kz::factory {

namespace {

using namespace kz::py;

/// Returns (masks, costs): masks holds one byte per state and move (1 for a best
/// move), costs the expert's length from each state.
PyObject* linear_expert(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"states", "n", "edges", "moves"};
        using Pairs = SequenceOf<TupleOf<Count, Count>>;
        auto [states, n, edge_pairs, move_pairs] =
            parse_arguments<Bytes, Count, Pairs, Pairs>(args, kwargs, "linear_expert", names);
        if (n < 2 || n > 31) raise(PyExc_ValueError, "n must be in 2..31");
        const size_t cells = n * n;
        if (states.size() % cells) raise(PyExc_ValueError, "states must hold n*n bytes per state");
        const auto edges = qubit_pairs(edge_pairs, n, "edges");
        const auto moves = qubit_pairs(move_pairs, n, "moves");
        if (moves.empty()) raise(PyExc_ValueError, "moves must not be empty");
        const size_t count = states.size() / cells;
        std::vector<uint8_t> masks(count * moves.size());
        std::vector<int> costs(count);
        parallel_slices(count, [&](size_t begin, size_t end) {
            std::vector<uint8_t> best;
            for (size_t s = begin; s < end; ++s) {
                Rows rows(n, 0);
                for (size_t i = 0; i < n; ++i)
                    for (size_t j = 0; j < n; ++j)
                        if (states[s * cells + i * n + j]) rows[i] |= 1u << j;
                costs[s] = expert_moves(rows, static_cast<int>(n), edges, moves, best);
                std::copy(best.begin(), best.end(), masks.begin() + s * moves.size());
            }
        });
        return label_result(masks, costs);
    });
}

}  // namespace

PyMethodDef* linear_expert_functions() {
    static PyMethodDef functions[] = {
        {"linear_expert", method_slot(linear_expert), METH_VARARGS | METH_KEYWORDS,
         "linear_expert(states, n, edges, moves)\n--\n\n"
         "Tree-elimination labels: (one byte per state and move, 1 for a best move; expert length per state)."},
        {nullptr, nullptr, 0, nullptr},
    };
    return functions;
}

}  // namespace kz::factory
