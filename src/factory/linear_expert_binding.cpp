/// linear_expert(states, n, edges, moves): tree-elimination move costs for a
/// batch of states, computed on every core.

#include <algorithm>

#include "bindings/arguments.hpp"
#include "bindings/classes.hpp"
#include "bindings/errors.hpp"
#include "factory/classes.hpp"
#include "factory/linear_expert.hpp"
#include "factory/labelling.hpp"

namespace kz::factory {

namespace {

using namespace kz::py;

/// Returns one little-endian int32 per state and move: one plus the expert's
/// elimination length after that move.
PyObject* linear_expert(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"states", "n", "edges", "moves"};
        using Pairs = SequenceOf<TupleOf<Count, Count>>;
        auto [states, n, edge_pairs, move_pairs] =
            parse_arguments<Bytes, Count, Pairs, Pairs>(args, kwargs, "linear_expert", names);
        // Row masks are 32 bits wide and tree_eliminate shifts by qubit number, so n is bounded
        // before anything is built. The lower bound also keeps cells above zero for the remainder
        // and division below.
        if (n < 2 || n > 31) raise(PyExc_ValueError, "n must be in 2..31");
        const size_t cells = n * n;
        if (states.size() % cells) raise(PyExc_ValueError, "states must hold n*n bytes per state");
        const auto edges = qubit_pairs(edge_pairs, n, "edges");
        const auto moves = qubit_pairs(move_pairs, n, "moves");
        if (moves.empty()) raise(PyExc_ValueError, "moves must not be empty");
        const size_t count = states.size() / cells;
        // Sized in full before the slices start, so each state writes its own range without a
        // lock: with 5 moves, state 2 fills entries 10 to 14. Empty states pass the checks and
        // give an empty result.
        std::vector<int32_t> costs(count * moves.size());
        parallel_slices(count, [&](size_t begin, size_t end) {
            for (size_t s = begin; s < end; ++s) {
                Rows rows(n, 0);
                // Cell (i, j) is byte i * n + j of its state and becomes bit j of row i. Any
                // nonzero byte counts as one.
                for (size_t i = 0; i < n; ++i)
                    for (size_t j = 0; j < n; ++j)
                        if (states[s * cells + i * n + j]) rows[i] |= 1u << j;
                auto per_move = move_costs(rows, static_cast<int>(n), edges, moves);
                std::copy(per_move.begin(), per_move.end(), costs.begin() + s * moves.size());
            }
        });
        // Python copies the buffer, so costs may be freed on return. The length is in bytes, four
        // per cost.
        return checked(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(costs.data()),
                                                 static_cast<Py_ssize_t>(costs.size() * sizeof(int32_t))))
            .release();
    });
}

}  // namespace

PyMethodDef* linear_expert_functions() {
    // The table is static because Python's function objects keep pointing into it after the module
    // has been set up. The null entry marks its end.
    static PyMethodDef functions[] = {
        {"linear_expert", method_slot(linear_expert), METH_VARARGS | METH_KEYWORDS,
         "linear_expert(states, n, edges, moves)\n--\n\n"
         "Tree-elimination move costs: int32 per state and move, one plus the elimination length after the move."},
        {nullptr, nullptr, 0, nullptr},
    };
    return functions;
}

}  // namespace kz::factory
