// Time per routing decision: whole runs of random CNOTs with the embedded
// policy, and the policy alone on the features those runs see.
//
//     build/release/kz_route_bench [gates] [heavy_hex_127|grid_20x20]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "routing/routing.hpp"
#include "routing/routing_testing.hpp"

namespace kz {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void time_runs(const std::string& name, const RoutingDevice& device, size_t gates) {
    const std::vector<RoutingGate> circuit = testing::random_cnots(device.num_qubits, gates, 1);
    const RoutingPolicy policy = embedded_routing_policy();
    ThreadRandom random = ThreadRandom::from_key({1, 2, 3, 4, 5, 6, 7, 8});
    const RunLimits limits{max_steps, stall_limit(circuit, device)};
    for (int run = 0; run < 4; ++run) {
        // Odd runs log their SWAPs and build the output afterwards, as many parallel runs do.
        const bool logged = run % 2 == 1;
        const Clock::time_point start = Clock::now();
        const Result<RunResult> r = route_once(false, circuit, device, policy, random, limits, logged);
        const double s = seconds_since(start);
        if (!r) {
            std::printf("%s: %s\n", name.c_str(), r.error().c_str());
            return;
        }
        std::printf("%-16s %7zu gates  run %d %-6s %8.3f s  %9lu decisions  %6.2f us/decision\n", name.c_str(), gates,
                    run, logged ? "logged" : "built", s, static_cast<unsigned long>(r->steps),
                    1e6 * s / static_cast<double>(r->steps));
    }
}

void time_policy() {
    const RoutingPolicy policy = embedded_routing_policy();
    // Gains as a front-heavy decision sees them: most features non-zero, of both signs.
    SwapFeatures f{};
    for (size_t i = 0; i < feature_count; ++i) f[i] = static_cast<float>(static_cast<int>(i * 7 % 5) - 2);
    const int calls = 200'000;
    size_t sink = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        f[i % feature_count] = -f[i % feature_count];
        sink += policy_action(policy, f);
    }
    const double s = seconds_since(start);
    std::printf("policy_action    %6.3f us/call (checksum %zu)\n", 1e6 * s / calls, sink);
}

}  // namespace
}  // namespace kz

int main(int argc, char** argv) {
    const size_t gates = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 30'000;
    const std::string only = argc > 2 ? argv[2] : "";
    kz::time_policy();
    if (only.empty() || only == "heavy_hex_127") kz::time_runs("heavy_hex_127", kz::testing::heavy_hex_127_device(), gates);
    if (only.empty() || only == "grid_20x20") kz::time_runs("grid_20x20", kz::testing::grid_device(20, 20), gates);
}
