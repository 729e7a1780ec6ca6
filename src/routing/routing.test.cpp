/*
 * Exercises routing at three levels: one run, the best of many parallel runs, and a search over
 * repeated passes. The run tests drive the engine with crafted policies on short line devices, so
 * the expected gates, layouts and scores can be worked out by hand. The search tests replace the
 * engine with a scripted pass that records the circuit it is given, which lets them check
 * direction, relabelling and stopping without any routing. Ordinary failures come back as error
 * results, while malformed input throws Abort, and the tests keep the two apart. Layouts come in
 * two directions, physical to logical and logical to physical, and many checks rest on one being
 * the inverse of the other.
 */
#include "routing/routing.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "common/interrupt.hpp"
#include "routing/metrics.hpp"
#include "routing/routing_testing.hpp"

namespace kz {
namespace {

using K = RoutingKind;
using testing::line_device;

// On a line of three these qubits are at distance 2, so a single SWAP on either edge makes them
// adjacent.
const std::vector<RoutingGate> far_cnot{make_gate(K::DirectedCnot, 0, 2)};

// Draws from the thread's own random generator, so repeated calls may choose differently among
// equal candidates. Tests built on this must accept every tied outcome. The default limits stop a
// run after 1000 decisions in a row without progress.
Result<RunResult> route_with(const testing::CraftedRoutingPolicy& policy, const std::vector<RoutingGate>& circuit,
                             const RoutingDevice& device, bool absorb = false, RunLimits limits = {max_steps, 1000}) {
    return route_once(absorb, circuit, device, policy.view(), thread_random(), limits);
}

// Both edges shorten the distance from 2 to 1, so the policy scores them alike and either SWAP is
// right. The trials repeat so that both branches below have a chance to be taken.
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
        // Without absorbing, a SWAP stays in the gate list and perm remains the identity, even
        // though it comes first.
        EXPECT_EQ(run->perm, (std::vector<uint64_t>{0, 1, 2}));
        // A SWAP counts as three CNOTs, so 3 + 1 = 4. The layer count is also 4 because the two
        // gates share a qubit and can't overlap.
        EXPECT_EQ(run->values, (std::vector<uint64_t>{4, 4}));
        // Swapping 0 and 1 carries logical 0 to physical 1, next to logical 2. In the other branch
        // logical 2 moves to physical 1 instead, next to logical 0.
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

// Nothing precedes the SWAP, so with absorbing on it becomes part of the starting permutation and
// costs nothing: the score is the 1 of the CNOT alone. As no other SWAP follows, the final layout
// equals perm.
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

// The stall limit of 50 ends this run, not max_steps, and the message quotes that limit.
TEST(RouteOnce, AnAlwaysEmptyChoiceStallsIntoAnError) {
    const RoutingDevice d = line_device(3);
    const Result<RunResult> run = route_with(testing::fixed_slot_policy(15), far_cnot, d, false, {max_steps, 50});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "routing made no progress: nothing could be executed in 50 decisions in a row");
}

// The first CNOT spans distance 4 and needs three SWAPs before it can run. Two decisions leave it
// at distance 2, so neither operation has been executed and both are counted as left.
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
    // The CNOT adds 1 and the Block2 adds 2.
    EXPECT_EQ(run->values, std::vector<uint64_t>{3});
}

// Each case damages one input and expects a throw, not an error result.
TEST(RouteOnce, OutOfRangeIndicesAbort) {
    const RoutingDevice d = line_device(3);
    EXPECT_THROW(route_with(testing::front_gain_policy(), std::vector{make_gate(K::DirectedCnot, 0, 3)}, d), Abort);
    RoutingDevice short_row = d;
    // Drops the distance from qubit 0 to qubit 2, the very entry that far_cnot needs.
    short_row.dists[0].resize(2);
    EXPECT_THROW(route_with(testing::front_gain_policy(), far_cnot, short_row), Abort);
    RoutingDevice bad_edge = d;
    // Qubit 3 doesn't exist on a device of three. The circuit is empty in this case, so the edge
    // alone must cause the abort.
    bad_edge.coupling_map.push_back({2, 3});
    EXPECT_THROW(route_with(testing::front_gain_policy(), {}, bad_edge), Abort);
    RoutingDevice bad_name = d;
    bad_name.metrics_names = {"depth"};
    EXPECT_THROW(route_with(testing::front_gain_policy(), far_cnot, bad_name), Abort);
}

