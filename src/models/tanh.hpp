#pragma once
/// The hyperbolic tangent used between policy layers, in place over a vector.
///
/// Branch-free so that it vectorises: a step evaluates hundreds of them, and
/// the C library's scalar tanhf would cost as much as the dense products.
/// Within 2 ulp of the exact tanh for every float; NaN stays NaN.

#include <span>

namespace kz {

void tanh_in_place(std::span<float> values);

}  // namespace kz
