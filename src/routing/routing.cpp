#include "routing/routing.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>

#include "common/abort.hpp"
#include "common/interrupt.hpp"
#include "common/stable_sort.hpp"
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

/// This decision's candidates, in the order of the shuffled layers. When the
/// features do not read the layers' order, a layer reached after the 16th
/// candidate only takes its shuffle's draws; otherwise every layer is
/// shuffled in full for swap_features.
void draw_candidates(RoutingEnv& env, const Layers& kept, bool order_read, ThreadRandom& random) {
    Layers& layers = env.scratch.shuffled;
    std::vector<uint64_t>& cands = env.scratch.candidates;
    cands.clear();
    layers.resize(kept.size());
    for (size_t l = 0; l < kept.size(); ++l) {
        if (!order_read && cands.size() >= max_candidates) {
            if (kept[l].size() >= 2) random.skip_indices(kept[l].size());
            continue;
        }
        layers[l].assign(kept[l].begin(), kept[l].end());
        if (layers[l].size() >= 2) shuffle(layers[l], random);
        add_candidate_swaps(env, layers[l], cands);
    }
    shuffle(cands, random);
}

/// The decision loop of one run, from its first execute_front until the input is used up.
Result<void> decide(RoutingEnv& env, const RoutingPolicy& net, ThreadRandom& random, RunLimits limits) {
    execute_front(env);
    uint64_t idle = 0;
    while (env.remaining > 0 && env.steps < limits.steps) {
        if (limits.stop != nullptr && limits.stop->load(std::memory_order_relaxed)) return error(stopped_run_error);
        // Each decision shuffles a fresh copy of the layers as built.
        const Layers& kept = lookahead_layers(env);
        draw_candidates(env, kept, !env.one_per_qubit, random);
        const std::vector<uint64_t>& cands = env.scratch.candidates;
        const size_t k = policy_action(net, swap_features(env, env.scratch.shuffled, cands));
        uint64_t executed = 0;
        if (k < cands.size()) {
            apply_swap(env, cands[k]);
            if (swap_may_execute(env, cands[k])) executed = execute_front(env);
            if (executed > 0) log_execution(env);
        }
        ++env.steps;
        idle = executed > 0 ? 0 : idle + 1;
        if (idle >= limits.stall)
            return error("routing made no progress: nothing could be executed in " + std::to_string(limits.stall) +
                         " decisions in a row");
    }
    if (env.remaining > 0)
        return error("routing stopped after " + std::to_string(env.steps) + " decisions with " +
                     std::to_string(env.remaining) + " operations left");
    return {};
}

/// Whether a run's values are worth listing its gates for.
using WantsGates = std::function<bool(std::span<const uint64_t>)>;