// One comparison: `better` is the expected answer to whether x beats y.
struct BetterCase {
    std::vector<uint64_t> x, y;
    bool better;
};

// The first differing value decides, so {2} loses to {1, 5} despite being shorter. When one list
// is a prefix of the other the shorter wins, and equal lists beat neither way, which is what lets
// ties keep the earlier run.
TEST(RunParallel, BetterRunIsStrictLexicographicOrder) {
    const std::vector<BetterCase> cases{
        {{}, {UINT64_MAX}, true},       {{UINT64_MAX}, {UINT64_MAX}, false}, {{1, 2}, {1, 3}, true},
        {{1, 3}, {1, 2}, false},        {{1, 2}, {1, 2, 0}, true},           {{1, 2, 0}, {1, 2}, false},
        {{2}, {1, 5}, false},           {{UINT64_MAX - 1}, {UINT64_MAX}, true}, {{}, {}, false},
    };
    for (const BetterCase& c : cases) EXPECT_EQ(better_run(c.x, c.y), c.better);
}

TEST(RunParallel, BestRunKeepsWhatAScanInStartOrderKeeps) {
    // Runs 2 and 4 tie for the smallest values; run 3 would beat them but says nothing.
    const std::vector<std::vector<uint64_t>> values{{7, 1}, {5, 0}, {3, 9}, {1, 1}, {3, 9}, {3, 10}};
    std::vector<RunResult> runs;
    for (size_t i = 0; i < values.size(); ++i) {
        RunResult r = initial_run_result(3);
        if (i != 3) r.gates = {make_gate(K::DirectedCnot, 0, 1)};
        r.values = values[i];
        // Serves as a tag here, so the surviving record reveals which run it came from.
        r.steps = i;
        runs.push_back(r);
    }
    // Must start sorted: next_permutation then visits all 720 arrival orders, standing for threads
    // that finish in any sequence.
    std::vector<size_t> order{0, 1, 2, 3, 4, 5};
    do {
        BestRun best(initial_run_result(3));
        for (size_t i : order) best.offer(i, runs[i]);
        // Only a better run, or an equal one that started earlier, would still be taken.
        EXPECT_TRUE(best.would_take(5, std::vector<uint64_t>{3, 8}));
        // Values equal to the held {3, 9}, but start index 1 precedes the holder's 2. Index 3 with
        // the same values is refused below.
        EXPECT_TRUE(best.would_take(1, values[2]));
        EXPECT_FALSE(best.would_take(3, values[2]));
        // Start order only breaks ties: {3, 10} is worse than {3, 9}, so even index 0 doesn't
        // help.
        EXPECT_FALSE(best.would_take(0, values[5]));
        EXPECT_EQ(best.take().steps, 2u);
    } while (std::next_permutation(order.begin(), order.end()));
    // Nothing beats an equal initial record; no values at all beat any.
    RunResult top = runs[0];
    // The same value the initial record carries, so this run ties with it and isn't strictly
    // better.
    top.values = {UINT64_MAX};
    BestRun kept(initial_run_result(3));
    kept.offer(0, top);
    EXPECT_TRUE(kept.take().gates.empty());
    top.values = {};
    BestRun replaced(initial_run_result(3));
    replaced.offer(0, top);
    EXPECT_EQ(replaced.take().gates.size(), 1u);
}

