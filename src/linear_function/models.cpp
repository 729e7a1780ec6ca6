/*
 * Ties each embedded policy blob to the coupling graph it plays on. The position in the graph
 * table is the model_id, and the blob with the same index is parsed, built into a policy and
 * checked against that graph. The action list derived from the graph gives each policy output its
 * CNOT, so its order is part of the contract with the trained weights. Failures while loading end
 * in an abort that names the model where one is known.
 */
#include "linear_function/models.hpp"

#include <algorithm>

#include "common/abort.hpp"

namespace kz {

// The table is built on the first call and lives until the program ends, so the returned span
// stays valid. Rows must not be reordered: the shape check at load time sees only the qubit count,
// so exchanging entries 3 and 4, both on 5 qubits, would load without complaint and score the
// wrong CNOTs.
std::span<const LinearGraph> linear_model_graphs() {
    // Entry k belongs with the k-th embedded linear-function blob.
    static const std::vector<LinearGraph> graphs = {
        {3, {{0, 2}, {1, 2}}},                                                  // 0
        {4, {{0, 1}, {0, 3}, {2, 3}}},                                          // 1
        {4, {{0, 3}, {1, 3}, {2, 3}}},                                          // 2
        {5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},                                  // 3
        {5, {{0, 2}, {1, 2}, {2, 3}, {3, 4}}},                                  // 4
        {6, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},                          // 5
        {6, {{0, 2}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},                          // 6
        {6, {{0, 1}, {1, 3}, {2, 3}, {3, 4}, {4, 5}}},                          // 7
        {7, {{0, 1}, {1, 3}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}},                  // 8
        {7, {{0, 2}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {4, 6}}},                  // 9
        {7, {{0, 1}, {1, 2}, {2, 4}, {3, 6}, {4, 5}, {5, 6}}},                  // 10
        {7, {{0, 2}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}},                  // 11
        {7, {{0, 1}, {1, 2}, {2, 3}, {2, 5}, {3, 4}, {5, 6}}},                  // 12
        {8, {{0, 1}, {1, 3}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}}},          // 13
        {8, {{0, 2}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {4, 6}, {6, 7}}},          // 14
        {8, {{0, 1}, {1, 3}, {2, 4}, {3, 5}, {4, 7}, {5, 6}, {6, 7}}},          // 15
        {8, {{0, 2}, {1, 2}, {2, 3}, {3, 5}, {4, 7}, {5, 6}, {6, 7}}},          // 16
        {8, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {3, 6}, {4, 5}, {6, 7}}},          // 17
        {8, {{0, 1}, {1, 2}, {2, 4}, {3, 6}, {4, 5}, {4, 7}, {5, 6}}},          // 18
        {9, {{0, 1}, {1, 3}, {2, 4}, {3, 5}, {4, 7}, {5, 6}, {6, 7}, {7, 8}}},  // 19
        {9, {{0, 1}, {1, 3}, {2, 4}, {3, 5}, {4, 7}, {5, 6}, {5, 8}, {6, 7}}},  // 20
        {9, {{0, 2}, {1, 2}, {2, 3}, {3, 5}, {4, 7}, {5, 6}, {6, 7}, {7, 8}}},  // 21
        {9, {{0, 1}, {1, 3}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {5, 7}, {7, 8}}},  // 22
        {9, {{0, 2}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {4, 7}, {5, 6}, {7, 8}}},  // 23
        {9, {{0, 2}, {1, 2}, {2, 3}, {3, 5}, {4, 7}, {5, 6}, {5, 8}, {6, 7}}},  // 24
        {9, {{0, 1}, {1, 4}, {2, 3}, {2, 5}, {4, 6}, {5, 8}, {6, 7}, {7, 8}}},  // 25
        {9, {{0, 2}, {1, 2}, {2, 4}, {3, 5}, {4, 6}, {5, 8}, {6, 7}, {7, 8}}},  // 26
        {9, {{0, 2}, {1, 3}, {2, 4}, {3, 6}, {4, 5}, {4, 7}, {5, 6}, {7, 8}}},  // 27
        {9, {{0, 1}, {1, 2}, {2, 4}, {3, 6}, {4, 5}, {4, 7}, {5, 6}, {7, 8}}},  // 28
    };
    return graphs;
}

std::vector<QubitPair> linear_actions(const LinearGraph& graph) {
    std::vector<QubitPair> actions;
    // Two directions per edge plus the no-op. A spanning tree has n - 1 edges, which gives 2(n -
    // 1) + 1 = 2n - 1 actions, the policy's output count.
    actions.reserve(2 * graph.edges.size() + 1);
    for (const auto& [a, b] : graph.edges) {
        actions.emplace_back(a, b);
        actions.emplace_back(b, a);
    }
    // Sort before the no-op is added, or (0, 0) would move to the front and shift every output by
    // one. Edges {0,2}, {1,2} are collected as (0,2), (2,0), (1,2), (2,1) and sorted to (0,2),
    // (1,2), (2,0), (2,1).
    std::sort(actions.begin(), actions.end());
    actions.emplace_back(0, 0);
    return actions;
}

LinearModelEntry make_linear_entry(const LinearGraph& graph, PolicyModel policy) {
    const uint64_t n = graph.qubits;
    // For 3 qubits this asks for 9 inputs and 5 outputs. The output count agrees with the action
    // list only because the graph is a tree; the number of edges is not tested here.
    if (policy.input_count() != n * n || policy.output_count() != 2 * n - 1)
        abort_with("linear-function policy of shape " + std::to_string(policy.input_count()) + " -> " +
                   std::to_string(policy.output_count()) + " does not fit " + std::to_string(n) + " qubits");
    // Qubits are unsigned, so the upper bound is the only one to test. Later steps use these
    // numbers as row indices into the matrix.
    for (const auto& [a, b] : graph.edges)
        if (a >= n || b >= n) abort_index("coupling graph qubit", std::max(a, b), n);
    return {n, std::move(policy), linear_actions(graph)};
}

std::vector<LinearModelEntry> load_linear_models() {
    const auto graphs = linear_model_graphs();
    const size_t count = linear_function_blob_count();
    // Compared before the loop, which runs over the blobs and uses the same id to index the
    // graphs.
    if (count != graphs.size())
        abort_with("Error loading model: " + std::to_string(count) + " blobs for " + std::to_string(graphs.size()) +
                   " coupling graphs");
    std::vector<LinearModelEntry> entries;
    entries.reserve(count);
    for (size_t id = 0; id < count; ++id) {
        auto tensors = load_weight_blob(linear_function_blob(id));
        if (!tensors) abort_with("Error loading model " + std::to_string(id) + ": " + tensors.error());
        auto policy = build_policy(PolicyKind::LinearFunction, *tensors);
        if (!policy) abort_with("Error loading model " + std::to_string(id) + ": " + policy.error());
        // make_linear_entry does not know which model it is building, so its abort is caught and
        // raised again with the id and the common prefix in front.
        try {
            entries.push_back(make_linear_entry(graphs[id], std::move(*policy)));
        } catch (const Abort& fault) {
            abort_with("Error loading model " + std::to_string(id) + ": " + fault.message);
        }
    }
    return entries;
}

}  // namespace kz
