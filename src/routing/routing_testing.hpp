#pragma once
/// Test helpers: small devices and routing policies built from crafted values,
/// so engine tests hold whatever weights are embedded.

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "routing/env.hpp"
#include "routing/routing.hpp"

namespace kz::testing {

struct CraftedRoutingPolicy {
    std::vector<float> w_in = std::vector<float>(feature_count * hidden_width, 0.0f);
    std::vector<float> b_in = std::vector<float>(hidden_width, 0.0f);
    std::vector<float> w_out = std::vector<float>(hidden_width * max_candidates, 0.0f);
    std::vector<float> b_out = std::vector<float>(max_candidates, 0.0f);

    RoutingPolicy view() const { return {w_in, b_in, w_out, b_out}; }
};

/// Always picks `slot`, whatever the features.
inline CraftedRoutingPolicy fixed_slot_policy(size_t slot) {
    CraftedRoutingPolicy p;
    p.b_out[slot] = 1.0f;
    return p;
}

/// Scores each candidate by the sign of its gain on the front layer alone.
inline CraftedRoutingPolicy front_gain_policy() {
    CraftedRoutingPolicy p;
    for (size_t c = 0; c < max_candidates; ++c) {
        const size_t i = c * max_lookahead_layers;
        p.w_in[i * hidden_width + 2 * i] = 1.0f;
        p.w_in[i * hidden_width + 2 * i + 1] = -1.0f;
        p.w_out[2 * i * max_candidates + c] = 1.0f;
        p.w_out[(2 * i + 1) * max_candidates + c] = -1.0f;
    }
    return p;
}

/// A line 0 - 1 - ... - (n-1) with its distances.
inline RoutingDevice line_device(uint64_t n, std::vector<std::string> names = {"n_cnots"}) {
    RoutingDevice d;
    d.num_qubits = n;
    for (uint64_t i = 0; i + 1 < n; ++i) d.coupling_map.push_back({i, i + 1});
    d.dists.assign(n, std::vector<int32_t>(n));
    for (uint64_t a = 0; a < n; ++a)
        for (uint64_t b = 0; b < n; ++b) d.dists[a][b] = static_cast<int32_t>(a > b ? a - b : b - a);
    d.metrics_names = std::move(names);
    return d;
}

/// Shortest-path lengths over the coupling map, dists_max_value where no path exists.
inline DistanceMatrix bfs_distances(uint64_t n, const std::vector<QubitPair>& edges) {
    std::vector<std::vector<uint64_t>> next(n);
    for (const auto& [u, v] : edges) {
        next[u].push_back(v);
        next[v].push_back(u);
    }
    DistanceMatrix d(n, std::vector<int32_t>(n, dists_max_value));
    for (uint64_t s = 0; s < n; ++s) {
        std::deque<uint64_t> queue{s};
        d[s][s] = 0;
        while (!queue.empty()) {
            const uint64_t a = queue.front();
            queue.pop_front();
            for (uint64_t b : next[a])
                if (d[s][b] == dists_max_value) {
                    d[s][b] = d[s][a] + 1;
                    queue.push_back(b);
                }
        }
    }
    return d;
}

inline RoutingDevice device_from_edges(uint64_t n, std::vector<QubitPair> edges) {
    RoutingDevice d;
    d.num_qubits = n;
    d.dists = bfs_distances(n, edges);
    d.coupling_map = std::move(edges);
    d.metrics_names = {"n_cnots"};
    return d;
}

/// A rows x cols grid, qubit r * cols + c.
inline RoutingDevice grid_device(uint64_t rows, uint64_t cols) {
    std::vector<QubitPair> edges;
    for (uint64_t r = 0; r < rows; ++r)
        for (uint64_t c = 0; c < cols; ++c) {
            if (c + 1 < cols) edges.push_back({r * cols + c, r * cols + c + 1});
            if (r + 1 < rows) edges.push_back({r * cols + c, (r + 1) * cols + c});
        }
    return device_from_edges(rows * cols, std::move(edges));
}

/// IBM Eagle's 127-qubit heavy-hex map, numbered as tests/routing_helpers.py numbers it.
inline RoutingDevice heavy_hex_127_device() {
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> rows;  // (column, qubit), by column
    uint64_t index = 0;
    for (uint64_t r = 0; r < 7; ++r) {
        std::vector<std::pair<uint64_t, uint64_t>> row;
        for (uint64_t c = r == 6 ? 1 : 0; c < (r == 0 ? 14u : 15u); ++c) row.push_back({c, index++});
        rows.push_back(row);
        if (r < 6) {
            std::vector<std::pair<uint64_t, uint64_t>> bridges;
            for (uint64_t c = r % 2 == 0 ? 0 : 2; c < 15; c += 4) bridges.push_back({c, index++});
            rows.push_back(bridges);
        }
    }
    auto at = [&](size_t k, uint64_t c) {
        for (const auto& [col, q] : rows[k])
            if (col == c) return q;
        abort_with("heavy-hex column missing");
    };
    std::vector<QubitPair> edges;
    for (size_t k = 0; k < rows.size(); k += 2) {
        for (size_t i = 0; i + 1 < rows[k].size(); ++i) edges.push_back({rows[k][i].second, rows[k][i + 1].second});
        if (k + 2 < rows.size())
            for (const auto& [c, bridge] : rows[k + 1]) {
                edges.push_back({at(k, c), bridge});
                edges.push_back({bridge, at(k + 2, c)});
            }
    }
    return device_from_edges(index, std::move(edges));
}

/// Uniform random CNOTs between distinct qubits below n.
inline std::vector<RoutingGate> random_cnots(uint64_t n, size_t count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<RoutingGate> gates;
    while (gates.size() < count) {
        const uint64_t a = rng() % n, b = rng() % n;
        if (a != b) gates.push_back(gate_from_caller(0, {a, b}, gates.size()));
    }
    return gates;
}

/// Every gate kind, with Sequenced and JoinAll on a single qubit as callers
/// send them, or else on two: a Sequenced operation waits only on its first
/// qubit, so a layer can then hold two operations on one qubit.
inline std::vector<RoutingGate> mixed_circuit(uint64_t n, size_t count, uint64_t seed, bool joins_on_pairs = false) {
    std::mt19937_64 rng(seed);
    static constexpr uint64_t codes[] = {0, 0, 0, 1, 2, 3, 4, 5, 6, 10, 11};
    std::vector<RoutingGate> gates;
    while (gates.size() < count) {
        const uint64_t code = codes[rng() % std::size(codes)];
        const uint64_t a = rng() % n, b = rng() % n;
        if ((code == 5 || code == 6) && !joins_on_pairs) gates.push_back(gate_from_caller(code, {a, a}, gates.size()));
        else if (a != b) gates.push_back(gate_from_caller(code, {a, b}, gates.size()));
    }
    return gates;
}

}  // namespace kz::testing