/// Whether `routed` on the line computes the input's GF(2) map: every two-qubit
/// operation on neighbours, and physical qubit p ending with logical phys_to_log[p].
void expect_line_routing(const std::vector<RoutingGate>& circuit, const RunResult& routed, uint64_t n) {
    // Each word is the set of input qubits XORed into that wire, with bit q for input q. After a
    // CNOT from 0 to 1, wire 1 holds 0b11. One bit per qubit limits n to 64.
    std::vector<uint64_t> in(n), out(n);
    for (uint64_t q = 0; q < n; ++q) in[q] = out[q] = uint64_t{1} << q;
    // Treats each gate as a CNOT without looking at its kind, so callers must pass circuits made
    // of CNOTs.
    for (const RoutingGate& g : circuit) in[g.q1] ^= in[g.q0];
    for (const RoutingGate& g : routed.gates) {
        // Taking max minus min avoids wrap-around in the unsigned subtraction when q0 is the
        // smaller.
        ASSERT_EQ(std::max(g.q0, g.q1) - std::min(g.q0, g.q1), 1u);
        if (g.kind == K::Swap) std::swap(out[g.q0], out[g.q1]);
        else if (g.kind == K::DirectedCnot) out[g.q1] ^= out[g.q0];
        else FAIL() << "unexpected kind " << static_cast<int>(g.kind);
    }
    for (uint64_t p = 0; p < n; ++p) EXPECT_EQ(out[p], in[routed.phys_to_log[p]]) << "qubit " << p;
    // The two layouts must be exact inverses, since later steps use either one.
    for (uint64_t p = 0; p < n; ++p) EXPECT_EQ(routed.log_to_phys[routed.phys_to_log[p]], p);
}

// The parameter is the number of parallel runs.
class ManyRuns : public ::testing::TestWithParam<uint64_t> {};

TEST_P(ManyRuns, TheBestRunRoutesTheCircuitAndIsScoredOnItsGates) {
    const RoutingDevice d = line_device(7, {"n_cnots", "layers"});
    const std::vector<RoutingGate> circuit = testing::random_cnots(7, 60, 5);
    const Result<RunResult> best = run_parallel(false, circuit, GetParam(), d, testing::front_gain_policy().view());
    ASSERT_TRUE(best) << best.error();
    expect_line_routing(circuit, *best, 7);
    // Scoring the returned gates again catches a winner whose values and gates came from different
    // runs, or whose output was rebuilt wrongly from its log.
    EXPECT_EQ(best->values, score_circuit(best->gates, 7, d.err_map, d.metrics_names));
    EXPECT_EQ(best->perm, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6}));
}

// One run, as many as build their outputs at once, and more, which log their SWAPs.
INSTANTIATE_TEST_SUITE_P(Runs, ManyRuns, ::testing::Values(1, 4, 5, 9));

// The metric name, the extra edge and the gate's qubit 9 are all invalid. With zero runs none of
// them is looked at, so the call succeeds and returns identity layouts with the worst possible
// value.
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

// The runs yield neither gates nor a permutation, so the initial record stays, with UINT64_MAX
// instead of a score of 0. The unknown metric then shows that scoring happened all the same,
// because it aborts the call.
TEST(RunParallel, EmptyCircuitsAreDroppedButStillScored) {
    RoutingDevice d = line_device(3);
    const Result<RunResult> best = run_parallel(false, std::span<const RoutingGate>{}, 3, d);
    ASSERT_TRUE(best);
    EXPECT_TRUE(best->gates.empty());
    EXPECT_EQ(best->values, std::vector<uint64_t>{UINT64_MAX});
    d.metrics_names = {"depth"};
    // Caught by hand because the message matters: an abort inside a run must reach the caller with
    // the thread prefix.
    try {
        run_parallel(false, std::span<const RoutingGate>{}, 3, d);
        FAIL() << "no abort";
    } catch (const Abort& a) {
        EXPECT_TRUE(a.message.starts_with("Thread panicked")) << a.message;
    }
}

