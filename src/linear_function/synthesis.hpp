#pragma once
/// Linear function synthesis: a policy-guided random walk of CNOTs, each a
/// row addition over GF(2), that turns an invertible binary matrix into the
/// identity.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/interrupt.hpp"
#include "common/result.hpp"
#include "linear_function/models.hpp"

namespace kz {

/// Policy steps (no-ops included) one walk may take before it is given up.
///
/// Set from the trained models' own walks: on 100 uniformly random and 100
/// near-identity targets per model (1 to 3n random CNOTs along its edges, the
/// blocks a resynthesis pass collects), the longest walk that finished took
/// 2,420 steps (a 9-qubit model; most finish within 200), and all but one of
/// the 5,800 finished within 20,000. The cap is ten times the longest: a walk
/// that reaches it has looped, and costs about half a second at 9 qubits
/// (15-20 us a step) instead of the 15-20 s a cap of a million steps cost.
inline constexpr uint64_t linear_step_cap = 25'000;

/// (control, target) pairs in the order they were applied.
using CnotList = std::vector<QubitPair>;

/// The native state of a LinearFunctionSynthesis object, read-only once built.
struct LinearFunctionSynthesis {
    std::vector<LinearModelEntry> models;  ///< indexed by model_id
};

/// Loads the 29 built-in models (aborts with "Error loading model ..." on a bad blob).
LinearFunctionSynthesis make_linear_function_synthesis();

enum class LinearErrorKind {
    InvalidMatrix,  ///< no walk can reach the identity from this input
    NoSolution,     ///< every walk reached the step cap
};

struct LinearError {
    LinearErrorKind kind;
    std::string message;
};

template <class T>
using LinearResult = std::expected<T, LinearError>;

/// True when `matrix` (n*n entries, row-major) is exactly the identity.
bool is_identity(std::span<const float> matrix, uint64_t n);

/// Checks the input of a call before any walk.
/// Returns true when the first n*n values already form the identity (there is
/// nothing to do, even if more values follow), false when a walk is needed.
/// Aborts when `data` has not n*n values otherwise; a matrix with an entry
/// other than 0 and 1 or one that is singular over GF(2) is an InvalidMatrix error.
LinearResult<bool> check_linear_input(const LinearModelEntry& entry, std::span<const float> data);

/// One policy step on `matrix` (n*n entries, modified in place): evaluate the
/// policy, Gumbel-sample an output and apply its CNOT as a row addition.
/// Returns the applied pair, or nothing for the no-op output.
std::optional<QubitPair> linear_step(const LinearModelEntry& entry, std::span<float> matrix);

/// A walk as far as it went: the pairs applied, in order, and whether it reached the identity.
struct LinearWalk {
    CnotList applied;
    bool solved = false;
};

/// The one walk of this engine, taken by the product and by the model factory alike: on `matrix`
/// (exactly n*n entries, modified in place) identity test, policy, Gumbel sample, apply the chosen
/// CNOT unless it is the no-op, repeat; unsolved once `max_steps` policy steps did not reach the
/// identity. Aborts when `matrix` has not n*n entries.
LinearWalk linear_walk(const LinearModelEntry& entry, std::span<float> matrix, uint64_t max_steps);

/// One walk on a copy of `data` after check_linear_input; error NoSolution "Solution not found in
/// linear function synthesis" when it stops unsolved. Aborts for model_id >= the model count.
LinearResult<CnotList> linear_synthesize(const LinearFunctionSynthesis& synthesis, uint64_t model_id,
                                         std::span<const float> data, uint64_t step_cap = linear_step_cap);

/// `num_runs` walks, each on a fresh copy of `data`; the shortest wins (see keep_shortest).
LinearResult<CnotList> linear_run(const LinearFunctionSynthesis& synthesis, uint64_t model_id, uint64_t num_runs,
                                  std::span<const float> data, uint64_t step_cap = linear_step_cap);

/// Makes `num_runs` attempts and keeps the first strictly shortest result; a
/// failed attempt is discarded. No attempts give the empty list; attempts that
/// all failed give the error "No solution found in <num_runs> linear function
/// synthesis runs.".
template <class Attempt>
Result<CnotList> keep_shortest(uint64_t num_runs, Attempt&& attempt) {
    std::optional<CnotList> best;
    for (uint64_t r = 0; r < num_runs; ++r) {
        check_interrupt();
        Result<CnotList> result = attempt();
        if (result && (!best || result->size() < best->size())) best = std::move(*result);
    }
    if (num_runs > 0 && !best)
        return error("No solution found in " + std::to_string(num_runs) + " linear function synthesis runs.");
    return best ? std::move(*best) : CnotList{};
}

}  // namespace kz
