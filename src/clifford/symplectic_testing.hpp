/*
 * Gives tests a slow but direct way to compute what a gate or a circuit does, to set against the
 * block-code rules. Gates become full matrices, and circuits become products of them. Two
 * converters move between a matrix and the grid of codes, so results can be compared in either
 * form. Random circuits and identity grids serve as inputs. All sums are XOR on entries that are 0
 * or 1.
 */
#pragma once
/// Test oracle: Cliffords as plain 2n x 2n matrices over GF(2), built from
/// the gate matrices and multiplied the long way.

#include <cstdint>
#include <random>
#include <vector>

#include "clifford/gate_record.hpp"
#include "common/action_gates.hpp"

namespace kz::testing {

/// Rows and columns ordered (x0, z0, x1, z1, ...).
using Matrix = std::vector<std::vector<uint8_t>>;

// n counts qubits, so the side is 2n; inverse passes half its matrix side for this reason.
inline Matrix identity_matrix(size_t n) {
    Matrix m(2 * n, std::vector<uint8_t>(2 * n, 0));
    for (size_t i = 0; i < 2 * n; ++i) m[i][i] = 1;
    return m;
}

inline Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix c(a.size(), std::vector<uint8_t>(b[0].size(), 0));
    // Row i of the product is the XOR of the rows k of b for which a[i][k] is set. The row length
    // comes from b[0], so b must have at least one row.
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t k = 0; k < b.size(); ++k)
            if (a[i][k])
                for (size_t j = 0; j < b[0].size(); ++j) c[i][j] ^= b[k][j];
    return c;
}

/// Gauss-Jordan inverse over GF(2); the matrix must be invertible.
inline Matrix inverse(Matrix a) {
    const size_t m = a.size();
    Matrix inv = identity_matrix(m / 2);
    for (size_t col = 0; col < m; ++col) {
        // An invertible matrix has a set entry in this column at or below the diagonal, and that
        // is what ends the search.
        size_t pivot = col;
        while (!a[pivot][col]) ++pivot;
        std::swap(a[pivot], a[col]);
        std::swap(inv[pivot], inv[col]);
        // Clearing the column above the pivot as well as below it leaves no back substitution.
        // Every row operation is repeated on inv, so once a has become the identity, inv holds the
        // inverse.
        for (size_t r = 0; r < m; ++r)
            if (r != col && a[r][col])
                for (size_t j = 0; j < m; ++j) {
                    a[r][j] ^= a[col][j];
                    inv[r][j] ^= inv[col][j];
                }
    }
    return inv;
}

/// H exchanges x_q and z_q; S sets M[z_q][x_q];
/// CX c -> t sets M[x_t][x_c] and M[z_c][z_t].
inline Matrix gate_matrix(const ActionGate& g, size_t n) {
    Matrix m = identity_matrix(n);
    const size_t q = g.q0;
    switch (g.kind) {
        case GateKind::H:
            m[2 * q][2 * q] = m[2 * q + 1][2 * q + 1] = 0;
            m[2 * q][2 * q + 1] = m[2 * q + 1][2 * q] = 1;
            break;
        case GateKind::S: m[2 * q + 1][2 * q] = 1; break;
        case GateKind::CX:
            // For CX 0 -> 1 on two qubits this sets M[2][0] and M[1][3], which as a grid reads 9,
            // 1, 8, 9.
            m[2 * g.q1][2 * q] = 1;
            m[2 * q + 1][2 * g.q1 + 1] = 1;
            break;
        case GateKind::SX: break;
    }
    return m;
}

// Any name other than "h", "s" and "cx" becomes SX, for which gate_matrix returns the identity, so
// such records leave a circuit's matrix unchanged.
inline ActionGate action_of(const GateRecord& r) {
    const GateKind kind = r.name == "h" ? GateKind::H : r.name == "s" ? GateKind::S : r.name == "cx" ? GateKind::CX
                                                                                                      : GateKind::SX;
    return {kind, r.qubits.first, r.qubits.second};
}

/// M = M(gm) ... M(g1) for the circuit g1, ..., gm.
inline Matrix circuit_matrix(const GateList& gates, size_t n) {
    Matrix m = identity_matrix(n);
    // Each later gate multiplies from the left, since matrices act on column vectors.
    for (const GateRecord& r : gates) m = multiply(gate_matrix(action_of(r), n), m);
    return m;
}

inline Matrix grid_to_matrix(const std::vector<uint64_t>& cells, size_t n) {
    Matrix m(2 * n, std::vector<uint8_t>(2 * n, 0));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            // Code 11 is binary 1011 and unpacks to the rows (1, 0) and (1, 1). Bits above the
            // fourth are dropped, so only codes up to 15 survive a round trip.
            const uint64_t code = cells[i * n + j];
            m[2 * i][2 * j] = (code >> 3) & 1;
            m[2 * i][2 * j + 1] = (code >> 2) & 1;
            m[2 * i + 1][2 * j] = (code >> 1) & 1;
            m[2 * i + 1][2 * j + 1] = code & 1;
        }
    return m;
}

inline std::vector<uint64_t> matrix_to_grid(const Matrix& m) {
    const size_t n = m.size() / 2;
    std::vector<uint64_t> cells(n * n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            cells[i * n + j] = 8u * m[2 * i][2 * j] + 4u * m[2 * i][2 * j + 1] + 2u * m[2 * i + 1][2 * j] +
                               m[2 * i + 1][2 * j + 1];
    return cells;
}

inline GateList random_circuit(size_t n, size_t length, std::mt19937& rng) {
    GateList gates;
    // With a single qubit the CX kind is left out, as it needs two different qubits. n must be at
    // least 1, because n - 1 would wrap around at zero.
    std::uniform_int_distribution<size_t> kind(0, n > 1 ? 2 : 1), qubit(0, n - 1);
    // A CX drawn with equal qubits is discarded, so the loop counts the gates kept, not the draws.
    while (gates.size() < length) {
        const size_t k = kind(rng), a = qubit(rng), b = qubit(rng);
        if (k == 0) gates.push_back({"h", {a, 0}, {0, 0}});
        else if (k == 1) gates.push_back({"s", {a, 0}, {0, 0}});
        else if (a != b) gates.push_back({"cx", {a, b}, {0, 0}});
    }
    return gates;
}

inline std::vector<uint64_t> identity_grid(size_t n) {
    std::vector<uint64_t> cells(n * n, 0);
    for (size_t i = 0; i < n; ++i) cells[i * n + i] = 9;
    return cells;
}

}  // namespace kz::testing
