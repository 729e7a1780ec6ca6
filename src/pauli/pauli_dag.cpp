/*
 * Builds the dependency graph of a rotation list and peels nodes off it. Each node keeps a count
 * of unmet dependencies and a list of the later nodes waiting for it; removal lowers those counts,
 * and a count of zero puts a node in the front layer. Slots are renumbered by removals, so slot
 * lists must be fetched again after each remove_slots call.
 */
#include "pauli/pauli_dag.hpp"

#include <limits>

#include "common/abort.hpp"

namespace kz {

namespace {

/// The all-ones index is reserved as an end-of-list marker.
constexpr uint64_t index_limit = std::numeric_limits<uint32_t>::max();

void remove_node_in_slot(PauliDag& dag, size_t slot) {
    const uint32_t node = dag.rotation_at[slot];
    dag.present[node] = 0;
    // Nodes already removed are skipped; their counts no longer matter.
    for (uint32_t source : dag.dependents[node])
        if (dag.present[source]) --dag.pending_dependencies[source];
    const uint32_t moved = dag.rotation_at.back();
    // If slot is the last one, moved is the node itself and these writes have no effect before the
    // pop.
    dag.rotation_at[slot] = moved;
    dag.slot_of[moved] = static_cast<uint32_t>(slot);
    dag.rotation_at.pop_back();
}

}  // namespace

PauliDag build_pauli_dag(std::span<const PauliString> rotations) {
    const size_t m = rotations.size();
    if (m > index_limit) abort_with("pauli dag: node limit exceeded");
    PauliDag dag;
    dag.slot_of.resize(m);
    dag.pending_dependencies.assign(m, 0);
    dag.dependents.resize(m);
    dag.present.assign(m, 1);
    dag.rotation_at.resize(m);
    for (size_t i = 0; i < m; ++i) {
        dag.slot_of[i] = static_cast<uint32_t>(i);
        dag.rotation_at[i] = static_cast<uint32_t>(i);
    }
    uint64_t edge_count = 0;
    for (size_t i = 0; i < m; ++i)
        for (size_t j = 0; j < i; ++j) {
            // Tests every pair once, so the cost grows with the square of the rotation count.
            if (commutes(rotations[i], rotations[j])) continue;
            if (++edge_count > index_limit) abort_with("pauli dag: edge limit exceeded");
            ++dag.pending_dependencies[i];
            dag.dependents[j].push_back(static_cast<uint32_t>(i));
        }
    return dag;
}

size_t node_count(const PauliDag& dag) { return dag.rotation_at.size(); }

uint64_t rotation_of(const PauliDag& dag, size_t slot) { return checked_at(dag.rotation_at, slot, "dag slot"); }

std::vector<size_t> front_layer(const PauliDag& dag) {
    std::vector<size_t> front;
    // A scan over all slots; nothing is cached between calls.
    for (size_t slot = 0; slot < dag.rotation_at.size(); ++slot)
        if (dag.pending_dependencies[dag.rotation_at[slot]] == 0) front.push_back(slot);
    return front;
}

void remove_slots(PauliDag& dag, std::span<const size_t> slots) {
    // Flags make the order of the list irrelevant and absorb duplicates, which would otherwise
    // remove whichever node had moved into the slot. Slots out of range are ignored.
    std::vector<uint8_t> listed(dag.rotation_at.size(), 0);
    for (size_t slot : slots)
        if (slot < listed.size()) listed[slot] = 1;
    // From the highest slot down, each removal only moves a node already visited and kept.
    for (size_t slot = listed.size(); slot-- > 0;)
        if (listed[slot]) remove_node_in_slot(dag, slot);
}

std::vector<uint64_t> remaining_rotations(const PauliDag& dag) {
    return std::vector<uint64_t>(dag.rotation_at.begin(), dag.rotation_at.end());
}

}  // namespace kz