// Unlike a run of an empty circuit, this one has a changed perm to report, so it counts as a
// result although its gate list is empty. Its score is 0 as no CNOT remains.
TEST(RunParallel, ARunOfFoldedSwapsAloneIsKept) {
    // The caller's SWAP runs on an adjacent pair and, preceding everything, folds away.
    const RoutingDevice d = line_device(3);
    const Result<RunResult> best = run_parallel(true, std::vector{make_gate(K::Swap, 0, 1)}, 2, d);
    ASSERT_TRUE(best);
    EXPECT_TRUE(best->gates.empty());
    EXPECT_EQ(best->perm, (std::vector<uint64_t>{1, 0, 2}));
    EXPECT_EQ(best->values, std::vector<uint64_t>{0});
}

// With no metrics each run scores {}, which sorts before the initial {UINT64_MAX}, so a run
// replaces the initial record. Later runs tie with it and are refused.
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
    // The loop above leaves 1 and 2 adjacent, as on the original line, so the link between the two
    // parts has to be cut by hand in both directions.
    d.dists[1][2] = d.dists[2][1] = dists_max_value;
    d.metrics_names = {"depth"};  // a run would abort on this when scoring
    // The first gate lies within one part; the second crosses. The error names its qubits in the
    // gate's own order, 3 then 1.
    const std::vector<RoutingGate> circuit{make_gate(K::DirectedCnot, 0, 1), make_gate(K::DirectedCnot, 3, 1)};
    const Result<RunResult> best = run_parallel(false, circuit, 2, d);
    ASSERT_FALSE(best);
    EXPECT_EQ(best.error(), "qubits 3 and 1 can never interact: the coupling map does not connect them");
    // When the caller's distances call a pair of the two parts adjacent, the runs go ahead.
    d.dists[2][1] = 1;
    // The abort comes from scoring with the unknown metric, which proves that the connectivity
    // check let the runs start.
    EXPECT_THROW(run_parallel(false, circuit, 2, d), Abort);
}

TEST(RunParallel, ARunErrorIsTheCallsError) {
    // The coupling map connects 0 and 2, but the distances never call anything adjacent.
    RoutingDevice d = line_device(3);
    for (auto& row : d.dists)
        for (int32_t& v : row) v = 5;
    const Result<RunResult> best = run_parallel(false, far_cnot, 2, d);
    ASSERT_FALSE(best);
    // Matches only the start of the message, because the stall limit it quotes isn't set by this
    // test.
    EXPECT_TRUE(best.error().starts_with("routing made no progress")) << best.error();
}

// A type of its own, so the test can tell that the handler's exception reaches the caller
// unchanged and not as an Abort.
struct Interrupted {};

TEST(RunParallel, AnInterruptStopsTheRunsAndJoinsThemFirst) {
    // Long enough that the wait asks for interrupts before the runs end; an unjoined
    // thread at the throw would end the process.
    const RoutingDevice d = line_device(27);
    std::vector<RoutingGate> circuit;
    // Control and target always differ: they would meet only if 6i + 13 were a multiple of 27, but
    // it is never a multiple of 3. For i = 0 the gate is 0 to 13.
    for (uint64_t i = 0; i < 200'000; ++i) circuit.push_back(make_gate(K::DirectedCnot, i % 27, (i * 7 + 13) % 27));
    // Static so that the handler below can use it without a capture.
    static int asked = 0;
    const InterruptScope scope([] {
        if (++asked == 2) throw Interrupted{};
    });
    EXPECT_THROW(run_parallel(false, circuit, 4, d, testing::front_gain_policy().view()), Interrupted);
    // Letting the first request pass shows that the wait asks repeatedly; a count of exactly 2
    // shows that it stops asking once the handler has thrown.
    EXPECT_EQ(asked, 2);
}

TEST(RouteOnce, ARaisedStopEndsTheRun) {
    const RoutingDevice d = line_device(3);
    // Raised before the run starts. The same circuit and policy route successfully elsewhere, so
    // the flag alone accounts for the error. The limits hold just a pointer, so the flag must
    // outlive the run.
    const std::atomic<bool> stop{true};
    const Result<RunResult> run = route_with(testing::front_gain_policy(), far_cnot, d, false, {max_steps, 50, &stop});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), stopped_run_error);
}

