/*
 * Turns an invertible binary matrix into the identity by CNOTs sampled from a policy. A call first
 * picks the model, then checks the input, then walks on its own copy of the data, because steps
 * change the matrix in place. Each step evaluates the policy on the current matrix, draws an
 * output and adds one row to another, until the identity or the step cap is reached. The single
 * call returns one walk's pairs, while the run call repeats the walk and keeps the shortest
 * success.
 */
#include "linear_function/synthesis.hpp"

#include <algorithm>
#include <cmath>

#include "common/abort.hpp"

namespace kz {

namespace {

LinearError invalid_matrix(std::string message) { return {LinearErrorKind::InvalidMatrix, std::move(message)}; }

/// Rank over GF(2) of a binary matrix, by elimination on rows held as bit masks.
uint64_t gf2_rank(std::span<const float> matrix, uint64_t n) {
    // Each row lives in one 64-bit word, and shifting by 64 or more is undefined in C++.
    if (n > 64) abort_with("GF(2) rank of " + std::to_string(n) + " columns: at most 64 fit a row mask");
    std::vector<uint64_t> rows(n, 0);
    // Bit j of rows[i] stands for column j, so adding two rows over GF(2) is a single XOR.
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t j = 0; j < n; ++j)
            if (matrix[i * n + j] == 1.0f) rows[i] |= uint64_t{1} << j;
    uint64_t rank = 0;
    for (uint64_t column = 0; column < n && rank < n; ++column) {
        const uint64_t bit = uint64_t{1} << column;
        // Rows above `rank` already serve as pivots for earlier columns, so the search starts
        // below them. A column without a pivot is skipped and leaves the rank short of n.
        auto pivot = std::find_if(rows.begin() + rank, rows.end(), [&](uint64_t r) { return r & bit; });
        if (pivot == rows.end()) continue;
        std::iter_swap(rows.begin() + rank, pivot);
        // Clearing below the pivot is enough to count the rank. Rows 110, 011, 101 (column 0
        // first): column 0 turns the third into 011, column 1 turns it into 000, and the rank is
        // 2.
        for (uint64_t i = rank + 1; i < n; ++i)
            if (rows[i] & bit) rows[i] ^= rows[rank];
        ++rank;
    }
    return rank;
}

}  // namespace

LinearFunctionSynthesis make_linear_function_synthesis() { return {load_linear_models()}; }

bool is_identity(std::span<const float> matrix, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t j = 0; j < n; ++j)
            if (matrix[i * n + j] != (i == j ? 1.0f : 0.0f)) return false;  // a NaN fails
    return true;
}

LinearResult<bool> check_linear_input(const LinearModelEntry& entry, std::span<const float> data) {
    const uint64_t n = entry.n;
    // Only the leading n*n values are looked at while the identity test passes,
    // so a longer sequence that starts with the identity needs no walk.
    if (data.size() >= n * n && is_identity(data.first(n * n), n)) return true;
    if (data.size() != n * n)
        abort_with("linear function data has " + std::to_string(data.size()) + " entries, expected " +
                   std::to_string(n * n) + " for " + std::to_string(n) + " qubits");
    // Must precede the rank, which treats everything other than exactly 1 as 0. A NaN differs from
    // both values and is reported too. For n = 3, k = 5 is named as entry (1, 2).
    for (uint64_t k = 0; k < data.size(); ++k)
        if (data[k] != 0.0f && data[k] != 1.0f)
            return std::unexpected(invalid_matrix("Matrix entry (" + std::to_string(k / n) + ", " +
                                                  std::to_string(k % n) + ") is " + std::to_string(data[k]) +
                                                  ": entries must be 0 or 1"));
    // Row additions keep the rank, so a singular matrix can never become the identity and its
    // walks would all run to the cap.
    if (gf2_rank(data, n) < n)
        return std::unexpected(invalid_matrix("Matrix is not invertible over GF(2): no CNOT circuit implements it"));
    return false;
}

