#pragma once
/// The tiered swap expert for permutations on a coupling graph that is neither a
/// line nor a ring, as training/experts/token_swapping.py's SwapExpert labels it:
/// happy swaps, then settling swaps, then a step of the pending token of a fixed
/// elimination order. A state `obs` holds at qubit i the destination of the token
/// there; the swap on edge (a, b) exchanges obs[a] and obs[b]. The Python class is
/// the reference this must agree with (its first label each step).

#include <cstdint>
#include <utility>
#include <vector>

namespace kz::factory {

struct SwapExpert {
    int n = 0;
    std::vector<std::pair<int, int>> edges;
    std::vector<int> order;                   // elimination order: farthest from a centre first
    std::vector<int> dist;                    // n * n, on the whole graph
    std::vector<std::vector<int>> remaining;  // [j]: distances once order[0..j) are removed
};

/// Precomputes distances and the elimination order; invalid_argument on a disconnected graph.
SwapExpert make_swap_expert(int n, const std::vector<std::pair<int, int>>& edges);

/// The length of the expert's walk (its first label each step) from `obs` to the identity.
int swap_walk_length(const SwapExpert& expert, std::vector<int> obs);

/// For each edge, one plus the walk length after swapping it (the expert's cost of taking it).
std::vector<int> swap_costs(const SwapExpert& expert, const std::vector<int>& obs);

}  // namespace kz::factory