TEST(RunParallel, TheGivenPolicyDecides) {
    // Slot 15 is past the two candidates: a policy that always picks it never moves anything.
    const RoutingDevice d = line_device(3);
    const testing::CraftedRoutingPolicy idle = testing::fixed_slot_policy(15);
    const Result<RunResult> stuck = run_parallel(false, far_cnot, 2, d, idle.view());
    ASSERT_FALSE(stuck);
    EXPECT_TRUE(stuck.error().starts_with("routing made no progress")) << stuck.error();
    const testing::CraftedRoutingPolicy front = testing::front_gain_policy();
    // Same circuit and device as the stuck call, so the different outcome can come only from the
    // policy.
    const Result<RunResult> routed = run_parallel(false, far_cnot, 2, d, front.view());
    ASSERT_TRUE(routed);
    ASSERT_EQ(routed->gates.size(), 2u);
    EXPECT_EQ(routed->gates[0].kind, K::Swap);
}

TEST(Layouts, ComposeAndInvert) {
    // Entry i is the second list at the index given by the first: {2, 0} picks 9, then 7. The
    // result is as long as the first list, and an index past the second aborts.
    EXPECT_EQ(compose(std::vector<uint64_t>{2, 0}, std::vector<uint64_t>{7, 8, 9}), (std::vector<uint64_t>{9, 7}));
    EXPECT_THROW(compose(std::vector<uint64_t>{3}, std::vector<uint64_t>{7, 8, 9}), Abort);
    // Entry v is the position where v stands: 0 is at 1, 1 at 2 and 2 at 0.
    EXPECT_EQ(invert(std::vector<uint64_t>{2, 0, 1}), (std::vector<uint64_t>{1, 2, 0}));
    // Input that isn't a permutation yields its positions sorted by value, ties in order: 0 at 3,
    // 1 at 1, then the two 5s at 0 and 2.
    EXPECT_EQ(invert(std::vector<uint64_t>{5, 1, 5, 0}), (std::vector<uint64_t>{3, 1, 0, 2}));
}

/// A pass on a complete graph that needs no routing SWAP: it folds the given
/// leading permutation (physical p then holds label perm[p]) and executes every
/// gate where its labels sit. It records what it was given.
struct FoldingPass {
    std::vector<std::vector<uint64_t>> perms;  ///< one per call, cycled
    std::vector<std::vector<uint64_t>> values;  ///< one per call, cycled
    // The circuits as received, one per call. Its size is also the call counter, so clearing it
    // restarts both cycles.
    std::vector<std::vector<RoutingGate>> seen{};

    // Needs perms and values to be non-empty, since both are indexed modulo their size. The call
    // number is read before the circuit is recorded, so the first call uses entry 0.
    Result<RunResult> operator()(std::span<const RoutingGate> circuit) {
        const size_t call = seen.size();
        seen.emplace_back(circuit.begin(), circuit.end());
        RunResult r;
        r.perm = perms[call % perms.size()];
        // No SWAP follows the folded permutation, so the final layout is the same as the starting
        // one.
        r.phys_to_log = r.perm;
        r.log_to_phys = invert(r.perm);
        // Copies each gate, then moves it from labels to physical qubits. With perm {1, 2, 0},
        // label 0 sits on physical 2, so a gate on label 0 is emitted on qubit 2.
        for (RoutingGate g : circuit) {
            g.q0 = r.log_to_phys[g.q0];
            g.q1 = r.log_to_phys[g.q1];
            r.gates.push_back(g);
        }
        r.values = values[call % values.size()];
        return r;
    }
};

