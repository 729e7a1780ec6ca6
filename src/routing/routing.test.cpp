#include "routing/routing.hpp"

#include <gtest/gtest.h>

#include "routing/routing_testing.hpp"

namespace kz {
namespace {

using K = RoutingKind;
using testing::line_device;

const std::vector<RoutingGate> far_cnot{make_gate(K::DirectedCnot, 0, 2)};

Result<RunResult> route_with(const testing::CraftedRoutingPolicy& policy, const std::vector<RoutingGate>& circuit,
                             const RoutingDevice& device, bool absorb = false, RunLimits limits = {max_steps, 1000}) {
    return route_once(absorb, circuit, device, policy.view(), thread_random(), limits);
}

TEST(RouteOnce, LineOfThreeSwapsThenExecutes) {
    const RoutingDevice d = line_device(3, {"n_cnots", "layers"});
    for (int trial = 0; trial < 20; ++trial) {
        const Result<RunResult> run = route_with(testing::front_gain_policy(), far_cnot, d);
        ASSERT_TRUE(run);
        ASSERT_EQ(run->gates.size(), 2u);
        const RoutingGate& swap = run->gates[0];
        const RoutingGate& cnot = run->gates[1];
        EXPECT_EQ(swap.kind, K::Swap);
        EXPECT_EQ(cnot.kind, K::DirectedCnot);
        EXPECT_EQ(run->perm, (std::vector<uint64_t>{0, 1, 2}));
        EXPECT_EQ(run->values, (std::vector<uint64_t>{4, 4}));
        if (swap.q0 == 0) {
            EXPECT_EQ(QubitPair(cnot.q0, cnot.q1), QubitPair(1, 2));
            EXPECT_EQ(run->phys_to_log, (std::vector<uint64_t>{1, 0, 2}));
        } else {
            EXPECT_EQ(QubitPair(swap.q0, swap.q1), QubitPair(1, 2));
            EXPECT_EQ(QubitPair(cnot.q0, cnot.q1), QubitPair(0, 1));
            EXPECT_EQ(run->phys_to_log, (std::vector<uint64_t>{0, 2, 1}));
        }
        EXPECT_EQ(run->log_to_phys, run->phys_to_log);  // a single exchange is its own inverse
    }
}

TEST(RouteOnce, FoldingPutsTheLeadingSwapIntoPerm) {
    const RoutingDevice d = line_device(3);
    const Result<RunResult> run = route_with(testing::front_gain_policy(), far_cnot, d, true);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->gates.size(), 1u);
    EXPECT_EQ(run->gates[0].kind, K::DirectedCnot);
    EXPECT_EQ(run->perm, run->phys_to_log);
    EXPECT_NE(run->perm, (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(run->values, std::vector<uint64_t>{1});
}

TEST(RouteOnce, AnAlwaysEmptyChoiceStallsIntoAnError) {
    const RoutingDevice d = line_device(3);
    const Result<RunResult> run = route_with(testing::fixed_slot_policy(15), far_cnot, d, false, {max_steps, 50});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "routing made no progress: nothing could be executed in 50 decisions in a row");
}

TEST(RouteOnce, RunningOutOfStepsIsAnError) {
    const RoutingDevice d = line_device(5);
    const std::vector<RoutingGate> circuit{make_gate(K::DirectedCnot, 0, 4), make_gate(K::DirectedCnot, 4, 0)};
    const Result<RunResult> run = route_with(testing::front_gain_policy(), circuit, d, false, {2, 1000});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "routing stopped after 2 decisions with 2 operations left");
}

TEST(RouteOnce, AdjacentCircuitNeedsNoDecision) {
    const RoutingDevice d = line_device(3);
    // Any decision at all would run out of steps.
    const std::vector<RoutingGate> circuit{make_gate(K::DirectedCnot, 0, 1), make_gate(K::Block2, 2, 1)};
    const Result<RunResult> run = route_with(testing::fixed_slot_policy(0), circuit, d, false, {0, 1});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->gates.size(), 2u);
    EXPECT_EQ(run->values, std::vector<uint64_t>{3});
}

TEST(RouteOnce, OutOfRangeIndicesAbort) {
    const RoutingDevice d = line_device(3);
    EXPECT_THROW(route_with(testing::front_gain_policy(), std::vector{make_gate(K::DirectedCnot, 0, 3)}, d), Abort);
    RoutingDevice short_row = d;
    short_row.dists[0].resize(2);
    EXPECT_THROW(route_with(testing::front_gain_policy(), far_cnot, short_row), Abort);
    RoutingDevice bad_edge = d;
    bad_edge.coupling_map.push_back({2, 3});
    EXPECT_THROW(route_with(testing::front_gain_policy(), {}, bad_edge), Abort);
    RoutingDevice bad_name = d;
    bad_name.metrics_names = {"depth"};
    EXPECT_THROW(route_with(testing::front_gain_policy(), far_cnot, bad_name), Abort);
}

