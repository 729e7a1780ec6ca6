/*
 * Checks the permutation search against policies with a fixed or probed choice and scripted
 * symmetry and side draws, so that each swap can be worked out by hand. model_of builds the
 * models, and compose turns a swap list back into a permutation, which lets results be compared
 * with the input. The cases cover the order of the returned swaps, step limits, the identity test,
 * what the policy observes, aborts on bad indices, metrics and the choice among several runs.
 */
#include "permutation/synthesis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "common/abort.hpp"
#include "common/stable_sort.hpp"
#include "models/policy_testing.hpp"
#include "models/step_draws_testing.hpp"

namespace kz {
namespace {

using testing::constant_policy;
using testing::put_layer;
using testing::ScriptedDraws;
using testing::ScriptedStep;

// Names for the side draw: flip inverts the list the walk currently holds, so two flips return to
// the original side.
constexpr bool stay = false, flip = true;

/// A model with symmetries `sigmas` whose policy always chooses output `chosen`.
ModelInfo model_of(uint64_t n, QubitPairs cmap, IndexLists sigmas, size_t chosen, uint64_t steps) {
    ModelInfo m;
    m.num_qubits = n;
    m.default_n_steps = steps;
    // There is one output per edge plus the final one that swaps nothing, so chosen may equal
    // cmap.size().
    std::vector<float> logits(cmap.size() + 1, 0.0f);
    logits[chosen] = 1.0f;
    m.policy = constant_policy(PolicyKind::Permutation, 64, logits);
    m.cmap = std::move(cmap);
    m.valid_perms = std::move(sigmas);
    for (const auto& s : m.valid_perms) m.valid_perms_inverse.push_back(stable_sort_indices(s));
    return m;
}

/// p with p = s1 o s2 o ... o sK: sK acts first.
std::vector<uint64_t> compose(const SwapList& swaps, size_t length) {
    // Each index passes through the swaps from last to first. For {(0, 2), (0, 1)}, 0 becomes 1
    // and stays 1, 1 becomes 0 and then 2, and 2 stays 2 and then becomes 0, giving [1, 2, 0].
    std::vector<uint64_t> p(length);
    for (uint64_t i = 0; i < length; ++i) {
        uint64_t x = i;
        for (auto it = swaps.rbegin(); it != swaps.rend(); ++it)
            x = x == it->first ? it->second : x == it->second ? it->first : x;
        p[i] = x;
    }
    return p;
}

std::vector<uint64_t> inverse_of(const std::vector<uint64_t>& p) {
    std::vector<uint64_t> inv(p.size());
    // Writing each index at its value inverts the list without the sort that the search uses, so
    // the two methods check each other.
    for (uint64_t i = 0; i < p.size(); ++i) inv[p[i]] = i;
    return inv;
}

// With cmap [(0, 1)] and output 0, symmetry m swaps (sigma_m[0], sigma_m[1]).
const IndexLists swap_symmetries = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}};

TEST(PermutationSynthesis, ResultIsBackwardSwapsThenForwardSwapsReversed) {
    const ModelInfo model = model_of(3, {{0, 1}}, swap_symmetries, 0, 10);
    ScriptedDraws forward({{0, stay}, {1, stay}});  // (0, 1) then (0, 2), both on the permutation itself
    // The list goes from [1, 2, 0] to [2, 1, 0] to [0, 1, 2], and the later swap comes first in
    // the result.
    EXPECT_EQ(permutation_synthesize(model, {1, 2, 0}, forward), (SwapList{{0, 2}, {0, 1}}));
    // (0, 1) on the inverse [2, 0, 1], then back on the permutation [0, 2, 1] for (1, 2).
    ScriptedDraws both({{0, flip}, {2, flip}});
    EXPECT_EQ(permutation_synthesize(model, {1, 2, 0}, both), (SwapList{{0, 1}, {1, 2}}));
    // The two answers differ, but both must rebuild the same input.
    for (const SwapList& result : {SwapList{{0, 2}, {0, 1}}, SwapList{{0, 1}, {1, 2}}})
        EXPECT_EQ(compose(result, 3), (std::vector<uint64_t>{1, 2, 0}));
}

