#pragma once
/// A Clifford operator as an n x n grid of 4-bit block codes of its
/// symplectic matrix, without phases.
///
/// The 2n x 2n matrix M acts on column vectors ordered (x0, z0, x1, z1, ...);
/// a circuit g1, ..., gm has M = M(gm) ... M(g1). Cell (i, j), at index
/// i * n + j, holds the block with rows (xi, zi) and columns (xj, zj) as
/// 8a + 4b + 2c + d for [[a, b], [c, d]]. The identity has 9 on the diagonal
/// and 0 elsewhere. Every gate matrix is its own inverse over GF(2), so one
/// rule serves a gate and its inverse.

#include <cstdint>
#include <vector>

#include "common/action_gates.hpp"

namespace kz {

struct Clifford {
    uint64_t num_qubits = 0;
    /// Taken as supplied; entries past n * n are kept but never read by the rules.
    std::vector<uint64_t> cells;
};

/// Grid side for a list of `length` codes: the single-precision square root, truncated.
uint64_t grid_side(uint64_t length);

Clifford make_clifford(std::vector<uint64_t> codes);

/// Cell (i, i) is 9 and every other cell of the n x n grid is 0.
bool is_identity(const Clifford& clifford);

/// M <- M * M(g): changes grid column q (columns c and t for CX, control first).
/// A qubit outside the grid, a code above 15 or SX aborts.
void apply_input_side(Clifford& clifford, const ActionGate& gate);

/// M <- M(g) * M: changes grid row q (rows c and t for CX, control first).
void apply_output_side(Clifford& clifford, const ActionGate& gate);

/// Exchanges bits 3 and 0 (a and d) of a block code; a code above 15 aborts.
/// The inverse operator's grid is the transposed grid with a and d exchanged
/// in every cell (Omega M^T Omega).
uint64_t swap_ad(uint64_t code);

/// transpose_map[i * n + j] = j * n + i. Aborts when n * n overflows 64 bits.
std::vector<uint64_t> transpose_map(uint64_t n);

}  // namespace kz