struct BetterCase {
    std::vector<uint64_t> x, y;
    bool better;
};

TEST(RunParallel, BetterRunIsStrictLexicographicOrder) {
    const std::vector<BetterCase> cases{
        {{}, {UINT64_MAX}, true},       {{UINT64_MAX}, {UINT64_MAX}, false}, {{1, 2}, {1, 3}, true},
        {{1, 3}, {1, 2}, false},        {{1, 2}, {1, 2, 0}, true},           {{1, 2, 0}, {1, 2}, false},
        {{2}, {1, 5}, false},           {{UINT64_MAX - 1}, {UINT64_MAX}, true}, {{}, {}, false},
    };
    for (const BetterCase& c : cases) EXPECT_EQ(better_run(c.x, c.y), c.better);
}

TEST(RunParallel, NoRunsGiveTheInitialRecord) {
    RoutingDevice d = line_device(3, {"not a metric"});
    d.coupling_map.push_back({0, 7});
    const Result<RunResult> best = run_parallel(false, std::vector{make_gate(K::DirectedCnot, 0, 9)}, 0, d);
    ASSERT_TRUE(best);
    EXPECT_TRUE(best->gates.empty());
    EXPECT_EQ(best->perm, (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(best->phys_to_log, best->perm);
    EXPECT_EQ(best->log_to_phys, best->perm);
    EXPECT_EQ(best->values, std::vector<uint64_t>{UINT64_MAX});
}

TEST(RunParallel, EmptyCircuitsAreDroppedButStillScored) {
    RoutingDevice d = line_device(3);
    const Result<RunResult> best = run_parallel(false, std::span<const RoutingGate>{}, 3, d);
    ASSERT_TRUE(best);
    EXPECT_TRUE(best->gates.empty());
    EXPECT_EQ(best->values, std::vector<uint64_t>{UINT64_MAX});
    d.metrics_names = {"depth"};
    try {
        run_parallel(false, std::span<const RoutingGate>{}, 3, d);
        FAIL() << "no abort";
    } catch (const Abort& a) {
        EXPECT_TRUE(a.message.starts_with("Thread panicked")) << a.message;
    }
}

TEST(RunParallel, EmptyMetricNamesKeepTheFirstRun) {
    const RoutingDevice d = line_device(3, {});
    const std::vector<RoutingGate> circuit{make_gate(K::DirectedCnot, 0, 1)};
    const Result<RunResult> best = run_parallel(false, circuit, 4, d);
    ASSERT_TRUE(best);
    EXPECT_TRUE(best->values.empty());
    EXPECT_EQ(best->gates.size(), 1u);
}

TEST(RunParallel, UnconnectedQubitsAreRefusedBeforeAnyRun) {
    RoutingDevice d = line_device(4);
    d.coupling_map = {{0, 1}, {2, 3}};
    for (auto& row : d.dists)
        for (int32_t& v : row) v = v == 0 ? 0 : v == 1 ? 1 : dists_max_value;
    d.dists[1][2] = d.dists[2][1] = dists_max_value;
    d.metrics_names = {"depth"};  // a run would abort on this when scoring
    const std::vector<RoutingGate> circuit{make_gate(K::DirectedCnot, 0, 1), make_gate(K::DirectedCnot, 3, 1)};
    const Result<RunResult> best = run_parallel(false, circuit, 2, d);
    ASSERT_FALSE(best);
    EXPECT_EQ(best.error(), "qubits 3 and 1 can never interact: the coupling map does not connect them");
    // When the caller's distances call a pair of the two parts adjacent, the runs go ahead.
    d.dists[2][1] = 1;
    EXPECT_THROW(run_parallel(false, circuit, 2, d), Abort);
}

TEST(RunParallel, ARunErrorIsTheCallsError) {
    // The coupling map connects 0 and 2, but the distances never call anything adjacent.
    RoutingDevice d = line_device(3);
    for (auto& row : d.dists)
        for (int32_t& v : row) v = 5;
    const Result<RunResult> best = run_parallel(false, far_cnot, 2, d);
    ASSERT_FALSE(best);
    EXPECT_TRUE(best.error().starts_with("routing made no progress")) << best.error();
}

}  // namespace
}  // namespace kz
