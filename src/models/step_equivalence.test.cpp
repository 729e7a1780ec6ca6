// The policy networks' arithmetic, checked two ways: every embedded model against a plain
// evaluation of its tensors (whatever weights are embedded), and walks of every stock model shape
// under fixed random draws, with weights from a fixed stream, against digests recorded from the
// layers as they were before the listed first layer was register-tiled (commit ab21230). Faster
// layers must round exactly as before: each output sums the same terms in the same order, with no
// fused multiply-add. The walks use the catalogue's actions and symmetries for these models, so a
// change to those changes their digests too: record them again from layers known to be unchanged.

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <string>

#include "clifford/symplectic_testing.hpp"
#include "clifford/synthesis.hpp"
#include "common/abort.hpp"
#include "linear_function/synthesis.hpp"
#include "models/embedded.hpp"
#include "models/policy_testing.hpp"
#include "models/stock_configs_testing.hpp"
#include "models/tanh.hpp"
#include "pauli/pauli_network.hpp"
#include "pauli/synthesis.hpp"
#include "permutation/synthesis.hpp"

namespace kz {
namespace {

using testing::f32_tensor;
using testing::put_layer;

// ---- Embedded models against the formulas ----

struct Matrix {
    // Weights are stored row by row, one row per output, so with in = 4 the weight from input 1 to
    // output 2 is w[9].
    size_t out = 0, in = 0;
    std::vector<float> w, b;
    float at(size_t r, size_t i) const { return w[r * in + i]; }
};

// Reads one layer into plain floats so the reference functions can index it without the tensor
// type. The first dimension must not be zero, because the input count is found by dividing by it.
Matrix matrix_of(const TensorMap& tensors, const std::string& layer) {
    const auto [weight, bias] = layer_tensors(tensors, layer).value();
    // Trailing dimensions fold into the input count: a [16, 4, 1, 1] tensor has 64 elements, and
    // 64 / 16 gives 4 inputs.
    Matrix m{weight->shape[0], weight->element_count() / weight->shape[0], {}, {}};
    for (size_t k = 0; k < weight->element_count(); ++k) m.w.push_back(weight->f32(k));
    for (size_t k = 0; k < bias->element_count(); ++k) m.b.push_back(bias->f32(k));
    return m;
}

/// y_r = (sum over i of W[r][i] x_i, i ascending) + b_r.
std::vector<float> dense(const Matrix& m, const std::vector<float>& x) {
    std::vector<float> y(m.out);
    for (size_t r = 0; r < m.out; ++r) {
        float s = 0.0f;
        // The sum starts at zero and the bias joins last, whereas listed_columns starts from the
        // bias. Float addition is not associative, so exchanging the two orders could change the
        // last bits that the test compares.
        for (size_t i = 0; i < m.in; ++i) s += m.at(r, i) * x[i];
        y[r] = s + m.b[r];
    }
    return y;
}

// Negative zero and NaN both fail the comparison and become positive zero, which matters because
// results are compared by bits.
void relu(std::vector<float>& v) {
    for (float& x : v) x = x > 0.0f ? x : 0.0f;
}

/// The hidden layers and the logits after the first layer's activated output `x`.
std::vector<float> rest(PolicyKind kind, const TensorMap& tensors, std::vector<float> x,
                        std::initializer_list<const char*> layers) {
    size_t left = layers.size();
    for (const char* name : layers) {
        x = dense(matrix_of(tensors, name), x);
        // The activation is skipped after the last layer, so the logits come out raw. Only Pauli
        // uses ReLU here; Clifford applies ReLU to its stem but tanh between its dense layers.
        if (--left > 0) kind == PolicyKind::Pauli ? relu(x) : tanh_in_place(x);
    }
    return x;
}

/// acc_r = b'_r, then the columns of the ones added in ascending order.
std::vector<float> listed_columns(const Matrix& m, std::vector<float> acc, const std::vector<size_t>& ones) {
    // Each row finishes its own sum before the next begins. For ones {1, 5} a row computes (acc +
    // W[r][1]) + W[r][5]. Every index must be below m.in, as nothing checks it.
    for (size_t r = 0; r < m.out; ++r)
        for (size_t i : ones) acc[r] += m.at(r, i);
    return acc;
}

std::vector<float> reference_linear(const TensorMap& t, const std::vector<float>& x) {
    const Matrix first = matrix_of(t, "0");
    std::vector<float> y(first.out);
    for (size_t r = 0; r < first.out; ++r) {
        float s = 0.0f;
        // Skipping a zero input leaves the sum as it was for finite weights, since the skipped
        // product would be a zero.
        for (size_t i = 0; i < first.in; ++i)
            if (x[i] != 0.0f) s += first.at(r, i) * x[i];
        y[r] = s + first.b[r];
    }
    tanh_in_place(y);
    return rest(PolicyKind::LinearFunction, t, y, {"2", "4"});
}

// Evaluates the one-hot n x n matrix of sigma with each entry shifted down by 0.5. The shift is
// the same for every input, so it moves into the bias, and then only the n columns of the ones are
// added.
std::vector<float> reference_permutation(const TensorMap& t, const std::vector<uint64_t>& sigma) {
    const Matrix first = matrix_of(t, "0");
    std::vector<float> acc = first.b;
    for (size_t r = 0; r < first.out; ++r) {
        float row = 0.0f;
        for (size_t i = 0; i < first.in; ++i) row += first.at(r, i);
        // The whole row is summed before it is halved and subtracted once. Subtracting half of
        // each weight in turn would round differently.
        acc[r] -= 0.5f * row;
    }
    std::vector<size_t> ones;
    // One entry per row j of the matrix, so the list is ascending without a sort. For sigma = {2,
    // 0, 1} it is 2, 3, 7.
    for (size_t j = 0; j < sigma.size(); ++j) ones.push_back(j * sigma.size() + sigma[j]);
    acc = listed_columns(first, acc, ones);
    tanh_in_place(acc);
    return rest(PolicyKind::Permutation, t, acc, {"2", "4"});
}

std::vector<float> reference_pauli(const TensorMap& t, const std::vector<uint8_t>& bits) {
    const Matrix first = matrix_of(t, "0");
    std::vector<size_t> ones;
    // Only positions holding a one are listed, so an observation shorter than the layer acts as if
    // its missing tail were zeros.
    for (size_t k = 0; k < bits.size(); ++k)
        if (bits[k] == 1) ones.push_back(k);
    std::vector<float> acc = listed_columns(first, first.b, ones);
    relu(acc);
    return rest(PolicyKind::Pauli, t, acc, {"2", "4"});
}

// Applies the same 16 x 4 stem weights to every cell of the grid, then hands the 16 resulting maps
// to the dense layers. Bit c of a cell's code says whether input channel c is one, and every
// channel is shifted down by 0.5 as in reference_permutation.
std::vector<float> reference_clifford(const TensorMap& t, const std::vector<uint64_t>& codes) {
    const Matrix stem = matrix_of(t, "0");  // [16, 4, 1, 1] read as 16 x 4
    const size_t n2 = codes.size();
    std::vector<float> x(16 * n2);
    for (size_t k = 0; k < 16; ++k) {
        float all = 0.0f;
        for (size_t c = 0; c < 4; ++c) all += stem.at(k, c);
        const float base = stem.b[k] - 0.5f * all;
        for (size_t cell = 0; cell < n2; ++cell) {
            // The selected weights are summed by themselves and then added to the base in a single
            // addition. Code 5 gives base + (w0 + w2), not (base + w0) + w2 as listed_columns
            // would.
            float bits = 0.0f;
            for (size_t c = 0; c < 4; ++c)
                if (codes[cell] & (uint64_t{1} << c)) bits += stem.at(k, c);
            // The output is ordered map by map: all cells of map 0, then all of map 1. Layer "3"
            // takes its inputs in this order, so it must see 16 * n2 of them.
            x[k * n2 + cell] = codes[cell] == 0 ? base : base + bits;
        }
    }
    relu(x);
    return rest(PolicyKind::Clifford, t, x, {"3", "5", "7"});
}

struct FamilyBlobs {
    std::string name;
    PolicyKind kind;
    // Held as a function, so the list of blobs is fetched when the test body runs.
    std::function<std::span<const EmbeddedBlob>()> blobs;
};

// GoogleTest finds this overload through the parameter's namespace and prints the family name in
// failures instead of the struct's raw bytes.
void PrintTo(const FamilyBlobs& f, std::ostream* os) { *os << f.name; }

class EmbeddedModels : public ::testing::TestWithParam<FamilyBlobs> {};

TEST_P(EmbeddedModels, ForwardRoundsAsThePlainFormulas) {
    const FamilyBlobs& family = GetParam();
    // The fixed seed repeats the same inputs on every run, so a failing blob and draw can be
    // reproduced.
    std::mt19937_64 rng(7);
    // Without this check an empty list would skip the loop below and the test would pass having
    // compared nothing.
    ASSERT_FALSE(family.blobs().empty());
    for (const EmbeddedBlob& blob : family.blobs()) {
        const TensorMap tensors = load_weight_blob(blob.bytes).value();
        const bool clifford = family.kind == PolicyKind::Clifford;
        // For Clifford the stem's own input count is only 4, so the grid size has to come from the
        // first dense layer.
        const size_t in = matrix_of(tensors, clifford ? "3" : "0").in;
        // Inverts in = 16 * side * side: 256 inputs give sqrt(16) = 4. Rounding to the nearest
        // integer keeps a slightly low square root from being cut to the number below.
        const size_t side = clifford ? static_cast<size_t>(std::lround(std::sqrt(in / 16.0))) : 0;
        const PolicyModel model = build_policy(family.kind, tensors, side).value();
        for (int draw = 0; draw < 4; ++draw) {
            std::vector<float> want, got;
            // Copies the logits at once, so the comparison does not depend on how long the storage
            // behind the returned span lasts.
            auto keep = [&got](std::span<const float> logits) { got.assign(logits.begin(), logits.end()); };
            if (family.kind == PolicyKind::LinearFunction) {
                std::vector<float> x(in);
                for (float& v : x) v = static_cast<float>(rng() % 2);
                want = reference_linear(tensors, x);
                keep(forward(model, std::span<const float>(x)));
            } else if (family.kind == PolicyKind::Permutation) {
                // The first layer reads an n x n one-hot matrix, so 64 inputs mean a permutation
                // of 8.
                std::vector<uint64_t> sigma(static_cast<size_t>(std::lround(std::sqrt(in))));
                std::iota(sigma.begin(), sigma.end(), uint64_t{0});
                // A Fisher-Yates shuffle: each swap keeps every value exactly once, so sigma stays
                // a permutation and each row of the one-hot matrix has a single one.
                for (size_t j = sigma.size(); j > 1; --j) std::swap(sigma[j - 1], sigma[rng() % j]);
                want = reference_permutation(tensors, sigma);
                keep(forward(model, std::span<const uint64_t>(sigma)));
            } else if (family.kind == PolicyKind::Pauli) {
                // Sparse and dense observations, the first shorter than the layer.
                std::vector<uint8_t> bits(draw == 0 ? in - 3 : in);
                // Draws 0 and 2 set about one bit in five, draws 1 and 3 about one in two.
                for (uint8_t& b : bits) b = rng() % (draw % 2 ? 2 : 5) == 0;
                want = reference_pauli(tensors, bits);
                keep(forward(model, std::span<const uint8_t>(bits)));
            } else {
                std::vector<uint64_t> codes(side * side);
                // The first draw makes every code zero, so each cell takes the base value alone;
                // later draws mix all 16 codes.
                for (uint64_t& c : codes) c = draw == 0 ? 0 : rng() % 16;
                want = reference_clifford(tensors, codes);
                keep(forward(model, std::span<const uint64_t>(codes)));
            }
            // A fatal check, because the loop below indexes both vectors by the size of one.
            ASSERT_EQ(got.size(), want.size()) << blob.key;
            // Comparing bit patterns is stricter than comparing floats: it tells positive from
            // negative zero and accepts a NaN only if its bits match.
            for (size_t k = 0; k < want.size(); ++k)
                ASSERT_EQ(std::bit_cast<uint32_t>(got[k]), std::bit_cast<uint32_t>(want[k]))
                    << blob.key << " draw " << draw << " logit " << k << ": " << got[k] << " against " << want[k];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, EmbeddedModels,
                         ::testing::Values(FamilyBlobs{"linear_function", PolicyKind::LinearFunction,
                                                       embedded::linear_function_blobs},
                                           FamilyBlobs{"permutation", PolicyKind::Permutation, embedded::permutation_blobs},
                                           FamilyBlobs{"pauli", PolicyKind::Pauli, embedded::pauli_blobs},
                                           FamilyBlobs{"clifford", PolicyKind::Clifford, embedded::clifford_blobs}),
                         [](const auto& info) { return info.param.name; });

// ---- Walks of the stock shapes under fixed draws ----

/// Weights from a fixed integer stream, as floats in [-scale, scale); rounded to half precision
/// when `half_exact`, as the factory exports them.
struct Noise {
    // The generator is held by value, so a copied Noise replays the same values from the point
    // where it was copied.
    std::mt19937_64 rng;
    bool half_exact;
    std::vector<float> operator()(size_t count, float scale) {
        std::vector<float> v(count);
        for (float& x : v) {
            // The shift keeps the top 24 bits, which a float holds exactly. A value of 0xC00000
            // becomes 0.75, then 0.5, then half of scale. Only raw engine output is used, since
            // its sequence is fixed by the standard while the library's distributions may differ
            // between implementations.
            x = scale * (static_cast<float>(rng() >> 40) * 0x1p-24f * 2.0f - 1.0f);
            if (half_exact) x = static_cast<float>(static_cast<_Float16>(x));
        }
        return v;
    }
};

/// A policy of the same kind and shape as `like` with weights from `noise`.
PolicyModel noisy_policy(const PolicyModel& like, Noise noise) {
    TensorMap map;
    const bool clifford = like.kind == PolicyKind::Clifford;
    if (clifford) {
        // The stem draws from the noise before the dense layers do, so an extra draw here would
        // shift every later weight and change the recorded digests.
        map["0.weight"] = f32_tensor({16, 4, 1, 1}, noise(64, 1.0f));
        map["0.bias"] = f32_tensor({16}, noise(16, 0.5f));
    }
    // These are the layer keys that the reference functions read as well. Each list has three
    // names, so the model may have at most three dense layers.
    static const char* const mlp[] = {"0", "2", "4"};
    static const char* const stemmed[] = {"3", "5", "7"};
    for (size_t l = 0; l < like.layers.size(); ++l) {
        const DenseLayer& d = like.layers[l];
        // Shrinking the weights with the square root of the input count keeps the spread of a
        // row's sum about the same at any width; 256 inputs give a scale of 0.125.
        const float scale = 2.0f / std::sqrt(static_cast<float>(d.in));
        put_layer(map, clifford ? stemmed[l] : mlp[l], d.out, d.in, noise(d.out * d.in, scale), noise(d.out, 0.5f));
    }
    return build_policy(like.kind, map, like.stem.grid_side).value();
}

// FNV-1a over the eight bytes of x, lowest byte first by shifting, so the digest does not depend
// on the machine's byte order. The value 0x0102 feeds 02, then 01, then six zeros.
uint64_t fnv(uint64_t h, uint64_t x) {
    for (int i = 0; i < 8; ++i) h = (h ^ ((x >> (8 * i)) & 0xff)) * 0x100000001b3ull;
    return h;
}

constexpr uint64_t fnv_start = 0xcbf29ce484222325ull;

uint64_t fold_records(uint64_t h, const GateList& records) {
    for (const GateRecord& g : records) {
        for (char c : g.name) h = fnv(h, static_cast<uint8_t>(c));
        for (uint64_t x : {g.qubits.first, g.qubits.second, g.rotation.first}) h = fnv(h, x);
        h = fnv(h, static_cast<uint64_t>(g.rotation.second));
    }
    // Folding the count last makes even an empty list change the digest.
    return fnv(h, records.size());
}

uint64_t fold_pairs(uint64_t h, const std::vector<std::pair<uint64_t, uint64_t>>& pairs) {
    // The inner call folds a before b, so the order within a pair counts as well as the order of
    // the pairs.
    for (const auto& [a, b] : pairs) h = fnv(fnv(h, a), b);
    return fnv(h, pairs.size());
}

uint64_t fold_logits(uint64_t h, std::span<const float> logits) {
    // Folds the exact bits, so a change in the last place of a single logit shows up in the
    // digest.
    for (float x : logits) h = fnv(h, std::bit_cast<uint32_t>(x));
    return h;
}

/// What a case's walks produced: the results, and the logits of every state they observed.
struct Digests {
    // The two digests narrow down a failure: if only the logits differ, the rounding changed
    // without altering the walks' results.
    uint64_t walks = fnv_start, logits = fnv_start;
    size_t actions = 0;  ///< gates or swaps the walks applied, so a case shows it moved
};

/// Walks per case, each cut at this many policy steps (noise weights rarely solve anything).
constexpr int walks_per_case = 2;
constexpr uint64_t steps_per_walk = 24;

/// The model `name` of a stock table, with its policy's weights replaced.
ModelInfo stock_model(const ModelTable& table, const std::string& name, Noise noise) {
    auto found = table.find(name);
    if (found == table.end()) abort_with("no stock model " + name);
    // Works on a copy because the table is shared by all cases of a family. Qubit count, gates and
    // symmetries stay those of the stock model, so the digests depend on them too.
    ModelInfo model = found->second;
    model.policy = noisy_policy(model.policy, std::move(noise));
    return model;
}

const testing::StockConfigs& stock_configs() {
    // The configs are read on the first call and then shared by the three families that load model
    // tables.
    static const testing::StockConfigs configs = testing::read_stock_configs(KZ_STOCK_CONFIGS);
    return configs;
}

Digests linear_walks(const std::string& name, Noise noise, std::mt19937_64& rng) {
    static const LinearFunctionSynthesis stock = make_linear_function_synthesis();
    // The name must be a number, since stoul throws otherwise. It indexes both the graphs and the
    // stock models, with no bounds check.
    const size_t id = std::stoul(name);
    const LinearModelEntry entry = make_linear_entry(linear_model_graphs()[id], noisy_policy(stock.models[id].policy, noise));
    const uint64_t n = entry.n;
    Digests d;
    for (int w = 0; w < walks_per_case; ++w) {
        std::vector<float> matrix(n * n, 0.0f);
        for (uint64_t i = 0; i < n; ++i) matrix[i * n + i] = 1.0f;
        for (uint64_t k = 0; k < 3 * n; ++k) {
            // The offset after c lies between 1 and n - 1, so t never equals c: with n = 4, c = 3
            // and a draw of 1, t is 5 % 4 = 1. Adding a row to itself would clear it and make the
            // matrix singular. This needs n of at least 2.
            const uint64_t c = rng() % n, t = (c + 1 + rng() % (n - 1)) % n;
            // On entries that are 0 or 1, "not equal" is addition modulo 2.
            for (uint64_t j = 0; j < n; ++j) matrix[t * n + j] = matrix[t * n + j] != matrix[c * n + j] ? 1.0f : 0.0f;
        }
        // Taken from the walk's input, because the states in between are rebuilt below from the
        // applied pairs.
        std::vector<float> state = matrix;
        const LinearWalk walk = linear_walk(entry, matrix, steps_per_walk);
        d.walks = fnv(fold_pairs(d.walks, walk.applied), walk.solved);
        d.actions += walk.applied.size();
        // The states the walk passed through: its input, then after each CNOT.
        d.logits = fold_logits(d.logits, forward(entry.policy, std::span<const float>(state)));
        // The replay uses the same row update as the scramble above, so a walk of k CNOTs folds k
        // + 1 sets of logits.
        for (const auto& [c, t] : walk.applied) {
            for (uint64_t j = 0; j < n; ++j) state[t * n + j] = state[t * n + j] != state[c * n + j] ? 1.0f : 0.0f;
            d.logits = fold_logits(d.logits, forward(entry.policy, std::span<const float>(state)));
        }
    }
    return d;
}

Digests clifford_walks(const std::string& name, Noise noise, std::mt19937_64& rng) {
    static const ModelTable table = load_clifford_models(stock_configs().clifford);
    const ModelInfo model = stock_model(table, name, std::move(noise));
    Digests d;
    for (int w = 0; w < walks_per_case; ++w) {
        Clifford grid = make_clifford(testing::identity_grid(model.num_qubits));
        // Scrambles the identity with the model's own gates, three per qubit, so 5 qubits get 15
        // random gates.
        for (uint64_t k = 0; k < 3 * model.num_qubits; ++k)
            apply_input_side(grid, model.act_gates[rng() % model.act_gates.size()]);
        std::vector<std::vector<uint64_t>> seen;
        ThreadStepDraws draws;
        // The observer copies the cells of each state it is shown, so the logits can be computed
        // after the walk without touching its random draws.
        const CliffordWalk walk = clifford_walk(model, grid, draws, steps_per_walk,
                                                [&](const Clifford& g) { seen.push_back(g.cells); });
        d.walks = fnv(fold_records(d.walks, walk.gates), walk.solved);
        d.actions += walk.gates.size();
        std::vector<uint64_t> obs;
        for (const auto& cells : seen)
            for (bool inverse : {false, true}) {
                // The symmetry index depends only on how many states were seen, so it is the same
                // for the whole walk: 24 states and 10 symmetries give index 4. Each state is
                // evaluated on both sides, whichever side the walk itself drew.
                clifford_observation(model, cells, seen.size() % model.valid_perms.size(), inverse, obs);
                d.logits = fold_logits(d.logits, forward(model.policy, std::span<const uint64_t>(obs)));
            }
    }
    return d;
}

Digests permutation_walks(const std::string& name, Noise noise, std::mt19937_64& rng) {
    static const ModelTable table = load_permutation_models(stock_configs().permutation);
    const ModelInfo model = stock_model(table, name, std::move(noise));
    Digests d;
    for (int w = 0; w < walks_per_case; ++w) {
        std::vector<uint64_t> perm(model.num_qubits);
        std::iota(perm.begin(), perm.end(), uint64_t{0});
        for (size_t j = perm.size(); j > 1; --j) std::swap(perm[j - 1], perm[rng() % j]);
        PermutationWalk walk(std::move(perm));
        std::vector<std::vector<uint64_t>> seen;
        ThreadStepDraws draws;
        // The walk object is advanced in place and the return value says only whether it was
        // solved, so the swaps are read from the object afterwards.
        const bool solved = permutation_walk(model, walk, draws, steps_per_walk,
                                             [&](const PermutationWalk& at) { seen.push_back(at.obs); });
        d.walks = fnv(fold_pairs(d.walks, walk.swaps()), solved);
        d.actions += walk.swaps().size();
        for (const auto& obs : seen) d.logits = fold_logits(d.logits, forward(model.policy, std::span<const uint64_t>(obs)));
    }
    return d;
}

Digests pauli_walks(const std::string& name, Noise noise, std::mt19937_64& rng) {
    static const ModelTable table = load_pauli_models(stock_configs().pauli);
    const ModelInfo model = stock_model(table, name, std::move(noise));
    const uint64_t n = model.num_qubits;
    Digests d;
    for (int w = 0; w < walks_per_case; ++w) {
        // A 2n x 2n matrix stored by rows, set to the identity below. For n = 4 it has 64 entries,
        // with ones at 0, 9, 18 and so on.
        std::vector<uint8_t> tableau(4 * n * n, 0);
        for (uint64_t k = 0; k < 2 * n; ++k) tableau[k * 2 * n + k] = 1;
        std::vector<std::string> labels(2 * model.horizon);
        for (std::string& label : labels) {
            label = std::string(n, 'I');
            // The label starts as all I, so the loop runs at least once and redraws until some
            // letter differs. An empty label would never leave it, so n must be positive.
            while (label.find_first_not_of('I') == std::string::npos)
                for (char& p : label) p = "IXYZ"[rng() % 4];
        }
        PauliNetwork net = build_pauli_network(tableau, labels);
        for (uint64_t k = 0; k < 3 * n; ++k) apply_action(net, model.act_gates[rng() % model.act_gates.size()]);
        std::vector<std::vector<uint8_t>> seen;
        ThreadStepDraws draws;
        const PauliWalk walk = pauli_walk(model, net, draws, steps_per_walk, [&](std::span<const uint8_t> obs) {
            // The span only borrows the observation, so its bytes are copied out before the
            // callback returns.
            seen.emplace_back(obs.begin(), obs.end());
        });
        d.walks = fnv(fold_records(d.walks, walk.records), walk.solved);
        d.actions += walk.records.size();
        for (const auto& obs : seen) d.logits = fold_logits(d.logits, forward(model.policy, std::span<const uint8_t>(obs)));
    }
    return d;
}

struct WalkCase {
    std::string family;
    std::string model;  ///< a stock model name (for linear functions its model_id)
    // Seeds all three random streams of the case: the thread's generator, the inputs and the
    // weights. Changing it means recording new digests.
    uint32_t key;
    bool half_exact;
    // Only the two digests are filled in; the action count stays 0 and is not compared.
    Digests recorded;
};

std::string case_name(const WalkCase& c) {
    // The suffix keeps two cases on the same model apart, as GoogleTest requires unique names.
    std::string name = c.family + "_" + c.model + (c.half_exact ? "" : "_full_floats");
    // Test names may hold only letters, digits and underscores. The cast is needed because passing
    // a negative char to isalnum is undefined.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

// One model per stock shape (the first of each in the catalogue's order), and a few with weights
// that are not half-precision values.
const std::vector<WalkCase>& walk_cases() {
    static const std::vector<WalkCase> cases{
        {"linear_function", "0", 1, true, {15824436668298209510u, 13192075747029757736u}},
        {"linear_function", "1", 2, true, {12310827292340828523u, 5335696638639616368u}},
        {"linear_function", "3", 3, true, {12435975651992128737u, 14739490428018620326u}},
        {"linear_function", "5", 4, true, {8758328109853854563u, 10983071754944156900u}},
        {"linear_function", "8", 5, true, {12022789347510303172u, 10818319315879294866u}},
        {"linear_function", "13", 6, true, {2116751746326173990u, 7749697275493850326u}},
        {"linear_function", "19", 7, true, {5187343492722825865u, 2181640364715008033u}},
        {"linear_function", "19", 8, false, {11615455324717439081u, 18292375394662919144u}},
        {"clifford", "mc_ft_3qL_v2", 11, true, {6523311587172024741u, 4104201330490970971u}},
        {"clifford", "mc_ft_5qL_v1", 12, true, {6886445839678636517u, 8405996030583091106u}},
        {"clifford", "mc_ft_7qH_v3", 13, true, {7717425928422332151u, 7096776244706934413u}},
        {"clifford", "vec_4qL_v1", 14, true, {7117779930937589837u, 3621943197731800395u}},
        {"clifford", "vec_8qL_v9_r1", 15, true, {12619679717132504609u, 12925352919785023889u}},
        {"clifford", "vec_9qH3_v2", 16, true, {3915010881535227581u, 16841749533636595707u}},
        {"clifford", "vec_ft_6qL_v1", 17, true, {5116121316110174042u, 4861264736193882397u}},
        {"clifford", "vec_ft_7qL_v1", 18, true, {16288898591670478990u, 17201032844727879209u}},
        {"clifford", "vec_4qL_v1", 19, false, {13985450958682023033u, 3736933490487183632u}},
        {"permutation", "permutation_sb3_8qL_v1", 21, true, {14990544184481275687u, 8305131804931165992u}},
        {"permutation", "permutation_sb3_12qO_v1", 22, true, {9494775567305277703u, 15679945816902836686u}},
        {"permutation", "permutation_sb3_27q_mirla_v1", 23, true, {1240729564136138081u, 17019139928361994562u}},
        {"permutation", "permutation_sb3_33q_dovrin_v1", 24, true, {9954742824424248583u, 17620497498574529472u}},
        {"permutation", "permutation_sb3_8qL_v1", 25, false, {14067781146914425671u, 6647361582781215978u}},
        {"pauli", "pauli_network_4q_L_4", 31, true, {11911141561791453797u, 11922393881521727671u}},
        {"pauli", "pauli_network_5q_L_4", 32, true, {4806477495338939700u, 1037485968698241665u}},
        {"pauli", "pauli_network_6q_L_3_ft", 33, true, {19990366560983970u, 18091228784818151959u}},
        {"pauli", "pauli_network_5q_L_4", 34, false, {1375081124777322149u, 9389130545089215263u}},
    };
    return cases;
}

/// The calling thread's generator replaced by a keyed stream for one test.
class KeyedThreadRandom {
public:
    // The current state is copied before the body overwrites it, so the destructor can put it
    // back.
    explicit KeyedThreadRandom(uint32_t key) : saved_(thread_random()) {
        thread_random() = ThreadRandom::from_key({key, 11, 12, 13, 14, 15, 16, 17});
    }
    // Runs even when a test returns early, so later tests on this thread do not inherit the keyed
    // stream.
    ~KeyedThreadRandom() { thread_random() = saved_; }

private:
    ThreadRandom saved_;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << case_name(c); }

class StepEquivalence : public ::testing::TestWithParam<WalkCase> {};

TEST_P(StepEquivalence, SameDrawsGiveTheRecordedWalks) {
    const WalkCase& c = GetParam();
    // Must outlive the walks, since their ThreadStepDraws read the thread's generator. It is a
    // named object for that reason; a temporary would restore the old state at once.
    const KeyedThreadRandom keyed(c.key);
    std::mt19937_64 rng(c.key);
    // The multiplier gives the weights a different seed from the inputs: key 11 seeds the noise
    // with 87109. With equal seeds both would read the same sequence.
    const Noise noise{std::mt19937_64(c.key * 7919u), c.half_exact};
    using Walks = Digests (*)(const std::string&, Noise, std::mt19937_64&);
    // Any family name other than the first three falls through to the Pauli walks.
    const Walks walks = c.family == "linear_function" ? linear_walks
                        : c.family == "clifford"      ? clifford_walks
                        : c.family == "permutation"   ? permutation_walks
                                                      : pauli_walks;
    const Digests got = walks(c.model, noise, rng);
    // Guards against digests of walks that applied nothing. These checks are non-fatal, so one run
    // reports both digests when they differ.
    EXPECT_GT(got.actions, 0u) << case_name(c);
    EXPECT_EQ(got.walks, c.recorded.walks) << case_name(c) << " walks";
    EXPECT_EQ(got.logits, c.recorded.logits) << case_name(c) << " logits";
}

INSTANTIATE_TEST_SUITE_P(StockShapes, StepEquivalence, ::testing::ValuesIn(walk_cases()),
                         [](const auto& info) { return case_name(info.param); });

}  // namespace
}  // namespace kz
