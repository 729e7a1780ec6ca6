/// Symplectic tree elimination for the Clifford expert; see clifford_expert.hpp.

#include "factory/clifford_expert.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "factory/tree.hpp"

namespace kz::factory {

namespace {

// The Pauli of a row on one qubit: bit 0 its x part, bit 1 its z part.
constexpr int X = 1, Z = 2, Y = 3;

int pauli_after(GateKind kind, int p) {
    if (kind == GateKind::H) return (p & 1) << 1 | (p >> 1);
    return p ^ (p >> 1);  // S: x ^= z
}

/// Shortest h/s words on one qubit taking an anticommuting pair (x row, z row) to (X, Z).
const std::vector<GateKind>& leaf_fix(int px, int pz) {
    static const auto table = [] {
        std::array<std::array<std::vector<GateKind>, 4>, 4> words;
        std::array<std::array<bool, 4>, 4> seen{};
        std::vector<std::pair<int, int>> frontier{{X, Z}};
        seen[X][Z] = true;
        // Both gates are their own inverses here, so words found backwards from (X, Z) are reversed.
        while (!frontier.empty()) {
            std::vector<std::pair<int, int>> next;
            for (auto [a, b] : frontier)
                for (GateKind k : {GateKind::H, GateKind::S}) {
                    int a2 = pauli_after(k, a), b2 = pauli_after(k, b);
                    if (seen[a2][b2]) continue;
                    seen[a2][b2] = true;
                    words[a2][b2] = words[a][b];
                    words[a2][b2].insert(words[a2][b2].begin(), k);
                    next.emplace_back(a2, b2);
                }
            frontier = std::move(next);
        }
        return words;
    }();
    return table[px][pz];
}

struct Eliminator {
    Symplectic m;
    std::vector<ActionGate> gates;

    int pauli(int row, int q) const { return m.rows[row] >> (2 * q) & 3; }
    void apply(GateKind kind, int q0, int q1 = 0) {
        ActionGate g{kind, static_cast<uint64_t>(q0), static_cast<uint64_t>(q1)};
        apply_input_gate(m, g);
        gates.push_back(g);
    }
    /// Single-qubit gates making the row's Pauli on q the flow basis (X or Z).
    void to_basis(int row, int q, int basis) {
        const int p = pauli(row, q);
        if (p == 0 || p == basis) return;
        if (p == Y) apply(GateKind::S, q);  // Y -> Z
        if (pauli(row, q) != basis) apply(GateKind::H, q);
    }
    /// Folds the row onto `leaf` along the active tree: X flow moves x parts
    /// with cx(target -> control), Z flow moves z parts with cx(control -> target).
    /// With `keep_leaf` the leaf's own Pauli is left as it is (it must carry the flow basis).
    void fold(int row, int basis, int leaf, uint32_t active, const Adjacency& adj, bool keep_leaf) {
        uint32_t holders = 0;
        for (int q = 0; q < m.n; ++q)
            if ((active >> q & 1) && pauli(row, q)) {
                holders |= 1u << q;
                if (q != leaf || !keep_leaf) to_basis(row, q, basis);
            }
        const Rooted r = rooted(leaf, active, adj);
        const std::vector<int> tree = steiner(r, holders);
        auto move = [&](int from, int to) {  // to's part ^= from's part
            if (basis == X) apply(GateKind::CX, to, from);
            else apply(GateKind::CX, from, to);
        };
        for (auto it = tree.rbegin(); it != tree.rend(); ++it) {  // children before parents
            const int v = *it;
            if (pauli(row, v)) continue;
            auto child =
                std::find_if(tree.begin(), tree.end(), [&](int c) { return r.parent[c] == v && pauli(row, c); });
            if (child == tree.end()) throw std::invalid_argument("the matrix is not symplectic");
            move(*child, v);
        }
        for (auto it = tree.rbegin(); it + 1 != tree.rend(); ++it) move(r.parent[*it], *it);
    }
};

/// One variant of decoupling `leaf`: which row goes first, its flow, and the basis it is left in on the leaf.
std::vector<ActionGate> decouple(Symplectic& m, int leaf, uint32_t active, const Adjacency& adj, int first,
                                 int flow, int basis) {
    Eliminator e{m, {}};
    const int a = 2 * leaf + first, b = 2 * leaf + 1 - first;
    e.fold(a, flow, leaf, active, adj, false);
    if (e.pauli(a, leaf) != basis) e.apply(GateKind::H, leaf);
    e.fold(b, basis == X ? Z : X, leaf, active, adj, true);
    for (GateKind k : leaf_fix(e.pauli(2 * leaf, leaf), e.pauli(2 * leaf + 1, leaf))) e.apply(k, leaf);
    if (e.m.rows[2 * leaf] != 1u << 2 * leaf || e.m.rows[2 * leaf + 1] != 2u << 2 * leaf)
        throw std::invalid_argument("the matrix is not symplectic");
    m = e.m;
    return std::move(e.gates);
}

}  // namespace

Symplectic symplectic_from_codes(const uint8_t* codes, int n) {
    Symplectic m;
    m.n = n;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const uint32_t c = codes[i * n + j];
            if (c > 15) throw std::invalid_argument("block code out of range");
            m.rows[2 * i] |= (c >> 3 & 1) << 2 * j | (c >> 2 & 1) << (2 * j + 1);
            m.rows[2 * i + 1] |= (c >> 1 & 1) << 2 * j | (c & 1) << (2 * j + 1);
        }
    return m;
}