/// The run's result from its finished output DAG; its gates are listed only
/// when `wants_gates` (if given) says so for its values.
RunResult finished_run(RoutingEnv& env, const RoutingDevice& device, const WantsGates& wants_gates = nullptr) {
    RunResult run;
    const MappedVector<NodeSlot> order = topological_order(env.output_dag);
    run.values = score_circuit(env.output_dag, order, device.num_qubits, device.err_map, device.metrics_names);
    if (!wants_gates || wants_gates(run.values)) run.gates = gates_in_order(env.output_dag, order);
    run.perm = std::move(env.output_dag.perm);
    run.phys_to_log = std::move(env.phys_to_log);
    run.log_to_phys = std::move(env.log_to_phys);
    run.steps = env.steps;
    return run;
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

/// A run that emitted no gate still says something when it moved a qubit: a
/// circuit of SWAPs can vanish entirely into folded SWAPs (perm) or leave its
/// qubits exchanged (phys_to_log), and the identity record would deny it.
bool says_something(const RunResult& run) {
    const std::vector<uint64_t> unmoved = identity(run.perm.size());
    return !run.gates.empty() || run.perm != unmoved || run.phys_to_log != unmoved;
}

/// What a worker thread hands back at join: its error, or the fact that it aborted.
struct RunOutcome {
    std::optional<std::string> error;
    bool aborted = false;
};

/// Runs whose output DAGs may grow at once. An output DAG holds every executed
/// operation and SWAP, 80 bytes each, several times the input on
/// sparse devices; with more runs than this, runs log their SWAPs while they
/// decide, and their outputs are built from the logs this many at a time.
constexpr uint64_t concurrent_outputs = 4;

/// One run over a shared input. With `log_swaps` it logs its SWAPs and builds
/// its output afterwards, holding one of `outputs`' places when given. It
/// lists its gates only when `wants_gates` says so: a run whose values would
/// not be kept is offered without them, and refused.
Result<RunResult> shared_run(bool absorb_leading_swaps, const std::shared_ptr<const RoutingInput>& input,
                             const RoutingDevice& device, const RoutingPolicy& net, ThreadRandom& random,
                             RunLimits limits, bool log_swaps, std::counting_semaphore<>* outputs,
                             const WantsGates& wants_gates = nullptr) {
    auto env_for = [&](bool build_output) {
        return new_routing_env(absorb_leading_swaps, input, device.coupling_map, device.dists, device.num_qubits,
                               build_output);
    };
    if (!log_swaps) {
        RoutingEnv env = env_for(true);
        if (Result<void> done = decide(env, net, random, limits); !done) return error(done.error());
        return finished_run(env, device, wants_gates);
    }
    SwapLog log;
    uint64_t steps = 0;
    {
        RoutingEnv env = env_for(false);
        if (Result<void> done = decide(env, net, random, limits); !done) return error(done.error());
        log = std::move(env.swap_log);
        steps = env.steps;
    }
    struct Place {
        std::counting_semaphore<>* places;
        explicit Place(std::counting_semaphore<>* p) : places(p) {
            if (places != nullptr) places->acquire();
        }
        ~Place() {
            if (places != nullptr) places->release();
        }
    } place(outputs);
    RoutingEnv env = env_for(true);
    replay_swaps(env, log);
    env.steps = steps;
    return finished_run(env, device, wants_gates);
}

/// The count of runs that have ended. The calling thread waits on it in short
/// slices and asks check_interrupt between them: a plain join would hold it,
/// deaf to Ctrl-C, until the slowest run ends.
class Finished {
public:
    void add_one() {
        {
            const std::lock_guard lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }

    /// Returns once `expected` runs ended; whatever check_interrupt throws goes on.
    void wait_for(size_t expected) {
        std::unique_lock lock(mutex_);
        while (!changed_.wait_for(lock, std::chrono::milliseconds(20), [&] { return count_ >= expected; })) {
            lock.unlock();
            check_interrupt();
            lock.lock();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t count_ = 0;
};

}  // namespace

bool BestRun::takes(size_t index, std::span<const uint64_t> values) const {
    return better_run(values, best_.values) || (index_ && index < *index_ && !better_run(best_.values, values));
}

bool BestRun::would_take(size_t index, std::span<const uint64_t> values) const {
    const std::lock_guard lock(mutex_);
    return takes(index, values);
}

void BestRun::offer(size_t index, RunResult run) {
    if (!says_something(run)) return;
    const std::lock_guard lock(mutex_);
    if (takes(index, run.values)) {
        std::swap(best_, run);
        index_ = index;
    }
}

RunResult initial_run_result(uint64_t num_qubits) {
    return {{}, identity(num_qubits), identity(num_qubits), identity(num_qubits), {UINT64_MAX}};
}

// Between two executions a working policy either shortens the front layer's
// total distance, which is at most (the circuit's qubits) / 2 * diameter, or
// breaks a rare tie; over the Benchpress circuits on 27- and 127-qubit
// heavy-hex maps (about 290,000 decisions a pass) the longest stretch without
// an execution was 55 decisions. The limit is thousands of times that. It
// counts only qubits that a SWAP can move and the circuit uses: `num_qubits`
// may reach far past the device's last edge, and counting those idle qubits
// held a hopeless run for minutes.
uint64_t stall_limit(std::span<const RoutingGate> circuit, const RoutingDevice& device) {
    const uint64_t n = device.num_qubits;
    std::vector<bool> on_edge(n, false), used(n, false);
    for (const auto& [u, v] : device.coupling_map) {
        if (u < n) on_edge[u] = true;
        if (v < n) on_edge[v] = true;
    }
    for (const RoutingGate& g : circuit) {
        if (g.q0 < n) used[g.q0] = true;
        if (g.q1 < n) used[g.q1] = true;
    }
    const auto movable = static_cast<uint64_t>(std::ranges::count(on_edge, true));
    const auto touched = static_cast<uint64_t>(std::ranges::count(used, true));
    return 100'000 + 1'000 * std::min(movable, touched);
}

Result<RunResult> route_once(bool absorb_leading_swaps, std::span<const RoutingGate> circuit,
                             const RoutingDevice& device, const RoutingPolicy& policy, ThreadRandom& random,
                             RunLimits limits, bool log_swaps) {
    return shared_run(absorb_leading_swaps, new_routing_input(circuit, device.coupling_map, device.num_qubits),
                      device, with_candidate_blocks(policy), random, limits, log_swaps, nullptr);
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
                               const RoutingDevice& device, const RoutingPolicy& policy) {
    RunResult initial = initial_run_result(device.num_qubits);
    if (runs == 0) return initial;
    if (Result<void> ok = check_routable(circuit, device); !ok) return error(ok.error());
    std::atomic<bool> stop{false};
    const RunLimits limits{max_steps, stall_limit(circuit, device), &stop};

    // Every run would abort on the same input.
    std::shared_ptr<const RoutingInput> input;
    try {
        input = new_routing_input(circuit, device.coupling_map, device.num_qubits);
    } catch (const Abort&) {
        abort_with("Thread panicked: a routing run was aborted");
    }
    const RoutingPolicy net = with_candidate_blocks(policy);
    std::counting_semaphore<> output_places(concurrent_outputs);
    const bool log_swaps = runs > concurrent_outputs;

    std::vector<RunOutcome> outcomes(runs);
    BestRun best(std::move(initial));
    std::vector<std::thread> threads;
    threads.reserve(runs);
    Finished finished;
    std::string spawn_error;
    for (uint64_t i = 0; i < runs; ++i) {
        try {
            threads.emplace_back([&, i] {
                RunOutcome& out = outcomes[i];
                try {
                    auto wants_gates = [&](std::span<const uint64_t> values) { return best.would_take(i, values); };
                    Result<RunResult> r = shared_run(absorb_leading_swaps, input, device, net, thread_random(), limits,
                                                     log_swaps, &output_places, wants_gates);
                    if (r) best.offer(i, std::move(*r));
                    else out.error = r.error();
                } catch (...) {
                    out.aborted = true;
                }
                finished.add_one();
            });
        } catch (const std::exception& e) {
            spawn_error = e.what();
            break;
        }
    }
    try {
        finished.wait_for(threads.size());
    } catch (...) {
        stop = true;
        for (std::thread& t : threads) t.join();
        throw;
    }

    // Every started thread is joined before anything is reported; the first
    // failing run in start order decides the report.
    std::optional<RunOutcome> failure;
    for (size_t i = 0; i < threads.size(); ++i) {
        threads[i].join();
        if (!failure && (outcomes[i].aborted || outcomes[i].error)) failure = outcomes[i];
    }
    if (!spawn_error.empty()) abort_with("failed to spawn thread: " + spawn_error);
    if (failure && failure->aborted) abort_with("Thread panicked: a routing run was aborted");
    if (failure) return error(*failure->error);
    return best.take();
}

Result<RunResult> run_parallel(bool absorb_leading_swaps, std::span<const RoutingGate> circuit, uint64_t runs,
                               const RoutingDevice& device) {
    if (runs == 0) return initial_run_result(device.num_qubits);
    return run_parallel(absorb_leading_swaps, circuit, runs, device, embedded_routing_policy());
}

std::vector<uint64_t> compose(std::span<const uint64_t> u, std::span<const uint64_t> v) {
    std::vector<uint64_t> w(u.size());
    for (size_t i = 0; i < u.size(); ++i) w[i] = checked_at(v, u[i], "layout");
    return w;
}

std::vector<uint64_t> invert(std::span<const uint64_t> v) { return stable_sort_indices(v); }

namespace {

/// The circuit with every qubit q renamed to labels[q].
void relabel(std::vector<RoutingGate>& circuit, std::span<const uint64_t> labels) {
    for (RoutingGate& g : circuit) {
        g.q0 = checked_at(labels, g.q0, "layout");
        g.q1 = checked_at(labels, g.q1, "layout");
    }
}

/// Aborts unless the first `num_qubits` entries of a shot's placement put every qubit on its own
/// physical qubit: two on one would route every gate between them onto one pair and end in a
/// layout that is no permutation.
void check_placement(std::span<const uint64_t> placement, uint64_t num_qubits) {
    std::vector<bool> taken(num_qubits, false);
    for (uint64_t i = 0; i < std::min<uint64_t>(num_qubits, placement.size()); ++i) {
        const uint64_t p = placement[i];
        if (p >= num_qubits || taken[p])
            abort_with("layout places two qubits on physical qubit " + std::to_string(p) + " or one outside the " +
                       std::to_string(num_qubits));
        taken[p] = true;
    }
}

// A budget of more than a century never expires; capping it keeps the
// comparison with the clock's nanoseconds in range.
constexpr uint64_t unlimited_seconds = uint64_t{1} << 32;

}  // namespace

Result<TranspileResult> search_passes(std::span<const RoutingGate> circuit,
                                      std::span<const std::vector<uint64_t>> layout, const TranspileSearch& search,
                                      uint64_t num_qubits, const RoutingPass& pass) {
    using Clock = std::chrono::steady_clock;
    TranspileResult best{{}, identity(num_qubits), identity(num_qubits), identity(num_qubits), {UINT64_MAX}};
    const Clock::time_point started = Clock::now();
    const std::chrono::seconds budget(std::min(search.max_seconds, unlimited_seconds));

    for (uint64_t s = 0; s < std::min<uint64_t>(search.shots, layout.size()); ++s) check_placement(layout[s], num_qubits);
    for (uint64_t s = 0; s < search.shots; ++s) {
        const std::vector<uint64_t>& placement = checked_at(layout, s, "layout");
        // The shot's base: its circuit in labels and, per caller's logical qubit, its label.
        std::vector<RoutingGate> base(circuit.begin(), circuit.end());
        relabel(base, placement);
        std::vector<uint64_t> base_labels = compose(identity(num_qubits), placement);

        for (uint64_t it = 0; it < search.its; ++it) {
            std::vector<RoutingGate> work = base;
            std::vector<uint64_t> cur = base_labels;
            for (uint64_t k = 0; k < search.inner_its; ++k) {
                const bool forward = k % 2 == 0;
                if (!forward) std::ranges::reverse(work);
                Result<RunResult> routed = pass(work);
                if (!forward) std::ranges::reverse(work);
                if (!routed) return error(routed.error());
                RunResult& r = *routed;
                if (!forward) std::ranges::reverse(r.gates);

                // Per label, its physical qubit before and after the gates. A
                // forward pass's gates start after its folded SWAPs, which leave
                // label perm[p] on p. A reverse pass, read backwards, routes the
                // circuit from where that pass ended to where it began, before
                // its folded SWAPs.
                const std::vector<uint64_t> start_places = forward ? invert(r.perm) : r.log_to_phys;
                const std::vector<uint64_t> end_places = forward ? r.log_to_phys : invert(r.perm);
                if (better_run(r.values, best.values)) {
                    best.start_layout = invert(compose(cur, start_places));
                    best.pass_phys_to_log = r.phys_to_log;
                    best.end_layout = compose(cur, end_places);
                    best.gates = std::move(r.gates);
                    best.values = std::move(r.values);
                    base = work;
                    base_labels = cur;
                }

                // The next pass starts where this one's routing ended.
                const std::vector<uint64_t> next_labels = invert(r.phys_to_log);
                relabel(work, next_labels);
                cur = compose(cur, next_labels);

                if (Clock::now() - started > budget) return best;
                check_interrupt();
            }
        }
    }
    return best;
}

Result<TranspileResult> transpile(bool absorb_leading_swaps, std::span<const RoutingGate> circuit,
                                  std::span<const std::vector<uint64_t>> layout, const TranspileSearch& search,
                                  uint64_t runs, const RoutingDevice& device, const RoutingPolicy& policy) {
    return search_passes(circuit, layout, search, device.num_qubits, [&](std::span<const RoutingGate> work) {
        return run_parallel(absorb_leading_swaps, work, runs, device, policy);
    });
}

}  // namespace kz
