/*
 * Solves a qubit permutation by letting a policy pick one swap per step until the list reads 0, 1,
 * 2 and so on. permutation_run repeats the search and ranks the results, and each search is a
 * permutation_walk that alternates the identity test with permutation_step. The PermutationWalk
 * they share is changed in place: it holds the current list, the side it is on and one swap list
 * per side, which swaps() joins into the answer. A model must keep valid_perms and
 * valid_perms_inverse aligned by index, because one drawn index reads both.
 */
#include "permutation/synthesis.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "common/abort.hpp"
#include "common/interrupt.hpp"
#include "common/model_config.hpp"
#include "common/stable_sort.hpp"

namespace kz {

namespace {

Result<ModelInfo> build_permutation_entry(const ModelConfig& config, const ConfigDict& dict, const std::string& name) {
    ModelInfo m;
    auto policy = load_policy(ModelFamily::Permutation, policy_path(config, name), PolicyKind::Permutation);
    if (!policy) return error(policy.error());
    m.policy = std::move(*policy);
    const auto* cmap = find_entry(config.cmap, name);
    if (cmap == nullptr) return error("Mising coupling map");
    m.cmap = *cmap;
    const auto* valid_perms = find_entry(config.valid_perms, name);
    if (valid_perms == nullptr) return error("Mising valid perms");
    m.valid_perms = *valid_perms;
    // The stable argsort of a permutation is its inverse, so [1, 2, 0] yields [2, 0, 1]; doing it
    // at load time spares every step that sort.
    for (const auto& sigma : m.valid_perms) m.valid_perms_inverse.push_back(stable_sort_indices(sigma));
    auto qubits = required_unsigned(dict, "qubits", "Mising num qubits");
    if (!qubits) return error(qubits.error());
    m.num_qubits = *qubits;
    m.topology = optional_text(dict, "topology");
    const std::string* hash = find_entry(dict, "coupling_map_hash");
    if (hash == nullptr) return error("Missing coupling map hash");
    m.coupling_map_hash = *hash;
    auto steps = required_unsigned(dict, "default_n_steps", "Missing default_n_steps");
    if (!steps) return error(steps.error());
    m.default_n_steps = *steps;
    return m;
}

}  // namespace

ModelTable load_permutation_models(const ModelConfig& config) {
    return load_model_table(config, build_permutation_entry);
}

bool permutation_is_identity(std::span<const uint64_t> perm, uint64_t num_qubits) {
    // The first mismatch returns before later entries are read, so [1] with two qubits is simply
    // false. With zero qubits any list passes.
    for (uint64_t i = 0; i < num_qubits; ++i)
        if (checked_at(perm, i, "permutation entry") != i) return false;
    return true;
}

SwapList PermutationWalk::swaps() const {
    // Through any mix of sides, the input equals the backward swaps in order, then the current
    // permutation, then the forward swaps reversed. A swap on the permutation composes on its
    // right, so the newest goes in front of the older forward ones; a swap on the inverse composes
    // on the left and is appended.
    SwapList out = backward_swaps;
    out.insert(out.end(), forward_swaps.rbegin(), forward_swaps.rend());
    return out;
}

void permutation_step(const ModelInfo& model, PermutationWalk& walk, StepDraws& draws) {
    const uint64_t m = draws.symmetry(model.valid_perms.size());
    if (draws.inverse_side()) {
        // The draw toggles the side, so perm stays inverted until a later draw flips it back. The
        // flag must change together with the list, since it selects the swap list this step adds
        // to.
        walk.perm = stable_sort_indices(walk.perm);
        walk.inverted = !walk.inverted;
    }
    const std::vector<uint64_t>& sigma = checked_at(model.valid_perms, m, "symmetry");
    // The observation is sigma[perm[tau[j]]]: sigma [1, 2, 0] with tau [2, 0, 1] shows perm [1, 0,
    // 2] as [0, 2, 1].
    const std::vector<uint64_t>& tau = checked_at(model.valid_perms_inverse, m, "symmetry");
    // Positions past the symmetry's length keep what an earlier step left there.
    for (size_t j = 0; j < tau.size(); ++j)
        checked_at(walk.obs, j, "observation position") =
            checked_at(sigma, checked_at(walk.perm, tau[j], "permutation entry"), "symmetry entry");
    const size_t v = argmax_first(forward(model.policy, std::span<const uint64_t>(walk.obs)));
    // The output after the last edge means "swap nothing".
    if (v == model.cmap.size()) return;
    const auto [a, b] = checked_at(model.cmap, v, "coupling-map edge");
    // A self-edge records no swap, yet the step still counts towards the walk's limit.
    if (a == b) return;
    // The mapped pair is both applied and recorded, so the list and its history agree: sigma [1,
    // 2, 0] turns edge (0, 1) into a swap of positions 1 and 2.
    const uint64_t x = checked_at(sigma, a, "symmetry entry");
    const uint64_t y = checked_at(sigma, b, "symmetry entry");
    std::swap(checked_at(walk.perm, x, "swap qubit"), checked_at(walk.perm, y, "swap qubit"));
    (walk.inverted ? walk.backward_swaps : walk.forward_swaps).emplace_back(x, y);
}

std::optional<uint64_t> repeated_value(std::span<const uint64_t> data) {
    // Sorting a copy leaves the caller's order alone and brings equal values together; with
    // several repeats the smallest is returned, so [2, 2, 1, 1] gives 1.
    std::vector<uint64_t> sorted(data.begin(), data.end());
    std::ranges::sort(sorted);
    const auto repeat = std::ranges::adjacent_find(sorted);
    if (repeat == sorted.end()) return std::nullopt;
    return *repeat;
}

bool permutation_walk(const ModelInfo& model, PermutationWalk& walk, StepDraws& draws, uint64_t max_steps,
                      const PermutationStepObserver& after_step) {
    for (uint64_t step = 0; !permutation_is_identity(walk.perm, model.num_qubits); ++step) {
        // The identity test comes before this one, so a walk solved by its last allowed step still
        // succeeds, and a solved input draws nothing even when max_steps is 0.
        if (step == max_steps) return false;
        permutation_step(model, walk, draws);
        if (after_step) after_step(walk);
    }
    return true;
}

Result<SwapList> permutation_synthesize(const ModelInfo& model, std::vector<uint64_t> data, StepDraws& draws) {
    PermutationWalk walk(std::move(data));
    if (!permutation_walk(model, walk, draws, walk_step_limit(model)))
        return error("Solution not found in permutation synthesis");
    return walk.swaps();
}

Result<std::pair<uint64_t, uint64_t>> permutation_metrics(const SwapList& swaps, uint64_t num_qubits) {
    std::vector<uint64_t> depth(num_qubits, 0);
    uint64_t max_depth = 0;
    for (const auto& [x, y] : swaps) {
        if (x >= num_qubits) return error("Invalid qubit " + std::to_string(x));
        if (y >= num_qubits) return error("Invalid qubit " + std::to_string(y));
        // A swap starts once both its qubits are free: (0, 1), (2, 3), (1, 2) land in layers 1, 1
        // and 2.
        const uint64_t t = std::max(depth[x], depth[y]) + 1;
        depth[x] = depth[y] = t;
        max_depth = std::max(max_depth, t);
    }
    return std::pair{max_depth, static_cast<uint64_t>(swaps.size())};
}

Result<SwapList> permutation_run(const ModelInfo& model, uint64_t num_runs, std::span<const uint64_t> data,
                                 StepDraws& draws) {
    // Pairs compare by depth first and by count only on equal depth, so (2, 5) beats (3, 3). The
    // starting pair is also a ceiling that a result must stay below to be kept.
    std::pair<uint64_t, uint64_t> best{10000000, 10000000};
    std::optional<SwapList> kept;
    for (uint64_t i = 0; i < num_runs; ++i) {
        check_interrupt();
        // The walk rewrites its list, so each run needs its own copy, while draws is shared and
        // carries on from run to run.
        auto result = permutation_synthesize(model, std::vector<uint64_t>(data.begin(), data.end()), draws);
        if (!result) continue;  // only the step limit fails as a value; faults throw
        auto metrics = permutation_metrics(*result, model.num_qubits);
        if (!metrics) {
            write_stdout("Something went wrong getting permutation metrics: " + metrics.error() + "\n");
            continue;
        }
        if (*metrics < best) {
            best = *metrics;
            kept = std::move(*result);
        }
    }
    if (!kept) return error("No solution found in " + std::to_string(num_runs) + " permutation synthesis runs.");
    return std::move(*kept);
}

}  // namespace kz
