#pragma once
/// Pauli strings: the rotations of a Pauli network, read from labels such as
/// XIZ or -iYY, and their update under Clifford gates.

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/action_gates.hpp"
#include "common/result.hpp"

namespace kz {

/// The operator (-i)^phase · prod_k Z_k^z[k] X_k^x[k], each qubit's factor
/// written Z before X, so a Y (x = z = 1) contributes Z·X = iY. Qubit k is
/// the k-th character from the end of its label.
struct PauliString {
    std::vector<uint8_t> x;  ///< one byte per qubit, 0 or 1
    std::vector<uint8_t> z;
    int32_t phase = 0;  ///< kept in 0..3

    size_t num_qubits() const { return x.size(); }
};

/// Axis of a single-qubit rotation.
enum class Axis : uint8_t { X = 0, Y = 1, Z = 2 };

/// Parses "[+-]?[ij1]?" followed by "[IXYZ]*", the whole label, case-sensitively.
/// Error: "Pauli string label is not valid."
Result<PauliString> parse_pauli_label(std::string_view label);

/// Whether a and b commute (even symplectic product); aborts when their qubit counts differ.
bool commutes(const PauliString& a, const PauliString& b);

/// s <- G s G† for one gate. CX receives the X bit of q1 on q0 and the Z bit of
/// q0 on q1, i.e. it acts as a controlled-X with control q1 and target q0.
/// Aborts for a qubit at or beyond the string's qubit count.
void conjugate(PauliString& s, const ActionGate& gate);

/// Number of qubits on which s is not I.
size_t support_weight(const PauliString& s);

/// Axis of a one-qubit factor that is not I.
Axis single_qubit_axis(uint8_t x, uint8_t z);

/// -1 when the coefficient of s in front of its Hermitian Pauli product is -1,
/// +1 otherwise (an imaginary coefficient included).
int8_t rotation_sign(const PauliString& s);

}  // namespace kz
