#pragma once
/// Row-and-column elimination of a GF(2) matrix along a coupling tree, the
/// expert that labels linear-function states with more qubits than the exact
/// tables cover. Rows are bit masks (bit j of row i is entry (i, j)); a move
/// (p, q) adds row p to row q. training/experts/tree_elimination.py is the
/// reference this must agree with move for move.

#include <cstdint>
#include <utility>
#include <vector>

namespace kz::factory {

using Rows = std::vector<uint32_t>;
using Move = std::pair<int, int>;

/// The moves that turn `rows` into the identity, leaf by leaf (cheapest leaf first).
std::vector<Move> tree_eliminate(Rows rows, int n, const std::vector<Move>& edges);

/// For each move, one plus the elimination length of its successor (the expert's cost of taking it).
std::vector<int> move_costs(const Rows& rows, int n, const std::vector<Move>& edges, const std::vector<Move>& moves);

}  // namespace kz::factory
