#pragma once
/// The bodies of `route` and `transpile` for a given routing policy: the
/// product binds them to its embedded policy, the model factory to weights it
/// is tuning, so both see the same arguments, runs and results.

#include <array>
#include <span>
#include <vector>

#include "bindings/arguments.hpp"
#include "bindings/results.hpp"
#include "routing/routing.hpp"

namespace kz::py {

using RoutingCircuitArg = SequenceOf<TupleOf<Count, TupleOf<Count, Count>>>;
using CouplingMapArg = SequenceOf<TupleOf<Count, Count>>;
using DistsArg = SequenceOf<SequenceOf<Int32>>;
using ErrMapArg = DictOf<TupleOf<Count, Count>, Float64>;
using NamesArg = SequenceOf<Text>;
using LayoutArg = SequenceOf<SequenceOf<Count>>;

inline constexpr const char* route_signature =
    "route($self, circuit, runs, coupling_map, dists, err_map, metrics_names, num_qubits)\n--\n\n";
inline constexpr const char* transpile_signature =
    "transpile($self, circuit, runs, inner_its, its, shots, layout, coupling_map, dists, err_map, metrics_names, "
    "num_qubits, max_seconds)\n--\n\n";

/// The device arguments as the routing runs share them.
inline RoutingDevice routing_device(std::vector<QubitPair> coupling_map, DistanceMatrix dists,
                                    const std::vector<std::pair<QubitPair, double>>& err_map,
                                    std::vector<std::string> metrics_names, uint64_t num_qubits) {
    return {std::move(coupling_map), std::move(dists), make_error_map(err_map), std::move(metrics_names),
            num_qubits};
}

/// list of (code, (q0, q1)) tuples. Tuples of integers can never be part of a
/// cycle, so they leave the collector's watch at once: tracked, the millions
/// of them a large circuit routes to made the collector's passes over them
/// cost more than the routing (it untracks such tuples itself, but only once
/// a pass reaches them).
inline Ref to_python_gates(std::span<const RoutingGate> gates) {
    Ref list = checked(PyList_New(static_cast<Py_ssize_t>(gates.size())));
    for (size_t i = 0; i < gates.size(); ++i) {
        const RoutingGate& g = gates[i];
        Ref qubits = pair_tuple(int_from(g.q0), int_from(g.q1));
        PyObject_GC_UnTrack(qubits.get());
        Ref record = pair_tuple(int_from(caller_code(g)), std::move(qubits));
        PyObject_GC_UnTrack(record.get());
        PyList_SET_ITEM(list.get(), i, record.release());
    }
    return list;
}

/// (gates, (first, second, third)): route gives (perm, phys_to_log, log_to_phys),
/// transpile (start_layout, pass_phys_to_log, end_layout).
inline Ref routing_result(std::span<const RoutingGate> gates, std::span<const uint64_t> first,
                          std::span<const uint64_t> second, std::span<const uint64_t> third) {
    Ref layouts = checked(PyTuple_New(3));
    PyTuple_SET_ITEM(layouts.get(), 0, int_list(first).release());
    PyTuple_SET_ITEM(layouts.get(), 1, int_list(second).release());
    PyTuple_SET_ITEM(layouts.get(), 2, int_list(third).release());
    return pair_tuple(to_python_gates(gates), std::move(layouts));
}

/// Runs the search body; any internal fault in it (including a bad gate code
/// or layout) reaches the caller as the ordinary RuntimeError "Panic error".
template <class F>
auto panic_as_runtime_error(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const Abort&) {
    } catch (const std::exception&) {
    }
    raise_runtime("Panic error");
}

/// route(circuit, runs, coupling_map, dists, err_map, metrics_names, num_qubits).
inline PyObject* route_call(PyObject* args, PyObject* kwargs, bool absorb_leading_swaps,
                            const RoutingPolicy& policy) {
    static constexpr std::array names{"circuit", "runs", "coupling_map", "dists", "err_map", "metrics_names",
                                      "num_qubits"};
    auto [circuit, runs, coupling_map, dists, err_map, metrics_names, num_qubits] =
        parse_arguments<RoutingCircuitArg, Count, CouplingMapArg, DistsArg, ErrMapArg, NamesArg, Count>(
            args, kwargs, "route", names);
    const std::vector<RoutingGate> gates = gates_from_caller(circuit);
    const RoutingDevice device =
        routing_device(std::move(coupling_map), std::move(dists), err_map, std::move(metrics_names), num_qubits);
    const RunResult best = unwrap(run_parallel(absorb_leading_swaps, gates, runs, device, policy));
    return routing_result(best.gates, best.perm, best.phys_to_log, best.log_to_phys).release();
}

/// transpile(circuit, runs, inner_its, its, shots, layout, coupling_map, dists, err_map, metrics_names,
/// num_qubits, max_seconds).
inline PyObject* transpile_call(PyObject* args, PyObject* kwargs, bool absorb_leading_swaps,
                                const RoutingPolicy& policy) {
    static constexpr std::array names{"circuit",      "runs",  "inner_its", "its",           "shots",
                                      "layout",       "coupling_map", "dists", "err_map", "metrics_names",
                                      "num_qubits",   "max_seconds"};
    auto [circuit, runs, inner_its, its, shots, layout, coupling_map, dists, err_map, metrics_names, num_qubits,
          max_seconds] = parse_arguments<RoutingCircuitArg, Count, Count, Count, Count, LayoutArg, CouplingMapArg,
                                         DistsArg, ErrMapArg, NamesArg, Count, Count>(args, kwargs, "transpile",
                                                                                      names);
    Result<TranspileResult> best = panic_as_runtime_error([&] {
        const std::vector<RoutingGate> gates = gates_from_caller(circuit);
        const RoutingDevice device = routing_device(std::move(coupling_map), std::move(dists), err_map,
                                                    std::move(metrics_names), num_qubits);
        return kz::transpile(absorb_leading_swaps, gates, layout, {inner_its, its, shots, max_seconds}, runs, device,
                             policy);
    });
    const TranspileResult found = unwrap(std::move(best));
    return routing_result(found.gates, found.start_layout, found.pass_phys_to_log, found.end_layout).release();
}

}  // namespace kz::py
