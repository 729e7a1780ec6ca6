/*
 * Tests the walk engine on the 3-qubit model graph with policies that ignore the matrix and return
 * fixed logits. Large logits force particular actions, which makes single steps, no-ops and the
 * step cap predictable, and equal logits give uniform random walks. Other tests pin down the order
 * of the input checks, the choice of the shortest result and the kind of each error. The last one
 * replays the returned pairs with separate XOR code to confirm that they solve the input.
 */
#include "linear_function/synthesis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "common/abort.hpp"
#include "models/policy_testing.hpp"

namespace kz {
namespace {

// Model 0's graph: actions (0, 2), (1, 2), (2, 0), (2, 1), then the no-op at output 4.
const LinearGraph& graph3() { return linear_model_graphs()[0]; }
constexpr size_t noop = 4;

// Needs exactly five logits, one per action of the graph; with any other number make_linear_entry
// aborts.
LinearModelEntry entry_with(std::vector<float> logits) {
    return make_linear_entry(graph3(), testing::constant_policy(PolicyKind::LinearFunction, 9, std::move(logits)));
}

/// Gumbel noise stays within about (-3, 16) for the generator's floats, so a
/// margin of 100 decides every draw.
LinearModelEntry entry_favouring(std::initializer_list<size_t> winners) {
    std::vector<float> logits(5, 0.0f);
    // Winners share the same logit, so two of them are drawn about equally often while the rest
    // practically never are.
    for (size_t w : winners) logits[w] = 100.0f;
    return entry_with(logits);
}

const std::vector<float> identity3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};

/// The identity after CNOT(control -> target) on it: row target has a 1 in column control.
std::vector<float> one_cnot(size_t control, size_t target) {
    std::vector<float> m = identity3;
    // Row-major index: control 0 and target 2 set entry 2 * 3 + 0 = 6.
    m[target * 3 + control] = 1;
    return m;
}

/// Applies the pairs as row additions over GF(2), independently of the engine.
std::vector<float> apply_pairs(std::vector<float> m, size_t n, const CnotList& pairs) {
    // The pairs are applied in list order, which matters because row additions do not commute in
    // general. Integer XOR is used here where the engine takes an absolute difference.
    for (const auto& [p, q] : pairs)
        for (size_t k = 0; k < n; ++k) m[q * n + k] = float(int(m[q * n + k]) ^ int(m[p * n + k]));
    return m;
}

TEST(LinearSynthesis, ACnotAddsTheControlRowToTheTargetRow) {
    for (size_t action : {0, 1, 2, 3}) {
        const auto [p, q] = linear_actions(graph3())[action];
        // A CNOT is its own inverse, so adding the same row once more clears the extra 1. The
        // forced action therefore solves this start in exactly one step.
        std::vector<float> m = one_cnot(p, q);
        const LinearWalk walk = linear_walk(entry_favouring({action}), m, linear_step_cap);
        ASSERT_TRUE(walk.solved) << action;
        EXPECT_EQ(walk.applied, CnotList({{p, q}}));
        EXPECT_EQ(m, identity3);
    }
}

TEST(LinearSynthesis, TheNoOpChangesNothingAndIsNotRecorded) {
    // Half the draws pick the no-op; the walk still ends after its one CNOT.
    const auto entry = entry_favouring({0, noop});
    // Repeated because a single walk may draw the CNOT first; that no walk out of 50 meets a no-op
    // has a chance of about 2^-50.
    for (int i = 0; i < 50; ++i) {
        std::vector<float> m = one_cnot(0, 2);
        EXPECT_EQ(linear_walk(entry, m, linear_step_cap).applied, CnotList({{0, 2}}));
    }
    std::vector<float> m = one_cnot(0, 2);
    const LinearWalk walk = linear_walk(entry_favouring({noop}), m, 1000);
    EXPECT_FALSE(walk.solved);
    EXPECT_EQ(walk.applied, CnotList{});
    EXPECT_EQ(m, one_cnot(0, 2));
}

TEST(LinearSynthesis, TheStepCapCountsPolicySteps) {
    // Always CNOT(0 -> 2) with row 0 = (1, 0, 1): row 2 toggles between (1, 0, 0) and (0, 0, 1) for ever.
    const auto entry = entry_favouring({0});
    std::vector<float> start = one_cnot(2, 0);
    // An odd and an even cap catch row 2 in both of its states. After 7 steps it is (1, 0, 0),
    // after 8 it is back at (0, 0, 1).
    for (uint64_t cap : {7, 8}) {
        std::vector<float> m = start;
        const LinearWalk walk = linear_walk(entry, m, cap);
        EXPECT_FALSE(walk.solved);
        EXPECT_EQ(walk.applied, CnotList(cap, {0, 2}));  // an unfinished walk keeps what it applied
        EXPECT_EQ(m[6], cap % 2 == 1 ? 1.0f : 0.0f) << cap;
        EXPECT_EQ(m[8], cap % 2 == 1 ? 0.0f : 1.0f) << cap;
    }
    // The identity test comes before the cap: reaching the identity on the last allowed step succeeds.
    std::vector<float> m = one_cnot(0, 2);
    // A cap of 0 tests for the identity and takes no step, so m is unchanged and can be used again
    // for the next walk.
    EXPECT_FALSE(linear_walk(entry, m, 0).solved);
    const LinearWalk last = linear_walk(entry, m, 1);
    EXPECT_TRUE(last.solved);
    EXPECT_EQ(last.applied, CnotList({{0, 2}}));
    m = identity3;
    EXPECT_TRUE(linear_walk(entry, m, 0).solved);
}

TEST(LinearSynthesis, TheIdentityTestIsExact) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The negative zero passes because it compares equal to 0. The next float above 1 fails, which
    // shows that there is no tolerance, and so does a permutation matrix with a single 1 in every
    // row.
    const struct {
        std::vector<float> m;
        bool identity;
    } cases[] = {
        {identity3, true},
        {{1, -0.0f, 0, 0, 1, 0, 0, 0, 1}, true},
        {{1, 0, 0, 0, std::nextafter(1.0f, 2.0f), 0, 0, 0, 1}, false},
        {{1, 0, 0, 0, 1, nan, 0, 0, 1}, false},
        {{nan, 0, 0, 0, 1, 0, 0, 0, 1}, false},
        {one_cnot(1, 2), false},
        {{0, 1, 0, 1, 0, 0, 0, 0, 1}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_identity(c.m, 3), c.identity) << ::testing::PrintToString(c.m);
}

TEST(LinearSynthesis, InputCheckOrdersIdentityThenLengthThenContent) {
    const auto entry = entry_favouring({0});
    std::vector<float> longer = identity3;
    // The tenth value is not even binary, yet the call succeeds, since nothing after the first
    // nine is read once those form the identity.
    longer.push_back(5);
    EXPECT_EQ(check_linear_input(entry, longer).value(), true);
    EXPECT_EQ(check_linear_input(entry, identity3).value(), true);
    EXPECT_EQ(check_linear_input(entry, one_cnot(0, 2)).value(), false);

    // None of these begins with nine identity values, so the early success does not apply and the
    // length decides. An empty input fails the same way.
    const std::vector<std::vector<float>> wrong_length = {
        {1, 0, 0, 0, 1, 0, 0, 0},                  // short
        {1, 0, 0, 0, 1, 0, 0, 1, 1, 0},            // long, not the identity
        {2, 0, 0, 0, 1, 0, 0, 0, 1, 0},            // long and not binary: still a length fault
        {},
    };
    for (const auto& data : wrong_length) EXPECT_THROW(check_linear_input(entry, data), Abort);

    // All have nine entries, so they get past the length test. The first three fail on an entry's
    // value; the others are binary and get as far as the rank, one with a zero row, one with two
    // equal rows and one whose rows add up to zero.
    const struct {
        std::vector<float> m;
        const char* says;
    } invalid[] = {
        {{1, 0, 0, 0, 2, 0, 0, 0, 1}, "entries must be 0 or 1"},
        {{1, 0, 0, 0, 1, 0, 0, 0.5f, 1}, "entries must be 0 or 1"},
        {{1, 0, 0, 0, 1, 0, 0, std::numeric_limits<float>::quiet_NaN(), 1}, "entries must be 0 or 1"},
        {{1, 0, 0, 0, 1, 0, 0, 0, 0}, "not invertible over GF(2)"},
        {{1, 0, 1, 1, 0, 1, 0, 1, 0}, "not invertible over GF(2)"},
        // Invertible over the reals (determinant 2) but not over GF(2).
        {{1, 1, 0, 0, 1, 1, 1, 0, 1}, "not invertible over GF(2)"},
    };
    for (const auto& c : invalid) {
        auto checked = check_linear_input(entry, c.m);
        ASSERT_FALSE(checked.has_value()) << c.says;
        EXPECT_EQ(checked.error().kind, LinearErrorKind::InvalidMatrix);
        EXPECT_NE(checked.error().message.find(c.says), std::string::npos) << checked.error().message;
    }
}

TEST(LinearSynthesis, KeepShortestTakesTheFirstStrictlyShortestAndSkipsFailures) {
    // The lengths are 3, failed, 2, 2, failed, 4. The third entry wins: the equally short fourth
    // must not replace it, and the failures must neither win nor end the loop.
    const std::vector<Result<CnotList>> script = {
        CnotList{{0, 1}, {1, 2}, {0, 1}},
        error("capped"),
        CnotList{{2, 1}, {1, 0}},
        CnotList{{0, 1}, {1, 0}},
        error("capped"),
        CnotList{{0, 1}, {1, 2}, {2, 1}, {0, 2}},
    };
    size_t calls = 0;
    auto attempt = [&] { return script[calls++]; };
    auto best = keep_shortest(script.size(), attempt);
    // Every attempt is made, even after a short result has been found.
    EXPECT_EQ(calls, script.size());
    EXPECT_EQ(best.value(), CnotList({{2, 1}, {1, 0}}));

    // Starting at index 1 makes the only attempt a failing one and leaves the counter at 2. The
    // later call with zero runs must not make an attempt, so the counter still reads 2 at the end.
    calls = 1;
    auto failed = keep_shortest(1, attempt);
    EXPECT_EQ(failed.error(), "No solution found in 1 linear function synthesis runs.");
    EXPECT_EQ(keep_shortest(0, attempt).value(), CnotList{});
    EXPECT_EQ(calls, 2u);
}

TEST(LinearSynthesis, SynthesizeAndRunReportFailuresByKind) {
    // A policy that picks only the no-op never changes the matrix, so each walk from a start other
    // than the identity runs to its cap.
    const LinearFunctionSynthesis only_noops{{entry_favouring({noop})}};
    const std::vector<float> start = one_cnot(0, 2);

    auto once = linear_synthesize(only_noops, 0, start, 100);
    ASSERT_FALSE(once.has_value());
    EXPECT_EQ(once.error().kind, LinearErrorKind::NoSolution);
    EXPECT_EQ(once.error().message, "Solution not found in linear function synthesis");

    // The run reports its own message with the number of runs, not the message of the single
    // walks.
    auto runs = linear_run(only_noops, 0, 3, start, 100);
    ASSERT_FALSE(runs.has_value());
    EXPECT_EQ(runs.error().kind, LinearErrorKind::NoSolution);
    EXPECT_EQ(runs.error().message, "No solution found in 3 linear function synthesis runs.");

    // Rows 0 and 1 are equal, so the rank is 2. The error comes from the input check, before any
    // walk, which is why the default cap costs nothing here.
    const std::vector<float> singular = {1, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(linear_synthesize(only_noops, 0, singular).error().kind, LinearErrorKind::InvalidMatrix);
    EXPECT_EQ(linear_run(only_noops, 0, 2, singular).error().kind, LinearErrorKind::InvalidMatrix);
    // Zero runs return before the matrix is checked, so the singular input goes unreported.
    EXPECT_EQ(linear_run(only_noops, 0, 0, singular).value(), CnotList{});
    EXPECT_EQ(linear_run(only_noops, 0, 5, identity3).value(), CnotList{});

    // There is only model 0. The bad id aborts although the identity would need no walk, and in
    // the next line although no run is asked for.
    EXPECT_THROW(linear_synthesize(only_noops, 1, identity3), Abort);
    EXPECT_THROW(linear_run(only_noops, 1, 0, identity3), Abort);
}

TEST(LinearSynthesis, RunDiscardsWalksThatReachTheCap) {
    // With equal logits a one-step walk succeeds only when its first draw is CNOT(0 -> 2): 1 in 5.
    // 200 walks all failing has probability 0.8^200, about 4e-20.
    const LinearFunctionSynthesis uniform{{entry_with({0, 0, 0, 0, 0})}};
    // The cap of 1 allows a single step, and only this pair solves the start in one step, so
    // whichever walk succeeds, the answer is the same.
    EXPECT_EQ(linear_run(uniform, 0, 200, one_cnot(0, 2), 1).value(), CnotList({{0, 2}}));
}

TEST(LinearSynthesis, UniformWalksOnRandomMatricesReproduceTheInput) {
    const LinearFunctionSynthesis uniform{{entry_with({0, 0, 0, 0, 0})}};
    // The seed fixes the matrices but not the walks, whose Gumbel draws do not use this generator.
    // The checks below must therefore hold for any solution found.
    std::mt19937 rng(7);
    int checked = 0;
    while (checked < 20) {
        std::vector<float> m(9);
        for (float& v : m) v = float(rng() & 1);
        auto start = check_linear_input(uniform.models[0], m);
        // Singular draws are skipped and not counted. Of the 512 binary 3 by 3 matrices 168 are
        // invertible, so about one draw in three is used.
        if (!start) continue;
        auto pairs = linear_run(uniform, 0, 3, m).value();
        EXPECT_EQ(apply_pairs(m, 3, pairs), identity3);
        // *start is true only for the identity, the one input whose answer is an empty list.
        EXPECT_EQ(pairs.empty(), *start);
        for (const auto& [p, q] : pairs) {
            // Pairs come in both directions while the table lists edges with the smaller qubit
            // first, so (2, 0) has to be looked up as (0, 2).
            const auto edge = std::minmax(p, q);
            EXPECT_NE(std::find(graph3().edges.begin(), graph3().edges.end(), QubitPair(edge)), graph3().edges.end());
        }
        ++checked;
    }
}

}  // namespace
}  // namespace kz
