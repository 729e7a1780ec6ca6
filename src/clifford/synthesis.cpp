/*
 * Finds a circuit for a Clifford grid by letting a trained policy pick gates until the grid has
 * been reduced to the identity. Each step draws a symmetry and a side, shows the policy the grid
 * in that view, and maps its answer back to a gate on the real grid. A walk repeats such steps up
 * to a limit and joins the gates of both sides into one circuit. A run makes several walks from
 * the same input and keeps the cheapest circuit. The loader at the top prepares the model tables
 * these steps index.
 */
#include "clifford/synthesis.hpp"

#include <optional>

#include "clifford/circuit.hpp"
#include "clifford/clifford.hpp"
#include "common/abort.hpp"
#include "common/interrupt.hpp"

namespace kz {

// Leaves the policy for build_clifford_entry to add. A missing required setting comes back as an
// error value, whereas a qubit count whose square overflows aborts inside transpose_map.
Result<ModelInfo> clifford_entry_settings(const ModelConfig& config, const ConfigDict& dict, const std::string& name) {
    ModelInfo m;
    auto qubits = required_unsigned(dict, "qubits", "Mising num qubits");
    if (!qubits) return error(qubits.error());
    m.num_qubits = *qubits;
    if (auto actions = load_actions(config, name, m); !actions) return error(actions.error());
    m.topology = optional_text(dict, "topology");
    m.transpose_map = transpose_map(m.num_qubits);
    auto steps = required_unsigned(dict, "default_n_steps", "Missing default_n_steps");
    if (!steps) return error(steps.error());
    m.default_n_steps = *steps;
    return m;
}

namespace {

Result<ModelInfo> build_clifford_entry(const ModelConfig& config, const ConfigDict& dict, const std::string& name) {
    auto m = clifford_entry_settings(config, dict, name);
    if (!m) return m;
    auto policy = load_policy(ModelFamily::Clifford, policy_path(config, name), PolicyKind::Clifford, m->num_qubits);
    if (!policy) return error(policy.error());
    m->policy = std::move(*policy);
    return m;
}

}  // namespace

ModelTable load_clifford_models(const ModelConfig& config) { return load_model_table(config, build_clifford_entry); }

// Writes the grid as the policy sees it: entry a is the cell that the symmetry puts at place a.
// The inverse view also transposes the grid and exchanges a and d in each code.
void clifford_observation(const ModelInfo& model, std::span<const uint64_t> cells, uint64_t symmetry,
                          bool inverse_side, std::vector<uint64_t>& obs) {
    const std::vector<uint64_t>& sigma = checked_at(model.valid_perms, symmetry, "symmetry");
    // Every cell index is checked before any is used, which is why both loops below can index
    // cells directly.
    for (uint64_t cell : sigma)
        if (cell >= cells.size()) abort_index("grid cell", cell, cells.size());
    if (!inverse_side) {
        obs.resize(sigma.size());
        for (size_t a = 0; a < sigma.size(); ++a) obs[a] = cells[sigma[a]];
        return;
    }
    // The inverse view of the permuted grid, read straight from the cells.
    const std::vector<uint64_t>& transpose = model.transpose_map;
    obs.resize(transpose.size());
    // With n = 2 and a symmetry that moves nothing, the cells 9, 1, 8, 9 give entry 1 as
    // swap_ad(8) = 1 and entry 2 as swap_ad(1) = 8. The view equals the grid, as it should for a
    // CX, which is its own inverse.
    for (size_t k = 0; k < transpose.size(); ++k) obs[k] = swap_ad(cells[checked_at(sigma, transpose[k], "symmetry cell")]);
}

// A step that applies nothing still uses up one of the walk's steps, but the next one draws a new
// symmetry and side and so may see another view of the same grid.
void clifford_step(const ModelInfo& model, Clifford& grid, StepDraws& draws, std::vector<uint64_t>& obs,
                   GateList& input_side_gates, GateList& output_side_gates) {
    const uint64_t m = draws.symmetry(model.valid_perms.size());
    const bool inverse_side = draws.inverse_side();
    clifford_observation(model, grid.cells, m, inverse_side, obs);
    const size_t v = argmax_first(forward(model.policy, std::span<const uint64_t>(obs)));
    // The output after the last action means "apply nothing".
    if (v == model.act_gates.size()) return;
    // The policy answered in the view of symmetry m, so the same m must translate its output into
    // a gate on the real grid.
    const uint64_t action = checked_at(checked_at(model.act_perms, m, "action permutation"), v, "policy output");
    const ActionGate& gate = checked_at(model.act_gates, action, "action gate");
    // In the inverse view a gate g multiplies the inverse on its input side. As g is its own
    // inverse, M^-1 * M(g) is the inverse of M(g) * M, so the real grid changes on its output
    // side.
    if (inverse_side) {
        apply_output_side(grid, gate);
        output_side_gates.push_back(gate_record(gate));
    } else {
        apply_input_side(grid, gate);
        input_side_gates.push_back(gate_record(gate));
    }
}

CliffordWalk clifford_walk(const ModelInfo& model, Clifford& grid, StepDraws& draws, uint64_t max_steps,
                           const CliffordStepObserver& before_step) {
    CliffordWalk walk;
    GateList output_side_gates;
    std::vector<uint64_t> obs;
    for (uint64_t step = 0;; ++step) {
        // Testing before the limit lets the last allowed step count as a solution, and an identity
        // input is solved with no gates even when max_steps is 0.
        if (is_identity(grid)) {
            walk.solved = true;
            break;
        }
        if (step == max_steps) break;
        if (before_step) before_step(grid);
        clifford_step(model, grid, draws, obs, walk.gates, output_side_gates);
    }
    // At the identity, M equals the output-side matrices in the order applied, followed by the
    // input-side ones in reverse. Since a circuit's first gate stands rightmost, input gates i1,
    // i2 and output gates o1, o2 give the circuit i1, i2, o2, o1.
    walk.gates.insert(walk.gates.end(), output_side_gates.rbegin(), output_side_gates.rend());
    return walk;
}

Result<GateList> clifford_synthesize(const ModelInfo& model, std::vector<uint64_t> circuit, StepDraws& draws) {
    Clifford grid = make_clifford(std::move(circuit));
    CliffordWalk walk = clifford_walk(model, grid, draws, walk_step_limit(model));
    if (!walk.solved) return error("Solution not found in clifford synthesis");
    return std::move(walk.gates);
}

// Each run gets its own copy of the circuit, because a walk reduces its grid in place.
Result<GateList> clifford_run(const ModelInfo& model, uint64_t num_runs, std::span<const uint64_t> circuit,
                              StepDraws& draws) {
    CircuitMetrics best = initial_best_metrics;
    std::optional<GateList> kept;
    for (uint64_t i = 0; i < num_runs; ++i) {
        check_interrupt();
        auto result = clifford_synthesize(model, std::vector<uint64_t>(circuit.begin(), circuit.end()), draws);
        if (!result) continue;  // only the step limit fails as a value; faults throw
        const CircuitMetrics m = circuit_metrics(*result, model.num_qubits);
        // The comparison is strict, so the earliest of equally cheap circuits is kept.
        if (metrics_less(m, best)) {
            best = m;
            kept = std::move(*result);
        }
    }
    // Also reached when num_runs is 0, or when circuits were found but none cost less than
    // initial_best_metrics.
    if (!kept) return error("No solution found in " + std::to_string(num_runs) + " clifford synthesis runs.");
    return std::move(*kept);
}

}  // namespace kz
