#pragma once
/// Symplectic elimination of a Clifford along a coupling tree, the expert that
/// labels Clifford states. It works on the input side only (M <- M * M(g)); an
/// output-side step on a grid is an input-side step on its inverse view, so the
/// same expert labels both kinds of observation.
///
/// Leaf by leaf: the two rows (x_l, z_l) of M are anticommuting Pauli strings;
/// h and s make their support one basis, cx along the Steiner tree folds each
/// onto the leaf (first one row, then the other without disturbing the first),
/// and single-qubit gates on the leaf finish the pair. Rows (x_l, z_l) being unit
/// makes columns (x_l, z_l) unit too, so the leaf is dropped from the tree.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/action_gates.hpp"

namespace kz::factory {

/// The 2n x 2n symplectic matrix by rows: rows[2i] is x_i, rows[2i + 1] is z_i;
/// bit 2j is column x_j, bit 2j + 1 column z_j.
struct Symplectic {
    int n = 0;
    std::array<uint32_t, 32> rows{};
};

using Edge = std::pair<int, int>;

/// Cost of a gate sequence by which the expert compares alternatives: a cx
/// weighs as much as this many single-qubit gates.
inline constexpr int cx_weight = 4;

/// From a block-code grid (n * n codes 0..15).
Symplectic symplectic_from_codes(const uint8_t* codes, int n);

/// M <- M * M(g).
void apply_input_gate(Symplectic& m, const ActionGate& gate);

/// Input-side gates that turn `m` into the identity, leaf by leaf (cheapest leaf
/// first). Throws std::invalid_argument for a matrix that is not symplectic or a
/// graph that is not a connected tree.
std::vector<ActionGate> clifford_eliminate(Symplectic m, const std::vector<Edge>& edges);

/// cx_weight * cx count + single-qubit count.
int gate_cost(const std::vector<ActionGate>& gates);

/// For each action, its cost plus the cost of eliminating what it leaves.
void clifford_action_costs(const Symplectic& m, const std::vector<Edge>& edges, const std::vector<ActionGate>& actions,
                           std::vector<int>& costs);

/// For each action, whether applying it and then eliminating is cheapest; returns that cost.
int clifford_expert_moves(const Symplectic& m, const std::vector<Edge>& edges, const std::vector<ActionGate>& actions,
                          std::vector<uint8_t>& best);

}  // namespace kz::factory
