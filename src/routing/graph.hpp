#pragma once
/// The device as the router sees it, and the front layer of a dependency graph.
///
/// The caller describes the device completely: `coupling_map` (the pairs that
/// can host a two-qubit gate, edge index = list position), `dists` (row a,
/// column b is the distance from a to b; never symmetrised, rows may differ in
/// length) and `err_map` (error rate per ordered pair). The router computes no
/// distances of its own, and every index into these is checked.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/abort.hpp"
#include "routing/slot_graph.hpp"

namespace kz {

using QubitPair = std::pair<uint64_t, uint64_t>;
using DistanceMatrix = std::vector<std::vector<int32_t>>;

/// What callers store for pairs that no path connects; the router treats it
/// as an ordinary distance of 2 or more.
inline constexpr int32_t dists_max_value = 2147483647;

struct QubitPairHash {
    size_t operator()(const QubitPair& p) const noexcept {
        return std::hash<uint64_t>{}(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
    }
};

/// Error rate of a two-qubit gate acting on (u, v), by ordered pair.
using ErrorMap = std::unordered_map<QubitPair, double, QubitPairHash>;

/// Later entries win, like inserting the caller's dict items in order.
ErrorMap make_error_map(std::span<const std::pair<QubitPair, double>> items);

struct CouplingGraph {
    std::span<const QubitPair> edges;
    /// For each physical qubit, the indices of the edges touching it, in
    /// increasing order; an edge (u, u) appears twice.
    std::vector<std::vector<uint64_t>> incident_edges;
};

/// Aborts when an edge has an endpoint >= num_qubits.
CouplingGraph build_coupling_graph(std::span<const QubitPair> coupling_map, uint64_t num_qubits);

// Inline: every routing decision asks these for each candidate.
inline const std::vector<uint64_t>& incident_edges(const CouplingGraph& graph, uint64_t p) {
    return checked_at(graph.incident_edges, p, "physical qubit");
}
inline QubitPair edge_endpoints(const CouplingGraph& graph, uint64_t e) {
    return checked_at(graph.edges, e, "coupling edge");
}

/// Entry [a][b] of `dists`.
int32_t distance(const DistanceMatrix& dists, uint64_t a, uint64_t b);

/// `dists` for indices below `n`, checked once: when it has n rows of at least
/// n entries, lookups read the rows directly; otherwise every lookup goes
/// through `distance` and a missing entry aborts when it is read.
class DistanceRows {
public:
    DistanceRows(const DistanceMatrix& dists, uint64_t n);
    /// Entry [a][b], for a and b below n.
    int32_t operator()(uint64_t a, uint64_t b) const { return rows_.empty() ? distance(*dists_, a, b) : rows_[a][b]; }
    /// Row a read directly (n entries), or null when lookups go through `distance`.
    const int32_t* row(uint64_t a) const { return rows_.empty() ? nullptr : rows_[a]; }

private:
    const DistanceMatrix* dists_;
    std::vector<const int32_t*> rows_;
};
inline bool is_adjacent(const DistanceMatrix& dists, uint64_t a, uint64_t b) { return distance(dists, a, b) < 2; }

/// No fallback to (v, u).
std::optional<double> error_rate(const ErrorMap& err_map, uint64_t u, uint64_t v);

/// The nodes whose predecessors have all been removed, in the order they
/// became free, and for every other node the number of predecessors still
/// present (0 stands for "not waiting": a waiting count never drops to 0
/// without the node leaving).
struct FrontLayer {
    std::deque<NodeSlot> queue;
    std::vector<uint64_t> waiting;
};

/// Nodes without incoming edges join the queue in slot order; every other
/// node waits on its number of incoming edges.
template <class W>
void build_front(const SlotGraph<W>& graph, FrontLayer& front) {
    front.queue.clear();
    front.waiting.assign(graph.slot_bound(), 0);
    for (NodeSlot s = 0; s < graph.slot_bound(); ++s) {
        if (!graph.contains(s)) continue;
        if (graph.in_degree(s) == 0) front.queue.push_back(s);
        else front.waiting[s] = graph.in_degree(s);
    }
}

/// Front bookkeeping for removing `slot` (called while it is still in the
/// graph): it leaves the queue, and successors whose last predecessor it was
/// join the back of the queue in outgoing-edge order. `graph` is a SlotGraph
/// or its FlatSuccessors.
template <class Graph>
void release_successors(const Graph& graph, FrontLayer& front, NodeSlot slot) {
    for (auto it = front.queue.begin(); it != front.queue.end(); ++it)
        if (*it == slot) {
            front.queue.erase(it);
            break;
        }
    if (slot < front.waiting.size()) front.waiting[slot] = 0;
    for (NodeSlot m : graph.successors(slot)) {
        uint64_t& count = checked_at(front.waiting, m, "front map");
        if (count == 0) continue;
        if (--count == 0) front.queue.push_back(m);
    }
}

/// A graph's successor lists laid flat, each in the order the graph lists it.
/// A node's list stays right while the node is in the graph as long as the
/// graph gains no edge and loses nodes only once their predecessors are gone:
/// a successor then leaves after the node.
struct FlatSuccessors {
    std::vector<size_t> start;  ///< per slot, where its list begins; one more entry ends the last
    std::vector<NodeSlot> targets;

