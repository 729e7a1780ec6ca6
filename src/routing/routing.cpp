#include "routing/routing.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <thread>

#include "routing/metrics.hpp"

namespace kz {

namespace {

std::vector<uint64_t> identity(uint64_t n) {
    std::vector<uint64_t> v(n);
    std::iota(v.begin(), v.end(), uint64_t{0});
    return v;
}

void shuffle(auto& items, ThreadRandom& random) {
    for (size_t i = 0; i < items.size(); ++i) std::swap(items[i], items[random.uniform_index(i + 1)]);
}

/// Whether `dists` calls some pair (row in `from`, column in `to`) adjacent;
/// entries outside the matrix count as not adjacent here (a run reading them aborts).
bool some_pair_adjacent(const std::vector<uint64_t>& from, const std::vector<uint64_t>& to, const DistanceMatrix& d) {
    for (uint64_t p : from) {
        if (p >= d.size()) continue;
        for (uint64_t r : to)
            if (r < d[p].size() && d[p][r] < 2) return true;
    }
    return false;
}

/// What a worker thread hands back at join: a result, or the fact that it aborted.
struct RunOutcome {
    std::optional<Result<RunResult>> result;
    bool aborted = false;
};

}  // namespace

RunResult initial_run_result(uint64_t num_qubits) {
    return {{}, identity(num_qubits), identity(num_qubits), identity(num_qubits), {UINT64_MAX}};
}

// Between two executions a working policy either shortens the front layer's
// total distance, which is at most num_qubits / 2 * diameter, or breaks a rare
// tie; over the Benchpress circuits on 27- and 127-qubit heavy-hex maps
// (about 290,000 decisions a pass) the longest stretch without an execution
// was 55 decisions. The limit is thousands of times that, and still ends a
// hopeless run within tens of seconds instead of hours.
uint64_t stall_limit(uint64_t num_qubits) { return 100'000 + 1'000 * num_qubits; }

Result<RunResult> route_once(bool absorb_leading_swaps, std::span<const RoutingGate> circuit,
                             const RoutingDevice& device, const RoutingPolicy& policy, ThreadRandom& random,
                             RunLimits limits) {
    RoutingEnv env = new_routing_env(absorb_leading_swaps, circuit, device.coupling_map, device.dists,
                                     device.num_qubits);
    execute_front(env);
    uint64_t idle = 0;
    while (node_count(env.input_dag) > 0 && env.steps < limits.steps) {
        Layers layers = lookahead_layers(env);
        for (auto& layer : layers)
            if (layer.size() >= 2) shuffle(layer, random);
        std::vector<uint64_t> cands = candidate_swaps(env, layers);
        shuffle(cands, random);
        const size_t k = policy_action(policy, swap_features(env, layers, cands));
        if (k < cands.size()) apply_swap(env, cands[k]);
        const uint64_t executed = execute_front(env);
        ++env.steps;
        idle = executed > 0 ? 0 : idle + 1;
        if (idle >= limits.stall)
            return error("routing made no progress: nothing could be executed in " + std::to_string(limits.stall) +
                         " decisions in a row");
    }
    if (node_count(env.input_dag) > 0)
        return error("routing stopped after " + std::to_string(env.steps) + " decisions with " +
                     std::to_string(node_count(env.input_dag)) + " operations left");
    RunResult run;
    run.gates = topological_gates(env.output_dag);
    run.values = score_circuit(run.gates, device.num_qubits, device.err_map, device.metrics_names);
    run.perm = std::move(env.output_dag.perm);
    run.phys_to_log = std::move(env.phys_to_log);
    run.log_to_phys = std::move(env.log_to_phys);
    return run;
}

bool better_run(std::span<const uint64_t> x, std::span<const uint64_t> y) {
    const size_t common = std::min(x.size(), y.size());
    for (size_t i = 0; i < common; ++i)
        if (x[i] != y[i]) return x[i] < y[i];
    return x.size() < y.size();
}

Result<void> check_routable(std::span<const RoutingGate> circuit, const RoutingDevice& device) {
    const uint64_t n = device.num_qubits;
    std::vector<uint64_t> parent = identity(n);
    auto root = [&](uint64_t q) {
        while (parent[q] != q) q = parent[q] = parent[parent[q]];
        return q;
    };
    for (const auto& [u, v] : device.coupling_map)
        if (u < n && v < n) parent[root(u)] = root(v);
    std::vector<std::vector<uint64_t>> members(n);
    for (uint64_t q = 0; q < n; ++q) members[root(q)].push_back(q);

    std::map<std::pair<uint64_t, uint64_t>, bool> reachable;
    for (const RoutingGate& g : circuit) {
        if (g.q0 >= n || g.q1 >= n) continue;  // the runs abort on these
        const uint64_t a = root(g.q0), b = root(g.q1);
        if (a == b) continue;
        auto [it, fresh] = reachable.try_emplace({a, b}, false);
        if (fresh) it->second = some_pair_adjacent(members[a], members[b], device.dists);
        if (!it->second)
            return error("qubits " + std::to_string(g.q0) + " and " + std::to_string(g.q1) +
                         " can never interact: the coupling map does not connect them");
    }
    return {};
}

Result<RunResult> run_parallel(bool absorb_leading_swaps, std::span<const RoutingGate> circuit, uint64_t runs,
                               const RoutingDevice& device) {
    RunResult best = initial_run_result(device.num_qubits);
    if (runs == 0) return best;
    if (Result<void> ok = check_routable(circuit, device); !ok) return error(ok.error());
    const RoutingPolicy policy = embedded_routing_policy();
    const RunLimits limits{max_steps, stall_limit(device.num_qubits)};

    std::vector<RunOutcome> outcomes(runs);
    std::vector<std::thread> threads;
    threads.reserve(runs);
    std::string spawn_error;
    for (uint64_t i = 0; i < runs; ++i) {
        try {
            threads.emplace_back([&, i] {
                RunOutcome& out = outcomes[i];
                try {
                    out.result = route_once(absorb_leading_swaps, circuit, device, policy, thread_random(), limits);
                } catch (...) {
                    out.aborted = true;
                }
            });
        } catch (const std::exception& e) {
            spawn_error = e.what();
            break;
        }
    }

    // Every started thread is joined before anything is reported; the first
    // failing run in start order decides the report.
    bool panicked = false;
    std::optional<std::string> failure;
    for (size_t i = 0; i < threads.size(); ++i) {
        threads[i].join();
        RunOutcome& out = outcomes[i];
        if (panicked || failure) continue;
        if (out.aborted) {
            panicked = true;
        } else if (!*out.result) {
            failure = out.result->error();
        } else if (RunResult& r = **out.result; !r.gates.empty() && better_run(r.values, best.values)) {
            best = std::move(r);
        }
        out.result.reset();
    }
    if (!spawn_error.empty()) abort_with("failed to spawn thread: " + spawn_error);
    if (panicked) abort_with("Thread panicked: a routing run was aborted");
    if (failure) return error(*failure);
    return best;
}

}  // namespace kz
