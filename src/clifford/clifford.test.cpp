/*
 * Checks the block-code gate rules against plain matrix products over GF(2). Small helpers copy a
 * grid, run one rule on the copy and return its cells, so the same starting grid can also go
 * through the oracle, which unpacks it, multiplies by the gate matrix and packs the product again.
 * Exhaustive and random grids cover the rules this way. Literal grids then fix the remaining
 * behaviour: how the side is derived, what happens to surplus entries, which inputs abort, and the
 * code and index maps.
 */
#include "clifford/clifford.hpp"

#include <gtest/gtest.h>

#include "clifford/symplectic_testing.hpp"
#include "common/abort.hpp"

namespace kz {
namespace {

using testing::gate_matrix;
using testing::grid_to_matrix;
using testing::matrix_to_grid;
using testing::multiply;

const ActionGate H0{GateKind::H, 0, 0}, S0{GateKind::S, 0, 0};

// Returns the whole list, entries past the square included, so a test can also see that those are
// left alone.
std::vector<uint64_t> input_side(std::vector<uint64_t> cells, const ActionGate& g) {
    Clifford c = make_clifford(std::move(cells));
    apply_input_side(c, g);
    return c.cells;
}

std::vector<uint64_t> output_side(std::vector<uint64_t> cells, const ActionGate& g) {
    Clifford c = make_clifford(std::move(cells));
    apply_output_side(c, g);
    return c.cells;
}

/// Both rules against M * M(g) and M(g) * M on one grid.
void expect_rules_match_products(const std::vector<uint64_t>& cells, size_t n, const ActionGate& g) {
    // The gate matrix stands on the right for the input side and on the left for the output side.
    // The grid need not be a real Clifford: both rules are linear in the cells, so they must match
    // the product for arbitrary codes.
    const auto m = grid_to_matrix(cells, n), gm = gate_matrix(g, n);
    EXPECT_EQ(input_side(cells, g), matrix_to_grid(multiply(m, gm)));
    EXPECT_EQ(output_side(cells, g), matrix_to_grid(multiply(gm, m)));
}

TEST(Clifford, GridSideIsTheTruncatedSquareRoot) {
    EXPECT_EQ(grid_side(0), 0u);
    EXPECT_EQ(grid_side(1), 1u);
    EXPECT_EQ(grid_side(3), 1u);
    EXPECT_EQ(grid_side(4), 2u);
    EXPECT_EQ(grid_side(5), 2u);
    // The root of 80 is about 8.94, so rounding instead of truncating would give 9 here.
    EXPECT_EQ(grid_side(80), 8u);
    EXPECT_EQ(grid_side(81), 9u);
}

TEST(Clifford, IdentityTestReadsOnlyTheSquare) {
    EXPECT_TRUE(is_identity(make_clifford({})));
    EXPECT_TRUE(is_identity(make_clifford({9})));
    EXPECT_TRUE(is_identity(make_clifford({9, 0, 0, 9})));
    // Five entries still give side 2, so the trailing 7 is outside the grid and is ignored.
    EXPECT_TRUE(is_identity(make_clifford({9, 0, 0, 9, 7})));
    EXPECT_TRUE(is_identity(make_clifford({9, 3, 12})));  // n = 1
    EXPECT_FALSE(is_identity(make_clifford({9, 0, 1, 9})));
    EXPECT_FALSE(is_identity(make_clifford({6})));
    // 25 is 9 with bit 4 also set. The test compares whole values without masking to four bits,
    // and it answers false where the gate rules would abort.
    EXPECT_FALSE(is_identity(make_clifford({9, 0, 0, 25})));
}

// A one-qubit grid is a single code, so these 16 codes with both gates cover every possible input.
TEST(Clifford, OneQubitGatesMatchTheProductForEveryCode) {
    for (uint64_t code = 0; code < 16; ++code)
        for (const ActionGate& g : {H0, S0}) expect_rules_match_products({code}, 1, g);
}

// A CX handles each line on its own, so running one line through all 256 code pairs covers every
// case. Exchanging the gate's two qubits makes q the control and p the target.
TEST(Clifford, CxMatchesTheProductForEveryPairOfCodes) {
    // Row 0 holds (control cell, target cell) = (p, q) for the input side and column 0 holds
    // them for the output side; the other cells are fixed noise that must not change wrongly.
    for (uint64_t p = 0; p < 16; ++p)
        for (uint64_t q = 0; q < 16; ++q)
            for (const ActionGate& g : {ActionGate{GateKind::CX, 0, 1}, ActionGate{GateKind::CX, 1, 0}}) {
                expect_rules_match_products({p, q, 13, 6}, 2, g);
                expect_rules_match_products({p, 5, q, 10}, 2, g);
            }
}

TEST(Clifford, EveryGateMatchesTheProductOnRandomGrids) {
    // The fixed seed makes a failing grid come back on the next run.
    std::mt19937 rng(7);
    std::uniform_int_distribution<uint64_t> code(0, 15);
    for (size_t n = 1; n <= 5; ++n)
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<uint64_t> cells(n * n);
            for (auto& c : cells) c = code(rng);
            for (uint64_t a = 0; a < n; ++a) {
                expect_rules_match_products(cells, n, {GateKind::H, a, 0});
                expect_rules_match_products(cells, n, {GateKind::S, a, 0});
                for (uint64_t b = 0; b < n; ++b)
                    if (a != b) expect_rules_match_products(cells, n, {GateKind::CX, a, b});
            }
        }
}

TEST(Clifford, OneQubitExamples) {
    // 9 is [[1, 0], [0, 1]]; exchanging its columns gives [[0, 1], [1, 0]], which is 6. Exchanging
    // its rows gives the same block.
    EXPECT_EQ(input_side({9}, H0), std::vector<uint64_t>{6});
    EXPECT_EQ(output_side({9}, H0), std::vector<uint64_t>{6});
    EXPECT_EQ(input_side({9}, S0), std::vector<uint64_t>{11});
    EXPECT_EQ(output_side({9}, S0), std::vector<uint64_t>{11});
    // S first turns 9 into 11, or [[1, 0], [1, 1]]; H on the output side then exchanges the rows
    // to [[1, 1], [1, 0]], which is 14. In the other order 9 becomes 6 and then 7, so the two
    // results tell the orders apart.
    EXPECT_EQ(output_side(input_side({9}, S0), H0), std::vector<uint64_t>{14});  // the circuit S then H
    EXPECT_EQ(output_side(input_side({9}, H0), S0), std::vector<uint64_t>{7});
}

TEST(Clifford, EveryGateTwiceOnOneSideRestoresTheGrid) {
    std::mt19937 rng(8);
    std::uniform_int_distribution<uint64_t> code(0, 15);
    std::vector<uint64_t> cells(9);
    for (auto& c : cells) c = code(rng);
    for (const ActionGate& g : {ActionGate{GateKind::H, 2, 0}, ActionGate{GateKind::S, 1, 0},
                                ActionGate{GateKind::CX, 0, 2}, ActionGate{GateKind::CX, 2, 1}}) {
        // Each gate undoes itself on either side; S, for example, takes 9 to 11 and back to 9.
        EXPECT_EQ(input_side(input_side(cells, g), g), cells);
        EXPECT_EQ(output_side(output_side(cells, g), g), cells);
    }
}

TEST(Clifford, EntriesPastTheSquareAreKeptAndUntouched) {
    // On row 0 the target 0 gains the z bit of the control 9 and becomes 1; on row 1 the control 0
    // gains the x bit of the target 9 and becomes 8. The 99 would abort as a block code, but no
    // line reaches it.
    EXPECT_EQ(input_side({9, 0, 0, 9, 99}, ActionGate{GateKind::CX, 0, 1}), (std::vector<uint64_t>{9, 1, 8, 9, 99}));
    EXPECT_EQ(output_side({9, 0, 0, 9, 99}, ActionGate{GateKind::H, 1, 0}), (std::vector<uint64_t>{9, 0, 0, 6, 99}));
}

TEST(Clifford, FaultsAbort) {
    for (auto apply : {apply_input_side, apply_output_side}) {
        Clifford c = make_clifford({9, 0, 0, 9});
        // Caught by hand because the message is checked as well as the type.
        try {
            apply(c, {GateKind::SX, 0, 0});
            ADD_FAILURE() << "SX applied";
        } catch (const Abort& fault) {
            EXPECT_EQ(fault.message, "Unsupported operation for Cliffords.");
        }
        // The same grid can be used again, since the gate kind and the qubits are checked before a
        // cell changes.
        EXPECT_THROW(apply(c, {GateKind::H, 2, 0}), Abort);
        EXPECT_THROW(apply(c, {GateKind::CX, 0, 2}), Abort);
        // The 16 in cell 1 is met on the first row from the input side and on the second column
        // from the output side, so both rules abort.
        Clifford bad = make_clifford({9, 16, 0, 9});
        EXPECT_THROW(apply(bad, {GateKind::CX, 0, 1}), Abort);
        // n = 2 from five entries: qubit 2 would address cell 4, inside the list but outside the grid.
        Clifford odd = make_clifford({9, 0, 0, 9, 0});
        EXPECT_THROW(apply(odd, {GateKind::S, 2, 0}), Abort);
    }
    EXPECT_THROW(swap_ad(16), Abort);
}

TEST(Clifford, SwapAdTable) {
    // Codes with equal a and d, such as 9, stay as they are; in the others 1 and 8 trade places,
    // so 3 becomes 10.
    const uint64_t want[16] = {0, 8, 2, 10, 4, 12, 6, 14, 1, 9, 3, 11, 5, 13, 7, 15};
    for (uint64_t code = 0; code < 16; ++code) EXPECT_EQ(swap_ad(code), want[code]) << code;
}

TEST(Clifford, TransposeMap) {
    // Cell (0, 1) has index 1 and maps to cell (1, 0), index 3.
    EXPECT_EQ(transpose_map(3), (std::vector<uint64_t>{0, 3, 6, 1, 4, 7, 2, 5, 8}));
    EXPECT_TRUE(transpose_map(0).empty());
    // Squares that wrap around to 0 and to 1.
    EXPECT_THROW(transpose_map(uint64_t{1} << 32), Abort);
    EXPECT_THROW(transpose_map(UINT64_MAX), Abort);
}

}  // namespace
}  // namespace kz