    std::span<const NodeSlot> successors(NodeSlot slot) const {
        const size_t first = checked_at(start, slot, "graph node");
        return {targets.data() + first, checked_at(start, slot + size_t{1}, "graph node") - first};
    }
};

template <class W>
FlatSuccessors flat_successors(const SlotGraph<W>& graph) {
    FlatSuccessors flat;
    flat.start.reserve(graph.slot_bound() + 1);
    for (NodeSlot s = 0; s < graph.slot_bound(); ++s) {
        flat.start.push_back(flat.targets.size());
        if (graph.contains(s))
            for (NodeSlot t : graph.successors(s)) flat.targets.push_back(t);
    }
    flat.start.push_back(flat.targets.size());
    return flat;
}

/// Kahn levels of the remaining graph starting at the front queue, at most
/// `max_layers` of them, into `layers` (whose vectors are reused). The waiting
/// counts are consumed on the way and put back exactly afterwards, from
/// `undo`, so the front is unchanged. `graph` is a SlotGraph or its FlatSuccessors.
///
/// `previous`, when given, holds the levels built before some nodes left the
/// graph, each after all its predecessors. Levels only drop as nodes leave,
/// and a node below a level that came out the same keeps its level through
/// that level's node above it; so once a level comes out as it was (in the
/// same order), every later level would too, and those are taken from
/// `previous` instead (exchanging vectors). Returns how many leading levels
/// may differ from `previous`: all of both when none came out the same.
template <class Graph>
size_t kahn_layers(const Graph& graph, FrontLayer& front, size_t max_layers,
                   std::vector<std::vector<NodeSlot>>& layers, std::vector<std::pair<NodeSlot, uint64_t>>& undo,
                   std::vector<std::vector<NodeSlot>>* previous = nullptr) {
    undo.clear();
    size_t count = 0;
    size_t differing = SIZE_MAX;
    if (max_layers > 0 && !front.queue.empty()) {
        if (layers.empty()) layers.emplace_back();
        layers[0].assign(front.queue.begin(), front.queue.end());
        count = 1;
    }
    // The successors of the last layer would only be undone again.
    while (count > 0 && count < max_layers) {
        if (previous != nullptr && count - 1 < previous->size() && layers[count - 1] == (*previous)[count - 1]) {
            differing = count - 1;
            break;
        }
        if (layers.size() == count) layers.emplace_back();
        std::vector<NodeSlot>& next = layers[count];
        next.clear();
        for (NodeSlot x : layers[count - 1])
            for (NodeSlot s : graph.successors(x)) {
                uint64_t& waiting = checked_at(front.waiting, s, "front map");
                if (waiting == 0) continue;
                undo.emplace_back(s, waiting);
                if (--waiting == 0) next.push_back(s);
            }
        if (next.empty()) break;
        ++count;
    }
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) front.waiting[it->first] = it->second;
    if (differing == SIZE_MAX && previous != nullptr && count > 0 && count - 1 < previous->size() &&
        layers[count - 1] == (*previous)[count - 1])
        differing = count - 1;
    if (differing == SIZE_MAX) {
        layers.resize(count);
        return previous == nullptr ? count : std::max(count, previous->size());
    }
    layers.resize(previous->size());
    for (size_t l = differing; l < previous->size(); ++l) std::swap(layers[l], (*previous)[l]);
    return differing;
}

}  // namespace kz
