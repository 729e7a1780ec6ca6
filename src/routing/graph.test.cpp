/*
 * Checks slot reuse and edge order in SlotGraph, the coupling, distance and error lookups, and the
 * layering of a dependency graph. The small cases compare against lists written out by hand. The
 * two shrinking tests instead take a graph down to nothing and compare two ways of building its
 * layers after each step. There release_successors runs before remove_node, because the front
 * bookkeeping expects the slot to be still in the graph.
 */
#include "routing/graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "routing/slot_graph.hpp"

namespace kz {
namespace {

// Copies a range into a vector so that edge lists can be compared by content and order.
std::vector<NodeSlot> listed(auto range) { return {range.begin(), range.end()}; }

TEST(SlotGraph, ReusesTheMostRecentlyFreedSlotBeforeGrowing) {
    SlotGraph<int> g;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g.add_node(i), NodeSlot(i));
    // Slot 1 is freed before slot 2, so the next additions get 2, then 1, and only the third grows
    // the graph to slot 4.
    g.remove_node(1);
    g.remove_node(2);
    EXPECT_EQ(g.node_count(), 2u);
    EXPECT_FALSE(g.contains(2));
    EXPECT_EQ(g.add_node(20), 2u);
    EXPECT_EQ(g.add_node(10), 1u);
    EXPECT_EQ(g.add_node(4), 4u);
    EXPECT_EQ(g.weight(2), 20);
    EXPECT_EQ(g.node_count(), 5u);
}

TEST(SlotGraph, ListsEdgesMostRecentFirstAndKeepsOrderOnRemoval) {
    SlotGraph<int> g;
    for (int i = 0; i < 5; ++i) g.add_node(i);
    g.add_edge(0, 1);
    g.add_edge(0, 2);
    g.add_edge(0, 3);
    g.add_edge(4, 3);
    EXPECT_EQ(listed(g.successors(0)), (std::vector<NodeSlot>{3, 2, 1}));
    EXPECT_EQ(listed(g.predecessors(3)), (std::vector<NodeSlot>{4, 0}));
    EXPECT_TRUE(g.has_edge(0, 2));
    EXPECT_FALSE(g.has_edge(2, 0));
    // Removing a node also takes it out of its neighbours' lists: 3, 2, 1 becomes 3, 1 without
    // reordering the rest.
    g.remove_node(2);
    EXPECT_EQ(listed(g.successors(0)), (std::vector<NodeSlot>{3, 1}));
    g.remove_node(0);
    EXPECT_EQ(listed(g.predecessors(3)), (std::vector<NodeSlot>{4}));
    EXPECT_EQ(g.in_degree(1), 0u);
    EXPECT_THROW(g.successors(0), Abort);
}

TEST(CouplingGraph, IncidentListsFollowTheEdgeList) {
    // The list holds a self-loop at index 1 and the pair (0, 1) twice. The loop puts index 1 into
    // qubit 2's list twice, and the repeated pair keeps both indices, 0 and 3. Qubit 3 has no edge
    // but still gets an empty list.
    const std::vector<QubitPair> edges{{0, 1}, {2, 2}, {1, 2}, {0, 1}};
    const CouplingGraph g = build_coupling_graph(edges, 4);
    EXPECT_EQ(incident_edges(g, 0), (std::vector<uint64_t>{0, 3}));
    EXPECT_EQ(incident_edges(g, 1), (std::vector<uint64_t>{0, 2, 3}));
    EXPECT_EQ(incident_edges(g, 2), (std::vector<uint64_t>{1, 1, 2}));
    EXPECT_TRUE(incident_edges(g, 3).empty());
    EXPECT_EQ(edge_endpoints(g, 2), QubitPair(1, 2));
    EXPECT_THROW(edge_endpoints(g, 4), Abort);
    EXPECT_THROW(incident_edges(g, 4), Abort);
    const std::vector<QubitPair> outside{{0, 4}};
    EXPECT_THROW(build_coupling_graph(outside, 4), Abort);
}

TEST(CouplingGraph, DistancesAreReadAsGivenAndChecked) {
    // The rows are asymmetric and uneven on purpose: 0 to 1 is 1 while 1 to 0 is 3, and row 1 has
    // no column 2, so reading that entry must abort.
    const DistanceMatrix d{{0, 1, dists_max_value}, {3, 0}, {2, 1, 0}};
    EXPECT_EQ(distance(d, 0, 1), 1);
    EXPECT_EQ(distance(d, 1, 0), 3);
    EXPECT_TRUE(is_adjacent(d, 0, 1));
    EXPECT_TRUE(is_adjacent(d, 0, 0));
    EXPECT_FALSE(is_adjacent(d, 1, 0));
    EXPECT_FALSE(is_adjacent(d, 0, 2));
    EXPECT_THROW(distance(d, 1, 2), Abort);
    EXPECT_THROW(distance(d, 3, 0), Abort);
}

TEST(CouplingGraph, ErrorRatesAreLookedUpByOrderedPair) {
    // The pair (0, 1) occurs twice and the later rate, 0.125, must win. Nothing is stored for (1,
    // 0), so that lookup stays empty.
    const std::vector<std::pair<QubitPair, double>> items{{{0, 1}, 0.25}, {{2, 3}, 0.5}, {{0, 1}, 0.125}};
    const ErrorMap m = make_error_map(items);
    EXPECT_EQ(error_rate(m, 0, 1), 0.125);
    EXPECT_EQ(error_rate(m, 1, 0), std::nullopt);
}

TEST(FrontLayer, KahnLayersLeaveTheFrontAsItWas) {
    // 0 -> 2 -> 3, 1 -> 3, 4 alone.
    SlotGraph<int> g;
    for (int i = 0; i < 5; ++i) g.add_node(i);
    g.add_edge(0, 2);
    g.add_edge(2, 3);
    g.add_edge(1, 3);
    FrontLayer front;
    build_front(g, front);
    EXPECT_EQ(std::vector<NodeSlot>(front.queue.begin(), front.queue.end()), (std::vector<NodeSlot>{0, 1, 4}));
    const std::vector<uint64_t> waiting = front.waiting;
    // Node 2 waits on 0, and node 3 on both 1 and 2. The zeros belong to nodes already in the
    // queue.
    EXPECT_EQ(waiting, (std::vector<uint64_t>{0, 0, 1, 2, 0}));
    // One buffer throughout, starting with stale layers: nothing of an earlier call may remain.
    std::vector<std::vector<NodeSlot>> layers{{7, 7}, {7}, {7}, {7}};
    std::vector<std::pair<NodeSlot, uint64_t>> undo{{7, 7}};
    kahn_layers(g, front, 8, layers, undo);
    EXPECT_EQ(layers, (std::vector<std::vector<NodeSlot>>{{0, 1, 4}, {2}, {3}}));
    // Node 3 was counted down from 2 to 1 and then to 0, leaving undo entries of 2 and 1.
    // Restoring them newest first ends at 2; the opposite order would leave 1.
    EXPECT_EQ(front.waiting, waiting);
    kahn_layers(g, front, 2, layers, undo);
    EXPECT_EQ(layers, (std::vector<std::vector<NodeSlot>>{{0, 1, 4}, {2}}));
    EXPECT_EQ(front.waiting, waiting);
    // A cap of zero builds no level at all, and the buffer must still be emptied of the two levels
    // from the call before.
    kahn_layers(g, front, 0, layers, undo);
    EXPECT_TRUE(layers.empty());
    kahn_layers(g, front, 8, layers, undo);
    EXPECT_EQ(layers, (std::vector<std::vector<NodeSlot>>{{0, 1, 4}, {2}, {3}}));
    EXPECT_EQ(front.waiting, waiting);
}

TEST(SlotGraph, ACopyKeepsLongEdgeListsOfItsOwn) {
    SlotGraph<int> g;
    for (int i = 0; i < 6; ++i) g.add_node(i);
    for (NodeSlot s = 1; s < 6; ++s) g.add_edge(0, s);
    // Removing node 3 from the original must not reach the copy, so the copy needs edge storage of
    // its own. Five edges make the list longer than those in the earlier tests.
    SlotGraph<int> copy = g;
    g.remove_node(3);
    EXPECT_EQ(listed(g.successors(0)), (std::vector<NodeSlot>{5, 4, 2, 1}));
    EXPECT_EQ(listed(copy.successors(0)), (std::vector<NodeSlot>{5, 4, 3, 2, 1}));
    SlotGraph<int> moved = std::move(copy);
    EXPECT_EQ(listed(moved.successors(0)), (std::vector<NodeSlot>{5, 4, 3, 2, 1}));
}

TEST(SlotGraph, LongEdgeListsKeepEveryEntryThroughGrowthRemovalAndCopies) {
    // A JoinAll operation waits on every qubit's latest operation: lists of hundreds.
    SlotGraph<int> g;
    const NodeSlot hub = g.add_node(-1);
    std::vector<NodeSlot> expected;
    for (int i = 0; i < 300; ++i) {
        const NodeSlot x = g.add_node(i);
        g.add_edge(hub, x);
        g.add_edge(x, hub);
        // Edges are listed most recent first, so the expected list grows at its front.
        expected.insert(expected.begin(), x);
    }
    // Removes 43 nodes spread over the lists, slots 1, 8, 15 and so on up to 295, so entries go
    // from both ends and the middle.
    for (NodeSlot x = 1; x <= 300; x += 7) {
        g.remove_node(x);
        std::erase(expected, x);
    }
    EXPECT_EQ(listed(g.successors(hub)), expected);
    EXPECT_EQ(listed(g.predecessors(hub)), expected);
    SlotGraph<int> copy = g;
    // The new node takes slot 295, the one freed last. Its edge must show up at the head of the
    // original's list and not in the copy's.
    const NodeSlot late = g.add_node(1000);
    g.add_edge(hub, late);
    EXPECT_EQ(listed(copy.successors(hub)), expected);
    SlotGraph<int> moved = std::move(copy);
    EXPECT_EQ(listed(moved.successors(hub)), expected);
    EXPECT_EQ(g.weight(late), 1000);
    EXPECT_EQ(listed(g.successors(hub)).front(), late);
    EXPECT_FALSE(g.contains(8));
    EXPECT_TRUE(g.contains(9));
}

TEST(FrontLayer, FlatSuccessorsGiveTheGraphsLayersAsItShrinks) {
    // 0 -> {2, 3, 4, 5}, 1 -> {3, 5}, 2 -> 5, 4 -> 6, 5 -> 6: lists longer than two, several waits.
    SlotGraph<int> g;
    for (int i = 0; i < 7; ++i) g.add_node(i);
    for (auto [a, b] : {std::pair{0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 3}, {1, 5}, {2, 5}, {4, 6}, {5, 6}})
        g.add_edge(NodeSlot(a), NodeSlot(b));
    // Flattened once, before any removal. The lists stay usable because the loop takes nodes only
    // from the front queue, whose predecessors are already gone.
    const FlatSuccessors flat = flat_successors(g);
    FrontLayer front;
    build_front(g, front);
    std::vector<std::vector<NodeSlot>> from_graph, from_flat;
    std::vector<std::pair<NodeSlot, uint64_t>> undo;
    while (g.node_count() > 0) {
        kahn_layers(g, front, 8, from_graph, undo);
        kahn_layers(flat, front, 8, from_flat, undo);
        // A non-empty acyclic graph has at least one node without predecessors, so an empty result
        // would mean the front lost track of it.
        ASSERT_FALSE(from_graph.empty());
        EXPECT_EQ(from_flat, from_graph);
        const NodeSlot x = front.queue.back();
        release_successors(g, front, x);
        g.remove_node(x);
    }
}


/// Random DAGs: each node draws up to `fan_in` predecessors among the `reach` before it.
SlotGraph<int> random_dag(size_t nodes, size_t fan_in, size_t reach, std::mt19937_64& rng) {
    SlotGraph<int> g;
    for (size_t i = 0; i < nodes; ++i) {
        const NodeSlot x = g.add_node(static_cast<int>(i));
        const size_t preds = rng() % (fan_in + 1);
        for (size_t k = 0; k < preds && i > 0; ++k) {
            // Picks one of the min(i, reach) nodes just before i: with i = 5 and reach = 2 that is
            // 3 or 4. Edges thus run from lower to higher slots, which rules out cycles. The i > 0
            // condition on the loop also keeps the modulus from being zero.
            const NodeSlot p = static_cast<NodeSlot>(i - 1 - rng() % std::min(i, reach));
            // A repeated draw is skipped, so a node can end up with fewer predecessors than were
            // drawn.
            if (!g.has_edge(p, x)) g.add_edge(p, x);
        }
    }
    return g;
}

TEST(FrontLayer, LayersRebuiltFromThePreviousOnesMatchAFreshBuild) {
    struct Shape {
        size_t nodes, fan_in, reach, max_layers, max_removed;
    };
    // Chains, wide shallow graphs, long edges and deep ones; a cap of 8 and
    // of 3, and removals of one node or of whole stretches of the front.
    const Shape shapes[] = {{60, 1, 2, 8, 1}, {200, 2, 8, 8, 3}, {200, 2, 40, 8, 6}, {300, 4, 12, 8, 2},
                            {120, 3, 5, 3, 4}, {80, 2, 3, 1, 2},  {150, 2, 150, 8, 20}};
    // The fixed seed makes the graphs and removals the same on each run.
    std::mt19937_64 rng(7);
    size_t reused = 0;
    for (const Shape& shape : shapes) {
        SlotGraph<int> g = random_dag(shape.nodes, shape.fan_in, shape.reach, rng);
        const FlatSuccessors flat = flat_successors(g);
        FrontLayer front;
        build_front(g, front);
        std::vector<std::vector<NodeSlot>> before, fresh, rebuilt, previous;
        std::vector<std::pair<NodeSlot, uint64_t>> undo;
        kahn_layers(flat, front, shape.max_layers, before, undo);
        while (g.node_count() > 0) {
            const size_t removed = 1 + rng() % shape.max_removed;
            for (size_t k = 0; k < removed && !front.queue.empty(); ++k) {
                const NodeSlot x = front.queue[rng() % front.queue.size()];
                release_successors(flat, front, x);
                g.remove_node(x);
            }
            const std::vector<uint64_t> waiting = front.waiting;
            kahn_layers(flat, front, shape.max_layers, fresh, undo);
            // kahn_layers swaps vectors out of the levels it is given, so it gets a copy and
            // before stays intact for the comparisons below.
            previous = before;
            // Stale vectors in the output, as a run's buffers hold them.
            rebuilt = {{7, 7}, {7}};
            const size_t differing = kahn_layers(flat, front, shape.max_layers, rebuilt, undo, &previous);
            ASSERT_EQ(rebuilt, fresh);
            EXPECT_EQ(front.waiting, waiting);
            ASSERT_LE(differing, std::max(fresh.size(), before.size()));
            // From the returned level on, both builds must have the level and agree on it. When
            // none came out equal, the returned value is the larger level count and this loop does
            // not run.
            for (size_t l = differing; l < std::max(fresh.size(), before.size()); ++l) {
                ASSERT_LT(l, fresh.size());
                ASSERT_LT(l, before.size());
                EXPECT_EQ(fresh[l], before[l]);
            }
            // It takes over from the first level that came out equal.
            for (size_t l = 0; l < std::min({differing, fresh.size(), before.size()}); ++l)
                EXPECT_NE(fresh[l], before[l]) << "level " << l;
            // Counts the rounds in which at least one level was taken over.
            reused += differing < fresh.size();
            before = fresh;
        }
    }
    EXPECT_GT(reused, 50u);  // the takeover itself was exercised
}

}  // namespace
}  // namespace kz
