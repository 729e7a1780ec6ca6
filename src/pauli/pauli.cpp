/*
 * Turns labels into x and z bit vectors plus a power of -i, and updates them under Clifford gates.
 * Parsing folds one factor of -i per Y into the phase, because a stored Y stands for Z·X = iY;
 * rotation_sign takes the same count out again. Conjugation changes bits and phase together, so
 * the two must not be edited separately.
 */
#include "pauli/pauli.hpp"

#include <algorithm>
#include <array>
#include <regex>
#include <string>
#include <utility>

#include "common/abort.hpp"

namespace kz {

namespace {

/// The label pattern. libstdc++'s default matcher recurses once per input
/// character, so a long label could overflow the stack; the polynomial
/// (breadth-first) matcher accepts the same language in constant stack depth.
const std::regex& label_pattern() {
    static const std::regex pattern("^([+-]?[ij1]?)([IXYZ]*)$",
                                    std::regex::ECMAScript | std::regex_constants::__polynomial);
    return pattern;
}

/// Coefficient text (after dropping "1" and "+" and spelling j as i) -> exponent e of (-i)^e.
constexpr std::array<std::pair<std::string_view, int32_t>, 4> coefficient_table{{
    {"", 0},
    {"-i", 1},
    {"-", 2},
    {"i", 3},
}};

// "-1" reduces to "-" and gives 2; "+j" reduces to "i" and gives 3, as (-i)^3 = i.
int32_t coefficient_exponent(std::string coeff) {
    std::erase(coeff, '1');
    std::erase(coeff, '+');
    std::replace(coeff.begin(), coeff.end(), 'j', 'i');
    for (const auto& [text, exponent] : coefficient_table)
        if (text == coeff) return exponent;
    abort_with("coefficient missing from the table: " + coeff);
}

// The % operator keeps the sign of v, so -1 would stay -1; adding 4 and reducing again gives 3.
int32_t mod4(int64_t v) { return static_cast<int32_t>(((v % 4) + 4) % 4); }

void check_qubit(const PauliString& s, uint64_t q) {
    if (q >= s.num_qubits()) abort_index("pauli qubit", q, s.num_qubits());
}

}  // namespace

Result<PauliString> parse_pauli_label(std::string_view label) {
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(label.begin(), label.end(), match, label_pattern()))
        return error("Pauli string label is not valid.");
    const int32_t exponent = coefficient_exponent(match[1].str());
    const std::string letters = match[2].str();
    const size_t n = letters.size();
    PauliString s;
    s.x.assign(n, 0);
    s.z.assign(n, 0);
    int64_t y_count = 0;
    for (size_t k = 0; k < n; ++k) {
        // Reads from the end, so qubit 0 gets the last letter.
        const char ch = letters[n - 1 - k];
        s.x[k] = ch == 'X' || ch == 'Y';
        s.z[k] = ch == 'Z' || ch == 'Y';
        y_count += ch == 'Y';
    }
    // "-iY" has exponent 1 and one Y, hence phase 2.
    s.phase = mod4(exponent + y_count);
    return s;
}

bool commutes(const PauliString& a, const PauliString& b) {
    if (a.num_qubits() != b.num_qubits() || a.z.size() != a.x.size() || b.z.size() != b.x.size())
        abort_with("commutation test of Pauli strings of different sizes");
    // A running parity cannot overflow, however many positions anticommute.
    uint8_t parity = 0;
    for (size_t k = 0; k < a.x.size(); ++k) parity ^= (a.x[k] & b.z[k]) ^ (a.z[k] & b.x[k]);
    return (parity & 1) == 0;
}

void conjugate(PauliString& s, const ActionGate& gate) {
    const uint64_t q = gate.q0;
    check_qubit(s, q);
    if (gate.kind == GateKind::CX) {
        // Both qubits are checked before the first write, so an abort leaves s unchanged. The
        // phase needs no update for CX: with Z written before X, the bit changes introduce no
        // sign.
        check_qubit(s, gate.q1);
        checked_at(s.x, q) ^= s.x[gate.q1];
        checked_at(s.z, gate.q1) ^= checked_at(s.z, q);
        return;
    }
    const int32_t a = checked_at(s.x, q) & 1, b = checked_at(s.z, q) & 1;
    switch (gate.kind) {
        case GateKind::H:
            s.x[q] = static_cast<uint8_t>(b);
            s.z[q] = static_cast<uint8_t>(a);
            // Only Y picks up a sign: swapping the factors turns ZX into XZ = -ZX, which is two
            // steps of phase.
            s.phase = mod4(s.phase + 2 * a * b);
            break;
        case GateKind::S:
            s.z[q] = static_cast<uint8_t>(a ^ b);
            s.phase = mod4(s.phase + a);
            break;
        case GateKind::SX:
            // H, then S, then H.
            s.x[q] = static_cast<uint8_t>(a ^ b);
            // The terms are the phase steps of H, S and H in turn. For Z (a = 0, b = 1) they add 0
            // + 1 + 2 = 3, which is -Y.
            s.phase = mod4(s.phase + 2 * a * b + b + 2 * (a ^ b) * b);
            break;
        case GateKind::CX:
            break;
    }
}

size_t support_weight(const PauliString& s) {
    size_t w = 0;
    for (size_t k = 0; k < s.x.size(); ++k) w += (checked_at(s.z, k) | s.x[k]) != 0;
    return w;
}

Axis single_qubit_axis(uint8_t x, uint8_t z) {
    // Bits 0, 0 would also come out as Z, so callers must rule out the identity first.
    if (x && z) return Axis::Y;
    return x ? Axis::X : Axis::Z;
}

int8_t rotation_sign(const PauliString& s) {
    int64_t y_count = 0;
    for (size_t k = 0; k < s.x.size(); ++k) y_count += (checked_at(s.z, k) & s.x[k]) != 0;
    // "-Y" has phase 3 and one Y: 3 - 1 = 2, a coefficient of -1.
    return mod4(s.phase - y_count) == 2 ? -1 : 1;
}

}  // namespace kz
