/// linear_expert(states, n, edges, moves): tree-elimination move costs for a
/// batch of states, computed on every core.

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "bindings/arguments.hpp"
#include "bindings/classes.hpp"
#include "bindings/errors.hpp"
#include "factory/classes.hpp"
#include "factory/linear_expert.hpp"

namespace kz::factory {

namespace {

using namespace kz::py;

std::vector<Move> as_moves(const std::vector<std::pair<uint64_t, uint64_t>>& pairs, uint64_t n, const char* what) {
    std::vector<Move> out;
    for (auto [a, b] : pairs) {
        if (a >= n || b >= n || a == b) raise(PyExc_ValueError, std::string(what) + " must be pairs of distinct qubits below n");
        out.emplace_back(static_cast<int>(a), static_cast<int>(b));
    }
    return out;
}

/// Returns one little-endian int32 per state and move: one plus the expert's
/// elimination length after that move.
PyObject* linear_expert(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"states", "n", "edges", "moves"};
        using Pairs = SequenceOf<TupleOf<Count, Count>>;
        auto [states, n, edge_pairs, move_pairs] =
            parse_arguments<Bytes, Count, Pairs, Pairs>(args, kwargs, "linear_expert", names);
        if (n < 2 || n > 31) raise(PyExc_ValueError, "n must be in 2..31");
        const size_t cells = n * n;
        if (states.size() % cells) raise(PyExc_ValueError, "states must hold n*n bytes per state");
        const auto edges = as_moves(edge_pairs, n, "edges");
        const auto moves = as_moves(move_pairs, n, "moves");
        if (moves.empty()) raise(PyExc_ValueError, "moves must not be empty");
        const size_t count = states.size() / cells;
        std::vector<int32_t> costs(count * moves.size());
        std::string failure;
        auto work = [&](size_t begin, size_t end, std::string& error) {
            try {
                for (size_t s = begin; s < end; ++s) {
                    Rows rows(n, 0);
                    for (size_t i = 0; i < n; ++i)
                        for (size_t j = 0; j < n; ++j)
                            if (states[s * cells + i * n + j]) rows[i] |= 1u << j;
                    auto per_move = move_costs(rows, static_cast<int>(n), edges, moves);
                    std::copy(per_move.begin(), per_move.end(), costs.begin() + s * moves.size());
                }
            } catch (const std::exception& e) {
                error = e.what();
            }
        };
        {
            Py_BEGIN_ALLOW_THREADS
            const size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
            std::vector<std::string> errors(workers);
            std::vector<std::jthread> threads;
            for (size_t w = 1; w < workers; ++w)
                threads.emplace_back(work, count * w / workers, count * (w + 1) / workers, std::ref(errors[w]));
            work(0, count / workers, errors[0]);
            threads.clear();
            for (auto& e : errors)
                if (!e.empty()) failure = e;
            Py_END_ALLOW_THREADS
        }
        if (!failure.empty()) raise(PyExc_ValueError, failure);
        return checked(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(costs.data()),
                                                 static_cast<Py_ssize_t>(costs.size() * sizeof(int32_t))))
            .release();
    });
}

}  // namespace

PyMethodDef* linear_expert_functions() {
    static PyMethodDef functions[] = {
        {"linear_expert", method_slot(linear_expert), METH_VARARGS | METH_KEYWORDS,
         "linear_expert(states, n, edges, moves)\n--\n\n"
         "Tree-elimination move costs: int32 per state and move, one plus the elimination length after the move."},
        {nullptr, nullptr, 0, nullptr},
    };
    return functions;
}

}  // namespace kz::factory
