/*
 * Pins down how action names and qubit lists are read, including names that match nothing and
 * lists that are too long or too short.
 */
#include "common/action_gates.hpp"

#include <gtest/gtest.h>

#include "common/abort.hpp"

namespace kz {
namespace {

TEST(ParseActionGates, MapsNamesExactlyAndKeepsOrder) {
    // Surplus qubits are dropped, as in {1, 3, 7}, and q1 stays 0 except for CX. "H" and "cx "
    // with its trailing space match no name, so both become SX.
    const std::vector<ActionEntry> entries = {
        {"cnot", {2, 0}}, {"cx", {1, 3, 7}}, {"h", {4}}, {"s", {5, 9}}, {"x", {3}},
        {"sx", {6}},      {"H", {1}},        {"cx ", {0, 1}},
    };
    const std::vector<ActionGate> want = {
        {GateKind::CX, 2, 0}, {GateKind::CX, 1, 3}, {GateKind::H, 4, 0}, {GateKind::S, 5, 0},
        {GateKind::SX, 3, 0}, {GateKind::SX, 6, 0}, {GateKind::SX, 1, 0}, {GateKind::SX, 0, 0},
    };
    EXPECT_EQ(parse_action_gates(entries), want);
    EXPECT_TRUE(parse_action_gates({}).empty());
}

TEST(ParseActionGates, AbortsOnTooFewQubits) {
    for (const ActionEntry& bad : {ActionEntry{"h", {}}, ActionEntry{"x", {}}, ActionEntry{"cx", {1}},
                                   ActionEntry{"cnot", {}}}) {
        // The valid first entry shows that one bad entry later on aborts the whole list.
        const std::vector<ActionEntry> entries = {{"h", {0}}, bad};
        EXPECT_THROW(parse_action_gates(entries), Abort) << bad.first;
    }
}

}  // namespace
}  // namespace kz
