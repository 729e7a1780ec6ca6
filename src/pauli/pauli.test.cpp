/*
 * Checks label parsing, commutation, gate conjugation and the small queries on Pauli strings,
 * mostly through tables of cases run by one parameterised body each. Expected bit vectors start at
 * qubit 0, so they read in the reverse order of the label. Expected phases include one step per Y,
 * which is why a plain "Y" is listed with phase 1. Internal faults are expected to surface as a
 * thrown Abort.
 */
#include "pauli/pauli.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/abort.hpp"

namespace kz {
namespace {

// Unwraps the result without a check, so it is meant for labels the parser accepts.
PauliString parse(const std::string& label) { return parse_pauli_label(label).value(); }

// Bypasses the parser: the phase is stored as given, with nothing added for Y positions.
PauliString make(std::vector<uint8_t> x, std::vector<uint8_t> z, int32_t phase = 0) {
    return PauliString{std::move(x), std::move(z), phase};
}

// Uses EXPECT rather than ASSERT, so one mismatch still lets the other two fields be reported.
void expect_string(const PauliString& s, const std::vector<uint8_t>& x, const std::vector<uint8_t>& z, int32_t phase) {
    EXPECT_EQ(s.x, x);
    EXPECT_EQ(s.z, z);
    EXPECT_EQ(s.phase, phase);
}

// The phase is the stored exponent of -i, while sign is what rotation_sign derives from it; the
// two differ whenever the string holds a Y.
struct LabelCase {
    std::string label;
    std::vector<uint8_t> x, z;
    int32_t phase;
    int8_t sign;
};

class AcceptedLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(AcceptedLabel, ParsesToBitsPhaseAndSign) {
    const LabelCase& c = GetParam();
    PauliString s = parse(c.label);
    expect_string(s, c.x, c.z, c.phase);
    EXPECT_EQ(rotation_sign(s), c.sign);
}

// For "-YY" the minus gives 2 and the two Ys add 2, so the phase wraps to 0; taking the Ys out
// again leaves 2 mod 4 and sign -1. "-jY" has phase 2, but one Y leaves 1, an imaginary
// coefficient, so its sign is +1.
INSTANTIATE_TEST_SUITE_P(Labels, AcceptedLabel,
                         ::testing::Values(
                             // The last character is qubit 0.
                             LabelCase{"XYZ", {0, 1, 1}, {1, 1, 0}, 1, 1},
                             LabelCase{"-X", {1}, {0}, 2, -1},
                             LabelCase{"+X", {1}, {0}, 0, 1},
                             LabelCase{"1X", {1}, {0}, 0, 1},
                             LabelCase{"+1X", {1}, {0}, 0, 1},
                             LabelCase{"X", {1}, {0}, 0, 1},
                             LabelCase{"-1X", {1}, {0}, 2, -1},
                             LabelCase{"-iZ", {0}, {1}, 1, 1},
                             LabelCase{"jY", {1}, {1}, 0, 1},
                             LabelCase{"+jY", {1}, {1}, 0, 1},
                             LabelCase{"iY", {1}, {1}, 0, 1},
                             LabelCase{"-jY", {1}, {1}, 2, 1},
                             LabelCase{"-Y", {1}, {1}, 3, -1},
                             LabelCase{"Y", {1}, {1}, 1, 1},
                             LabelCase{"YY", {1, 1}, {1, 1}, 2, 1},
                             LabelCase{"-YY", {1, 1}, {1, 1}, 0, -1},
                             LabelCase{"IIZI", {0, 0, 0, 0}, {0, 1, 0, 0}, 0, 1},
                             LabelCase{"", {}, {}, 0, 1},
                             LabelCase{"-", {}, {}, 2, -1},
                             LabelCase{"i", {}, {}, 3, 1},
                             LabelCase{"1", {}, {}, 0, 1}));

class RejectedLabel : public ::testing::TestWithParam<std::string> {};

TEST_P(RejectedLabel, FailsWithTheLabelMessage) {
    auto parsed = parse_pauli_label(GetParam());
    // Must be an ASSERT: error() is meaningful only when parsing failed.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), "Pauli string label is not valid.");
}

// The cases cover wrong case, misplaced or doubled coefficients, and whitespace at either end. The
// explicit length 3 keeps the NUL inside the string; without it the label would end after "X" and
// be accepted.
INSTANTIATE_TEST_SUITE_P(Labels, RejectedLabel,
                         ::testing::Values("x", "X Y", "i-X", "++X", "2X", "-ii", "X-", "Xi", "1i", "+-X", " X", "X\n",
                                           "\nX", "XZ\n", "ZIXA", std::string("X\0Z", 3), "-I1"));

TEST(PauliLabel, LongLabelParsesWithoutExhaustingTheStack) {
    // 2^20 letters, deep enough to exhaust the stack if matching used one frame per character.
    const size_t n = 1 << 20;
    std::string label = "-" + std::string(n, 'Z');
    PauliString s = parse(label);
    EXPECT_EQ(s.num_qubits(), n);
    EXPECT_EQ(support_weight(s), n);
    EXPECT_EQ(rotation_sign(s), -1);
    // The bad character sits at the very end, so rejection also has to work through the whole
    // label.
    label.back() = 'z';
    EXPECT_FALSE(parse_pauli_label(label).has_value());
}

// The expected answer holds for both argument orders, as the test body tries each.
struct CommuteCase {
    std::string a, b;
    bool commute;
};

class Commutation : public ::testing::TestWithParam<CommuteCase> {};

TEST_P(Commutation, FollowsTheSymplecticProductBothWays) {
    const CommuteCase& c = GetParam();
    EXPECT_EQ(commutes(parse(c.a), parse(c.b)), c.commute);
    EXPECT_EQ(commutes(parse(c.b), parse(c.a)), c.commute);
}

// XY and YX anticommute at both positions, and two cancel out. XYZI and ZZXZ anticommute at three,
// an odd number, so they do not commute. The "-iY" case shows that the coefficient plays no part.
INSTANTIATE_TEST_SUITE_P(Pairs, Commutation,
                         ::testing::Values(CommuteCase{"XX", "ZZ", true}, CommuteCase{"XI", "ZI", false},
                                           CommuteCase{"XY", "YX", true}, CommuteCase{"XYZ", "XYZ", true},
                                           CommuteCase{"Y", "Z", false}, CommuteCase{"-iY", "X", false},
                                           CommuteCase{"IX", "ZI", true}, CommuteCase{"XYZI", "ZZXZ", false}));

TEST(Commutation, AnticommutationParityOverManyQubitsIsNotLostToOverflow) {
    // 257 anticommuting positions: an odd count that an 8-bit counter would wrap to 1.
    std::string a(257, 'X'), b(257, 'Z');
    EXPECT_FALSE(commutes(parse(a), parse(b)));
    // The even counterpart: 256 positions cancel out, so the strings commute.
    std::string c(256, 'X'), d(256, 'Z');
    EXPECT_TRUE(commutes(parse(c), parse(d)));
}

TEST(Commutation, DifferentQubitCountsAreAnInternalFault) {
    EXPECT_THROW(commutes(parse("XX"), parse("X")), Abort);
}

// Gates are written as kind, q0, q1; for one-qubit gates the last index is just a filler.
struct ConjugateCase {
    std::string label;
    ActionGate gate;
    std::vector<uint8_t> x, z;
    int32_t phase;
};

class Conjugation : public ::testing::TestWithParam<ConjugateCase> {};

TEST_P(Conjugation, UpdatesBitsAndPhase) {
    const ConjugateCase& c = GetParam();
    PauliString s = parse(c.label);
    conjugate(s, c.gate);
    expect_string(s, c.x, c.z, c.phase);
}

// Y starts at phase 1, so S (one step) gives 2 and H (two steps) gives 3. For "-YY" under CX the
// bits become Z on qubit 0 and X on qubit 1, while the phase stays at (2 + 2) mod 4 = 0.
INSTANTIATE_TEST_SUITE_P(
    Gates, Conjugation,
    ::testing::Values(ConjugateCase{"X", {GateKind::S, 0, 0}, {1}, {1}, 1},   // X -> Y
                      ConjugateCase{"Y", {GateKind::S, 0, 0}, {1}, {0}, 2},   // Y -> -X
                      ConjugateCase{"Z", {GateKind::S, 0, 0}, {0}, {1}, 0},   // Z -> Z
                      ConjugateCase{"Y", {GateKind::H, 0, 0}, {1}, {1}, 3},   // Y -> -Y
                      ConjugateCase{"X", {GateKind::H, 0, 0}, {0}, {1}, 0},   // X -> Z
                      ConjugateCase{"Z", {GateKind::SX, 0, 0}, {1}, {1}, 3},  // Z -> -Y
                      ConjugateCase{"Y", {GateKind::SX, 0, 0}, {0}, {1}, 0},  // Y -> Z
                      ConjugateCase{"X", {GateKind::SX, 0, 0}, {1}, {0}, 0},  // X -> X
                      ConjugateCase{"-XI", {GateKind::H, 1, 0}, {0, 0}, {0, 1}, 2},
                      // CX (q0, q1): q0 takes the X bit of q1, q1 the Z bit of q0.
                      ConjugateCase{"XI", {GateKind::CX, 0, 1}, {1, 1}, {0, 0}, 0},
                      ConjugateCase{"IZ", {GateKind::CX, 0, 1}, {0, 0}, {1, 1}, 0},
                      ConjugateCase{"IX", {GateKind::CX, 0, 1}, {1, 0}, {0, 0}, 0},
                      ConjugateCase{"ZI", {GateKind::CX, 0, 1}, {0, 0}, {0, 1}, 0},
                      ConjugateCase{"-YY", {GateKind::CX, 0, 1}, {0, 1}, {1, 0}, 0}));

// I, X, Y and Z cover all four bit pairs of a qubit; the labels with coefficients check that a
// non-zero starting phase is carried along.
TEST(Conjugation, SXIsHThenSThenH) {
    for (const char* label : {"I", "X", "Y", "Z", "-X", "-iY", "iZ"}) {
        PauliString direct = parse(label), composed = parse(label);
        conjugate(direct, {GateKind::SX, 0, 0});
        for (GateKind k : {GateKind::H, GateKind::S, GateKind::H}) conjugate(composed, {k, 0, 0});
        expect_string(direct, composed.x, composed.z, composed.phase);
    }
}

// Comparing the phase as well as the bits is what makes four rounds necessary: X under repeated S
// has its bits back after two, but its phase runs 1, 2, 3, 0.
TEST(Conjugation, EveryGateTwiceOrFourTimesRestoresTheString) {
    // H and CX are involutions; S and SX have order 4 on the operator (S^2 = Z flips signs).
    for (const char* label : {"XY", "-ZI", "iYZ", "YY"}) {
        const PauliString start = parse(label);
        for (auto [gate, times] : {std::pair{ActionGate{GateKind::H, 1, 0}, 2}, {ActionGate{GateKind::CX, 1, 0}, 2},
                                   {ActionGate{GateKind::S, 0, 0}, 4}, {ActionGate{GateKind::SX, 1, 0}, 4}}) {
            PauliString s = start;
            for (int t = 0; t < times; ++t) conjugate(s, gate);
            expect_string(s, start.x, start.z, start.phase);
        }
    }
}

// The two CX cases put the bad index in q1 and then in q0, since each is checked on its own.
TEST(Conjugation, QubitBeyondTheStringIsAnInternalFault) {
    PauliString s = parse("XZ");
    EXPECT_THROW(conjugate(s, {GateKind::H, 2, 0}), Abort);
    EXPECT_THROW(conjugate(s, {GateKind::CX, 0, 2}), Abort);
    EXPECT_THROW(conjugate(s, {GateKind::CX, 2, 0}), Abort);
    // The string must be untouched after three aborts, which holds because conjugate checks its
    // qubits before writing.
    expect_string(s, {0, 1}, {1, 0}, 0);
}

TEST(PauliString, SupportWeightAndAxes) {
    EXPECT_EQ(support_weight(parse("IIZI")), 1u);
    EXPECT_EQ(support_weight(parse("IIII")), 0u);
    EXPECT_EQ(support_weight(parse("XYZI")), 3u);
    EXPECT_EQ(single_qubit_axis(1, 1), Axis::Y);
    EXPECT_EQ(single_qubit_axis(1, 0), Axis::X);
    EXPECT_EQ(single_qubit_axis(0, 1), Axis::Z);
}

TEST(PauliString, SignReadsTheCoefficientOfStringsBuiltByHand) {
    // (phase - #Y) mod 4 = 2 is the only negative coefficient.
    EXPECT_EQ(rotation_sign(make({1, 1}, {1, 1}, 0)), -1);
    // Phase 2 minus two Ys is 0, so the coefficient is +1.
    EXPECT_EQ(rotation_sign(make({1, 1}, {1, 1}, 2)), 1);
    // Without a Y, phase 3 means a coefficient of i, which counts as +1.
    EXPECT_EQ(rotation_sign(make({0}, {1}, 3)), 1);
    // Phase 3 minus one Y is 2, hence -1.
    EXPECT_EQ(rotation_sign(make({1}, {1}, 3)), -1);
}

}  // namespace
}  // namespace kz
