/*
 * Sorts positions instead of values: {2, 0, 1} gives {1, 2, 0}, and {5, 5, 1} gives {2, 0, 1}.
 */
#include "common/stable_sort.hpp"

#include <algorithm>
#include <numeric>

namespace kz {

std::vector<uint64_t> stable_sort_indices(std::span<const uint64_t> values) {
    std::vector<uint64_t> order(values.size());
    std::iota(order.begin(), order.end(), uint64_t{0});
    std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) { return values[a] < values[b]; });
    return order;
}

}  // namespace kz
