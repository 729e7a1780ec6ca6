#pragma once
/// Test helpers: tensors and policies built from crafted values, so engine
/// tests hold whatever weights are embedded.

#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "models/policy_model.hpp"

namespace kz::testing {

inline Tensor f32_tensor(std::vector<uint64_t> shape, const std::vector<float>& values) {
    Tensor t{"F32", std::move(shape), {}};
    t.bytes.resize(values.size() * 4);
    std::memcpy(t.bytes.data(), values.data(), t.bytes.size());
    return t;
}

inline std::vector<float> random_values(size_t count, std::mt19937& rng, float scale = 1.0f) {
    std::uniform_real_distribution<float> dist(-scale, scale);
    std::vector<float> v(count);
    for (float& x : v) x = dist(rng);
    return v;
}

/// Row-major [out, in] weight and [out] bias under "<layer>.weight"/"<layer>.bias".
inline void put_layer(TensorMap& map, const std::string& layer, size_t out, size_t in, const std::vector<float>& w,
                      const std::vector<float>& b) {
    map[layer + ".weight"] = f32_tensor({out, in}, w);
    map[layer + ".bias"] = f32_tensor({out}, b);
}

/// Random tensors for a three-layer network in -> h1 -> h2 -> out ("0", "2", "4").
inline TensorMap random_mlp(size_t in, size_t h1, size_t h2, size_t out, std::mt19937& rng) {
    TensorMap map;
    put_layer(map, "0", h1, in, random_values(h1 * in, rng), random_values(h1, rng));
    put_layer(map, "2", h2, h1, random_values(h2 * h1, rng), random_values(h2, rng));
    put_layer(map, "4", out, h2, random_values(out * h2, rng), random_values(out, rng));
    return map;
}

/// A policy of `kind` whose logits ignore the observation and equal `logits`.
/// For the clifford kind `in` is the grid side N.
inline PolicyModel constant_policy(PolicyKind kind, size_t in, std::vector<float> logits) {
    TensorMap map;
    const size_t out = logits.size();
    if (kind == PolicyKind::Clifford) {
        map["0.weight"] = f32_tensor({16, 4, 1, 1}, std::vector<float>(64, 0.0f));
        map["0.bias"] = f32_tensor({16}, std::vector<float>(16, 0.0f));
        put_layer(map, "3", 2, 16 * in * in, std::vector<float>(2 * 16 * in * in, 0.0f), {0, 0});
        put_layer(map, "5", 2, 2, std::vector<float>(4, 0.0f), {0, 0});
        put_layer(map, "7", out, 2, std::vector<float>(out * 2, 0.0f), logits);
    } else {
        put_layer(map, "0", 2, in, std::vector<float>(2 * in, 0.0f), {0, 0});
        put_layer(map, "2", 2, 2, std::vector<float>(4, 0.0f), {0, 0});
        put_layer(map, "4", out, 2, std::vector<float>(out * 2, 0.0f), logits);
    }
    return build_policy(kind, map, kind == PolicyKind::Clifford ? in : 0).value();
}

}  // namespace kz::testing