Result<TranspileResult> search_with(FoldingPass& pass, std::span<const RoutingGate> circuit,
                                    std::vector<std::vector<uint64_t>> layout, TranspileSearch search,
                                    uint64_t num_qubits) {
    // Passed by reference so that the calls are recorded in the caller's object, not in a copy.
    return search_passes(circuit, layout, search, num_qubits, std::ref(pass));
}

// A time budget in seconds, large enough that the pass counts end these searches. The search
// settings are, in order, passes per iteration, iterations per shot, shots and this budget.
constexpr uint64_t hour = 3600;

// For n = 3: CNOTs 0 to 1 and 1 to 2, then a Block2 on 2 and 0. The closing gate has another kind,
// which makes a reversed circuit easy to tell apart. Needs n of at least 2 for distinct qubits.
std::vector<RoutingGate> chain(uint64_t n) {
    std::vector<RoutingGate> circuit;
    for (uint64_t q = 0; q + 1 < n; ++q) circuit.push_back(make_gate(K::DirectedCnot, q, q + 1));
    circuit.push_back(make_gate(K::Block2, n - 1, 0));
    return circuit;
}

/// Without routing SWAPs the placement never changes: logical a sits on the
/// physical qubit p with start_layout[p] = a throughout.
void expect_static_placement(std::span<const RoutingGate> circuit, const TranspileResult& best) {
    const std::vector<uint64_t> where = invert(best.start_layout);
    // start_layout maps physical to logical and end_layout maps logical to physical, so an
    // unchanged placement makes them inverses, not equals.
    EXPECT_EQ(best.end_layout, where);
    ASSERT_EQ(best.gates.size(), circuit.size());
    // Compares in the circuit's forward order, so a best pass that ran on the reversed circuit
    // must have its gates turned back around.
    for (size_t i = 0; i < circuit.size(); ++i) {
        EXPECT_EQ(best.gates[i].kind, circuit[i].kind);
        EXPECT_EQ(QubitPair(best.gates[i].q0, best.gates[i].q1), QubitPair(where[circuit[i].q0], where[circuit[i].q1]));
    }
}

TEST(TranspileSearch, PassesAlternateDirectionAndStartWhereTheLastEnded) {
    const std::vector<RoutingGate> circuit = chain(4);
    FoldingPass pass{{{1, 0, 3, 2}}, {{5}}};
    ASSERT_TRUE(search_with(pass, circuit, {{0, 1, 2, 3}}, {3, 2, 1, hour}, 4));
    ASSERT_EQ(pass.seen.size(), 6u);
    for (size_t call = 0; call < pass.seen.size(); ++call) {
        // All passes score 5, so the first stays best and the second iteration restarts from its
        // starting state. Calls 3 to 5 therefore repeat calls 0 to 2.
        const uint64_t k = call % 3;
        // Labels after k passes that each exchanged 0-1 and 2-3.
        std::vector<RoutingGate> want = circuit;
        for (RoutingGate& g : want)
            if (k % 2 == 1) g.q0 ^= 1, g.q1 ^= 1;
        // Only the middle pass of the three runs backwards. By the third, the two exchanges have
        // cancelled and the circuit is back in its original form.
        if (k == 1) std::ranges::reverse(want);
        EXPECT_EQ(pass.seen[call], want) << "call " << call;
    }
}

