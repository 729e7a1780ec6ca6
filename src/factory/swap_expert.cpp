/// The tiered swap expert; see swap_expert.hpp. Ties are broken by edge order, as
/// the Python reference's first label is.

#include "factory/swap_expert.hpp"

#include <algorithm>
#include <deque>
#include <stdexcept>

namespace kz::factory {

namespace {

/// All-pairs distances inside the qubits `keep`, n * n where unreachable.
std::vector<int> bfs_distances(int n, const std::vector<std::pair<int, int>>& edges, const std::vector<bool>& keep) {
    // An edge counts only if both ends are kept, so no path can pass through a removed qubit.
    std::vector<std::vector<int>> adjacent(n);
    for (auto [a, b] : edges)
        if (keep[a] && keep[b]) {
            adjacent[a].push_back(b);
            adjacent[b].push_back(a);
        }
    // A shortest path has at most n - 1 steps, so n * n cannot be a real distance.
    std::vector<int> dist(static_cast<size_t>(n) * n, n * n);
    for (int s = 0; s < n; ++s) {
        if (!keep[s]) continue;
        dist[s * n + s] = 0;
        std::deque<int> queue{s};
        while (!queue.empty()) {
            const int v = queue.front();
            queue.pop_front();
            for (int u : adjacent[v])
                if (dist[s * n + u] > dist[s * n + v] + 1) {
                    dist[s * n + u] = dist[s * n + v] + 1;
                    queue.push_back(u);
                }
        }
    }
    return dist;
}

bool solved(const std::vector<int>& obs) {
    for (size_t i = 0; i < obs.size(); ++i)
        if (obs[i] != static_cast<int>(i)) return false;
    return true;
}

/// The expert's first label for an unsolved state (an edge index).
int first_label(const SwapExpert& x, const std::vector<int>& obs) {
    const int n = x.n;
    const std::vector<int>& d = x.dist;
    // Finds the first qubit in the settling order whose token is not home. The state must be
    // unsolved, or the scan would run off the end.
    size_t j = 0;
    while (obs[x.order[j]] == x.order[j]) ++j;
    const int target = x.order[j];
    // Distances with the first j qubits of the order removed, so the target's path avoids the
    // finished ones.
    const std::vector<int>& rd = x.remaining[j];
    const int where = static_cast<int>(std::find(obs.begin(), obs.end(), target) - obs.begin());
    std::vector<bool> finished(n, false);
    for (size_t k = 0; k < j; ++k) finished[x.order[k]] = true;

    int settling = -1, pending = -1;
    for (size_t e = 0; e < x.edges.size(); ++e) {
        const auto [a, b] = x.edges[e];
        if (finished[a] || finished[b]) continue;
        // Where the target token stands after this swap; it moves only if it is on a or b.
        const int moved_to = a == where ? b : b == where ? a : where;
        const int pending_after = rd[moved_to * n + target], pending_before = rd[where * n + target];
        if (pending_after > pending_before) continue;  // would lengthen the pending token's path
        if (pending_after < pending_before && pending < 0) pending = static_cast<int>(e);
        const int ta = obs[a], tb = obs[b];
        const int before_a = d[a * n + ta], after_a = d[b * n + ta];
        const int before_b = d[b * n + tb], after_b = d[a * n + tb];
        const bool a_closer = after_a < before_a, b_closer = after_b < before_b;
        if (a_closer && b_closer) return static_cast<int>(e);
        // One token gets closer and its partner has at least two steps less to go. With distances
        // 3 and 1 the swap gives 2 and at most 2, so the larger one shrinks.
        if (settling < 0 && ((a_closer && before_b <= before_a - 2) || (b_closer && before_a <= before_b - 2)))
            settling = static_cast<int>(e);
    }
    // The order of preference is a swap that helps both tokens, then a settling one, then one that
    // brings the target nearer; within each, the first edge wins.
    if (settling >= 0) return settling;
    if (pending >= 0) return pending;
    throw std::runtime_error("the swap expert found no move");
}

}  // namespace

SwapExpert make_swap_expert(int n, const std::vector<std::pair<int, int>>& edges) {
    SwapExpert x;
    x.n = n;
    x.edges = edges;
    std::vector<bool> keep(n, true);
    x.dist = bfs_distances(n, edges, keep);
    const std::vector<int>& d = x.dist;
    if (std::any_of(d.begin(), d.end(), [&](int v) { return v == n * n; }))
        throw std::invalid_argument("the coupling graph must be connected");
    // The centre is the qubit whose farthest qubit is nearest, the lowest index on a tie.
    int centre = 0, radius = n * n;
    for (int q = 0; q < n; ++q) {
        const int eccentricity = *std::max_element(d.begin() + q * n, d.begin() + (q + 1) * n);
        if (eccentricity < radius) {
            radius = eccentricity;
            centre = q;
        }
    }
    // Farthest from the centre goes first. A shortest path to the centre uses only nearer qubits,
    // which are removed later, so the rest stays connected. On the path 0-1-2-3 the centre is 1
    // and the order 3, 0, 2, 1.
    for (int q = 0; q < n; ++q) x.order.push_back(q);
    std::stable_sort(x.order.begin(), x.order.end(),
                     [&](int p, int q) { return d[centre * n + p] > d[centre * n + q]; });
    // Distances are taken before q is removed, because q is still the target at its own stage.
    for (int q : x.order) {
        x.remaining.push_back(bfs_distances(n, edges, keep));
        keep[q] = false;
    }
    return x;
}

int swap_walk_length(const SwapExpert& expert, std::vector<int> obs) {
    // Every label lowers a bounded potential (see the Python reference); the cap
    // only guards against a state that is not a permutation of 0..n-1.
    const int cap = 4 * expert.n * expert.n * expert.n + 16;
    int length = 0;
    while (!solved(obs)) {
        if (++length > cap) throw std::runtime_error("the swap expert's walk did not finish");
        const auto [a, b] = expert.edges[first_label(expert, obs)];
        std::swap(obs[a], obs[b]);
    }
    return length;
}

// One cost per edge, in edge order. A swap that solves the state costs 1, as the walk after it has
// length 0.
std::vector<int> swap_costs(const SwapExpert& expert, const std::vector<int>& obs) {
    std::vector<int> costs;
    for (auto [a, b] : expert.edges) {
        std::vector<int> next = obs;
        std::swap(next[a], next[b]);
        costs.push_back(1 + swap_walk_length(expert, std::move(next)));
    }
    return costs;
}

}  // namespace kz::factory
