#pragma once
/// Routing runs: one run places and routes a circuit; the parallel driver
/// starts one thread per run and keeps the best by the caller's metrics; the
/// transpile search repeats parallel passes over starting layouts and both
/// directions of the circuit under a time budget.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "models/thread_random.hpp"
#include "routing/dag.hpp"
#include "routing/env.hpp"
#include "routing/graph.hpp"

namespace kz {

inline constexpr uint64_t max_steps = 200'000'000;

/// The caller's device and scoring, shared read-only by every run of a call.
struct RoutingDevice {
    std::vector<QubitPair> coupling_map;
    DistanceMatrix dists;
    ErrorMap err_map;
    std::vector<std::string> metrics_names;
    uint64_t num_qubits = 0;
};

struct RunResult {
    RoutedGates gates;  ///< physical qubits, in topological order
    std::vector<uint64_t> perm;      ///< leading SWAPs folded by the output DAG
    std::vector<uint64_t> phys_to_log;
    std::vector<uint64_t> log_to_phys;
    std::vector<uint64_t> values;  ///< one per metric name
    uint64_t steps = 0;            ///< policy decisions taken
};

/// The record runs are compared against before any finished: no gates,
/// identity layouts and the single worst value.
RunResult initial_run_result(uint64_t num_qubits);

/// Decisions in a row without executing anything after which a run gives up:
/// grows with the qubits that can move (those on a coupling edge) and that the
/// circuit uses, never with qubits that no edge reaches (see routing.cpp for
/// the figures behind it).
uint64_t stall_limit(std::span<const RoutingGate> circuit, const RoutingDevice& device);

struct RunLimits {
    uint64_t steps = max_steps;                ///< policy decisions in all
    uint64_t stall = 0;                        ///< policy decisions in a row that execute nothing
    const std::atomic<bool>* stop = nullptr;   ///< when set and true, the run ends after its current decision
};

/// The error of a run that was told to stop.
inline constexpr const char* stopped_run_error = "routing run stopped";

/// One run. Errors: the circuit is not finished within `limits.steps`
/// decisions, nothing was executed for `limits.stall` decisions in a row, or
/// `limits.stop` was raised. With `log_swaps` the run keeps only its SWAPs
/// while it decides and builds the same output from them at the end, as the
/// runs of run_parallel do when there are many.
Result<RunResult> route_once(bool absorb_leading_swaps, std::span<const RoutingGate> circuit,
                             const RoutingDevice& device, const RoutingPolicy& policy, ThreadRandom& random,
                             RunLimits limits, bool log_swaps = false);

/// x better than y: lexicographically smaller as unsigned values; of two
/// vectors where one is a prefix of the other, the strictly shorter.
bool better_run(std::span<const uint64_t> x, std::span<const uint64_t> y);

/// The record a scan of finished runs in start order keeps, where a run
/// replaces the record only when strictly better, kept instead as runs finish
/// in any order: the smallest values, the earliest run among equals, and the
/// initial record before every run. A run with no gates and nothing moved is
/// dropped. Safe to offer from several threads.
class BestRun {
public:
    explicit BestRun(RunResult initial) : best_(std::move(initial)) {}
    void offer(size_t index, RunResult run);
    /// Whether a run with these values would replace the record now; one
    /// that would not never will, as the record only improves.
    bool would_take(size_t index, std::span<const uint64_t> values) const;
    RunResult take() { return std::move(best_); }

private:
    bool takes(size_t index, std::span<const uint64_t> values) const;

    mutable std::mutex mutex_;
    RunResult best_;
    std::optional<size_t> index_;  ///< none for the initial record
};

/// A gate whose two qubits the coupling map can never bring together (they
/// lie in different connected components and `dists` calls no pair of those
/// components adjacent) makes routing hopeless: reported before any run starts.
Result<void> check_routable(std::span<const RoutingGate> circuit, const RoutingDevice& device);

/// `runs` runs of `route_once` over one shared input, one thread each,
/// combined in start order; with more than a few runs they log their SWAPs. A
/// run with no gates and nothing moved is dropped. A run's error becomes the
/// call's error; a run that aborted aborts the call with "Thread panicked...".
/// With no runs, the initial record comes back.
/// While it waits for the runs it calls check_interrupt; when that throws, the
/// runs are stopped and joined and the exception goes on.
Result<RunResult> run_parallel(bool absorb_leading_swaps, std::span<const RoutingGate> circuit, uint64_t runs,
                               const RoutingDevice& device, const RoutingPolicy& policy);

/// `run_parallel` with the policy compiled into the module.
Result<RunResult> run_parallel(bool absorb_leading_swaps, std::span<const RoutingGate> circuit, uint64_t runs,
                               const RoutingDevice& device);

/// w[i] = v[u[i]], as long as u; aborts when an entry of u is outside v.
std::vector<uint64_t> compose(std::span<const uint64_t> u, std::span<const uint64_t> v);

/// The indices of v stably sorted by their values: for a permutation, its inverse.
std::vector<uint64_t> invert(std::span<const uint64_t> v);

struct TranspileSearch {
    uint64_t inner_its = 0;    ///< passes per iteration, alternately forward and over the reversed circuit
    uint64_t its = 0;          ///< iterations per shot, each from the start of the shot's best pass so far
    uint64_t shots = 0;        ///< starting layouts tried, in order
    uint64_t max_seconds = 0;  ///< checked after every pass; a pass is never cut short
};

struct TranspileResult {
    RoutedGates gates;                       ///< physical qubits; leading SWAPs are folded into start_layout
    std::vector<uint64_t> start_layout;      ///< per physical qubit, the caller's logical qubit there before the gates
    std::vector<uint64_t> pass_phys_to_log;  ///< the best pass's own phys_to_log, in that pass's labels
    std::vector<uint64_t> end_layout;        ///< per caller's logical qubit, the physical qubit it ends on
    std::vector<uint64_t> values;
};

/// One routing pass of a circuit, from the identity placement of its labels.
using RoutingPass = std::function<Result<RunResult>(std::span<const RoutingGate>)>;

/// Shot s places the caller's logical qubit i on `layout`[s][i]. Every pass
/// relabels the circuit so that the next one starts where it ended; the best
/// pass by its values wins. A pass error ends the search with that error;
/// layout entries that are missing or too short abort when they are reached.
Result<TranspileResult> search_passes(std::span<const RoutingGate> circuit,
                                      std::span<const std::vector<uint64_t>> layout, const TranspileSearch& search,
                                      uint64_t num_qubits, const RoutingPass& pass);

/// `search_passes` with `run_parallel` of `runs` runs as the pass.
Result<TranspileResult> transpile(bool absorb_leading_swaps, std::span<const RoutingGate> circuit,
                                  std::span<const std::vector<uint64_t>> layout, const TranspileSearch& search,
                                  uint64_t runs, const RoutingDevice& device, const RoutingPolicy& policy);

}  // namespace kz
