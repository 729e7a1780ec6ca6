/*
 * Scores short hand-made circuits and compares the values with ones worked out by hand. The cases
 * cover the CNOT charge per gate kind, name matching, the numeric limits of the noise value and
 * the depth count.
 */
#include "routing/metrics.hpp"

#include <gtest/gtest.h>

namespace kz {
namespace {

using K = RoutingKind;

// Runs on four qubits, so the gates below use indices 0 to 3.
std::vector<uint64_t> score(const std::vector<RoutingGate>& gates, const ErrorMap& err_map,
                            const std::vector<std::string>& names) {
    return score_circuit(gates, 4, err_map, names);
}

const std::vector<std::string> all_names{"noise", "layers", "n_cnots", "n_gates", "cnot_layers"};

TEST(Metrics, SwapOnAnErrorPairChargesThreeCnots) {
    const ErrorMap err{{{0, 1}, 0.01}};
    // Multiplies factor by factor, as add_cnot does, so that rounding matches before the
    // truncation.
    const double fidelity = 1.0 * (1 - 0.01) * (1 - 0.01) * (1 - 0.01);
    const auto noise = static_cast<uint64_t>((1 - fidelity) * 1000000.0);
    EXPECT_EQ(noise, 29701u);
    EXPECT_EQ(score({make_gate(K::Swap, 0, 1)}, err, all_names), (std::vector<uint64_t>{noise, 3, 3, 3, 3}));
    // Only the ordered pair counts.
    EXPECT_EQ(score({make_gate(K::Swap, 1, 0)}, err, {"noise"}), (std::vector<uint64_t>{0}));
}

TEST(Metrics, NamesAreCaseInsensitiveAndRepeatable) {
    // A rate of 1 brings the fidelity to 0, hence the full million.
    const ErrorMap err{{{2, 3}, 1.0}};
    const std::vector<RoutingGate> gates{make_gate(K::DirectedCnot, 2, 3)};
    EXPECT_EQ(score(gates, err, {"NOISE", "Noise", "noise", "N_Cnots", "n_cnots"}),
              (std::vector<uint64_t>{1000000, 1000000, 1000000, 1, 1}));
    EXPECT_TRUE(score(gates, err, {}).empty());
}

TEST(Metrics, UnknownNamesAbort) {
    // A valid name comes first in the request, so one bad name must abort the whole call. Spaces
    // are not trimmed, and an empty name matches nothing.
    for (const char* name : {"depth", "", "n-cnots", "noise ", "\xE2\x84\xAAnoise"}) {
        try {
            score({}, {}, {"layers", name});
            FAIL() << name;
        } catch (const Abort& a) {
            EXPECT_EQ(a.message, "This should be impossible");
        }
    }
}

TEST(Metrics, NoiseSaturatesLikeATruncatingConversion) {
    // Rates above 1 push the fidelity below 0 (noise above a million) or back above 1 (noise 0).
    EXPECT_EQ(score({make_gate(K::DirectedCnot, 0, 1)}, {{{0, 1}, 3.0}}, {"noise"}), (std::vector<uint64_t>{3000000}));
    // Two CNOTs multiply the fidelity by -2 twice, giving 4; 1 - 4 is negative, so the noise is 0.
    EXPECT_EQ(score({make_gate(K::Block2, 0, 1)}, {{{0, 1}, 3.0}}, {"noise"}), (std::vector<uint64_t>{0}));
    const ErrorMap huge{{{0, 1}, 1e300}, {{1, 2}, 1.0}};
    const RoutingGate cx01 = make_gate(K::DirectedCnot, 0, 1), cx12 = make_gate(K::DirectedCnot, 1, 2);
    EXPECT_EQ(score({cx01}, huge, {"noise"}), (std::vector<uint64_t>{18446744073709551615u}));
    // The product overflows to infinity, and infinity times 0 is NaN.
    EXPECT_EQ(score({cx01, cx01, cx12}, huge, {"noise"}), (std::vector<uint64_t>{0}));
}

TEST(Metrics, LayersCountDepthInCnots) {
    const std::vector<RoutingGate> disjoint{make_gate(K::DirectedCnot, 0, 1), make_gate(K::SymmetricCnot, 2, 3)};
    EXPECT_EQ(score(disjoint, {}, {"layers", "cnot_layers", "n_gates"}), (std::vector<uint64_t>{1, 1, 2}));
    // The gates share qubit 1, so the second lands a layer deeper.
    const std::vector<RoutingGate> sharing{make_gate(K::DirectedCnot, 0, 1), make_gate(K::DirectedCnot, 1, 2)};
    EXPECT_EQ(score(sharing, {}, {"layers"}), (std::vector<uint64_t>{2}));
    RoutingGate opaque = make_gate(K::Opaque, 1, 2);
    opaque.cnots = 5;
    RoutingGate free_opaque = make_gate(K::Opaque, 0, 3);
    free_opaque.cnots = 0;
    // Block3 costs 3 and the opaque gate 5, and both touch qubit 1, so their depths add up to 8 as
    // well. The other three operations cost nothing and leave both values alone.
    const std::vector<RoutingGate> mixed{make_gate(K::Block3, 0, 1), opaque, free_opaque,
                                         make_gate(K::Sequenced, 0, 0), make_gate(K::JoinAll, 3, 3)};
    EXPECT_EQ(score(mixed, {}, {"n_cnots", "layers"}), (std::vector<uint64_t>{8, 8}));
}

TEST(Metrics, EmptyCircuitScoresZero) {
    // With no gates the deepest layer stays at -1, which reads as zero layers, and the stored rate
    // is never applied.
    EXPECT_EQ(score({}, {{{0, 1}, 0.5}}, all_names), (std::vector<uint64_t>{0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace kz
