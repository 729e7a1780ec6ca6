#pragma once
/// Permutation synthesis: a policy turns a qubit permutation into SWAPs along
/// a coupling map, working at random steps on the permutation's inverse.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "models/model_table.hpp"
#include "models/step_draws.hpp"

namespace kz {

using SwapList = std::vector<std::pair<uint64_t, uint64_t>>;

/// The permutation models of a constructor's configuration (reports faulty entries on stdout).
ModelTable load_permutation_models(const ModelConfig& config);

/// The state of one search: the permutation on its current side, the last
/// observation and the swaps made on each side.
struct PermutationWalk {
    std::vector<uint64_t> perm;
    std::vector<uint64_t> obs;  ///< zero at the start, reused from step to step
    bool inverted = false;
    SwapList forward_swaps, backward_swaps;

    explicit PermutationWalk(std::vector<uint64_t> data) : perm(std::move(data)), obs(perm.size(), 0) {}
    /// The swaps so far as a result: those on the inverse in order, then the others reversed.
    SwapList swaps() const;
};

/// True when the first `num_qubits` entries are 0, 1, ...; a shorter list that matches them all aborts.
bool permutation_is_identity(std::span<const uint64_t> perm, uint64_t num_qubits);

/// The first value that `data` holds more than once, if any. Such a list is no
/// permutation: a walk on it can still end, when the sort that inverts it hides the
/// repeat, with swaps that implement nothing.
std::optional<uint64_t> repeated_value(std::span<const uint64_t> data);

/// One policy step: draw a symmetry and a side, observe, apply the chosen swap (if any).
void permutation_step(const ModelInfo& model, PermutationWalk& walk, StepDraws& draws);

/// Sees the walk after each policy step (the model factory keeps its observations).
using PermutationStepObserver = std::function<void(const PermutationWalk&)>;

/// The one search of this engine, run by the product and by the model factory alike: identity
/// test, permutation_step, repeat, on `walk` in place. True when it reached the identity within
/// `max_steps` steps; an unfinished walk keeps its swaps.
bool permutation_walk(const ModelInfo& model, PermutationWalk& walk, StepDraws& draws, uint64_t max_steps,
                      const PermutationStepObserver& after_step = {});

/// One search of walk_step_limit steps. With p the input (p(i) = data[i]) and s1 ... sK the
/// returned swaps, p = s1 o s2 o ... o sK: the swaps made on the inverse, in order, then those
/// made on the permutation itself, reversed. Error: "Solution not found in permutation synthesis"
/// when it stops unsolved.
Result<SwapList> permutation_synthesize(const ModelInfo& model, std::vector<uint64_t> data, StepDraws& draws);

/// (depth, count) of a swap list on `num_qubits` qubits. Error: "Invalid qubit <q>".
Result<std::pair<uint64_t, uint64_t>> permutation_metrics(const SwapList& swaps, uint64_t num_qubits);

/// `num_runs` searches; the first strictly best by (depth, count). A run whose
/// metrics fail is reported on stdout and dropped.
/// Error: "No solution found in <num_runs> permutation synthesis runs.".
Result<SwapList> permutation_run(const ModelInfo& model, uint64_t num_runs, std::span<const uint64_t> data,
                                 StepDraws& draws);

}  // namespace kz