void apply_input_gate(Symplectic& m, const ActionGate& gate) {
    const int q = static_cast<int>(gate.q0), t = static_cast<int>(gate.q1);
    for (int r = 0; r < 2 * m.n; ++r) {
        uint32_t& row = m.rows[r];
        switch (gate.kind) {
            case GateKind::H: {
                const uint32_t x = row >> 2 * q & 1, z = row >> (2 * q + 1) & 1;
                row = (row & ~(3u << 2 * q)) | z << 2 * q | x << (2 * q + 1);
                break;
            }
            case GateKind::S: row ^= (row >> (2 * q + 1) & 1) << 2 * q; break;
            case GateKind::CX:
                row ^= (row >> 2 * t & 1) << 2 * q;              // x_c ^= x_t
                row ^= (row >> (2 * q + 1) & 1) << (2 * t + 1);  // z_t ^= z_c
                break;
            default: throw std::invalid_argument("only h, s and cx act on a Clifford");
        }
    }
}

int gate_cost(const std::vector<ActionGate>& gates) {
    int cost = 0;
    for (const ActionGate& g : gates) cost += g.kind == GateKind::CX ? cx_weight : 1;
    return cost;
}

std::vector<ActionGate> clifford_eliminate(Symplectic m, const std::vector<Edge>& edges) {
    const Adjacency adj = adjacency(m.n, edges);
    uint32_t active = (1u << m.n) - 1;
    std::vector<ActionGate> out;
    while (active) {
        bool found = false;
        Symplectic best_m;
        std::vector<ActionGate> best;
        int best_cost = 0, best_leaf = 0;
        for (int leaf : active_leaves(active, adj))
            for (int first : {0, 1})
                for (int flow : {X, Z})
                    for (int basis : {X, Z}) {
                        Symplectic trial = m;
                        auto gates = decouple(trial, leaf, active, adj, first, flow, basis);
                        const int cost = gate_cost(gates);
                        if (!found || cost < best_cost) {
                            found = true;
                            best_cost = cost;
                            best_leaf = leaf;
                            best_m = trial;
                            best = std::move(gates);
                        }
                    }
        if (!found) throw std::invalid_argument("the coupling graph is not a connected tree");
        m = best_m;
        out.insert(out.end(), best.begin(), best.end());
        active &= ~(1u << best_leaf);
    }
    return out;
}

void clifford_action_costs(const Symplectic& m, const std::vector<Edge>& edges, const std::vector<ActionGate>& actions,
                           std::vector<int>& costs) {
    costs.clear();
    costs.reserve(actions.size());
    for (const ActionGate& g : actions) {
        Symplectic next = m;
        apply_input_gate(next, g);
        costs.push_back((g.kind == GateKind::CX ? cx_weight : 1) + gate_cost(clifford_eliminate(next, edges)));
    }
}

int clifford_expert_moves(const Symplectic& m, const std::vector<Edge>& edges, const std::vector<ActionGate>& actions,
                          std::vector<uint8_t>& best) {
    std::vector<int> costs;
    clifford_action_costs(m, edges, actions, costs);
    const int least = *std::min_element(costs.begin(), costs.end());
    best.assign(actions.size(), 0);
    for (size_t k = 0; k < costs.size(); ++k) best[k] = costs[k] == least;
    return least;
}

}  // namespace kz::factory
