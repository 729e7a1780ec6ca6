#include "clifford/clifford.hpp"

#include <cmath>

#include "common/abort.hpp"

namespace kz {

namespace {

// Bits of a block code [[a, b], [c, d]].
constexpr uint64_t A = 8, B = 4, C = 2, D = 1;

uint64_t& code_at(Clifford& clifford, uint64_t index) {
    uint64_t& code = checked_at(clifford.cells, index, "grid cell");
    if (code > 15) abort_with("block code out of range: " + std::to_string(code));
    return code;
}

void check_qubit(const Clifford& clifford, uint64_t q) {
    if (q >= clifford.num_qubits) abort_index("gate qubit", q, clifford.num_qubits);
}

[[noreturn]] void unsupported() { abort_with("Unsupported operation for Cliffords."); }

/// Applies `one` to every cell of a one-qubit gate's line, or `two` to the
/// control and target cells of a CX, line by line. `at(line, q)` is the cell
/// index of qubit q's block on that line.
template <class At, class One, class Two>
void apply_rule(Clifford& clifford, const ActionGate& gate, At at, One one, Two two) {
    const uint64_t n = clifford.num_qubits;
    if (gate.kind == GateKind::SX) unsupported();
    check_qubit(clifford, gate.q0);
    if (gate.kind == GateKind::CX) {
        check_qubit(clifford, gate.q1);
        for (uint64_t line = 0; line < n; ++line) {
            uint64_t& control = code_at(clifford, at(line, gate.q0));
            uint64_t& target = code_at(clifford, at(line, gate.q1));
            two(control, target);
        }
        return;
    }
    for (uint64_t line = 0; line < n; ++line) {
        uint64_t& cell = code_at(clifford, at(line, gate.q0));
        cell = one(gate.kind, cell);
    }
}

}  // namespace

uint64_t grid_side(uint64_t length) {
    return static_cast<uint64_t>(std::sqrt(static_cast<float>(length)));
}

Clifford make_clifford(std::vector<uint64_t> codes) {
    return Clifford{grid_side(codes.size()), std::move(codes)};
}

bool is_identity(const Clifford& clifford) {
    const uint64_t n = clifford.num_qubits;
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t j = 0; j < n; ++j)
            if (checked_at(clifford.cells, i * n + j, "grid cell") != (i == j ? 9u : 0u)) return false;
    return true;
}

void apply_input_side(Clifford& clifford, const ActionGate& gate) {
    const uint64_t n = clifford.num_qubits;
    apply_rule(
        clifford, gate, [n](uint64_t row, uint64_t q) { return row * n + q; },
        [](GateKind kind, uint64_t x) -> uint64_t {
            if (kind == GateKind::H) return ((x & (A | C)) >> 1) | ((x & (B | D)) << 1);  // block columns exchanged
            return x ^ ((x & (B | D)) << 1);                                            // S: a ^= b, c ^= d
        },
        [](uint64_t& control, uint64_t& target) {
            control ^= target & (A | C);  // column x_c gains column x_t
            target ^= control & (B | D);  // column z_t gains column z_c
        });
}

void apply_output_side(Clifford& clifford, const ActionGate& gate) {
    const uint64_t n = clifford.num_qubits;
    apply_rule(
        clifford, gate, [n](uint64_t column, uint64_t q) { return q * n + column; },
        [](GateKind kind, uint64_t x) -> uint64_t {
            if (kind == GateKind::H) return ((x & (A | B)) >> 2) | ((x & (C | D)) << 2);  // block rows exchanged
            return x ^ ((x & (A | B)) >> 2);                                            // S: c ^= a, d ^= b
        },
        [](uint64_t& control, uint64_t& target) {
            control ^= target & (C | D);  // row z_c gains row z_t
            target ^= control & (A | B);  // row x_t gains row x_c
        });
}

uint64_t swap_ad(uint64_t code) {
    if (code > 15) abort_with("block code out of range: " + std::to_string(code));
    return (code & (B | C)) | ((code & A) >> 3) | ((code & D) << 3);
}

std::vector<uint64_t> transpose_map(uint64_t n) {
    // A caller's qubit count whose square wraps around would size the map far
    // below the indices the loop writes.
    uint64_t cells = 0;
    if (__builtin_mul_overflow(n, n, &cells))
        abort_with("a grid of " + std::to_string(n) + " qubits has more cells than 64 bits can count");
    std::vector<uint64_t> map(cells);
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t j = 0; j < n; ++j) map[i * n + j] = j * n + i;
    return map;
}

}  // namespace kz
