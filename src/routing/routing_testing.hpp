#pragma once
/// Test helpers: small devices and routing policies built from crafted values,
/// so engine tests hold whatever weights are embedded.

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

}  // namespace kz::testing
