/*
 * Checks the record made for each gate kind, the cost computed for small circuits and the order
 * used to compare costs. The circuits are written by hand with their expected counters, listed as
 * CX depth, CX count, depth and size. Two short helpers build the records, with zeros wherever a
 * field does not apply.
 */
#include "clifford/circuit.hpp"

#include <gtest/gtest.h>

#include "common/abort.hpp"

namespace kz {
namespace {

GateRecord one(const char* name, uint64_t q) { return {name, {q, 0}, {0, 0}}; }
GateRecord cx(uint64_t c, uint64_t t) { return {"cx", {c, t}, {0, 0}}; }

TEST(GateRecord, FromEveryKind) {
    // The stray 9 in q1 must not reach the record.
    EXPECT_EQ(gate_record({GateKind::H, 3, 9}), one("h", 3));
    EXPECT_EQ(gate_record({GateKind::S, 1, 0}), one("s", 1));
    EXPECT_EQ(gate_record({GateKind::SX, 3, 5}), one("sx", 3));
    EXPECT_EQ(gate_record({GateKind::CX, 2, 0}), cx(2, 0));
}

struct MetricsCase {
    const char* what;
    GateList gates;
    uint64_t num_qubits;
    CircuitMetrics want;
};

TEST(CircuitMetrics, CountsDepthsAndSizes) {
    // In "h, cx, s" the h takes layer 0 on qubit 0, the cx layer 1 on both qubits and the s layer
    // 2 on qubit 1, giving depth 3 but CX depth 1.
    const MetricsCase cases[] = {
        {"empty", {}, 3, {0, 0, 0, 0}},
        {"h, cx, s", {one("h", 0), cx(0, 1), one("s", 1)}, 2, {1, 1, 3, 3}},
        {"disjoint cx", {cx(0, 1), cx(2, 3)}, 4, {1, 2, 1, 2}},
        {"sx and rotations are free", {one("sx", 0), {"rz", {1, 0}, {4, -1}}, one("sx", 7)}, 2, {0, 0, 0, 0}},
        {"one-qubit gates raise depth but not cx depth", {cx(0, 1), one("h", 1), one("h", 1), cx(1, 2)}, 3, {2, 2, 4, 4}},
        {"chain", {cx(0, 1), cx(1, 2), cx(2, 3), one("s", 0)}, 4, {3, 3, 3, 4}},
        {"cx depth follows cx only", {one("h", 0), one("h", 0), cx(0, 1), cx(2, 3)}, 4, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) EXPECT_EQ(circuit_metrics(c.gates, c.num_qubits), c.want) << c.what;
}

TEST(CircuitMetrics, AbortsOnAQubitOutsideTheModel) {
    EXPECT_THROW(circuit_metrics({one("h", 2)}, 2), Abort);
    EXPECT_THROW(circuit_metrics({cx(0, 2)}, 2), Abort);
    EXPECT_THROW(circuit_metrics({cx(5, 0)}, 2), Abort);
    // An uncounted gate never has its qubit looked up, so qubit 9 passes on a model of two.
    EXPECT_EQ(circuit_metrics({one("sx", 9)}, 2), (CircuitMetrics{0, 0, 0, 0}));
}

TEST(MetricsLess, IsStrictAndLexicographic) {
    EXPECT_FALSE(metrics_less({2, 3, 5, 9}, {2, 3, 5, 9}));
    EXPECT_TRUE(metrics_less({2, 3, 9, 9}, {2, 4, 1, 1}));
    EXPECT_FALSE(metrics_less({2, 4, 1, 1}, {2, 3, 9, 9}));
    EXPECT_TRUE(metrics_less({2, 3, 5, 8}, {2, 3, 5, 9}));
    EXPECT_TRUE(metrics_less({10000, 10000, 10000, 9999}, initial_best_metrics));
    EXPECT_FALSE(metrics_less({10000, 10000, 10000, 10000}, initial_best_metrics));
    // The second counter, 10001 against 10000, settles this before the zeros after it are
    // compared.
    EXPECT_FALSE(metrics_less({10000, 10001, 0, 0}, initial_best_metrics));
}

}  // namespace
}  // namespace kz
