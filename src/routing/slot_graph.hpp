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
#include <ranges>
#include <string>
#include <vector>

#include "common/abort.hpp"
#include "common/mapped_allocator.hpp"

namespace kz {

using NodeSlot = uint32_t;

/// A node's edges in insertion order: up to two in place, more on the heap.
/// Nearly every operation has at most two neighbours each way, so nearly
/// every node allocates nothing. The list takes 16 bytes, of which the owner
/// may use one (`mark`) as it likes; copies and moves carry it along.
class EdgeList {
public:
    EdgeList() = default;
    EdgeList(const EdgeList& other) { *this = other; }
    EdgeList(EdgeList&& other) noexcept { *this = std::move(other); }
    ~EdgeList() { release(); }
    EdgeList& operator=(const EdgeList& other) {
        if (this != &other) {
            clear();
            for (NodeSlot s : other) push_back(s);
            mark = other.mark;
        }
        return *this;
    }
    EdgeList& operator=(EdgeList&& other) noexcept {
        if (this != &other) {
            release();
            if (other.on_heap()) heap_ = other.heap_;
            else local_ = other.local_;
            size_ = other.size_;
            shift_ = other.shift_;
            mark = other.mark;
            other.size_ = 0;
            other.shift_ = local_shift;
        }
        return *this;
    }

    void push_back(NodeSlot s) {
        if (size_ == capacity()) {
            const uint8_t shift = shift_ + 1;
            auto grown = std::make_unique<NodeSlot[]>(size_t{1} << shift);
            std::copy(begin(), end(), grown.get());
            release();
            heap_ = grown.release();
            shift_ = shift;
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
    /// Empties the list and gives back its heap block; the mark stays.
    void clear() {
        release();
        size_ = 0;
        shift_ = local_shift;
    }

    size_t size() const { return size_; }
    const NodeSlot* begin() const { return data(); }
    const NodeSlot* end() const { return data() + size_; }

private:
    static constexpr uint8_t local_shift = 1;  // two entries in place
    size_t capacity() const { return size_t{1} << shift_; }
    bool on_heap() const { return shift_ > local_shift; }
    void release() {
        if (on_heap()) delete[] heap_;
        shift_ = local_shift;
    }
    NodeSlot* data() { return on_heap() ? heap_ : local_.data(); }
    const NodeSlot* data() const { return on_heap() ? heap_ : local_.data(); }

    union {
        std::array<NodeSlot, 2> local_{};
        NodeSlot* heap_;
    };
    uint32_t size_ = 0;
    uint8_t shift_ = local_shift;

public:
    uint8_t mark = 0;  // after the private members, where it fills padding
};
static_assert(sizeof(EdgeList) == 16);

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
        nodes_[slot].out.mark = 1;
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
        n.weight = W{};
        n.out.mark = 0;
        free_.push_back(slot);
        --node_count_;
    }

    bool contains(NodeSlot slot) const { return slot < nodes_.size() && nodes_[slot].out.mark != 0; }
    const W& weight(NodeSlot slot) const { return node(slot).weight; }

    /// Successors, most recently added edge first.
    auto successors(NodeSlot slot) const { return std::views::reverse(node(slot).out); }
    /// Predecessors, most recently added edge first.
    auto predecessors(NodeSlot slot) const { return std::views::reverse(node(slot).in); }
    size_t in_degree(NodeSlot slot) const { return node(slot).in.size(); }

    size_t node_count() const { return node_count_; }
    /// One past the highest slot ever used; vacant slots below it are skipped by `contains`.
    size_t slot_bound() const { return nodes_.size(); }

private:
    /// A slot in use has its out list marked: an output DAG holds millions
    /// of nodes, and a flag of its own would round each up by 8 bytes.
    struct Node {
        W weight{};
        EdgeList out;  ///< read back to front
        EdgeList in;
    };

    Node& node(NodeSlot slot) {
        Node& n = checked_at(nodes_, slot, "graph node");
        if (!n.out.mark) abort_with("vacant graph node " + std::to_string(slot));
        return n;
    }
    const Node& node(NodeSlot slot) const { return const_cast<SlotGraph*>(this)->node(slot); }

    MappedVector<Node> nodes_;
    std::vector<NodeSlot> free_;
    size_t node_count_ = 0;
};

}  // namespace kz
