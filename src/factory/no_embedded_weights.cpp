/// korvel_factory takes every weight from its caller, so it embeds none: its tables of built-in
/// weights are empty, and a lookup of a stock blob finds nothing.

#include "models/embedded.hpp"

namespace kz::embedded {

std::span<const EmbeddedBlob> linear_function_blobs() { return {}; }
std::span<const EmbeddedBlob> permutation_blobs() { return {}; }
std::span<const EmbeddedBlob> pauli_blobs() { return {}; }
std::span<const EmbeddedBlob> clifford_blobs() { return {}; }
RoutingArrays routing_policy_arrays() { return {}; }

}  // namespace kz::embedded
