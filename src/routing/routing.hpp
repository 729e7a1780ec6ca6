#pragma once
/// Routing runs: one run places and routes a circuit; the parallel driver
/// starts one thread per run and keeps the best by the caller's metrics.

#include <cstdint>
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
    std::vector<RoutingGate> gates;  ///< physical qubits, in topological order
    std::vector<uint64_t> perm;      ///< leading SWAPs folded by the output DAG
    std::vector<uint64_t> phys_to_log;
    std::vector<uint64_t> log_to_phys;
    std::vector<uint64_t> values;  ///< one per metric name
};

/// The record runs are compared against before any finished: no gates,
/// identity layouts and the single worst value.
RunResult initial_run_result(uint64_t num_qubits);

/// Decisions in a row without executing anything after which a run gives up
/// (see routing.cpp for the figures behind it).
uint64_t stall_limit(uint64_t num_qubits);

struct RunLimits {
    uint64_t steps = max_steps;  ///< policy decisions in all
    uint64_t stall = 0;          ///< policy decisions in a row that execute nothing
};

/// One run. Errors: the circuit is not finished within `limits.steps`
/// decisions, or nothing was executed for `limits.stall` decisions in a row.
Result<RunResult> route_once(bool absorb_leading_swaps, std::span<const RoutingGate> circuit,
                             const RoutingDevice& device, const RoutingPolicy& policy, ThreadRandom& random,
                             RunLimits limits);

/// x better than y: lexicographically smaller as unsigned values; of two
/// vectors where one is a prefix of the other, the strictly shorter.
bool better_run(std::span<const uint64_t> x, std::span<const uint64_t> y);

/// A gate whose two qubits the coupling map can never bring together (they
/// lie in different connected components and `dists` calls no pair of those
/// components adjacent) makes routing hopeless: reported before any run starts.
Result<void> check_routable(std::span<const RoutingGate> circuit, const RoutingDevice& device);

/// `runs` runs of `route_once`, one thread each, combined in start order. A
/// run's error becomes the call's error; a run that aborted aborts the call
/// with "Thread panicked...". With no runs, the initial record comes back.
Result<RunResult> run_parallel(bool absorb_leading_swaps, std::span<const RoutingGate> circuit, uint64_t runs,
                               const RoutingDevice& device);

}  // namespace kz
