/*
 * Translates named actions into gates one for one and in order, so an action's index in the
 * caller's list is also its gate's index.
 */
#include "common/action_gates.hpp"

#include "common/abort.hpp"

namespace kz {

std::vector<ActionGate> parse_action_gates(std::span<const ActionEntry> entries) {
    std::vector<ActionGate> gates;
    gates.reserve(entries.size());
    for (const auto& [name, qubits] : entries) {
        ActionGate g;
        // Read before the name is examined, so an empty qubit list aborts whatever the gate is
        // called.
        g.q0 = checked_at(qubits, 0, "action gate qubit");
        if (name == "cx" || name == "cnot") {
            g.kind = GateKind::CX;
            g.q1 = checked_at(qubits, 1, "action gate qubit");
        } else if (name == "s") {
            g.kind = GateKind::S;
        } else if (name == "h") {
            g.kind = GateKind::H;
        } else {
            g.kind = GateKind::SX;
        }
        gates.push_back(g);
    }
    return gates;
}

}  // namespace kz
