/*
 * Builds the coupling graph and error map, and answers distance and error-rate queries on them.
 * Indices go through checked_at, while a pair without an error rate yields an empty optional.
 */
#include "routing/graph.hpp"

namespace kz {

ErrorMap make_error_map(std::span<const std::pair<QubitPair, double>> items) {
    ErrorMap map;
    for (const auto& [pair, rate] : items) map.insert_or_assign(pair, rate);
    return map;
}

CouplingGraph build_coupling_graph(std::span<const QubitPair> coupling_map, uint64_t num_qubits) {
    // The graph holds only a view of the pairs, so the caller's list must outlive it.
    CouplingGraph graph{coupling_map, std::vector<std::vector<uint64_t>>(num_qubits)};
    for (uint64_t k = 0; k < coupling_map.size(); ++k) {
        checked_at(graph.incident_edges, coupling_map[k].first, "coupling map qubit").push_back(k);
        checked_at(graph.incident_edges, coupling_map[k].second, "coupling map qubit").push_back(k);
    }
    return graph;
}

int32_t distance(const DistanceMatrix& dists, uint64_t a, uint64_t b) {
    return checked_at(checked_at(dists, a, "dists row"), b, "dists column");
}

DistanceRows::DistanceRows(const DistanceMatrix& dists, uint64_t n) : dists_(&dists) {
    // Returning early leaves rows_ empty, which sends lookups through distance; otherwise rows_
    // points into dists, whose rows must not reallocate.
    if (dists.size() < n) return;
    for (uint64_t a = 0; a < n; ++a)
        if (dists[a].size() < n) return;
    rows_.resize(n);
    for (uint64_t a = 0; a < n; ++a) rows_[a] = dists[a].data();
}

std::optional<double> error_rate(const ErrorMap& err_map, uint64_t u, uint64_t v) {
    const auto it = err_map.find({u, v});
    if (it == err_map.end()) return std::nullopt;
    return it->second;
}

}  // namespace kz
