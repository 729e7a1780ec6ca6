/*
 * Turns action gates into named records and works out what a finished gate list costs. The cost
 * comes from one pass that remembers, for each qubit, the last layer it takes part in, once over
 * all counted gates and once over CX alone. The highest layer reached in each tally then gives the
 * two depths.
 */
#include "clifford/circuit.hpp"

#include <algorithm>
#include <vector>

#include "common/abort.hpp"

namespace kz {

GateRecord gate_record(const ActionGate& gate) {
    switch (gate.kind) {
        // One-qubit records store 0 as the second qubit whatever q1 holds, so {H, 3, 9} becomes
        // ("h", (3, 0), (0, 0)).
        case GateKind::H: return {"h", {gate.q0, 0}, {0, 0}};
        case GateKind::S: return {"s", {gate.q0, 0}, {0, 0}};
        case GateKind::SX: return {"sx", {gate.q0, 0}, {0, 0}};
        case GateKind::CX: return {"cx", {gate.q0, gate.q1}, {0, 0}};
    }
    abort_with("unknown gate kind");
}

CircuitMetrics circuit_metrics(const GateList& gates, uint64_t num_qubits) {
    // Layer numbers start at -1 (no gate yet); the layers in use always run
    // 0..max, so a depth is the largest layer number plus one.
    std::vector<int64_t> all_layer(num_qubits, -1), cx_layer(num_qubits, -1);
    int64_t all_top = -1, cx_top = -1;
    CircuitMetrics m;
    for (const GateRecord& g : gates) {
        if (g.name == "h" || g.name == "s") {
            ++m.size;
            int64_t& layer = checked_at(all_layer, g.qubits.first, "gate qubit");
            all_top = std::max(all_top, ++layer);
        } else if (g.name == "cx") {
            ++m.cx_count;
            ++m.size;
            int64_t& a0 = checked_at(all_layer, g.qubits.first, "gate qubit");
            int64_t& a1 = checked_at(all_layer, g.qubits.second, "gate qubit");
            // A CX has to wait for both of its qubits, so they move together to one past the later
            // one: layers 2 and 0 both become 3.
            a0 = a1 = std::max(a0, a1) + 1;
            // The checked accesses above already bound both indices, since cx_layer is as long as
            // all_layer.
            int64_t& c0 = cx_layer[g.qubits.first];
            int64_t& c1 = cx_layer[g.qubits.second];
            c0 = c1 = std::max(c0, c1) + 1;
            cx_top = std::max(cx_top, c0);
            all_top = std::max(all_top, a0);
        }
    }
    m.cx_depth = static_cast<uint64_t>(cx_top + 1);
    m.depth = static_cast<uint64_t>(all_top + 1);
    return m;
}

}  // namespace kz
