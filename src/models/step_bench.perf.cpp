/// kz_bench: times one warm policy step and one walk step of every stock model shape, next to the
/// rate at which this machine reads a buffer of that model's weight size, all in one process.
///
///     kz_bench [--configs FILE] [--rounds R] [--steps S]
///
/// Each round visits every case in turn (read rate, warm-up, timed steps), so the cases and the
/// read-rate probes interleave; the figures of each round are medians over its steps. Without
/// --configs only the linear-function models run. Writes one JSON document to standard output.

#include "models/step_bench.perf.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace kz::perf {

using nlohmann::json;

uint64_t policy_bytes_read(const PolicyModel& policy, uint64_t columns) {
    uint64_t bytes = 0;
    size_t dense_from = 0;
    const DenseLayer& first = policy.layers.front();
    switch (policy.kind) {
        case PolicyKind::LinearFunction:
        case PolicyKind::Permutation:
        case PolicyKind::Pauli:  // each listed input reads its padded row of every tile
            bytes += columns * first.padded_out() * first.weight_size() + first.bias.size() * sizeof(float);
            dense_from = 1;
            break;
        case PolicyKind::Clifford:
            bytes += sizeof(policy.stem.table) + sizeof(policy.stem.base);
            break;
    }
    for (size_t l = dense_from; l < policy.layers.size(); ++l)
        bytes += policy.layers[l].weight_bytes() + policy.layers[l].bias.size() * sizeof(float);
    return bytes;
}

uint64_t policy_bytes_stored(const PolicyModel& policy) {
    uint64_t bytes = policy.first_bias.size() * sizeof(float);
    if (policy.kind == PolicyKind::Clifford) bytes += sizeof(policy.stem.table) + sizeof(policy.stem.base);
    for (const DenseLayer& layer : policy.layers) bytes += layer.weight_bytes() + layer.bias.size() * sizeof(float);
    return bytes;
}

std::string shape_text(const PolicyModel& policy) {
    std::string text = std::to_string(policy.input_count());
    for (const DenseLayer& layer : policy.layers) {
        text += '-';
        text += std::to_string(layer.out);
    }
    return text;
}