TEST(PermutationSynthesis, RandomScriptsOnBothSidesComposeToTheInput) {
    std::mt19937 rng(3);
    for (uint64_t n = 2; n <= 7; ++n) {
        IndexLists sigmas;
        for (int s = 0; s < 6; ++s) {
            std::vector<uint64_t> sigma(n);
            std::iota(sigma.begin(), sigma.end(), uint64_t{0});
            std::shuffle(sigma.begin(), sigma.end(), rng);
            sigmas.push_back(sigma);
        }
        // Every step picks edge (0, 1), and a shuffled sigma sends its ends to two different
        // positions, so no step is a no-op. The limit of 50 is well above the longest script,
        // which has 10 steps.
        const ModelInfo model = model_of(n, {{0, 1}}, sigmas, 0, 50);
        for (int trial = 0; trial < 40; ++trial) {
            std::vector<ScriptedStep> script(1 + trial % 10);
            for (auto& step : script) step = {rng() % sigmas.size(), bool(rng() & 1)};
            // Undo the script from the identity to find the input it solves; skip scripts that pass it early.
            std::vector<uint64_t> identity(n);
            std::iota(identity.begin(), identity.end(), uint64_t{0});
            std::vector<uint64_t> perm = identity;
            bool early = false;
            for (size_t k = script.size(); k-- > 0;) {
                const auto& sigma = sigmas[script[k].symmetry];
                // A real step inverts first and swaps second, so undoing it swaps first and
                // inverts second.
                std::swap(perm[sigma[0]], perm[sigma[1]]);
                if (script[k].inverse_side) perm = inverse_of(perm);
                // Here perm is the state just before step k. If that is the identity for k above
                // 0, the walk would stop there and leave the rest of the script unused.
                early = early || (k > 0 && perm == identity);
            }
            if (early || perm == identity) continue;
            ScriptedDraws draws(script);
            auto result = permutation_synthesize(model, perm, draws);
            ASSERT_TRUE(result.has_value());
            // Every scripted step adds exactly one swap, on one side or the other.
            EXPECT_EQ(result->size(), script.size());
            EXPECT_EQ(compose(*result, n), perm);
            EXPECT_EQ(draws.used(), script.size());
        }
    }
}

TEST(PermutationSynthesis, NoOpAndSelfEdgeStepsCount) {
    // Output 2 is the last (no swap); output 1 is the self-edge (1, 1).
    for (size_t chosen : {size_t{1}, size_t{2}}) {
        // The input [1, 0] never changes, since neither choice moves anything. With
        // default_n_steps 2 the walk takes three steps before it gives up, which the count of used
        // draws confirms.
        const ModelInfo model = model_of(2, {{0, 1}, {1, 1}}, {{0, 1}}, chosen, 2);
        ScriptedDraws draws({{0, stay}, {0, flip}, {0, stay}});
        EXPECT_EQ(permutation_synthesize(model, {1, 0}, draws).error(), "Solution not found in permutation synthesis");
        EXPECT_EQ(draws.used(), 3u);
    }
}

TEST(PermutationSynthesis, OneStepWithZeroStepLimitOnEitherSide) {
    // With default_n_steps 0 one step is still allowed. [1, 0] is its own inverse, so that single
    // swap solves it from either side and the result is the same.
    const ModelInfo model = model_of(2, {{0, 1}}, {{0, 1}}, 0, 0);
    for (bool side : {stay, flip}) {
        ScriptedDraws draws({{0, side}});
        EXPECT_EQ(permutation_synthesize(model, {1, 0}, draws), (SwapList{{0, 1}}));
    }
    // A cycle of three needs two swaps: after (0, 1), [1, 2, 0] has only become [2, 1, 0] when the
    // limit is reached.
    const ModelInfo three = model_of(3, {{0, 1}}, {{0, 1, 2}}, 0, 0);
    ScriptedDraws draws({{0, stay}});
    EXPECT_EQ(permutation_synthesize(three, {1, 2, 0}, draws).error(), "Solution not found in permutation synthesis");
    EXPECT_EQ(draws.used(), 1u);
}