TEST(TranspileSearch, StartAndEndLayoutsDescribeTheBestPass) {
    // Shot layouts and folded permutations of every kind; each pass beats the
    // last, so the last pass of the search is the one returned.
    const std::vector<RoutingGate> circuit = chain(5);
    const std::vector<std::vector<uint64_t>> perms{
        {0, 1, 2, 3, 4}, {1, 0, 2, 3, 4}, {1, 2, 0, 3, 4}, {4, 3, 0, 1, 2}, {2, 0, 1, 4, 3}};
    for (uint64_t inner_its = 1; inner_its <= 5; ++inner_its)
        for (size_t first = 0; first < perms.size(); ++first) {
            // Rotating the list gives each permutation a turn as the first pass.
            std::vector<std::vector<uint64_t>> rotated(perms.begin() + first, perms.end());
            rotated.insert(rotated.end(), perms.begin(), perms.begin() + first);
            FoldingPass pass{rotated, {}};
            // At most 10 passes run, so 100 falling values never wrap around and each pass
            // strictly beats the one before.
            for (uint64_t v = 100; v > 0; --v) pass.values.push_back({v});
            const Result<TranspileResult> best = search_with(pass, circuit, {{3, 1, 4, 0, 2}}, {inner_its, 2, 1, hour}, 5);
            ASSERT_TRUE(best);
            SCOPED_TRACE("inner_its " + std::to_string(inner_its) + ", first perm " + std::to_string(first));
            expect_static_placement(circuit, *best);
            // The last call has index 2 * inner_its - 1. For inner_its = 3 that is 5, which wraps
            // to entry 0 of the five permutations. Even counts end on a reverse pass and odd ones
            // on a forward pass, so both directions get checked.
            EXPECT_EQ(best->pass_phys_to_log, rotated[(2 * inner_its - 1) % rotated.size()]);
        }
}

TEST(TranspileSearch, EachIterationStartsFromTheBestPassSoFar) {
    const std::vector<RoutingGate> circuit = chain(3);
    // Pass 1 (reverse) of the first iteration is the best; the second iteration
    // starts from its starting state in forward order.
    FoldingPass pass{{{1, 2, 0}, {2, 1, 0}, {0, 2, 1}, {1, 0, 2}}, {{9}, {3}, {7}, {8}, {9}, {9}}};
    const Result<TranspileResult> best = search_with(pass, circuit, {{0, 1, 2}}, {3, 2, 1, hour}, 3);
    ASSERT_TRUE(best);
    ASSERT_EQ(pass.seen.size(), 6u);
    std::vector<RoutingGate> best_start = pass.seen[1];
    // Pass 1 saw its circuit back to front. Reversing the record gives the same labels in forward
    // order, which is what pass 3 must receive.
    std::ranges::reverse(best_start);
    EXPECT_EQ(pass.seen[3], best_start);
    // The second iteration scores 8, 9 and 9, so the 3 survives.
    EXPECT_EQ(best->values, std::vector<uint64_t>{3});
    expect_static_placement(circuit, *best);
}

TEST(TranspileSearch, EqualValuesKeepTheEarlierPass) {
    const std::vector<RoutingGate> circuit = chain(3);
    FoldingPass pass{{{1, 2, 0}, {2, 1, 0}}, {{4}}};
    const Result<TranspileResult> best = search_with(pass, circuit, {{0, 1, 2}, {2, 0, 1}}, {2, 2, 2, hour}, 3);
    ASSERT_TRUE(best);
    EXPECT_EQ(pass.seen.size(), 8u);
    EXPECT_EQ(best->pass_phys_to_log, (std::vector<uint64_t>{1, 2, 0}));
    // With the identity layout this is just the folded permutation. It also rules out the second
    // shot, whose first pass folds the same permutation but starts from another layout.
    EXPECT_EQ(best->start_layout, (std::vector<uint64_t>{1, 2, 0}));
}

TEST(TranspileSearch, NoPassGivesTheInitialRecord) {
    // Sets each of the three counts to zero in turn. The result is then the identity, not the
    // shot's own layout {1, 0}.
    for (const TranspileSearch search : {TranspileSearch{0, 1, 1, hour}, TranspileSearch{1, 0, 1, hour},
                                         TranspileSearch{1, 1, 0, hour}}) {
        FoldingPass pass{{{1, 0}}, {{1}}};
        const Result<TranspileResult> best = search_with(pass, chain(2), {{1, 0}}, search, 2);
        ASSERT_TRUE(best);
        EXPECT_TRUE(pass.seen.empty());
        EXPECT_TRUE(best->gates.empty());
        EXPECT_EQ(best->start_layout, (std::vector<uint64_t>{0, 1}));
        EXPECT_EQ(best->pass_phys_to_log, best->start_layout);
        EXPECT_EQ(best->end_layout, best->start_layout);
    }
}

