#pragma once
/// Clifford synthesis: a policy reduces a block-code grid to the identity by
/// choosing action gates, each applied on the input or the output side.

#include <cstdint>
#include <span>
#include <vector>

#include "clifford/clifford.hpp"
#include "clifford/gate_record.hpp"
#include "common/result.hpp"
#include "models/model_table.hpp"
#include "models/step_draws.hpp"

namespace kz {

/// The Clifford models of a constructor's configuration (reports faulty entries on stdout).
ModelTable load_clifford_models(const ModelConfig& config);

/// A Clifford entry with everything but its policy, read in the loader's order
/// (the model factory supplies the policy itself).
Result<ModelInfo> clifford_entry_settings(const ModelConfig& config, const ConfigDict& dict, const std::string& name);

/// What the policy sees: obs[a] = cells[sigma[a]] with sigma = valid_perms[symmetry], and on the
/// inverse side that grid's inverse view (N * N cells).
void clifford_observation(const ModelInfo& model, std::span<const uint64_t> cells, uint64_t symmetry,
                          bool inverse_side, std::vector<uint64_t>& obs);

/// One policy step: draws a symmetry and a side, observes `grid` (into the scratch `obs`) and
/// applies the chosen gate on that side, recording it; the last policy output applies nothing.
void clifford_step(const ModelInfo& model, Clifford& grid, StepDraws& draws, std::vector<uint64_t>& obs,
                   GateList& input_side_gates, GateList& output_side_gates);

/// One search. The result is the input-side gates in the order applied, then
/// the output-side gates in reverse; applied first to last they rebuild the
/// input's symplectic matrix. Error: "Solution not found in clifford synthesis"
/// once default_n_steps + 1 steps have not reached the identity.
Result<GateList> clifford_synthesize(const ModelInfo& model, std::vector<uint64_t> circuit, StepDraws& draws);

/// `num_runs` searches; the first strictly cheapest result by `circuit_metrics`.
/// Error: "No solution found in <num_runs> clifford synthesis runs.".
Result<GateList> clifford_run(const ModelInfo& model, uint64_t num_runs, std::span<const uint64_t> circuit,
                              StepDraws& draws);

}  // namespace kz