TEST(PermutationSynthesis, IdentityTestReadsTheFirstNEntries) {
    const ModelInfo model = model_of(3, {{0, 1}}, {{0, 1, 2}}, 0, 0);
    // The script is empty because these inputs must be settled by the identity test, before any
    // step is drawn.
    ScriptedDraws none({});
    EXPECT_EQ(permutation_synthesize(model, {0, 1, 2}, none), SwapList{});
    // Entries 3 and 4 lie beyond the three qubits, so their exchange goes unnoticed.
    EXPECT_EQ(permutation_synthesize(model, {0, 1, 2, 4, 3}, none), SwapList{});
    // Both entries match, so the test goes on to read the absent entry 2 and aborts.
    EXPECT_THROW((void)permutation_synthesize(model, {0, 1}, none), Abort);
    const ModelInfo empty = model_of(0, {{0, 1}}, {{0, 1, 2}}, 0, 0);
    // With zero qubits there is nothing to compare, so even a shuffled list counts as solved.
    EXPECT_EQ(permutation_synthesize(empty, {2, 0, 1}, none), SwapList{});
}

/// Output 1 wins exactly when observation entry 0 equals `value` (one-hot input 0 * L + value).
PolicyModel probe_policy(size_t length, size_t value) {
    TensorMap map;
    // The weights are stored row by row, one row of length * length inputs per hidden unit, so
    // index value lies in the row of hidden unit 0.
    std::vector<float> w0(2 * length * length, 0.0f);
    w0[value] = 1.0f;  // hidden 0: tanh(0.5) when obs[0] = value, else tanh(-0.5)
    put_layer(map, "0", 2, length * length, w0, {0, 0});
    put_layer(map, "2", 2, 2, {1, 0, 0, 1}, {0, 0});
    // Output 0 is constantly 0, output 1 copies hidden unit 0 and output 2 is held at -10. A
    // positive hidden value therefore selects output 1, a negative one output 0.
    put_layer(map, "4", 3, 2, {0, 0, 1, 0, 0, 0}, {0, 0, -10});
    return build_policy(PolicyKind::Permutation, map).value();
}

TEST(PermutationSynthesis, PolicySeesThePermutationThroughTheSymmetry) {
    // data [0, 2, 1] seen through sigma [1, 2, 0] (tau [2, 0, 1]): obs[j] = sigma[perm[tau[j]]] = [2, 1, 0].
    ModelInfo model = model_of(3, {{2, 2}, {0, 1}}, {{1, 2, 0}}, 0, 0);
    // [0, 2, 1] is its own inverse, so the same observation is expected on both sides.
    for (bool side : {stay, flip}) {
        model.policy = probe_policy(3, 2);
        ScriptedDraws draws({{0, side}});
        EXPECT_EQ(permutation_synthesize(model, {0, 2, 1}, draws), (SwapList{{1, 2}}));  // edge 1 = (sigma[0], sigma[1])
        // The observation starts with 2, so this probe falls back to output 0, the self-edge (2,
        // 2), and the only step allowed is spent without a swap.
        model.policy = probe_policy(3, 0);  // raw perm[0] = 0 must not be what the policy sees
        ScriptedDraws again({{0, side}});
        EXPECT_FALSE(permutation_synthesize(model, {0, 2, 1}, again).has_value());
    }
}

