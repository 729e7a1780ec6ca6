#pragma once
/// The ordering constraints between the rotations of a Pauli network.
///
/// Rotation i depends on every earlier rotation j < i that it anticommutes
/// with; that dependency is an edge i -> j, so a node's outgoing edges are its
/// unmet dependencies. Nodes sit in dense slots 0..N-1; removing a node drops
/// its edges and moves the node of the last slot into its slot, so slot order
/// is not rotation order once nodes have been removed.

#include <cstdint>
#include <span>
#include <vector>

#include "pauli/pauli.hpp"

namespace kz {

struct PauliDag {
    /// Per node, indexed by rotation index (stable across removals).
    std::vector<uint32_t> slot_of;
    std::vector<uint32_t> pending_dependencies;     ///< outgoing edges to nodes still present
    std::vector<std::vector<uint32_t>> dependents;  ///< sources of incoming edges, present or not
    std::vector<uint8_t> present;
    /// Per slot: the rotation index of the node sitting there.
    std::vector<uint32_t> rotation_at;
};

PauliDag build_pauli_dag(std::span<const PauliString> rotations);

/// Rotations not yet removed.
size_t node_count(const PauliDag& dag);

/// Rotation index of the node in `slot`.
uint64_t rotation_of(const PauliDag& dag, size_t slot);

/// Slots whose node has no unmet dependency, in increasing slot order.
std::vector<size_t> front_layer(const PauliDag& dag);

/// Removes the nodes sitting in `slots` at the time the list was made.
void remove_slots(PauliDag& dag, std::span<const size_t> slots);

/// Rotation indices of all present nodes, in slot order.
std::vector<uint64_t> remaining_rotations(const PauliDag& dag);

}  // namespace kz
