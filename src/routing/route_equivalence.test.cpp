// Routed results under fixed random draws. The digests were recorded from the
// router as it was before decisions kept their lookahead layers and buffers
// (commit d386391), those of the blocked policies from the router before the
// network's per-candidate evaluation (commit f3de0c9); any change to what a
// run decides, emits or draws shows here.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

#include "routing/routing.hpp"
#include "routing/routing_testing.hpp"

namespace kz {
namespace {

using testing::CraftedRoutingPolicy;
using testing::mixed_circuit;

/// Weights from a fixed integer stream, as floats in [-scale, scale).
struct Noise {
    std::mt19937_64 rng;
    float operator()(float scale) {
        return scale * (static_cast<float>(rng() >> 40) * 0x1p-24f * 2.0f - 1.0f);
    }
};

/// A lookahead score (front layer weighs most) under dense noise, so every
/// weight enters every sum and the order of additions matters. `blocked`
/// keeps the noise inside each candidate's own hidden units, the shape of
/// the embedded policy: candidate c's 8 features feed units 16c..16c+15 only,
/// and those feed output c only.
CraftedRoutingPolicy noisy_lookahead_policy(uint64_t seed, float noise, bool blocked = false) {
    Noise u{std::mt19937_64(seed)};
    CraftedRoutingPolicy p;
    for (size_t i = 0; i < p.w_in.size(); ++i) {
        const float w = u(noise);
        if (!blocked || i / hidden_width / max_lookahead_layers == i % hidden_width / 16) p.w_in[i] = w;
    }
    for (float& w : p.b_in) w = u(noise);
    for (size_t i = 0; i < p.w_out.size(); ++i) {
        const float w = u(noise);
        if (!blocked || i / max_candidates / 16 == i % max_candidates) p.w_out[i] = w;
    }
    for (float& w : p.b_out) w = u(noise);
    for (size_t c = 0; c < max_candidates; ++c)
        for (size_t l = 0; l < max_lookahead_layers; ++l) {
            const size_t i = c * max_lookahead_layers + l;
            const float weight = 1.0f / static_cast<float>(1 + 2 * l);
            p.w_in[i * hidden_width + 2 * i] += 1.0f;
            p.w_in[i * hidden_width + 2 * i + 1] -= 1.0f;
            p.w_out[2 * i * max_candidates + c] += weight;
            p.w_out[(2 * i + 1) * max_candidates + c] -= weight;
        }
    return p;
}

/// Distances that are not hop counts: non-neighbours weigh double, and one far
/// pair holds the unreachable marker, so gains are large and may wrap.
RoutingDevice weighted_grid() {
    RoutingDevice d = testing::grid_device(6, 6);
    for (auto& row : d.dists)
        for (int32_t& x : row)
            if (x > 1) x *= 2;
    d.dists[0][35] = d.dists[35][0] = dists_max_value;
    d.metrics_names = {"n_cnots", "layers"};
    return d;
}

uint64_t fnv(uint64_t h, uint64_t x) {
    for (int i = 0; i < 8; ++i) h = (h ^ ((x >> (8 * i)) & 0xff)) * 0x100000001b3ull;
    return h;
}

uint64_t digest(const RunResult& r) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const RoutingGate& g : r.gates)
        for (uint64_t x : {static_cast<uint64_t>(g.kind), g.cnots, g.code, g.id, g.q0, g.q1}) h = fnv(h, x);
    for (const auto* v : {&r.perm, &r.phys_to_log, &r.log_to_phys, &r.values}) {
        h = fnv(h, v->size());
        for (uint64_t x : *v) h = fnv(h, x);
    }
    return h;
}

struct EquivalenceCase {
    std::string name;
    std::function<RoutingDevice()> device;
    std::function<std::vector<RoutingGate>(uint64_t n)> circuit;
    bool absorb;
    uint32_t key;
    float noise;
    bool blocked;
    /// One digest per run; the runs draw one after another from one generator.
    std::vector<uint64_t> digests;
};

