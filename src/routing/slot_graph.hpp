#pragma once
/// A directed graph over reusable node slots.
///
/// The routing DAGs depend on two orderings that a general graph library does
/// not promise: a removed node's slot is handed out again before the slot
/// array grows (most recently freed first), and every node lists its edges
/// with the most recently added edge first. Edges carry nothing, and there is
/// at most one edge between two nodes (the callers check before adding).

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <vector>

#include "common/abort.hpp"
#include "common/mapped_allocator.hpp"

namespace kz {

using NodeSlot = uint32_t;

/// A node's edges in insertion order: up to two in place, more on the heap.
/// Nearly every operation has at most two neighbours each way, so nearly
/// every node allocates nothing.
class EdgeList {
public:
    EdgeList() = default;
    EdgeList(const EdgeList& other) { *this = other; }
    EdgeList(EdgeList&& other) noexcept { *this = std::move(other); }
    EdgeList& operator=(const EdgeList& other) {
        if (this != &other) {
            clear();
            for (NodeSlot s : other) push_back(s);
        }
        return *this;
    }
    EdgeList& operator=(EdgeList&& other) noexcept {
        heap_ = std::move(other.heap_);
        local_ = other.local_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.size_ = 0;
        other.capacity_ = local_capacity;
        return *this;
    }

    void push_back(NodeSlot s) {
        if (size_ == capacity_) {
            auto grown = std::make_unique<NodeSlot[]>(2 * size_t{capacity_});
            std::copy(begin(), end(), grown.get());
            heap_ = std::move(grown);
            capacity_ *= 2;
        }
        data()[size_++] = s;
    }
    /// Removes the first entry equal to `value`, keeping the others' order.
    void erase_one(NodeSlot value) {
        NodeSlot* first = data();
        NodeSlot* last = first + size_;
        NodeSlot* it = std::find(first, last, value);
        if (it == last) return;
        std::copy(it + 1, last, it);
        --size_;
    }
    void clear() {
        heap_.reset();
        size_ = 0;
        capacity_ = local_capacity;
    }

    size_t size() const { return size_; }
    const NodeSlot* begin() const { return data(); }
    const NodeSlot* end() const { return data() + size_; }

private:
    static constexpr uint32_t local_capacity = 2;
    NodeSlot* data() { return capacity_ > local_capacity ? heap_.get() : local_.data(); }
    const NodeSlot* data() const { return capacity_ > local_capacity ? heap_.get() : local_.data(); }

    std::unique_ptr<NodeSlot[]> heap_;
    std::array<NodeSlot, local_capacity> local_{};
    uint32_t size_ = 0;
    uint32_t capacity_ = local_capacity;
};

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

    /// Room for `slots` slots, so that a graph whose size is known in advance
    /// never holds its slot array twice while it grows.
    void reserve(size_t slots) { nodes_.reserve(slots); }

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
        for (NodeSlot target : n.out) nodes_[target].in.erase_one(slot);
        for (NodeSlot source : n.in) nodes_[source].out.erase_one(slot);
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
        EdgeList out;  ///< read back to front
        EdgeList in;
    };

    Node& node(NodeSlot slot) {
        Node& n = checked_at(nodes_, slot, "graph node");
        if (!n.weight) abort_with("vacant graph node " + std::to_string(slot));
        return n;
    }
    const Node& node(NodeSlot slot) const { return const_cast<SlotGraph*>(this)->node(slot); }

    MappedVector<Node> nodes_;
    std::vector<NodeSlot> free_;
    size_t node_count_ = 0;
};

}  // namespace kz
