#include "pauli/pauli_network.hpp"

#include <gtest/gtest.h>

#include <random>

#include "common/abort.hpp"

namespace kz {
namespace {

using Bytes = std::vector<uint8_t>;
using Labels = std::vector<std::string>;

Bytes identity_tableau(size_t n) {
    Bytes t(4 * n * n, 0);
    for (size_t k = 0; k < 2 * n; ++k) t[k * 2 * n + k] = 1;
    return t;
}

Bytes tableau_block(const PauliNetwork& net) {
    const size_t side = 2 * net.num_qubits;
    Bytes out;
    for (size_t r = 0; r < side; ++r)
        for (size_t c = 0; c < side; ++c) out.push_back(net.at(r, c));
    return out;
}

/// The rotation records of one step, after checking that the step's first record is its gate.
GateList emitted_by(PauliNetwork& net, const ActionGate& gate) {
    GateList records = apply_action(net, gate);
    static constexpr const char* names[] = {"h", "s", "sx", "cx"};
    const bool cx = gate.kind == GateKind::CX;
    EXPECT_EQ(records.at(0), (GateRecord{names[static_cast<int>(gate.kind)], {gate.q0, cx ? gate.q1 : 0}, {0, 0}}));
    return GateList(records.begin() + 1, records.end());
}

GateRecord rotation(const char* name, uint64_t qubit, uint64_t index, int8_t sign) {
    return GateRecord{name, {qubit, 0}, {index, sign}};
}

std::string abort_message(auto&& body) {
    try {
        body();
    } catch (const Abort& fault) {
        return fault.message;
    }
    return "<no abort>";
}

constexpr ActionGate cx01{GateKind::CX, 0, 1};

TEST(PauliNetwork, IdentityWithoutRotationsIsSolved) {
    PauliNetwork net = build_pauli_network(identity_tableau(2), Labels{});
    EXPECT_EQ(net.num_qubits, 2u);
    EXPECT_TRUE(is_solved(net));
}

TEST(PauliNetwork, OneQubitGateEmitsNothingAndPermutesTheTableau) {
    PauliNetwork net = build_pauli_network(Bytes{1, 0, 0, 1}, Labels{"Z"});
    EXPECT_FALSE(is_solved(net));
    EXPECT_TRUE(emitted_by(net, {GateKind::H, 0, 0}).empty());
    EXPECT_EQ(tableau_block(net), (Bytes{0, 1, 1, 0}));
    // Now X on qubit 0 and free, but only a CX step emits.
    EXPECT_TRUE(emitted_by(net, {GateKind::S, 0, 0}).empty());
    EXPECT_EQ(node_count(net.dag), 1u);
}

TEST(PauliNetwork, CXReducesZZToOneQubitAndEmitsIt) {
    PauliNetwork net = build_pauli_network(identity_tableau(2), Labels{"ZZ"});
    GateList emitted = emitted_by(net, cx01);
    EXPECT_EQ(emitted, (GateList{rotation("rz", 0, 0, 1)}));
    EXPECT_EQ(node_count(net.dag), 0u);
    EXPECT_FALSE(is_solved(net));  // the tableau block is CX now
    EXPECT_TRUE(emitted_by(net, cx01).empty());
    EXPECT_TRUE(is_solved(net));
}

TEST(PauliNetwork, NegativeLabelIsEmittedWithSignMinusOne) {
    PauliNetwork net = build_pauli_network(identity_tableau(2), Labels{"-ZZ", "ZZ"});
    // CX (1, 0): qubit 1 takes qubit 0's Z bit, leaving Z on qubit 1.
    GateList emitted = emitted_by(net, {GateKind::CX, 1, 0});
    EXPECT_EQ(emitted, (GateList{rotation("rz", 1, 0, -1), rotation("rz", 1, 1, 1)}));
}

TEST(PauliNetwork, RemovalFreesARotationForASecondPass) {
    PauliNetwork net = build_pauli_network(identity_tableau(2), Labels{"ZZ", "IX"});
    EXPECT_EQ(front_layer(net.dag).size(), 1u);
    EXPECT_EQ(apply_action(net, cx01), (GateList{{"cx", {0, 1}, {0, 0}}, rotation("rz", 0, 0, 1), rotation("rx", 0, 1, 1)}));
}

TEST(PauliNetwork, FreedRotationOnTwoQubitsStays) {
    PauliNetwork net = build_pauli_network(identity_tableau(2), Labels{"ZZ", "XI"});
    GateList emitted = emitted_by(net, cx01);
    EXPECT_EQ(emitted, (GateList{rotation("rz", 0, 0, 1)}));
    EXPECT_EQ(remaining_rotations(net.dag), (std::vector<uint64_t>{1}));
    EXPECT_EQ(support_weight(net.rotations[1]), 2u);
}

TEST(PauliNetwork, YAxisAndSignFollowTheString) {
    PauliNetwork net = build_pauli_network(identity_tableau(3), Labels{"IIX", "ZZZ"});
    EXPECT_TRUE(emitted_by(net, {GateKind::S, 0, 0}).empty());  // X -> Y on qubit 0
    EXPECT_TRUE(emitted_by(net, {GateKind::H, 0, 0}).empty());  // Y -> -Y
    GateList emitted = emitted_by(net, {GateKind::CX, 1, 2});   // leaves qubit 0 alone
    EXPECT_EQ(emitted, (GateList{rotation("ry", 0, 0, -1)}));
    EXPECT_EQ(remaining_rotations(net.dag), (std::vector<uint64_t>{1}));
}

TEST(PauliNetwork, SXChangesOnlyXBitsInTheMatrixAndThePhaseInTheString) {
    PauliNetwork net = build_pauli_network(Bytes{1, 0, 0, 1}, Labels{"Z"});
    apply_action(net, {GateKind::SX, 0, 0});
    EXPECT_EQ(tableau_block(net), (Bytes{1, 1, 0, 1}));
    EXPECT_EQ(net.at(0, 2), 1);
    EXPECT_EQ(net.at(1, 2), 1);
    EXPECT_EQ(rotation_sign(net.rotations[0]), -1);  // SX Z SX† = -Y
}

TEST(PauliNetwork, MatrixColumnsTrackTheConjugatedStringsAndGatesUndoThemselves) {
    std::mt19937 rng(11);
    const char letters[] = "IXYZ";
    const size_t n = 4;
    Labels labels;
    for (int i = 0; i < 6; ++i) {
        std::string label;
        for (size_t k = 0; k < n; ++k) label += letters[rng() % 4];
        if (label == "IIII") label = "IIZI";
        labels.push_back(label);
    }
    Bytes tableau(4 * n * n);
    for (uint8_t& b : tableau) b = rng() % 2;
    PauliNetwork net = build_pauli_network(tableau, labels);
    const PauliNetwork start = net;
    std::vector<ActionGate> gates;
    for (int g = 0; g < 40; ++g) {
        const GateKind kind = static_cast<GateKind>(rng() % 3 == 0 ? 3 : rng() % 3);
        uint64_t q0 = rng() % n, q1 = (q0 + 1 + rng() % (n - 1)) % n;
        ActionGate gate{kind, q0, q1};
        gates.push_back(gate);
        const auto before = net.rotations;
        apply_action(net, gate);
        for (size_t i = 0; i < labels.size(); ++i)
            for (size_t k = 0; k < n; ++k) {
                ASSERT_EQ(net.at(k, 2 * n + i), net.rotations[i].x[k]);
                ASSERT_EQ(net.at(n + k, 2 * n + i), net.rotations[i].z[k]);
            }
    }
    // Row operations are involutions except S and SX, whose inverse is the gate applied three times.
    for (auto it = gates.rbegin(); it != gates.rend(); ++it) {
        const int times = it->kind == GateKind::S || it->kind == GateKind::SX ? 3 : 1;
        for (int t = 0; t < times; ++t) apply_action(net, *it);
    }
    EXPECT_EQ(tableau_block(net), tableau_block(start));
    for (size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(net.rotations[i].x, start.rotations[i].x);
        EXPECT_EQ(net.rotations[i].z, start.rotations[i].z);
        EXPECT_EQ(net.rotations[i].phase, start.rotations[i].phase);
    }
}

TEST(PauliNetwork, ObservationShowsTheLowestRemainingRotationsUpToTheHorizon) {
    const size_t n = 2, side = 4, h = 6;
    Labels labels{"XX", "YY", "ZZ", "XX", "YY", "ZZ", "XX", "YY", "ZZ", "XX"};
    PauliNetwork net = build_pauli_network(identity_tableau(n), labels);
    // Drop rotations 1 and 4 by hand so the shown ones are 0, 2, 3, 5, 6, 7.
    std::vector<size_t> drop;
    for (size_t slot = 0; slot < node_count(net.dag); ++slot)
        if (rotation_of(net.dag, slot) == 1 || rotation_of(net.dag, slot) == 4) drop.push_back(slot);
    remove_slots(net.dag, drop);
    const std::vector<uint64_t> identity_perm{0, 1};
    Bytes obs = observe(net, identity_perm, h);
    ASSERT_EQ(obs.size(), side * (side + h));
    const uint64_t shown[] = {0, 2, 3, 5, 6, 7};
    for (size_t r = 0; r < side; ++r) {
        for (size_t c = 0; c < side; ++c) EXPECT_EQ(obs[r * (side + h) + c], r == c ? 1 : 0);
        for (size_t k = 0; k < h; ++k) EXPECT_EQ(obs[r * (side + h) + side + k], net.at(r, side + shown[k])) << r << k;
    }
}

TEST(PauliNetwork, ObservationPadsMissingRotationsWithZeros) {
    PauliNetwork net = build_pauli_network(identity_tableau(2), Labels{"XY", "ZZ"});
    const std::vector<uint64_t> perm{0, 1};
    Bytes obs = observe(net, perm, 6);
    const size_t width = 10;
    const Bytes expected = {
        1, 0, 0, 0, /**/ 1, 0, 0, 0, 0, 0,  // X row of qubit 0: XY has X bit on qubit 0 (Y)
        0, 1, 0, 0, /**/ 1, 0, 0, 0, 0, 0,  // X row of qubit 1 (X)
        0, 0, 1, 0, /**/ 1, 1, 0, 0, 0, 0,  // Z row of qubit 0
        0, 0, 0, 1, /**/ 0, 1, 0, 0, 0, 0,  // Z row of qubit 1
    };
    ASSERT_EQ(obs.size(), 4 * width);
    EXPECT_EQ(obs, expected);
}

TEST(PauliNetwork, RelabellingPermutesRowsAndTableauColumnsButNotRotationColumns) {
    PauliNetwork net = build_pauli_network(identity_tableau(2), Labels{"XZ"});
    apply_action(net, {GateKind::H, 0, 0});
    apply_action(net, {GateKind::S, 1, 0});  // a tableau that the swap changes
    const size_t side = 4, width = side + 2;
    const std::vector<uint64_t> swap{1, 0, 7};  // only the first n entries count
    Bytes plain = observe(net, std::vector<uint64_t>{0, 1}, 2);
    Bytes swapped = observe(net, swap, 2);
    auto source = [](size_t i) -> size_t { return i ^ 1; };  // 0<->1, 2<->3
    for (size_t r = 0; r < side; ++r) {
        for (size_t c = 0; c < side; ++c)
            EXPECT_EQ(swapped[r * width + c], plain[source(r) * width + source(c)]) << r << "," << c;
        for (size_t c = side; c < width; ++c) EXPECT_EQ(swapped[r * width + c], plain[source(r) * width + c]);
    }
    EXPECT_NE(swapped, plain);
}

TEST(PauliNetwork, TableauSizeMustBeTheSquareOfAnEvenSide) {
    EXPECT_NE(abort_message([] { build_pauli_network(Bytes(9, 0), Labels{}); }), "<no abort>");
    EXPECT_NE(abort_message([] { build_pauli_network(Bytes(15, 0), Labels{}); }), "<no abort>");
    EXPECT_NE(abort_message([] { build_pauli_network(Bytes(17, 0), Labels{}); }), "<no abort>");
    EXPECT_EQ(build_pauli_network(Bytes(16, 0), Labels{}).num_qubits, 2u);
    PauliNetwork empty = build_pauli_network(Bytes{}, Labels{"", "-i"});
    EXPECT_EQ(empty.num_qubits, 0u);
    EXPECT_EQ(node_count(empty.dag), 2u);
}

TEST(PauliNetwork, LabelsAreParsedBeforeTheTableauIsExamined) {
    EXPECT_EQ(abort_message([] { build_pauli_network(Bytes(9, 0), Labels{"Z", "xZ"}); }),
              "Pauli string label is not valid.");
}

TEST(PauliNetwork, QubitCountMismatchNamesBothCounts) {
    EXPECT_EQ(abort_message([] { build_pauli_network(identity_tableau(4), Labels{"ZZZZ", "XYZ"}); }),
              "Number of qubits differ for Clifford (4 qubits) and Paulis (3 qubits)");
    EXPECT_EQ(abort_message([] { build_pauli_network(Bytes{}, Labels{"X"}); }),
              "Number of qubits differ for Clifford (0 qubits) and Paulis (1 qubits)");
}

TEST(PauliNetwork, OutOfRangeIndicesAreInternalFaults) {
    PauliNetwork net = build_pauli_network(identity_tableau(2), Labels{"ZZ"});
    EXPECT_THROW(apply_action(net, {GateKind::H, 2, 0}), Abort);
    EXPECT_THROW(apply_action(net, {GateKind::CX, 0, 2}), Abort);
    EXPECT_THROW(observe(net, std::vector<uint64_t>{0}, 6), Abort);
    EXPECT_THROW(observe(net, std::vector<uint64_t>{0, 2}, 6), Abort);
    EXPECT_THROW(observe(net, std::vector<uint64_t>{0, 1}, ~uint64_t{0}), Abort);
    EXPECT_EQ(tableau_block(net), identity_tableau(2));  // a refused action leaves the network untouched
}

TEST(PauliNetwork, IdentityRotationReachingTheFrontOnACXStepIsAnInternalFault) {
    PauliNetwork net = build_pauli_network(identity_tableau(2), Labels{"ZZ", "II"});
    EXPECT_TRUE(emitted_by(net, {GateKind::H, 0, 0}).empty());  // no emission pass after H
    EXPECT_THROW(apply_action(net, cx01), Abort);
}

}  // namespace
}  // namespace kz
