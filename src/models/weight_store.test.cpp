/*
 * Tests the embedded blobs and the safetensors parser against each other. The first tests pin the
 * inventory, parse each built-in blob and look blobs up by key; the later ones damage a copy of a
 * real blob, or build a small one by hand, and expect a particular error text. Several rely on the
 * contents of linear-function blob 0, so replacing that model can break them.
 */
#include "models/weight_store.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "models/embedded.hpp"

namespace kz {
namespace {

std::vector<unsigned char> copy_of(WeightBlob blob) { return {blob.begin(), blob.end()}; }

// Decodes the length prefix apart from the parser, so the size check below does not lean on the
// code under test. Needs at least 8 bytes.
uint64_t header_length(const std::vector<unsigned char>& bytes) {
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | bytes[i];
    return n;
}

TEST(WeightStore, InventoryHasEveryFamily) {
    EXPECT_EQ(embedded::linear_function_blobs().size(), 29u);
    EXPECT_EQ(embedded::permutation_blobs().size(), 4u);
    EXPECT_EQ(embedded::pauli_blobs().size(), 7u);
    EXPECT_EQ(embedded::clifford_blobs().size(), 27u);
    // The key lookup test depends on this blob being the last in its table.
    EXPECT_EQ(embedded::clifford_blobs().back().key, "/models/clifford-ai-models/vec_ft_9qY_v1.safetensors");
}

TEST(WeightStore, EveryBuiltInBlobParsesWithContiguousTensors) {
    std::vector<std::span<const EmbeddedBlob>> tables = {embedded::linear_function_blobs(), embedded::permutation_blobs(),
                                                         embedded::pauli_blobs(), embedded::clifford_blobs()};
    for (auto table : tables)
        for (const EmbeddedBlob& blob : table) {
            auto map = load_weight_blob(blob.bytes);
            ASSERT_TRUE(map.has_value()) << blob.key << ": " << map.error();
            uint64_t total = 0;
            for (const auto& [name, tensor] : *map) {
                EXPECT_EQ(tensor.dtype, "F32") << name;
                EXPECT_EQ(tensor.bytes.size(), tensor.element_count() * 4) << name;
                total += tensor.bytes.size();
            }
            const uint64_t n = header_length(copy_of(blob.bytes));
            EXPECT_EQ(n % 8, 0u) << blob.key;
            // Prefix, header and tensor bytes must add up to the blob, so no byte is left
            // unaccounted for.
            EXPECT_EQ(8 + n + total, blob.bytes.size()) << blob.key;
        }
}

TEST(WeightStore, FindsKeysByExactComparison) {
    const std::string key = "/models/clifford-ai-models/vec_ft_9qY_v1.safetensors";
    auto found = find_weight_blob(ModelFamily::Clifford, key);
    ASSERT_TRUE(found.has_value());
    // Comparing addresses shows that the lookup returns a view of the embedded bytes themselves,
    // not of an equal copy.
    EXPECT_EQ(found->data(), embedded::clifford_blobs().back().bytes.data());
    // One extra character, a change of case and a missing leading slash each have to miss.
    for (std::string bad : {key + "/", std::string("/MODELS/clifford-ai-models/vec_ft_9qY_v1.safetensors"),
                            std::string("models/clifford-ai-models/vec_ft_9qY_v1.safetensors")}) {
        auto missing = find_weight_blob(ModelFamily::Clifford, bad);
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error(), "Model not found: " + bad);
    }
    // Keys are per family.
    EXPECT_FALSE(find_weight_blob(ModelFamily::Pauli, key).has_value());
}

TEST(WeightStore, LayerTensorsReportsMissingWeightBeforeBias) {
    auto map = load_weight_blob(linear_function_blob(0)).value();
    auto missing = layer_tensors(map, "1");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Weights 1.weight not found");
    // Layer 2 keeps its weight, so the lookup gets past the first check and fails on the bias.
    map.erase("2.bias");
    auto no_bias = layer_tensors(map, "2");
    ASSERT_FALSE(no_bias.has_value());
    EXPECT_EQ(no_bias.error(), "Bias 2.bias not found");
    auto layer = layer_tensors(map, "0");
    ASSERT_TRUE(layer.has_value());
    // The weight has 512 rows of 9 and the bias one value per row.
    EXPECT_EQ(layer->first->shape, (std::vector<uint64_t>{512, 9}));
    EXPECT_EQ(layer->second->shape, (std::vector<uint64_t>{512}));
}

/// A damaged copy of a real blob, and the text the parser must report.
struct Damage {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*apply)(std::vector<unsigned char>&);
    const char* expected_text;
};

// Overwrites header text in place, with at counted from just after the 8-byte prefix. The header
// keeps its length, so the prefix stays valid and the parser gets as far as the changed text.
void set_header_text(std::vector<unsigned char>& b, size_t at, const char* text) {
    std::memcpy(b.data() + 8 + at, text, std::strlen(text));
}

// Each edit is meant to pass the checks that come before its target. Setting byte 6 to 0x7f makes
// the length at least 0x7f * 2^48; byte 8 is the first header character, and a second '{' at byte
// 9 keeps the opening brace but breaks the JSON. Dropping or adding data bytes leaves the header
// intact, so the tensors still follow one another and only the final coverage check fails.
const Damage damages[] = {
    {"truncated length", [](auto& b) { b.resize(5); }, "shorter than its 8-byte header length"},
    {"header past end", [](auto& b) { b[6] = 0x7f; }, "exceeds the blob"},
    {"no opening brace", [](auto& b) { b[8] = ' '; }, "does not start with '{'"},
    {"broken json", [](auto& b) { b[9] = '{'; }, "invalid header JSON"},
    {"unknown dtype", [](auto& b) { set_header_text(b, std::string_view(reinterpret_cast<char*>(b.data()) + 8, 64).find("F32"), "Q32"); },
     "unknown dtype Q32"},
    {"missing data", [](auto& b) { b.resize(b.size() - 4); }, "cover the data section"},
    {"extra data", [](auto& b) { b.push_back(0); }, "cover the data section"},
};

class CorruptedBlob : public ::testing::TestWithParam<Damage> {};

TEST_P(CorruptedBlob, IsRejectedWithTheParserText) {
    // The damage goes into a private copy, since the embedded bytes are read-only and shared with
    // the other tests.
    auto bytes = copy_of(linear_function_blob(0));
    GetParam().apply(bytes);
    auto result = load_weight_blob(WeightBlob(bytes.data(), bytes.size()));
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find(GetParam().expected_text), std::string::npos) << result.error();
}

INSTANTIATE_TEST_SUITE_P(Damages, CorruptedBlob, ::testing::ValuesIn(damages),
                         [](const auto& info) {
                             // Test names may not contain spaces, so "broken json" is registered
                             // as "broken_json".
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

TEST(WeightStore, GapBetweenTensorsIsRejected) {
    // Both tensors have offsets that match their shapes, but bytes 4 to 7 belong to neither.
    const std::string header = R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,4]},"b":{"dtype":"F32","shape":[1],"data_offsets":[8,12]}})";
    std::vector<unsigned char> bytes(8);
    const uint64_t n = header.size();
    // Writes the length lowest byte first, the reverse of header_length.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(n >> (8 * i));
    bytes.insert(bytes.end(), header.begin(), header.end());
    // Twelve data bytes match the end of b, so the coverage check would pass and only the gap can
    // cause the rejection.
    bytes.resize(bytes.size() + 12, 0);
    auto result = load_weight_blob(WeightBlob(bytes.data(), bytes.size()));
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("does not follow"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace kz
