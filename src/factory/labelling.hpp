#pragma once
/// Labelling work spread over the machine's cores, with the interpreter lock released.

#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bindings/convert.hpp"
#include "bindings/results.hpp"

namespace kz::factory {

/// Pairs of distinct qubits below n, for edges and moves; ValueError otherwise.
inline std::vector<std::pair<int, int>> qubit_pairs(const std::vector<std::pair<uint64_t, uint64_t>>& pairs,
                                                    uint64_t n, const char* what) {
    std::vector<std::pair<int, int>> out;
    for (auto [a, b] : pairs) {
        if (a >= n || b >= n || a == b)
            py::raise(PyExc_ValueError, std::string(what) + " must be pairs of distinct qubits below n");
        out.emplace_back(static_cast<int>(a), static_cast<int>(b));
    }
    return out;
}

/// Calls work(begin, end) on disjoint slices of [0, count) on up to 16 threads;
/// `work` must touch no Python object. The message of an exception any slice
/// throws is raised as ValueError.
template <class Work>
void parallel_slices(size_t count, Work work) {
    std::string failure;
    Py_BEGIN_ALLOW_THREADS
    const size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
    std::vector<std::string> errors(workers);
    auto guarded_work = [&](size_t begin, size_t end, std::string& error) {
        try {
            work(begin, end);
        } catch (const std::exception& e) {
            error = e.what();
        }
    };
    {
        std::vector<std::jthread> threads;
        for (size_t w = 1; w < workers; ++w)
            threads.emplace_back(guarded_work, count * w / workers, count * (w + 1) / workers, std::ref(errors[w]));
        guarded_work(0, count / workers, errors[0]);
    }
    for (auto& e : errors)
        if (!e.empty()) failure = e;
    Py_END_ALLOW_THREADS
    if (!failure.empty()) py::raise(PyExc_ValueError, failure);
}

/// (masks as bytes, one per state and move; costs as a list of ints).
inline PyObject* label_result(const std::vector<uint8_t>& masks, const std::vector<int>& costs) {
    using namespace kz::py;
    Ref mask_bytes = checked(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(masks.data()),
                                                       static_cast<Py_ssize_t>(masks.size())));
    Ref cost_list = checked(PyList_New(static_cast<Py_ssize_t>(costs.size())));
    for (size_t s = 0; s < costs.size(); ++s)
        PyList_SET_ITEM(cost_list.get(), s, checked(PyLong_FromLong(costs[s])).release());
    return pair_tuple(std::move(mask_bytes), std::move(cost_list)).release();
}

}  // namespace kz::factory
