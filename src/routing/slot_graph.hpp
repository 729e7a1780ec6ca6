#pragma once
/// A directed graph over reusable node slots.
///
/// The routing DAGs depend on two orderings that a general graph library does
/// not promise: a removed node's slot is handed out again before the slot
/// array grows (most recently freed first), and every node lists its edges
/// with the most recently added edge first. Edges carry nothing, and there is
/// at most one edge between two nodes (the callers check before adding).

#include <cstdint>
#include <limits>
#include <optional>
#include <ranges>
#include <string>
#include <vector>

#include "common/abort.hpp"

namespace kz {

using NodeSlot = uint32_t;

template <class W>
class SlotGraph {
public:
    /// Stores `weight` in the most recently freed slot, or in a new slot at the end.
    NodeSlot add_node(W weight) {
        NodeSlot slot;
        if (!free_.empty()) {
            slot = free_.back();
            free_.pop_back();
        } else {
            if (nodes_.size() >= std::numeric_limits<NodeSlot>::max()) abort_with("graph node slots exhausted");
            slot = static_cast<NodeSlot>(nodes_.size());
            nodes_.emplace_back();
        }
        nodes_[slot].weight = std::move(weight);
        ++node_count_;
        return slot;
    }

    void add_edge(NodeSlot from, NodeSlot to) {
        node(from).out.push_back(to);
        node(to).in.push_back(from);
    }

    bool has_edge(NodeSlot from, NodeSlot to) const {
        for (NodeSlot s : node(from).out)
            if (s == to) return true;
        return false;
    }

    /// Deletes the node and all its edges; the other nodes' edge lists keep their order.
    void remove_node(NodeSlot slot) {
        Node& n = node(slot);
        for (NodeSlot target : n.out) erase_one(nodes_[target].in, slot);
        for (NodeSlot source : n.in) erase_one(nodes_[source].out, slot);
        n.out.clear();
        n.in.clear();
        n.weight.reset();
        free_.push_back(slot);
        --node_count_;
    }

    bool contains(NodeSlot slot) const { return slot < nodes_.size() && nodes_[slot].weight.has_value(); }
    const W& weight(NodeSlot slot) const { return *node(slot).weight; }

    /// Successors, most recently added edge first.
    auto successors(NodeSlot slot) const { return std::views::reverse(node(slot).out); }
    /// Predecessors, most recently added edge first.
    auto predecessors(NodeSlot slot) const { return std::views::reverse(node(slot).in); }
    size_t in_degree(NodeSlot slot) const { return node(slot).in.size(); }

    size_t node_count() const { return node_count_; }
    /// One past the highest slot ever used; vacant slots below it are skipped by `contains`.
    size_t slot_bound() const { return nodes_.size(); }

private:
    struct Node {
        std::optional<W> weight;
        std::vector<NodeSlot> out;  ///< in insertion order; read back to front
        std::vector<NodeSlot> in;
    };

    Node& node(NodeSlot slot) {
        Node& n = checked_at(nodes_, slot, "graph node");
        if (!n.weight) abort_with("vacant graph node " + std::to_string(slot));
        return n;
    }
    const Node& node(NodeSlot slot) const { return const_cast<SlotGraph*>(this)->node(slot); }

    static void erase_one(std::vector<NodeSlot>& list, NodeSlot value) {
        for (auto it = list.begin(); it != list.end(); ++it)
            if (*it == value) {
                list.erase(it);
                return;
            }
    }

    std::vector<Node> nodes_;
    std::vector<NodeSlot> free_;
    size_t node_count_ = 0;
};

}  // namespace kz