TEST(TranspileSearch, AZeroBudgetRunsExactlyOnePass) {
    FoldingPass pass{{{1, 0}}, {{1}}};
    // The second shot has no layout: reaching it would abort.
    const Result<TranspileResult> best = search_passes(chain(2), std::vector<std::vector<uint64_t>>{{0, 1}},
                                                       {4, 4, 2, 0}, 2, std::ref(pass));
    ASSERT_TRUE(best);
    // The settings ask for 4 * 4 * 2 = 32 passes. The budget is checked after a pass, so a spent
    // budget still yields a result.
    EXPECT_EQ(pass.seen.size(), 1u);
    EXPECT_EQ(best->gates.size(), 2u);
}

TEST(TranspileSearch, TheBudgetEndsTheSearchAfterThePassThatOverrunsIt) {
    // Each pass sleeps 0.6 s: the first ends inside a one-second budget, the second past it. A
    // million passes are asked for; the eleventh would fail the search.
    FoldingPass folding{{{1, 0}}, {{1}}};
    int calls = 0;
    const RoutingPass slow = [&](std::span<const RoutingGate> circuit) -> Result<RunResult> {
        // A guard that turns a search ignoring its budget into a quick failure instead of a very
        // long run.
        if (++calls > 10) return error("the budget was not honoured");
        // The first pass must finish within one second. Two sleeps take at least 1.2 s, as
        // sleep_for doesn't return early, so a third pass can't start within the budget.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return folding(circuit);
    };
    const Result<TranspileResult> best =
        search_passes(chain(2), std::vector<std::vector<uint64_t>>(100, {0, 1}), {100, 100, 100, 1}, 2, slow);
    ASSERT_TRUE(best) << best.error();
    EXPECT_EQ(calls, 2);
}

TEST(TranspileSearch, BadLayoutsAbortWhenReached) {
    FoldingPass pass{{{0, 1, 2}}, {{1}}};
    // One layout for two shots: the first shot makes its 2 * 3 = 6 passes, and the abort comes
    // when the second looks for its layout.
    EXPECT_THROW(search_with(pass, chain(3), {{0, 1, 2}}, {2, 3, 2, hour}, 3), Abort);
    EXPECT_EQ(pass.seen.size(), 6u);  // the whole first shot ran
    pass.seen.clear();
    EXPECT_THROW(search_with(pass, chain(3), {{0, 1}}, {1, 1, 1, hour}, 3), Abort);  // a gate on qubit 2
    // No gate touches qubit 2 here, so the layout's length must be checked apart from the gates.
    EXPECT_THROW(search_with(pass, {}, {{0, 1}}, {1, 1, 1, hour}, 3), Abort);        // shorter than the device
    EXPECT_TRUE(pass.seen.empty());
    // Entries beyond the device's qubits fail when the pass's labels are composed.
    EXPECT_THROW(search_with(pass, {}, {{0, 1, 5}}, {1, 1, 1, hour}, 3), Abort);
}

TEST(TranspileSearch, APassErrorEndsTheSearch) {
    int calls = 0;
    const RoutingPass failing = [&](std::span<const RoutingGate>) -> Result<RunResult> {
        ++calls;
        return error("routing made no progress");
    };
    const Result<TranspileResult> best =
        search_passes(chain(3), std::vector<std::vector<uint64_t>>{{0, 1, 2}}, {3, 3, 1, 60}, 3, failing);
    ASSERT_FALSE(best);
    EXPECT_EQ(best.error(), "routing made no progress");
    // Nine passes were allowed, but the first error is returned unchanged and nothing is retried.
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace kz
