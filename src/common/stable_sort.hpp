#pragma once
/// The inverse of a permutation as a stable index sort.

#include <cstdint>
#include <span>
#include <vector>

namespace kz {

/// Indices 0..len-1 stably sorted by values[index]. For a permutation p this is
/// its inverse (result[p[k]] = k); equal values keep index order.
std::vector<uint64_t> stable_sort_indices(std::span<const uint64_t> values);

}  // namespace kz
