#include "clifford/synthesis.hpp"

#include <gtest/gtest.h>

#include "clifford/circuit.hpp"
#include "clifford/clifford.hpp"
#include "clifford/symplectic_testing.hpp"
#include "common/abort.hpp"
#include "models/policy_testing.hpp"
#include "models/step_draws_testing.hpp"

namespace kz {
namespace {

using testing::circuit_matrix;
using testing::constant_policy;
using testing::f32_tensor;
using testing::grid_to_matrix;
using testing::identity_grid;
using testing::input_side;
using testing::inverse_side;
using testing::matrix_to_grid;
using testing::multiply;
using testing::put_layer;
using testing::ScriptedDraws;

const ActionGate H0{GateKind::H, 0, 0}, H1{GateKind::H, 1, 0}, S0{GateKind::S, 0, 0}, S1{GateKind::S, 1, 0},
    CX01{GateKind::CX, 0, 1}, CX10{GateKind::CX, 1, 0};

/// A model whose symmetry m (the identity on the cells) makes the chosen output
/// stand for action m, so a scripted symmetry picks the gate.
ModelInfo scripted_model(uint64_t n, std::vector<ActionGate> gates, std::vector<float> logits, uint64_t steps) {
    ModelInfo m;
    m.num_qubits = n;
    m.default_n_steps = steps;
    m.transpose_map = transpose_map(n);
    for (uint64_t g = 0; g < gates.size(); ++g) {
        std::vector<uint64_t> cells(n * n);
        for (uint64_t c = 0; c < cells.size(); ++c) cells[c] = c;
        m.valid_perms.push_back(cells);
        m.act_perms.push_back(std::vector<uint64_t>(logits.size(), g));
    }
    m.act_gates = std::move(gates);
    m.policy = constant_policy(PolicyKind::Clifford, n, std::move(logits));
    return m;
}

std::vector<uint64_t> grid_of(const GateList& circuit, size_t n) {
    return matrix_to_grid(circuit_matrix(circuit, n));
}

GateList records(std::initializer_list<ActionGate> gates) {
    GateList out;
    for (const ActionGate& g : gates) out.push_back(gate_record(g));
    return out;
}

TEST(CliffordSynthesis, IdentityInputReturnsAtOnceWithoutDrawing) {
    const ModelInfo model = scripted_model(2, {H0}, {1, 0}, 0);
    for (const auto& cells : {identity_grid(2), std::vector<uint64_t>{}, std::vector<uint64_t>{9, 0, 0, 9, 5}}) {
        ScriptedDraws draws({});
        EXPECT_EQ(clifford_synthesize(model, cells, draws), GateList{});
        EXPECT_EQ(clifford_run(model, 2, cells, draws), GateList{});
    }
}

TEST(CliffordSynthesis, RecordsInputSideInOrderAndOutputSideReversed) {
    const ModelInfo model = scripted_model(2, {H0, CX01, S1, CX10}, {1, 0}, 10);
    // Gate m of the script on its side: the result is H0, S1 (input side, in
    // order), then CX10, CX01 (output side, reversed), and that circuit is the input.
    const GateList want = records({H0, S1, CX10, CX01});
    ScriptedDraws draws({{0, input_side}, {1, inverse_side}, {2, input_side}, {3, inverse_side}});
    EXPECT_EQ(clifford_synthesize(model, grid_of(want, 2), draws), want);
    EXPECT_EQ(draws.used(), 4u);
}

TEST(CliffordSynthesis, RandomScriptsRebuildTheInputOnEitherSide) {
    std::mt19937 rng(11);
    for (uint64_t n = 1; n <= 4; ++n) {
        std::vector<ActionGate> gates;
        for (uint64_t a = 0; a < n; ++a) {
            gates.push_back({GateKind::H, a, 0});
            gates.push_back({GateKind::S, a, 0});
            for (uint64_t b = 0; b < n; ++b)
                if (a != b) gates.push_back({GateKind::CX, a, b});
        }
        const ModelInfo model = scripted_model(n, gates, {1, 0}, 100);
        std::uniform_int_distribution<uint64_t> pick(0, gates.size() - 1);
        for (int trial = 0; trial < 30; ++trial) {
            std::vector<testing::ScriptedStep> script(1 + trial % 12);
            GateList in_order, out_reversed;
            // The state after each step is L * M * R; the script must not pass the identity early.
            testing::Matrix left = testing::identity_matrix(n), right = testing::identity_matrix(n);
            std::vector<testing::Matrix> lefts, rights;
            for (auto& step : script) {
                step = {pick(rng), bool(rng() & 1)};
                const auto g = gates[step.symmetry];
                if (step.inverse_side) {
                    out_reversed.insert(out_reversed.begin(), gate_record(g));
                    left = multiply(testing::gate_matrix(g, n), left);
                } else {
                    in_order.push_back(gate_record(g));
                    right = multiply(right, testing::gate_matrix(g, n));
                }
                lefts.push_back(left);
                rights.push_back(right);
            }
            GateList want = in_order;
            want.insert(want.end(), out_reversed.begin(), out_reversed.end());
            const auto target = circuit_matrix(want, n);
            bool early = target == testing::identity_matrix(n);
            for (size_t s = 0; s + 1 < script.size(); ++s)
                early = early || multiply(multiply(lefts[s], target), rights[s]) == testing::identity_matrix(n);
            if (early) continue;
            ScriptedDraws draws(script);
            EXPECT_EQ(clifford_synthesize(model, matrix_to_grid(target), draws), want) << "n = " << n;
            EXPECT_EQ(draws.used(), script.size());
        }
    }
}

TEST(CliffordSynthesis, LastOutputAppliesNothingButCounts) {
    const ModelInfo model = scripted_model(2, {H0}, {0, 1}, 2);  // output 1 = len(act_gates)
    ScriptedDraws draws({{0, input_side}, {0, inverse_side}, {0, input_side}});
    EXPECT_EQ(clifford_synthesize(model, grid_of(records({H0}), 2), draws).error(),
              "Solution not found in clifford synthesis");
    EXPECT_EQ(draws.used(), 3u);
}

TEST(CliffordSynthesis, StepLimitAllowsDefaultNStepsPlusOne) {
    const ModelInfo model = scripted_model(2, {H0, S0}, {1, 0}, 0);
    ScriptedDraws one({{0, inverse_side}});
    EXPECT_EQ(clifford_synthesize(model, grid_of(records({H0}), 2), one), records({H0}));
    ScriptedDraws two({{0, input_side}, {1, input_side}});
    EXPECT_EQ(clifford_synthesize(model, grid_of(records({H0, S0}), 2), two).error(),
              "Solution not found in clifford synthesis");
    EXPECT_EQ(two.used(), 1u);
}

TEST(CliffordWalk, AnUnfinishedWalkKeepsItsGatesAndShowsEachGridBeforeItsStep) {
    // Symmetry m picks gate m: H0 on the input side, then S0 on the output side; H1 is never undone.
    const ModelInfo model = scripted_model(2, {H0, S0}, {1, 0}, 100);
    const std::vector<uint64_t> start = grid_of(records({H0, H1, S0}), 2);
    Clifford grid = make_clifford(start);
    ScriptedDraws draws({{0, input_side}, {1, inverse_side}});
    std::vector<std::vector<uint64_t>> seen;
    const CliffordWalk walk = clifford_walk(model, grid, draws, 2, [&](const Clifford& g) { seen.push_back(g.cells); });
    EXPECT_FALSE(walk.solved);
    EXPECT_EQ(walk.gates, records({H0, S0}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], start);
    EXPECT_EQ(seen[1], grid_of(records({H1, S0}), 2));
    EXPECT_EQ(grid.cells, grid_of(records({H1}), 2));  // what is left between the two sides
}

TEST(CliffordSynthesis, TiesGoToTheLowestOutput) {
    ModelInfo model = scripted_model(2, {S0, H0, H1}, {1, 3, 3}, 0);
    model.act_perms = {{0, 1, 2}};  // one symmetry, outputs map to actions directly
    model.valid_perms.resize(1);
    ScriptedDraws draws({{0, input_side}});
    EXPECT_EQ(clifford_synthesize(model, grid_of(records({H0}), 2), draws), records({H0}));
}

/// A one-cell probe: output 1 wins exactly when bit a (value 8) of observation cell 0 is set.
PolicyModel probe_policy(size_t n) {
    TensorMap map;
    std::vector<float> w(64, 0.0f);
    w[0 * 4 + 3] = 1.0f;  // channel 0 reads input channel 3, bit a
    map["0.weight"] = f32_tensor({16, 4, 1, 1}, w);
    map["0.bias"] = f32_tensor({16}, std::vector<float>(16, 0.0f));
    std::vector<float> w3(2 * 16 * n * n, 0.0f);
    w3[0] = 1.0f;  // hidden 0 = stem channel 0 at cell 0: 0.5 when a is set, else 0
    put_layer(map, "3", 2, 16 * n * n, w3, {0, 0});
    put_layer(map, "5", 2, 2, {1, 0, 0, 1}, {0, 0});
    put_layer(map, "7", 2, 2, {0, 0, 1, 0}, {0.2f, 0});
    return build_policy(PolicyKind::Clifford, map, n).value();
}

TEST(CliffordSynthesis, InverseSideShowsThePolicyTheInverseView) {
    // The grid of the circuit S then H is [14]: a = 1 as it stands, a = 0 in its inverse view [7].
    ModelInfo model = scripted_model(1, {H0, S0}, {0, 0}, 5);
    model.policy = probe_policy(1);
    model.act_perms = {{0, 1}, {0, 1}};
    const auto target = grid_of(records({S0, H0}), 1);
    ASSERT_EQ(target, std::vector<uint64_t>{14});
    // Input side: sees a = 1, applies S: [6] (H); then sees a = 0 and applies H.
    ScriptedDraws plain({{0, input_side}, {0, input_side}});
    EXPECT_EQ(clifford_synthesize(model, target, plain), records({S0, H0}));
    // Inverse side: sees a = 0, applies H on the output side: [11] (S); then sees a = 1 and applies S.
    ScriptedDraws inverse({{0, inverse_side}, {0, input_side}});
    EXPECT_EQ(clifford_synthesize(model, target, inverse), records({S0, H0}));
    EXPECT_EQ(inverse.used(), 2u);
}

TEST(CliffordObservation, PermutesCellsAndShowsTheInverseOperator) {
    std::mt19937 rng(5);
    for (uint64_t n = 1; n <= 5; ++n) {
        ModelInfo model;
        model.transpose_map = transpose_map(n);
        // A qubit relabelling pi acting on cells, and an arbitrary cell shuffle.
        std::vector<uint64_t> pi(n), relabel(n * n), shuffle(n * n);
        for (uint64_t q = 0; q < n; ++q) pi[q] = q;
        std::shuffle(pi.begin(), pi.end(), rng);
        for (uint64_t c = 0; c < n * n; ++c) relabel[c] = pi[c / n] * n + pi[c % n], shuffle[c] = c;
        std::shuffle(shuffle.begin(), shuffle.end(), rng);
        model.valid_perms = {relabel, shuffle};
        const auto cells = matrix_to_grid(circuit_matrix(testing::random_circuit(n, 12, rng), n));
        std::vector<uint64_t> obs;
        for (uint64_t m = 0; m < 2; ++m) {
            clifford_observation(model, cells, m, false, obs);
            std::vector<uint64_t> want(n * n);
            for (uint64_t a = 0; a < n * n; ++a) want[a] = cells[model.valid_perms[m][a]];
            EXPECT_EQ(obs, want);
        }
        // A relabelled Clifford is a Clifford; its inverse view is the grid of its inverse.
        std::vector<uint64_t> relabelled(n * n);
        for (uint64_t a = 0; a < n * n; ++a) relabelled[a] = cells[relabel[a]];
        clifford_observation(model, cells, 0, true, obs);
        EXPECT_EQ(obs, matrix_to_grid(testing::inverse(grid_to_matrix(relabelled, n))));
    }
}

TEST(CliffordObservation, ChecksEveryIndex) {
    ModelInfo model;
    model.transpose_map = transpose_map(2);
    model.valid_perms = {{0, 1, 2, 7}, {0, 1, 2}};
    std::vector<uint64_t> obs;
    const std::vector<uint64_t> cells = identity_grid(2);
    EXPECT_THROW(clifford_observation(model, cells, 0, false, obs), Abort);  // sigma entry past the cells
    EXPECT_THROW(clifford_observation(model, cells, 1, true, obs), Abort);   // transpose entry past sigma
    EXPECT_THROW(clifford_observation(model, cells, 2, false, obs), Abort);  // no such symmetry
    clifford_observation(model, cells, 1, false, obs);
    EXPECT_EQ(obs, (std::vector<uint64_t>{9, 0, 0}));
}

TEST(CliffordSynthesis, FaultsAbortTheCall) {
    ModelInfo sx = scripted_model(2, {{GateKind::SX, 0, 0}}, {1, 0}, 3);
    ScriptedDraws draws({{0, input_side}});
    try {
        (void)clifford_synthesize(sx, grid_of(records({H0}), 2), draws);
        ADD_FAILURE() << "SX applied";
    } catch (const Abort& fault) {
        EXPECT_EQ(fault.message, "Unsupported operation for Cliffords.");
    }
    ModelInfo short_perms = scripted_model(2, {H0, H1}, {1, 0}, 3);
    short_perms.act_perms.pop_back();
    ScriptedDraws second({{1, input_side}});
    EXPECT_THROW((void)clifford_synthesize(short_perms, grid_of(records({H0}), 2), second), Abort);
    ModelInfo no_perms = scripted_model(2, {H0}, {1, 0}, 3);
    no_perms.valid_perms.clear();
    ThreadStepDraws thread_draws;
    EXPECT_THROW((void)clifford_synthesize(no_perms, grid_of(records({H0}), 2), thread_draws), Abort);
    ModelInfo bad_action = scripted_model(2, {H0}, {1, 0}, 3);
    bad_action.act_perms = {{4, 4}};
    ScriptedDraws third({{0, input_side}});
    EXPECT_THROW((void)clifford_synthesize(bad_action, grid_of(records({H0}), 2), third), Abort);
}

TEST(CliffordRun, KeepsTheFirstStrictlyCheapestFinishedRun) {
    const ModelInfo model = scripted_model(2, {H0, H1, S1, CX01}, {1, 0}, 3);
    const auto target = grid_of(records({H0}), 2);
    ScriptedDraws draws({
        {3, input_side}, {3, input_side}, {0, input_side},                    // cx, cx, h: (2, 2, 3, 3)
        {1, input_side}, {1, input_side}, {1, input_side}, {1, input_side},  // never solved: dropped
        {1, input_side}, {0, input_side}, {1, input_side},                    // h1, h0, h1: (0, 0, 2, 3)
        {2, input_side}, {0, input_side}, {2, input_side},                    // s1, h0, s1: a tie, not taken
    });
    EXPECT_EQ(clifford_run(model, 4, target, draws), records({H1, H0, H1}));
    EXPECT_EQ(draws.used(), 13u);
}

TEST(CliffordRun, WithoutAFinishedRunReportsTheCount) {
    const ModelInfo model = scripted_model(2, {H1}, {1, 0}, 0);
    ScriptedDraws draws({{0, input_side}, {0, inverse_side}});
    EXPECT_EQ(clifford_run(model, 2, grid_of(records({H0}), 2), draws).error(),
              "No solution found in 2 clifford synthesis runs.");
    EXPECT_EQ(clifford_run(model, 0, grid_of(records({H0}), 2), draws).error(),
              "No solution found in 0 clifford synthesis runs.");
}

}  // namespace
}  // namespace kz