namespace {

using Clock = std::chrono::steady_clock;
using Vec16 = float __attribute__((vector_size(64)));

/// One pass summing `count` floats (a multiple of 64) with four independent accumulators, so the
/// loop is bound by loads rather than by the latency of the adds.
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
float sum_pass(const float* data, size_t count) {
    Vec16 acc[4] = {};
    for (size_t i = 0; i < count; i += 64)
        for (int k = 0; k < 4; ++k) {
            Vec16 v;
            std::memcpy(&v, data + i + 16 * k, sizeof v);
            acc[k] += v;
        }
    const Vec16 all = acc[0] + acc[1] + acc[2] + acc[3];
    float total = 0.0f;
    for (int k = 0; k < 16; ++k) total += all[k];
    return total;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

/// Bytes per second for reading a buffer of `bytes` over and over: the median of timed passes
/// after one untimed pass, so the buffer sits in whatever level of the hierarchy holds its size.
double read_rate(size_t bytes, float& sink) {
    const size_t count = std::max<size_t>(64, bytes / sizeof(float) / 64 * 64);
    std::vector<float> data(count);
    for (size_t i = 0; i < count; ++i) data[i] = static_cast<float>(i % 7);
    sink += sum_pass(data.data(), count);
    // About 20 ms of passes, at least 5.
    const auto probe = Clock::now();
    sink += sum_pass(data.data(), count);
    const double once = std::chrono::duration<double>(Clock::now() - probe).count();
    const int passes = std::clamp(static_cast<int>(0.02 / std::max(once, 1e-9)), 5, 2000);
    std::vector<double> seconds;
    for (int p = 0; p < passes; ++p) {
        const auto start = Clock::now();
        sink += sum_pass(data.data(), count);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return static_cast<double>(count * sizeof(float)) / median(seconds);
}

struct RoundFigures {
    double policy_ns, walk_ns, bytes_read, read_rate;
};

RoundFigures time_case(StepCase& c, std::mt19937_64& rng, uint64_t steps, size_t& sink) {
    RoundFigures f{};
    float rate_sink = 0.0f;
    f.read_rate = read_rate(policy_bytes_stored(*c.policy), rate_sink);
    sink += rate_sink != 0.0f;
    const uint64_t warm_up = std::max<uint64_t>(20, steps / 5);
    std::vector<double> policy_ns, walk_ns;
    double bytes = 0.0;
    c.restart(rng);
    for (uint64_t i = 0; i < warm_up + steps; ++i) {
        if (c.ended()) c.restart(rng);
        c.observe(rng);
        const uint64_t columns = c.first_layer_columns();
        const auto t0 = Clock::now();
        sink += c.policy_step();
        const auto t1 = Clock::now();
        c.walk_step();
        const auto t2 = Clock::now();
        if (i < warm_up) continue;
        policy_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        walk_ns.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
        bytes += static_cast<double>(policy_bytes_read(*c.policy, columns));
    }
    f.policy_ns = median(policy_ns);
    f.walk_ns = median(walk_ns);
    f.bytes_read = bytes / static_cast<double>(steps);
    return f;
}

int run(int argc, char** argv) {
    std::string configs;
    uint64_t rounds = 5, steps = 1000;
    for (int i = 1; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (i + 1 == argc) throw std::runtime_error(flag + " wants a value");
        if (flag == "--configs") configs = argv[i + 1];
        else if (flag == "--rounds") rounds = std::stoull(argv[i + 1]);
        else if (flag == "--steps") steps = std::stoull(argv[i + 1]);
        else throw std::runtime_error("unknown flag " + flag);
    }
    if (steps == 0) throw std::runtime_error("--steps must be at least 1");
    std::vector<std::unique_ptr<StepCase>> cases = linear_function_cases();
    if (!configs.empty()) {
        const testing::StockConfigs stock = testing::read_stock_configs(configs);
        for (auto& c : clifford_cases(stock.clifford)) cases.push_back(std::move(c));
        for (auto& c : permutation_cases(stock.permutation)) cases.push_back(std::move(c));
        for (auto& c : pauli_cases(stock.pauli)) cases.push_back(std::move(c));
    }
    std::mt19937_64 rng(std::random_device{}());
    size_t sink = 0;
    std::vector<std::vector<RoundFigures>> figures(cases.size());
    json memory_rate = json::array();
    for (uint64_t r = 0; r < rounds; ++r) {
        float rate_sink = 0.0f;
        memory_rate.push_back(read_rate(size_t{1} << 29, rate_sink));  // far past the last-level cache
        sink += rate_sink != 0.0f;
        for (size_t k = 0; k < cases.size(); ++k) figures[k].push_back(time_case(*cases[k], rng, steps, sink));
    }
    json out;
    out["steps_per_round"] = steps;
    out["memory_read_rate"] = memory_rate;
    out["cases"] = json::array();
    for (size_t k = 0; k < cases.size(); ++k) {
        const StepCase& c = *cases[k];
        json rows = json::object();
        for (const RoundFigures& f : figures[k]) {
            rows["policy_ns"].push_back(f.policy_ns);
            rows["walk_ns"].push_back(f.walk_ns);
            rows["bytes_read"].push_back(f.bytes_read);
            rows["read_rate"].push_back(f.read_rate);
        }
        rows["family"] = c.family;
        rows["model"] = c.model;
        rows["shape"] = c.shape;
        rows["bytes_stored"] = policy_bytes_stored(*c.policy);
        out["cases"].push_back(std::move(rows));
    }
    out["sink"] = sink;  // keeps the timed work observable
    std::cout << out.dump(1) << "\n";
    return 0;
}

}  // namespace

}  // namespace kz::perf

int main(int argc, char** argv) {
    try {
        return kz::perf::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kz_bench: %s\n", e.what());
        return 2;
    }
}
