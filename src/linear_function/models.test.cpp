/*
 * Checks the built-in model table and the rules that link a graph to its policy. The tests cover
 * the order of the action list, the form and number of the graphs, the loading of every embedded
 * blob, and the refusal of a policy whose shape differs from the graph's.
 */
#include "linear_function/models.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "common/abort.hpp"
#include "models/policy_testing.hpp"

namespace kz {
namespace {

TEST(LinearModels, ActionsAreBothDirectionsSortedThenTheNoOp) {
    const LinearGraph& graph = linear_model_graphs()[0];
    const std::vector<QubitPair> want = {{0, 2}, {1, 2}, {2, 0}, {2, 1}, {0, 0}};
    EXPECT_EQ(linear_actions(graph), want);
    // Sorting is by control first, whatever order the edges are listed in.
    const LinearGraph star{4, {{2, 3}, {0, 3}, {1, 3}}};
    const std::vector<QubitPair> star_actions = {{0, 3}, {1, 3}, {2, 3}, {3, 0}, {3, 1}, {3, 2}, {0, 0}};
    EXPECT_EQ(linear_actions(star), star_actions);
}

/// Union-find over the edges: a spanning tree joins all n qubits with n - 1 edges.
bool is_spanning_tree(const LinearGraph& graph) {
    std::vector<uint64_t> parent(graph.qubits);
    std::iota(parent.begin(), parent.end(), 0);
    // Follows parents up to the representative of v's group. There is no path compression, which
    // is fine for at most nine qubits.
    auto root = [&](uint64_t v) {
        while (parent[v] != v) v = parent[v];
        return v;
    };
    // With exactly n - 1 edges, having no cycle is enough to prove that all qubits are connected,
    // so the loop only looks for cycles.
    if (graph.edges.size() + 1 != graph.qubits) return false;
    for (const auto& [a, b] : graph.edges) {
        // The bounds come before root(), which indexes parent. a >= b rejects self-loops and
        // reversed pairs; equal roots mean the edge closes a cycle, as a repeated edge would.
        if (a >= b || b >= graph.qubits || root(a) == root(b)) return false;
        parent[root(a)] = root(b);
    }
    return true;
}

TEST(LinearModels, EveryGraphIsASpanningTreeOnThreeToNineQubits) {
    const auto graphs = linear_model_graphs();
    ASSERT_EQ(graphs.size(), 29u);
    std::multiset<uint64_t> sizes;
    for (size_t id = 0; id < graphs.size(); ++id) {
        EXPECT_TRUE(is_spanning_tree(graphs[id])) << "model " << id;
        sizes.insert(graphs[id].qubits);
    }
    // The counts add up to the 29 models: 1 + 2 + 2 + 3 + 5 + 6 + 10.
    const std::vector<size_t> per_size = {1, 2, 2, 3, 5, 6, 10};  // n = 3..9
    for (uint64_t n = 3; n <= 9; ++n) EXPECT_EQ(sizes.count(n), per_size[n - 3]) << n << " qubits";
}

TEST(LinearModels, BuiltInModelsFitTheirGraphs) {
    const auto entries = load_linear_models();
    ASSERT_EQ(entries.size(), 29u);
    for (size_t id = 0; id < entries.size(); ++id) {
        const LinearModelEntry& e = entries[id];
        EXPECT_EQ(e.n, linear_model_graphs()[id].qubits);
        EXPECT_EQ(e.policy.input_count(), e.n * e.n);
        EXPECT_EQ(e.policy.output_count(), 2 * e.n - 1);
        EXPECT_EQ(e.actions.size(), 2 * e.n - 1);
        EXPECT_EQ(e.actions.back(), QubitPair(0, 0));
    }
}

TEST(LinearModels, AnEntryRefusesAPolicyOfAnotherShape) {
    const LinearGraph& graph = linear_model_graphs()[0];
    // Four logits make four outputs where 3 qubits need five; the next case has the right outputs
    // but 16 inputs instead of 9.
    EXPECT_THROW(make_linear_entry(graph, testing::constant_policy(PolicyKind::LinearFunction, 9, {0, 0, 0, 0})),
                 Abort);
    EXPECT_THROW(make_linear_entry(graph, testing::constant_policy(PolicyKind::LinearFunction, 16, {0, 0, 0, 0, 0})),
                 Abort);
    EXPECT_EQ(make_linear_entry(graph, testing::constant_policy(PolicyKind::LinearFunction, 9, {0, 0, 0, 0, 0})).n, 3u);
}

}  // namespace
}  // namespace kz
