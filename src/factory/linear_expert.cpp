/// Tree elimination for the linear-function expert; see linear_expert.hpp.
/// Every tie is broken as the Python reference breaks it (pre-order of a
/// depth-first walk whose stack pops the last-pushed neighbour first), so the
/// two produce the same moves.

#include "factory/linear_expert.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "factory/tree.hpp"

namespace kz::factory {

namespace {

/// The set (bit mask over qubits) of `basis` rows that XOR to `target`.
uint32_t solve(const Rows& rows, const std::vector<int>& basis, uint32_t target) {
    struct Pivot {
        int bit;
        uint32_t row;
        uint32_t mask;  // combination over basis positions
    };
    // Each stored row has zeros at the bits of the pivots before it, so one pass in insertion
    // order is enough: a cleared bit is not set again. With basis rows 011 and 010 and target 001,
    // the first pivot leaves 010 and the second leaves 0, so the answer is both rows.
    std::vector<Pivot> pivots;
    for (size_t k = 0; k < basis.size(); ++k) {
        uint32_t r = rows[basis[k]], mask = 1u << k;
        for (const Pivot& p : pivots)
            if (r >> p.bit & 1) {
                r ^= p.row;
                mask ^= p.mask;
            }
        if (r) pivots.push_back({std::countr_zero(r), r, mask});
    }
    uint32_t mask = 0;
    for (const Pivot& p : pivots)
        if (target >> p.bit & 1) {
            target ^= p.row;
            mask ^= p.mask;
        }
    if (target) throw std::invalid_argument("matrix is not invertible over GF(2)");
    uint32_t out = 0;
    // The mask counts positions in basis; the result has to name qubits, so each position is
    // mapped back.
    for (size_t k = 0; k < basis.size(); ++k)
        if (mask >> k & 1) out |= 1u << basis[k];
    return out;
}

// Reduces the column and then the row of leaf to a unit vector, using additions between tree
// neighbours only, so that the caller can drop the leaf afterwards.
void eliminate_leaf(Rows& rows, int leaf, uint32_t active, const Adjacency& adj, std::vector<Move>& ops) {
    auto cnot = [&](int p, int q) {
        rows[q] ^= rows[p];
        ops.emplace_back(p, q);
    };
    Rooted r = rooted(leaf, active, adj);
    const uint32_t bit = 1u << leaf;
    uint32_t holders = 0;
    for (int v : r.order)
        if (rows[v] & bit) holders |= 1u << v;
    std::vector<int> tree = steiner(r, holders);
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {  // children before parents
        int v = *it;
        // Fill step: a row without the bit takes it from a child that has it, until the whole tree
        // holds it.
        if (rows[v] & bit) continue;
        auto child = std::find_if(tree.begin(), tree.end(), [&](int c) { return r.parent[c] == v && (rows[c] & bit); });
        cnot(*child, v);
    }
    // Clear step: each row is cancelled by its parent, which still holds the bit because children
    // go first. Only the root, leaf, keeps it.
    for (auto it = tree.rbegin(); it + 1 != tree.rend(); ++it) cnot(r.parent[*it], *it);

    std::vector<int> basis;
    for (int v : r.order)
        if (v != leaf) basis.push_back(v);
    // No other row holds the leaf's bit now, so the rest of row leaf must be a sum of the other
    // rows.
    const uint32_t sum = solve(rows, basis, rows[leaf] ^ bit);
    tree = steiner(r, sum);
    // The early copy cancels the one sent while gathering. On the path 0-1-2 with leaf 0 and sum
    // {2}, row 0 receives r1 and then r1^r2, which leaves r2.
    for (size_t i = 1; i < tree.size(); ++i)  // top-down: Steiner points send their own row up once
        if (!(sum >> tree[i] & 1)) cnot(tree[i], r.parent[tree[i]]);
    for (size_t i = tree.size(); i-- > 1;) cnot(tree[i], r.parent[tree[i]]);
}

}  // namespace

std::vector<Move> tree_eliminate(Rows rows, int n, const std::vector<Move>& edges) {
    const Adjacency adj = adjacency(n, edges);
    // Shifting a 32-bit value by 32 is undefined, so a full mask is written out.
    uint32_t active = n >= 32 ? ~0u : (1u << n) - 1;
    std::vector<Move> ops;
    while (std::popcount(active) > 1) {
        bool found = false;
        Rows best_rows;
        std::vector<Move> best_ops;
        uint32_t best_leaf = 0;
        for (int v : active_leaves(active, adj)) {
            Rows trial = rows;
            std::vector<Move> trial_ops;
            eliminate_leaf(trial, v, active, adj, trial_ops);
            // The strict comparison keeps the first leaf on a tie. The found flag lets a leaf that
            // needs zero moves win.
            if (!found || trial_ops.size() < best_ops.size()) {
                found = true;
                best_leaf = v;
                best_rows = std::move(trial);
                best_ops = std::move(trial_ops);
            }
        }
        if (!found) throw std::invalid_argument("the coupling graph is not connected");
        rows = std::move(best_rows);
        ops.insert(ops.end(), best_ops.begin(), best_ops.end());
        active &= ~(1u << best_leaf);
    }
    return ops;
}

std::vector<int> move_costs(const Rows& rows, int n, const std::vector<Move>& edges, const std::vector<Move>& moves) {
    std::vector<int> costs;
    costs.reserve(moves.size());
    for (auto [p, q] : moves) {
        Rows next = rows;
        next[q] ^= next[p];
        costs.push_back(1 + static_cast<int>(tree_eliminate(std::move(next), n, edges).size()));
    }
    return costs;
}

}  // namespace kz::factory
