#include "pauli/synthesis.hpp"

#include <gtest/gtest.h>

#include "common/abort.hpp"
#include "models/policy_testing.hpp"

namespace kz {
namespace {

using Bytes = std::vector<uint8_t>;
using Labels = std::vector<std::string>;

/// Symmetry draws read from a script (cycled), counted so tests see how many steps ran.
/// A Pauli step draws no side, so the script advances on each symmetry.
class ScriptedSymmetries final : public StepDraws {
public:
    explicit ScriptedSymmetries(std::vector<uint64_t> script) : script_(std::move(script)) {}
    uint64_t symmetry(uint64_t count) override {
        const uint64_t pick = script_.empty() ? 0 : script_[calls_ % script_.size()];
        ++calls_;
        if (count > 0) {
            EXPECT_LT(pick, count);
        }
        return pick;
    }
    bool inverse_side() override {
        ADD_FAILURE() << "a Pauli network step has no side";
        return false;
    }
    size_t calls() const { return calls_; }

private:
    std::vector<uint64_t> script_;
    size_t calls_ = 0;
};

Bytes identity_tableau(size_t n) {
    Bytes t(4 * n * n, 0);
    for (size_t k = 0; k < 2 * n; ++k) t[k * 2 * n + k] = 1;
    return t;
}

/// The tableau block of CX (q0 = 0, q1 = 1) on two qubits: one such step solves it.
Bytes cx01_tableau() {
    return {1, 1, 0, 0,  //
            0, 1, 0, 0,  //
            0, 0, 1, 0,  //
            0, 0, 1, 1};
}

size_t input_size(size_t n, size_t horizon) { return 2 * n * (2 * n + horizon); }

/// Logits that ignore the observation; `winner` gets 1, the rest 0.
PolicyModel constant_choice(size_t n, size_t outputs, size_t winner, size_t horizon = 6) {
    std::vector<float> logits(outputs, 0.0f);
    logits.at(winner) = 1.0f;
    return testing::constant_policy(PolicyKind::Pauli, input_size(n, horizon), logits);
}

/// Output `on_bit` when input bit `bit` is 1, else output 0.
PolicyModel bit_policy(size_t in, size_t bit, size_t outputs, size_t on_bit) {
    TensorMap map;
    std::vector<float> w0(in, 0.0f);
    w0.at(bit) = 1.0f;
    testing::put_layer(map, "0", 1, in, w0, {0.0f});
    testing::put_layer(map, "2", 1, 1, {1.0f}, {0.0f});
    std::vector<float> w4(outputs, 0.0f), b4(outputs, -1.0f);
    w4.at(on_bit) = 1.0f;
    b4.at(on_bit) = 0.0f;
    b4.at(0) = 0.5f;
    testing::put_layer(map, "4", outputs, 1, w4, b4);
    return build_policy(PolicyKind::Pauli, map).value();
}

ModelInfo pauli_model(size_t n, std::vector<ActionGate> gates, std::vector<std::vector<uint64_t>> valid_perms,
                      std::vector<std::vector<uint64_t>> act_perms, PolicyModel policy, uint64_t steps = 20) {
    ModelInfo m;
    m.num_qubits = n;
    m.default_n_steps = steps;
    m.horizon = 6;
    m.act_gates = std::move(gates);
    m.valid_perms = std::move(valid_perms);
    m.act_perms = std::move(act_perms);
    m.policy = std::move(policy);
    return m;
}

constexpr ActionGate cx01{GateKind::CX, 0, 1};
constexpr ActionGate h0{GateKind::H, 0, 0};
constexpr ActionGate h1{GateKind::H, 1, 0};

const GateRecord cx01_record{"cx", {0, 1}, {0, 0}};

TEST(PauliSynthesis, SolvedInputReturnsAnEmptyListWithoutAStep) {
    ModelInfo model = pauli_model(2, {cx01}, {{0, 1}}, {{0}}, constant_choice(2, 3, 0));
    ScriptedSymmetries draws({0});
    EXPECT_EQ(pauli_synthesize(model, identity_tableau(2), Labels{}, draws).value(), GateList{});
    EXPECT_EQ(draws.calls(), 0u);
}

TEST(PauliSynthesis, RotationsAreEmittedAndTheTableauRestored) {
    ModelInfo model = pauli_model(2, {cx01}, {{0, 1}}, {{0}}, constant_choice(2, 3, 0));
    ScriptedSymmetries draws({0});
    GateList out = pauli_synthesize(model, identity_tableau(2), Labels{"ZZ", "IX"}, draws).value();
    EXPECT_EQ(out, (GateList{cx01_record, {"rz", {0, 0}, {0, 1}}, {"rx", {0, 0}, {1, 1}}, cx01_record}));
    EXPECT_EQ(draws.calls(), 2u);
}

TEST(PauliSynthesis, NegativeRotationKeepsItsSign) {
    ModelInfo model = pauli_model(2, {{GateKind::CX, 1, 0}}, {{0, 1}}, {{0}}, constant_choice(2, 3, 0));
    ScriptedSymmetries draws({0});
    GateList out = pauli_synthesize(model, identity_tableau(2), Labels{"ZZ", "-ZZ"}, draws).value();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[1], (GateRecord{"rz", {1, 0}, {0, 1}}));
    EXPECT_EQ(out[2], (GateRecord{"rz", {1, 0}, {1, -1}}));
}

TEST(PauliSynthesis, StepLimitZeroAllowsExactlyOneStep) {
    ModelInfo model = pauli_model(2, {h0}, {{0, 1}}, {{0}}, constant_choice(2, 3, 0), 0);
    ScriptedSymmetries draws({0});
    auto result = pauli_synthesize(model, identity_tableau(2), Labels{"ZZ"}, draws);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Solution not found in pauli network synthesis");
    EXPECT_EQ(draws.calls(), 1u);

    ModelInfo solving = pauli_model(2, {cx01}, {{0, 1}}, {{0}}, constant_choice(2, 3, 0), 0);
    EXPECT_EQ(pauli_synthesize(solving, cx01_tableau(), Labels{}, draws).value(), GateList{cx01_record});
}

TEST(PauliSynthesis, OutputPastTheActionListIsANoOpStep) {
    // Two actions; output 2 (and 3, past even the act_perms list) apply nothing.
    for (size_t winner : {2, 3}) {
        ModelInfo model = pauli_model(2, {cx01, h0}, {{0, 1}}, {{0, 1}}, constant_choice(2, 4, winner), 5);
        ScriptedSymmetries draws({0});
        auto result = pauli_synthesize(model, cx01_tableau(), Labels{}, draws);
        EXPECT_FALSE(result.has_value());
        EXPECT_EQ(draws.calls(), 6u);
    }
}

TEST(PauliSynthesis, SymmetryChoosesTheActionThroughItsActionPermutation) {
    // Output 0 is h0 under symmetry 0 and cx01 under symmetry 1.
    ModelInfo model = pauli_model(2, {h0, cx01}, {{0, 1}, {0, 1}}, {{0, 1}, {1, 0}}, constant_choice(2, 3, 0));
    ScriptedSymmetries draws({0, 0, 1});
    GateList out = pauli_synthesize(model, cx01_tableau(), Labels{}, draws).value();
    EXPECT_EQ(out, (GateList{{"h", {0, 0}, {0, 0}}, {"h", {0, 0}, {0, 0}}, cx01_record}));
}

TEST(PauliSynthesis, PolicySeesTheRelabelledObservation) {
    // The policy picks output 1 only when input bit 1 (row 0, column 1) is set. The tableau of
    // CX (0, 1) has it set; under the relabelling (1, 0) that bit reads row 1, column 0, which
    // is clear. Output 1 is cx01 and output 0 is h1 under both symmetries.
    ModelInfo model = pauli_model(2, {h1, cx01}, {{0, 1}, {1, 0}}, {{0, 1}, {0, 1}},
                                  bit_policy(input_size(2, 6), 1, 3, 1), 0);
    ScriptedSymmetries plain({0});
    EXPECT_EQ(pauli_synthesize(model, cx01_tableau(), Labels{}, plain).value(), GateList{cx01_record});
    ScriptedSymmetries swapped({1});
    EXPECT_FALSE(pauli_synthesize(model, cx01_tableau(), Labels{}, swapped).has_value());
}

TEST(PauliSynthesis, PolicySeesPendingRotationColumns) {
    // Input bit 4 (row 0, column 2n) is the X bit on qubit 0 of the lowest pending rotation;
    // the policy applies cx01 when it is set and h0 otherwise.
    ModelInfo model = pauli_model(2, {h0, cx01}, {{0, 1}}, {{0, 1}}, bit_policy(input_size(2, 6), 4, 3, 1), 0);
    ScriptedSymmetries draws({0});
    EXPECT_EQ(pauli_synthesize(model, cx01_tableau(), Labels{"IX"}, draws).value(),
              (GateList{cx01_record, {"rx", {0, 0}, {0, 1}}}));
    EXPECT_FALSE(pauli_synthesize(model, cx01_tableau(), Labels{"IZ"}, draws).has_value());
}

struct FaultCase {
    const char* what;
    ModelInfo model;
    Labels labels;
};

TEST(PauliSynthesis, IndexFaultsAbort) {
    const size_t n = 2;
    std::vector<FaultCase> cases;
    cases.push_back({"empty valid_perms", pauli_model(n, {cx01}, {}, {{0}}, constant_choice(n, 3, 0)), {"ZZ"}});
    cases.push_back({"short relabelling", pauli_model(n, {cx01}, {{0}}, {{0}}, constant_choice(n, 3, 0)), {"ZZ"}});
    cases.push_back({"relabelling past n", pauli_model(n, {cx01}, {{0, 2}}, {{0}}, constant_choice(n, 3, 0)), {"ZZ"}});
    cases.push_back({"no act_perms for the symmetry", pauli_model(n, {cx01}, {{0, 1}}, {}, constant_choice(n, 3, 0)),
                     {"ZZ"}});
    cases.push_back({"output past act_perms", pauli_model(n, {cx01, h0}, {{0, 1}}, {{0}}, constant_choice(n, 3, 1)),
                     {"ZZ"}});
    cases.push_back({"action past act_gates", pauli_model(n, {cx01}, {{0, 1}}, {{1}}, constant_choice(n, 3, 0)),
                     {"ZZ"}});
    cases.push_back({"gate qubit past n", pauli_model(n, {{GateKind::CX, 0, 2}}, {{0, 1}}, {{0}}, constant_choice(n, 3, 0)),
                     {"ZZ"}});
    cases.push_back({"observation past the policy input",
                     pauli_model(n, {cx01}, {{0, 1}}, {{0}}, constant_choice(n, 3, 0, 2)), {"ZZ"}});
    cases.push_back({"identity rotation", pauli_model(n, {cx01}, {{0, 1}}, {{0}}, constant_choice(n, 3, 0)),
                     {"ZZ", "II"}});
    cases.push_back({"bad label", pauli_model(n, {cx01}, {{0, 1}}, {{0}}, constant_choice(n, 3, 0)), {"zz"}});
    for (FaultCase& c : cases) {
        ScriptedSymmetries draws({0});
        EXPECT_THROW(pauli_synthesize(c.model, identity_tableau(n), c.labels, draws), Abort) << c.what;
        EXPECT_THROW(pauli_run(c.model, "m", 3, identity_tableau(n), c.labels, draws), Abort) << c.what;
    }
}

TEST(PauliRun, KeepsTheFirstStrictlyCheapestAttempt) {
    // Symmetry 0: cx01, 1: h0, 2: h1. Attempts by script: h0 h0 cx | cx | h1 h1 cx.
    ModelInfo model = pauli_model(2, {cx01, h0, h1}, {{0, 1}, {0, 1}, {0, 1}}, {{0}, {1}, {2}},
                                  constant_choice(2, 3, 0));
    ScriptedSymmetries draws({1, 1, 0, 0, 2, 2, 0});
    EXPECT_EQ(pauli_run(model, "m", 3, cx01_tableau(), Labels{}, draws).value(), GateList{cx01_record});
    EXPECT_EQ(draws.calls(), 7u);

    ScriptedSymmetries tie({1, 1, 0, 2, 2, 0});
    GateList first = pauli_run(model, "m", 2, cx01_tableau(), Labels{}, tie).value();
    EXPECT_EQ(first, (GateList{{"h", {0, 0}, {0, 0}}, {"h", {0, 0}, {0, 0}}, cx01_record}));
}

TEST(PauliRun, SkipsAttemptsThatHitTheStepLimit) {
    ModelInfo model = pauli_model(2, {cx01, h0}, {{0, 1}, {0, 1}}, {{0}, {1}}, constant_choice(2, 3, 0), 1);
    ScriptedSymmetries draws({1, 1, 0});  // attempt 1: h0 h0, over the limit; attempt 2: cx01
    EXPECT_EQ(pauli_run(model, "m", 2, cx01_tableau(), Labels{}, draws).value(), GateList{cx01_record});
}

TEST(PauliRun, FailsWithTheRunCountAndModelName) {
    ModelInfo model = pauli_model(2, {h0}, {{0, 1}}, {{0}}, constant_choice(2, 3, 0), 2);
    ScriptedSymmetries draws({0});
    auto none = pauli_run(model, "pauli_network_4q_L_4", 0, cx01_tableau(), Labels{}, draws);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "No solution found in 0 pauli network synthesis runs for model pauli_network_4q_L_4.");
    EXPECT_EQ(draws.calls(), 0u);
    auto failed = pauli_run(model, "x", 4, cx01_tableau(), Labels{}, draws);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "No solution found in 4 pauli network synthesis runs for model x.");
    EXPECT_EQ(draws.calls(), 12u);
}

TEST(PauliRun, EmptyResultBeatsTheInitialBest) {
    ModelInfo model = pauli_model(2, {h0}, {{0, 1}}, {{0}}, constant_choice(2, 3, 0));
    ScriptedSymmetries draws({0});
    EXPECT_EQ(pauli_run(model, "m", 1, identity_tableau(2), Labels{}, draws).value(), GateList{});
}

}  // namespace
}  // namespace kz
