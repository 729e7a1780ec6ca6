#pragma once
/// The built-in linear-function models, indexed by model_id: a policy and the
/// coupling graph whose CNOTs it scores.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "models/policy_model.hpp"

namespace kz {

/// (control, target) of a CNOT, or an undirected edge (a, b) with a < b.
using QubitPair = std::pair<uint64_t, uint64_t>;

/// A coupling graph: a spanning tree on qubits 0..qubits-1.
struct LinearGraph {
    uint64_t qubits = 0;
    std::vector<QubitPair> edges;  ///< undirected, as listed in the model table
};

struct LinearModelEntry {
    uint64_t n = 0;      ///< qubit count
    PolicyModel policy;  ///< linear-function kind: n*n -> 512 -> 256 -> 2n-1
    /// One pair per policy output: both directions of every edge, sorted by
    /// (first, second), then the no-op (0, 0) as the last output.
    std::vector<QubitPair> actions;
};

/// The coupling graphs of the 29 built-in models, in model_id order.
std::span<const LinearGraph> linear_model_graphs();

/// The action list of `graph`, in the order of the policy's outputs.
std::vector<QubitPair> linear_actions(const LinearGraph& graph);

/// An entry for `graph` evaluated by `policy`; aborts when the policy's
/// shape does not fit the graph (n*n inputs, 2n-1 outputs).
LinearModelEntry make_linear_entry(const LinearGraph& graph, PolicyModel policy);

/// Parses every embedded linear-function blob; aborts with a message that
/// begins with "Error loading model" when one cannot be loaded.
std::vector<LinearModelEntry> load_linear_models();

}  // namespace kz
