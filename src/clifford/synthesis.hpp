#pragma once
/// Clifford synthesis: a policy reduces a block-code grid to the identity by
/// choosing action gates, each applied on the input or the output side.

#include <cstdint>
#include <functional>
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

/// A search as far as it went: its gates in result order (see clifford_walk) and whether the grid
/// reached the identity.
struct CliffordWalk {
    GateList gates;
    bool solved = false;
};

/// Sees the grid before each policy step (the model factory keeps the states it labels).
using CliffordStepObserver = std::function<void(const Clifford&)>;

/// The one search of this engine, run by the product and by the model factory alike: identity
/// test, clifford_step, repeat, on `grid` in place; unsolved once `max_steps` steps have not
/// reached the identity. The gates are the input-side ones in the order applied, then the
/// output-side ones in reverse; applied first to last they rebuild the input's symplectic matrix,
/// for an unfinished walk up to what is left in `grid`.
CliffordWalk clifford_walk(const ModelInfo& model, Clifford& grid, StepDraws& draws, uint64_t max_steps,
                           const CliffordStepObserver& before_step = {});

/// One search of walk_step_limit steps. Error: "Solution not found in clifford synthesis" when
/// it stops unsolved.
Result<GateList> clifford_synthesize(const ModelInfo& model, std::vector<uint64_t> circuit, StepDraws& draws);

/// `num_runs` searches; the first strictly cheapest result by `circuit_metrics`.
/// Error: "No solution found in <num_runs> clifford synthesis runs.".
Result<GateList> clifford_run(const ModelInfo& model, uint64_t num_runs, std::span<const uint64_t> circuit,
                              StepDraws& draws);

}  // namespace kz
