/*
 * Holds a Clifford tableau and a list of Pauli rotations in one bit matrix and reduces both by
 * applying gates. Each gate becomes a row operation that acts on tableau and rotation columns
 * alike, while the PauliString copies are conjugated in step to track the phases the matrix lacks.
 * After a CX, rotations that are unblocked and touch a single qubit leave the graph and are
 * returned as gate records. The network is solved once no rotation remains and the tableau is the
 * identity.
 */
#include "pauli/pauli_network.hpp"

#include <algorithm>
#include <cmath>

#include "clifford/circuit.hpp"
#include "common/abort.hpp"

namespace kz {

namespace {

/// A rotation leaving the network.
struct EmittedRotation {
    // The only qubit the rotation still touches when it leaves.
    uint64_t qubit = 0;
    Axis axis = Axis::Z;
    uint64_t rotation = 0;  ///< position in the caller's list
};

// The row spans tableau and rotation columns, so one call updates both.
void xor_row(PauliNetwork& net, size_t target, size_t source) {
    uint8_t* t = net.matrix.data() + target * net.columns;
    const uint8_t* s = net.matrix.data() + source * net.columns;
    for (size_t c = 0; c < net.columns; ++c) t[c] ^= s[c];
}

// The rows must differ, as swap_ranges needs ranges that do not overlap.
void swap_rows(PauliNetwork& net, size_t a, size_t b) {
    std::swap_ranges(net.matrix.begin() + a * net.columns, net.matrix.begin() + (a + 1) * net.columns,
                     net.matrix.begin() + b * net.columns);
}

void check_qubit(const PauliNetwork& net, uint64_t q) {
    if (q >= net.num_qubits) abort_index("action qubit", q, net.num_qubits);
}

/// One emission pass over the current front; returns whether anything left.
bool emit_free_rotations(PauliNetwork& net, std::vector<EmittedRotation>& out) {
    const size_t n = net.num_qubits;
    std::vector<size_t> marked;
    // The slot numbers stay valid through the loop because removals wait until its end.
    for (size_t slot : front_layer(net.dag)) {
        const uint64_t i = rotation_of(net.dag, slot);
        const size_t column = 2 * n + i;
        size_t weight = 0, qubit = 0;
        for (size_t k = 0; k < n; ++k)
            if (net.at(k, column) == 1 || net.at(n + k, column) == 1) {
                if (weight == 0) qubit = k;
                ++weight;
            }
        if (weight > 1) continue;
        // The identity commutes with everything, so it sits in the front from the start and aborts
        // the first pass.
        if (weight == 0) abort_with("identity rotation " + std::to_string(i) + " cannot be emitted");
        out.push_back({qubit, single_qubit_axis(net.at(qubit, column), net.at(n + qubit, column)), i});
        marked.push_back(slot);
    }
    remove_slots(net.dag, marked);
    return !marked.empty();
}

}  // namespace

PauliNetwork build_pauli_network(std::span<const uint8_t> tableau, std::span<const std::string> labels) {
    // The rounded-down root is only a guess that the size check below confirms: 36 bytes give n =
    // 3 and side 6, while 25 bytes give n = 2 and side 4, and 16 does not match.
    const size_t side_root = static_cast<size_t>(std::sqrt(static_cast<double>(tableau.size())));
    const size_t n = side_root / 2;
    PauliNetwork net;
    net.num_qubits = n;
    net.rotations.reserve(labels.size());
    for (const std::string& label : labels) {
        auto parsed = parse_pauli_label(label);
        if (!parsed) abort_with(parsed.error());
        net.rotations.push_back(std::move(*parsed));
    }
    const size_t side = 2 * n;
    if (tableau.size() != side * side)
        abort_with("tableau of " + std::to_string(tableau.size()) + " bytes is not a square block of even side");
    const size_t m = net.rotations.size();
    // With 2 qubits and 3 rotations the matrix has 4 rows of 7 columns: 4 for the tableau, then
    // one per rotation.
    net.columns = side + m;
    net.matrix.assign(side * net.columns, 0);
    // Copied row by row, since matrix rows are longer than tableau rows.
    for (size_t r = 0; r < side; ++r) std::copy_n(tableau.data() + r * side, side, net.matrix.data() + r * net.columns);
    for (size_t i = 0; i < m; ++i) {
        const PauliString& rotation = net.rotations[i];
        if (rotation.num_qubits() != n)
            abort_with("Number of qubits differ for Clifford (" + std::to_string(n) + " qubits) and Paulis (" +
                       std::to_string(rotation.num_qubits()) + " qubits)");
        for (size_t k = 0; k < n; ++k) {
            net.at(k, side + i) = rotation.x[k];
            net.at(n + k, side + i) = rotation.z[k];
        }
    }
    // Built once and not rebuilt after gates: conjugating all rotations by the same gate preserves
    // which pairs anticommute.
    net.dag = build_pauli_dag(net.rotations);
    net.identity.assign(side * side, 0);
    for (size_t k = 0; k < side; ++k) net.identity[k * side + k] = 1;
    return net;
}

// Compares just the tableau part of each row; columns of rotations that have left keep their bits
// and are ignored. Signs play no part.
bool is_solved(const PauliNetwork& net) {
    if (node_count(net.dag) != 0) return false;
    const size_t side = 2 * net.num_qubits;
    for (size_t r = 0; r < side; ++r)
        if (!std::equal(net.identity.begin() + r * side, net.identity.begin() + (r + 1) * side,
                        net.matrix.begin() + r * net.columns))
            return false;
    return true;
}

std::vector<uint8_t> observe(const PauliNetwork& net, std::span<const uint64_t> perm, uint64_t horizon) {
    const size_t n = net.num_qubits, side = 2 * n;
    // perm must cover all n qubits with values below n, because the entries are used as matrix
    // indices without further checks.
    if (perm.size() < n) abort_index("relabelling qubit", n - 1, perm.size());
    for (size_t i = 0; i < n; ++i)
        if (perm[i] >= n) abort_index("relabelled qubit", perm[i], n);
    size_t width = 0, size = 0;
    if (__builtin_add_overflow(side, horizon, &width) || __builtin_mul_overflow(side, width, &size))
        abort_with("observation size overflows");

    std::vector<uint64_t> remaining = remaining_rotations(net.dag);
    // Slot order changes with removals; sorting shows the rotations in the caller's order,
    // earliest first.
    std::sort(remaining.begin(), remaining.end());
    const size_t shown = std::min<uint64_t>(horizon, remaining.size());

    // Row r of the observation is matrix row source(r); tableau column c is matrix column source(c).
    auto source = [&](size_t index) { return index < n ? perm[index] : n + perm[index - n]; };
    // Zero-filled, so columns past the last remaining rotation stay blank and the size depends on
    // horizon alone. With n = 2 and perm {1, 0}, row 0 reads matrix row 1 and row 2 reads row 3.
    std::vector<uint8_t> input(size, 0);
    for (size_t r = 0; r < side; ++r) {
        uint8_t* row = input.data() + r * width;
        const size_t from = source(r);
        for (size_t c = 0; c < side; ++c) row[c] = net.at(from, source(c));
        for (size_t k = 0; k < shown; ++k) row[side + k] = net.at(from, side + remaining[k]);
    }
    return input;
}

GateList apply_action(PauliNetwork& net, const ActionGate& gate) {
    const size_t n = net.num_qubits;
    const uint64_t q = gate.q0;
    check_qubit(net, q);
    switch (gate.kind) {
        case GateKind::H:
            swap_rows(net, q, n + q);
            break;
        case GateKind::S:
            // Same rule as in conjugate: S adds the X bit to the Z bit, and SX does the reverse.
            xor_row(net, n + q, q);
            break;
        case GateKind::SX:
            xor_row(net, q, n + q);
            break;
        case GateKind::CX:
            // Checked before either row changes, so an abort leaves the matrix as it was.
            check_qubit(net, gate.q1);
            xor_row(net, q, gate.q1);
            xor_row(net, n + gate.q1, n + q);
            break;
    }
    // Must come before the records are made, since their signs are read from the rotations as they
    // stand after this gate.
    for (PauliString& rotation : net.rotations) conjugate(rotation, gate);

    // Passes repeat because each removal can free rotations that were waiting; the loop ends with
    // the first pass that emits nothing.
    std::vector<EmittedRotation> emitted;
    // A one-qubit gate never changes how many qubits a rotation touches.
    if (gate.kind == GateKind::CX)
        while (emit_free_rotations(net, emitted)) {
        }

    // Indexed by the value of Axis, so the order has to match X = 0, Y = 1, Z = 2.
    static constexpr const char* names[] = {"rx", "ry", "rz"};
    // The gate comes first, then the rotations in the order they were freed, so dependent ones
    // keep their sequence.
    GateList records{gate_record(gate)};
    for (const EmittedRotation& e : emitted)
        records.push_back(GateRecord{names[static_cast<size_t>(e.axis)], {e.qubit, 0},
                                     {e.rotation, rotation_sign(net.rotations[e.rotation])}});
    return records;
}

}  // namespace kz