const std::vector<EquivalenceCase>& equivalence_cases() {
    using testing::random_cnots;
    static const std::vector<EquivalenceCase> cases{
        {"line8_cnots", [] { return testing::line_device(8); }, [](uint64_t n) { return random_cnots(n, 200, 1); },
         false, 11, 0.05f, false, {1368568990465525294u, 5947393839531883536u}},
        {"line8_mixed_absorb", [] { return testing::line_device(8, {"n_cnots", "layers"}); },
         [](uint64_t n) { return mixed_circuit(n, 300, 2); }, true, 12, 0.05f, false, {9501775302824945418u}},
        {"line8_sequenced_pairs", [] { return testing::line_device(8); },
         [](uint64_t n) { return mixed_circuit(n, 300, 8, true); }, false, 18, 0.05f, false, {595090382431647336u}},
        {"grid5_cnots", [] { return testing::grid_device(5, 5); }, [](uint64_t n) { return random_cnots(n, 1000, 3); },
         false, 13, 0.05f, false, {5286336730121846687u, 16345756541369303317u, 1156467967085361595u}},
        {"grid5_loud_noise", [] { return testing::grid_device(5, 5); },
         [](uint64_t n) { return random_cnots(n, 400, 4); }, true, 14, 0.4f, false, {3151940697718607963u}},
        {"weighted_grid_mixed", weighted_grid, [](uint64_t n) { return mixed_circuit(n, 600, 5); }, false, 15, 0.05f, false,
         {10497752190427574512u}},
        {"heavy_hex127_cnots", testing::heavy_hex_127_device, [](uint64_t n) { return random_cnots(n, 3000, 6); },
         false, 16, 0.05f, false, {4697048820522415328u, 1402199767080458827u}},
        {"heavy_hex127_mixed_absorb", testing::heavy_hex_127_device,
         [](uint64_t n) { return mixed_circuit(n, 1500, 7); }, true, 17, 0.05f, false, {18232999071101319852u}},
        {"line8_blocked", [] { return testing::line_device(8); }, [](uint64_t n) { return random_cnots(n, 300, 9); },
         false, 19, 0.05f, true, {18033248079824520148u}},
        {"grid5_blocked_mixed", [] { return testing::grid_device(5, 5); },
         [](uint64_t n) { return mixed_circuit(n, 800, 10, true); }, true, 20, 0.2f, true, {6029252253177611136u, 15077952613350172993u}},
        {"heavy_hex127_blocked", testing::heavy_hex_127_device, [](uint64_t n) { return random_cnots(n, 3000, 11); },
         false, 21, 0.05f, true, {17321801096541415747u, 11845452046083859330u}},
        {"grid20_blocked", [] { return testing::grid_device(20, 20); },
         [](uint64_t n) { return random_cnots(n, 3000, 12); }, false, 22, 0.05f, true, {11598456253765449735u}},
    };
    return cases;
}

/// A case, and whether its runs log their SWAPs and build their output from the log.
class RouteEquivalence : public ::testing::TestWithParam<std::tuple<EquivalenceCase, bool>> {};

TEST_P(RouteEquivalence, SameDrawsGiveTheRecordedRuns) {
    const auto& [c, log_swaps] = GetParam();
    const RoutingDevice device = c.device();
    const std::vector<RoutingGate> circuit = c.circuit(device.num_qubits);
    const CraftedRoutingPolicy policy = noisy_lookahead_policy(c.key, c.noise, c.blocked);
    ThreadRandom random = ThreadRandom::from_key({c.key, 1, 2, 3, 4, 5, 6, 7});
    const RunLimits limits{max_steps, stall_limit(circuit, device)};
    for (size_t run = 0; run < c.digests.size(); ++run) {
        const Result<RunResult> r = route_once(c.absorb, circuit, device, policy.view(), random, limits, log_swaps);
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(r->gates.empty());
        EXPECT_EQ(digest(*r), c.digests[run]) << "run " << run << " of " << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RouteEquivalence,
                         ::testing::Combine(::testing::ValuesIn(equivalence_cases()), ::testing::Bool()),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + (std::get<1>(info.param) ? "_logged" : "");
                         });

TEST(ThreadRandomFromKey, AKeyFixesTheStreamAcrossReseeds) {
    ThreadRandom a = ThreadRandom::from_key({1, 2, 3, 4, 5, 6, 7, 8});
    ThreadRandom b = ThreadRandom::from_key({1, 2, 3, 4, 5, 6, 7, 8});
    ThreadRandom c = ThreadRandom::from_key({1, 2, 3, 4, 5, 6, 7, 9});
    size_t differ = 0;
    // Three reseeds' worth of words (64 KiB each).
    for (int i = 0; i < 3 * 16384 + 100; ++i) {
        const uint32_t x = a.next_u32();
        ASSERT_EQ(x, b.next_u32()) << "word " << i;
        differ += x != c.next_u32();
    }
    EXPECT_GT(differ, 49000u);
}

}  // namespace
}  // namespace kz
