/*
 * Checks which rotations are free, how removal reshuffles slots, and that draining the front
 * respects the dependencies. Small hand-made graphs pin exact slot contents, while a randomised
 * run checks the ordering rule against commutes directly. Expected values are slots in front_layer
 * checks but rotation indices in rotations_in_slots checks, and the two drift apart after the
 * first removal.
 */
#include "pauli/pauli_dag.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace kz {
namespace {

PauliDag dag_of(std::initializer_list<const char*> labels) {
    std::vector<PauliString> rotations;
    for (const char* label : labels) rotations.push_back(parse_pauli_label(label).value());
    return build_pauli_dag(rotations);
}

std::vector<uint64_t> rotations_in_slots(const PauliDag& dag) {
    std::vector<uint64_t> out;
    for (size_t slot = 0; slot < node_count(dag); ++slot) out.push_back(rotation_of(dag, slot));
    return out;
}

// Gives brace lists a vector type, for comparison inside the macros and for passing to
// remove_slots.
std::vector<size_t> slots(std::initializer_list<size_t> s) { return s; }

// ZI clashes with XI on qubit 1 and has to wait; IZ commutes with both others.
TEST(PauliDag, AnticommutingLaterRotationWaits) {
    PauliDag dag = dag_of({"XI", "ZI", "IZ"});
    EXPECT_EQ(node_count(dag), 3u);
    EXPECT_EQ(front_layer(dag), slots({0, 2}));
}

TEST(PauliDag, CommutingRotationsAreAllFree) {
    PauliDag dag = dag_of({"ZZ", "ZI", "IZ"});
    EXPECT_EQ(front_layer(dag), slots({0, 1, 2}));
}

TEST(PauliDag, RemovalFillsTheSlotFromTheLast) {
    PauliDag dag = dag_of({"X", "Z", "X"});  // edges 1 -> 0 and 2 -> 1, none 2 -> 0
    EXPECT_EQ(front_layer(dag), slots({0}));
    remove_slots(dag, slots({0}));
    // Rotation 2 moved from the last slot into slot 0. It still waits for rotation 1, so the front
    // is slot 1.
    EXPECT_EQ(rotations_in_slots(dag), (std::vector<uint64_t>{2, 1}));
    EXPECT_EQ(front_layer(dag), slots({1}));
    remove_slots(dag, slots({1}));
    EXPECT_EQ(rotations_in_slots(dag), (std::vector<uint64_t>{2}));
    EXPECT_EQ(front_layer(dag), slots({0}));
    remove_slots(dag, slots({0}));
    EXPECT_EQ(node_count(dag), 0u);
    EXPECT_TRUE(front_layer(dag).empty());
}

TEST(PauliDag, RemovingSeveralSlotsRemovesExactlyThoseNodes) {
    PauliDag dag = dag_of({"ZZ", "ZI", "IZ"});
    // Slot 2 goes first, then rotation 1 drops into slot 0.
    remove_slots(dag, slots({0, 2}));
    EXPECT_EQ(rotations_in_slots(dag), (std::vector<uint64_t>{1}));

    PauliDag five = dag_of({"Z", "Z", "Z", "Z", "Z"});
    remove_slots(five, slots({4, 0, 1}));  // any order; 4 is the last slot itself
    auto left = remaining_rotations(five);
    // Sorted because removal leaves the survivors in no promised order.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<uint64_t>{2, 3}));
}

TEST(PauliDag, RemovingANodeWithPendingDependenciesReleasesItsDependents) {
    PauliDag dag = dag_of({"X", "Z", "Y"});  // 1 -> 0, 2 -> 0, 2 -> 1
    EXPECT_EQ(front_layer(dag), slots({0}));
    remove_slots(dag, slots({1}));  // rotation 1 leaves before rotation 0: rotation 2 still waits for 0
    // Rotation 2 drops from two unmet dependencies to one and moves into slot 1.
    EXPECT_EQ(rotations_in_slots(dag), (std::vector<uint64_t>{0, 2}));
    EXPECT_EQ(front_layer(dag), slots({0}));
    remove_slots(dag, slots({0}));
    EXPECT_EQ(rotations_in_slots(dag), (std::vector<uint64_t>{2}));
    EXPECT_EQ(front_layer(dag), slots({0}));
}

TEST(PauliDag, EmptyRotationListGivesAnEmptyGraph) {
    PauliDag dag = build_pauli_dag({});
    EXPECT_EQ(node_count(dag), 0u);
    EXPECT_TRUE(front_layer(dag).empty());
    EXPECT_TRUE(remaining_rotations(dag).empty());
}

TEST(PauliDag, DrainingTheFrontReleasesRotationsInADependencyRespectingOrder) {
    // Random three-qubit rotations; peel random subsets of the front until empty and check
    // that every rotation leaves after all earlier rotations it anticommutes with.
    std::mt19937 rng(7);
    const char letters[] = "IXYZ";
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<PauliString> rotations;
        for (int i = 0; i < 12; ++i) {
            std::string label = {letters[rng() % 4], letters[rng() % 4], letters[rng() % 4]};
            rotations.push_back(parse_pauli_label(label).value());
        }
        PauliDag dag = build_pauli_dag(rotations);
        std::vector<bool> gone(rotations.size(), false);
        while (node_count(dag) > 0) {
            auto front = front_layer(dag);
            // The lowest remaining rotation depends on nothing still present, so the front cannot
            // be empty. Stopping here also prevents an endless loop.
            ASSERT_FALSE(front.empty());
            std::vector<size_t> pick;
            // The first slot is taken whatever the draw, so each round removes at least one node.
            for (size_t slot : front)
                if (rng() % 2 == 0 || pick.empty()) pick.push_back(slot);
            for (size_t slot : pick) {
                const uint64_t r = rotation_of(dag, slot);
                for (uint64_t j = 0; j < r; ++j)
                    if (!commutes(rotations[r], rotations[j])) {
                        EXPECT_TRUE(gone[j]) << r << " before " << j;
                    }
            }
            // Marked after the whole pick has been checked, so members of one pick cannot satisfy
            // each other's dependencies, and before the removal, while the slot numbers are still
            // valid.
            for (size_t slot : pick) gone[rotation_of(dag, slot)] = true;
            remove_slots(dag, pick);
            auto left = remaining_rotations(dag);
            for (uint64_t r : left) EXPECT_FALSE(gone[r]);
            // Removed and remaining rotations must add up to the full list: nothing lost, nothing
            // counted twice.
            EXPECT_EQ(left.size() + static_cast<size_t>(std::count(gone.begin(), gone.end(), true)), rotations.size());
        }
    }
}

}  // namespace
}  // namespace kz
