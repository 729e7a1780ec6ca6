#pragma once
/// The environment of a Pauli network synthesis: a Clifford tableau and the
/// pending rotations, updated together by each chosen Clifford gate.
///
/// One binary matrix holds both, so a gate is one pass of row operations:
/// row k (k < n) is the X row of qubit k and row n + k its Z row; columns
/// 0..2n-1 are the tableau block, column 2n + i is rotation i as a Pauli
/// vector (x bits over z bits). A rotation leaves the network as a
/// single-qubit rotation once it is free to go and acts on one qubit.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "clifford/gate_record.hpp"
#include "common/action_gates.hpp"
#include "pauli/pauli.hpp"
#include "pauli/pauli_dag.hpp"

namespace kz {

struct PauliNetwork {
    size_t num_qubits = 0;
    /// The parsed rotations in the caller's order, kept conjugated by every
    /// applied gate; their phase gives the sign of an emitted rotation.
    std::vector<PauliString> rotations;
    size_t columns = 0;           ///< 2n + m
    std::vector<uint8_t> matrix;  ///< 2n rows of `columns` bytes, row-major
    PauliDag dag;
    std::vector<uint8_t> identity;  ///< the 2n x 2n target of the tableau block

    uint8_t& at(size_t row, size_t column) { return matrix[row * columns + column]; }
    uint8_t at(size_t row, size_t column) const { return matrix[row * columns + column]; }
};

/// Builds the network from the 2n x 2n tableau block (row-major bytes) and the
/// rotation labels. Aborts on a bad label, on a byte count that is not the
/// square of an even number, and on a rotation whose qubit count is not n.
PauliNetwork build_pauli_network(std::span<const uint8_t> tableau, std::span<const std::string> labels);

/// No rotation left and the tableau block equal to the identity.
bool is_solved(const PauliNetwork& net);

/// The policy input, 2n rows of 2n + horizon bytes flattened row by row: the
/// tableau block, then the lowest `horizon` remaining rotations (zero columns
/// when fewer remain), all under the qubit relabelling `perm` (its first n
/// entries, each below n). Rotation columns are relabelled by row only.
std::vector<uint8_t> observe(const PauliNetwork& net, std::span<const uint64_t> perm, uint64_t horizon);

/// Applies `gate` to the matrix and to every rotation; after a CX, emits every
/// free single-qubit rotation, repeating while removals free more of them.
/// Returns the gate's record, then one ("rx" | "ry" | "rz", (qubit, 0),
/// (rotation index, sign)) record per emitted rotation in emission order.
/// Aborts for a qubit index at or beyond n and for an identity rotation that
/// becomes free during emission.
GateList apply_action(PauliNetwork& net, const ActionGate& gate);

}  // namespace kz