TEST(PermutationSynthesis, FaultsAbort) {
    ThreadStepDraws thread_draws;
    // Without symmetries there is no entry that a draw could select.
    EXPECT_THROW((void)permutation_synthesize(model_of(2, {{0, 1}}, {}, 0, 3), {1, 0}, thread_draws), Abort);
    ScriptedDraws one({{0, stay}});
    // The symmetry maps to 5, a position that the two-entry list lacks.
    EXPECT_THROW((void)permutation_synthesize(model_of(2, {{0, 1}}, {{0, 5}}, 0, 3), {1, 0}, one), Abort);
    ScriptedDraws two({{0, stay}});
    // Edge end 7 has no entry in a symmetry of length 2.
    EXPECT_THROW((void)permutation_synthesize(model_of(2, {{0, 7}}, {{0, 1}}, 0, 3), {1, 0}, two), Abort);
    ScriptedDraws three({{0, stay}});  // tau reaches past the list
    EXPECT_THROW((void)permutation_synthesize(model_of(2, {{0, 1}}, {{0, 1, 2}}, 0, 3), {1, 0}, three), Abort);
}

TEST(PermutationMetrics, DepthAndCount) {
    // The first two swaps share no qubit and fit in one layer, while (1, 2) has to wait for both.
    EXPECT_EQ(permutation_metrics({{0, 1}, {2, 3}, {1, 2}}, 4), (std::pair<uint64_t, uint64_t>{2, 3}));
    EXPECT_EQ(permutation_metrics({{0, 1}, {0, 1}}, 2), (std::pair<uint64_t, uint64_t>{2, 2}));
    EXPECT_EQ(permutation_metrics({}, 0), (std::pair<uint64_t, uint64_t>{0, 0}));
    // Valid qubits are 0 to 3, so 4 is the first number rejected; the valid swap before it does
    // not rescue the list.
    EXPECT_EQ(permutation_metrics({{0, 1}, {4, 2}}, 4).error(), "Invalid qubit 4");
    EXPECT_EQ(permutation_metrics({{0, 9}}, 4).error(), "Invalid qubit 9");
}

TEST(PermutationRun, KeepsTheFirstStrictlyBestAndReportsBadMetrics) {
    const ModelInfo model = model_of(3, {{0, 1}}, swap_symmetries, 0, 3);
    ScriptedDraws draws({
        {1, stay}, {2, stay}, {1, stay},            // (0, 2), (1, 2), (0, 2): depth 3, count 3
        {1, stay}, {1, stay}, {1, stay}, {1, stay},  // never solved: dropped
        {0, stay},                                    // (0, 1): depth 1, count 1
        {3, stay},                                    // (1, 0): a tie, not taken
    });
    // The fourth run would return (1, 0), so the expected (0, 1) shows that the earlier of two
    // equal results stays.
    EXPECT_EQ(permutation_run(model, 4, std::vector<uint64_t>{1, 0, 2}, draws), (SwapList{{0, 1}}));
    // The runs use 3, 4, 1 and 1 draws; the second ends at the limit of four steps that
    // default_n_steps 3 gives.
    EXPECT_EQ(draws.used(), 9u);

    // The list has two entries but the model only one qubit. Swapping (0, 1) solves [1, 0], and
    // then the metrics reject qubit 1, so both runs are reported and dropped.
    const ModelInfo one_qubit = model_of(1, {{0, 1}}, {{0, 1}}, 0, 3);
    ScriptedDraws again({{0, stay}, {0, flip}});
    ::testing::internal::CaptureStdout();
    auto result = permutation_run(one_qubit, 2, std::vector<uint64_t>{1, 0}, again);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Something went wrong getting permutation metrics: Invalid qubit 1\n"
              "Something went wrong getting permutation metrics: Invalid qubit 1\n");
    EXPECT_EQ(result.error(), "No solution found in 2 permutation synthesis runs.");
    // With zero runs the loop never starts, so the error carries the count 0 and no draw is
    // needed.
    EXPECT_EQ(permutation_run(one_qubit, 0, std::vector<uint64_t>{1, 0}, again).error(),
              "No solution found in 0 permutation synthesis runs.");
}

}  // namespace
}  // namespace kz
