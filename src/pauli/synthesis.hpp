#pragma once
/// Pauli network synthesis: a policy picks Clifford gates until every rotation
/// has been emitted as a single-qubit rotation and the tableau is the identity.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clifford/gate_record.hpp"
#include "common/result.hpp"
#include "models/model_table.hpp"
#include "models/step_draws.hpp"

namespace kz {

/// The Pauli models of a constructor's configuration (reports faulty entries on stdout).
ModelTable load_pauli_models(const ModelConfig& config);

struct PauliNetwork;

/// One policy step: draw a qubit relabelling, observe the network through it
/// into `input`, apply the chosen gate unless the output is past the action
/// list. Returns the gate's records (none for the no-op).
GateList pauli_step(const ModelInfo& model, PauliNetwork& net, StepDraws& draws, std::vector<uint8_t>& input);

/// An attempt as far as it went: the records emitted and whether the network was solved.
struct PauliWalk {
    GateList records;
    bool solved = false;
};

/// Sees what the policy observed at each step, after the step (the model factory keeps it).
using PauliStepObserver = std::function<void(std::span<const uint8_t> observation)>;

/// The one attempt of this engine, run by the product and by the model factory alike: solved
/// test, pauli_step, repeat, on `net` in place; unsolved once `max_steps` steps have not solved
/// the network. At every step the policy sees the network through a qubit relabelling drawn from
/// `draws`; an output past the action list applies nothing.
PauliWalk pauli_walk(const ModelInfo& model, PauliNetwork& net, StepDraws& draws, uint64_t max_steps,
                     const PauliStepObserver& after_step = {});

/// One attempt of walk_step_limit steps on the network of `tableau` and `labels`. Error:
/// "Solution not found in pauli network synthesis" when it stops unsolved. Bad labels, tableau
/// sizes and indices abort.
Result<GateList> pauli_synthesize(const ModelInfo& model, std::span<const uint8_t> tableau,
                                  std::span<const std::string> labels, StepDraws& draws);

/// `num_runs` attempts; the first strictly cheapest result by `circuit_metrics`.
/// Error: "No solution found in <num_runs> pauli network synthesis runs for model <model_id>.".
Result<GateList> pauli_run(const ModelInfo& model, std::string_view model_id, uint64_t num_runs,
                           std::span<const uint8_t> tableau, std::span<const std::string> labels, StepDraws& draws);

}  // namespace kz