std::optional<QubitPair> linear_step(const LinearModelEntry& entry, std::span<float> matrix) {
    const uint64_t n = entry.n;
    const size_t chosen = gumbel_sample(forward(entry.policy, matrix));
    const auto [p, q] = checked_at(entry.actions, chosen, "linear function action");
    // Edges join two different qubits, so equal ends occur only in the closing (0, 0) entry.
    if (p == q) return std::nullopt;  // the no-op output
    const float* source = matrix.data() + p * n;
    float* target = matrix.data() + q * n;
    // Holds only for entries 0 and 1: |1 - 1| = 0 and |1 - 0| = |0 - 1| = 1. Row p stays as it is;
    // row q becomes the sum.
    for (uint64_t k = 0; k < n; ++k) target[k] = std::fabs(source[k] - target[k]);  // XOR on {0, 1}
    return QubitPair{p, q};
}

LinearWalk linear_walk(const LinearModelEntry& entry, std::span<float> matrix, uint64_t max_steps) {
    const uint64_t n = entry.n;
    if (matrix.size() != n * n)
        abort_with("linear function matrix has " + std::to_string(matrix.size()) + " entries, expected " +
                   std::to_string(n * n));
    LinearWalk walk;
    for (uint64_t step = 0;; ++step) {
        // Tested before the cap, so a solution found by the last allowed step counts, and
        // max_steps = 0 still accepts the identity.
        if (is_identity(matrix, n)) {
            walk.solved = true;
            return walk;
        }
        if (step == max_steps) return walk;
        // A no-op adds nothing to the list but uses up a step, so `applied` can be shorter than
        // the number of steps.
        if (auto pair = linear_step(entry, matrix)) walk.applied.push_back(*pair);
    }
}

namespace {

Result<CnotList> solved_pairs(LinearWalk&& walk) {
    if (!walk.solved) return error("Solution not found in linear function synthesis");
    return std::move(walk.applied);
}

}  // namespace

LinearResult<CnotList> linear_synthesize(const LinearFunctionSynthesis& synthesis, uint64_t model_id,
                                         std::span<const float> data, uint64_t step_cap) {
    const LinearModelEntry& entry = checked_at(synthesis.models, model_id, "model_id");
    auto identity = check_linear_input(entry, data);
    if (!identity) return std::unexpected(identity.error());
    // Returning here also keeps longer data that begins with the identity away from linear_walk,
    // which aborts on any length but n * n.
    if (*identity) return CnotList{};
    std::vector<float> matrix(data.begin(), data.end());
    auto walk = solved_pairs(linear_walk(entry, matrix, step_cap));
    if (!walk) return std::unexpected(LinearError{LinearErrorKind::NoSolution, walk.error()});
    return std::move(*walk);
}

LinearResult<CnotList> linear_run(const LinearFunctionSynthesis& synthesis, uint64_t model_id, uint64_t num_runs,
                                  std::span<const float> data, uint64_t step_cap) {
    const LinearModelEntry& entry = checked_at(synthesis.models, model_id, "model_id");
    // Comes after the model_id check but before the input check, so zero runs give an empty list
    // even for a singular matrix.
    if (num_runs == 0) return CnotList{};
    auto identity = check_linear_input(entry, data);
    if (!identity) return std::unexpected(identity.error());
    if (*identity) return CnotList{};
    std::vector<float> matrix(data.size());
    auto best = keep_shortest(num_runs, [&] {
        // The previous walk left the shared buffer changed, so each attempt starts by restoring
        // the input.
        std::copy(data.begin(), data.end(), matrix.begin());
        return solved_pairs(linear_walk(entry, matrix, step_cap));
    });
    if (!best) return std::unexpected(LinearError{LinearErrorKind::NoSolution, best.error()});
    return std::move(*best);
}

}  // namespace kz
