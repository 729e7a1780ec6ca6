#pragma once
/// Rooted walks and Steiner trees over the active qubits of a coupling tree,
/// shared by the tree-elimination experts. Qubit sets are bit masks.

#include <cstdint>
#include <utility>
#include <vector>

namespace kz::factory {

using Adjacency = std::vector<std::vector<int>>;

inline Adjacency adjacency(int n, const std::vector<std::pair<int, int>>& edges) {
    Adjacency adj(n);
    for (auto [a, b] : edges) {
        adj[a].push_back(b);
        adj[b].push_back(a);
    }
    return adj;
}

struct Rooted {
    std::vector<int> order;   // pre-order from the root
    std::vector<int> parent;  // -1 for the root, -2 outside the active tree
};

/// A depth-first walk whose stack pops the last-pushed neighbour first.
inline Rooted rooted(int root, uint32_t active, const Adjacency& adj) {
    Rooted r;
    r.parent.assign(adj.size(), -2);
    r.parent[root] = -1;
    std::vector<int> stack{root};
    while (!stack.empty()) {
        int v = stack.back();
        stack.pop_back();
        r.order.push_back(v);
        for (int w : adj[v])
            if ((active >> w & 1) && r.parent[w] == -2) {
                r.parent[w] = v;
                stack.push_back(w);
            }
    }
    return r;
}

/// Nodes (in pre-order) of the smallest subtree holding the root and every terminal.
inline std::vector<int> steiner(const Rooted& r, uint32_t terminals) {
    uint32_t keep = terminals | 1u << r.order.front();
    for (auto it = r.order.rbegin(); it != r.order.rend(); ++it)
        if ((keep >> *it & 1) && r.parent[*it] >= 0) keep |= 1u << r.parent[*it];
    std::vector<int> out;
    for (int v : r.order)
        if (keep >> v & 1) out.push_back(v);
    return out;
}

/// Active qubits with at most one active neighbour.
inline std::vector<int> active_leaves(uint32_t active, const Adjacency& adj) {
    std::vector<int> out;
    for (int v = 0; v < static_cast<int>(adj.size()); ++v) {
        if (!(active >> v & 1)) continue;
        int degree = 0;
        for (int w : adj[v]) degree += active >> w & 1;
        if (degree <= 1) out.push_back(v);
    }
    return out;
}

}  // namespace kz::factory
