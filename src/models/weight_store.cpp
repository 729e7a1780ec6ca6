/*
 * Looks up embedded model blobs and turns their safetensors bytes into named tensors. A blob found
 * by key or by number is only a view; load_weight_blob checks its header and layout in full before
 * copying any tensor data into a TensorMap, and layer_tensors then picks a layer's weight and bias
 * out of that map. Bad input comes back as an error Result, while a bad model number aborts.
 */
#include "models/weight_store.hpp"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/abort.hpp"
#include "models/embedded.hpp"

namespace kz {

namespace {

std::span<const EmbeddedBlob> family_table(ModelFamily family) {
    switch (family) {
        case ModelFamily::LinearFunction: return embedded::linear_function_blobs();
        case ModelFamily::Permutation: return embedded::permutation_blobs();
        case ModelFamily::Pauli: return embedded::pauli_blobs();
        case ModelFamily::Clifford: return embedded::clifford_blobs();
    }
    // Reached only for a value outside the enum; the empty table then makes the lookup report a
    // missing model.
    return {};
}

/// Element sizes of the dtype names the safetensors format defines.
int dtype_size(std::string_view dtype) {
    static const std::pair<std::string_view, int> sizes[] = {
        {"BOOL", 1}, {"U8", 1},  {"I8", 1},  {"F8_E5M2", 1}, {"F8_E4M3", 1}, {"I16", 2}, {"U16", 2}, {"F16", 2},
        {"BF16", 2}, {"I32", 4}, {"U32", 4}, {"F32", 4},     {"F64", 8},     {"I64", 8}, {"U64", 8},
    };
    for (const auto& [name, size] : sizes)
        if (name == dtype) return size;
    // Zero marks an unknown name, as no listed type has that size.
    return 0;
}

// A tensor while its layout is being checked. begin and end count from the start of the data
// section, and tensor.bytes stays empty until the whole layout is accepted.
struct Entry {
    std::string name;
    Tensor tensor;
    uint64_t begin, end;
};

}  // namespace

uint64_t Tensor::element_count() const {
    // An empty shape is a scalar and counts as 1; a zero dimension gives 0.
    uint64_t count = 1;
    for (uint64_t d : shape) count *= d;
    return count;
}

float Tensor::f32(size_t i) const {
    float value;
    // The byte vector holds no float objects, so the value is copied out rather than read through
    // a cast pointer. The caller must keep i below element_count().
    std::memcpy(&value, bytes.data() + 4 * i, 4);
    return value;
}

Result<WeightBlob> find_weight_blob(ModelFamily family, std::string_view key) {
    for (const EmbeddedBlob& blob : family_table(family))
        if (blob.key.size() == key.size() && blob.key == key) return blob.bytes;
    return error("Model not found: " + std::string(key));
}

WeightBlob linear_function_blob(size_t model_id) {
    auto table = embedded::linear_function_blobs();
    return checked_at(table, model_id, "linear function model").bytes;
}

size_t linear_function_blob_count() { return embedded::linear_function_blobs().size(); }

Result<TensorMap> load_weight_blob(WeightBlob blob) {
    if (blob.size() < 8) return error("safetensors: blob shorter than its 8-byte header length");
    uint64_t n = 0;
    // The length is little-endian, so the loop starts at the highest byte: 00 02 followed by zeros
    // gives 512.
    for (int i = 7; i >= 0; --i) n = (n << 8) | blob[i];
    // Subtracting from the size, which is known to be at least 8, avoids the overflow that n + 8
    // could have.
    if (n > blob.size() - 8) return error("safetensors: header length " + std::to_string(n) + " exceeds the blob");
    std::string_view text(reinterpret_cast<const char*>(blob.data()) + 8, n);
    // The JSON parser would skip leading whitespace, so this rule has to be checked separately.
    if (text.empty() || text.front() != '{') return error("safetensors: header does not start with '{'");
    nlohmann::json header;
    try {
        header = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return error(std::string("safetensors: invalid header JSON: ") + e.what());
    }
    if (!header.is_object()) return error("safetensors: header is not a JSON object");
    const uint64_t data_size = blob.size() - 8 - n;
    const unsigned char* data = blob.data() + 8 + n;
    std::vector<Entry> entries;
    for (auto it = header.begin(); it != header.end(); ++it) {
        if (it.key() == "__metadata__") {
            if (!it->is_object()) return error("safetensors: __metadata__ is not an object");
            continue;
        }
        const auto& info = it.value();
        auto bad = [&](const char* what) { return error("safetensors: tensor " + it.key() + ": " + what); };
        if (!info.is_object() || !info.contains("dtype") || !info.contains("shape") || !info.contains("data_offsets"))
            return bad("expected dtype, shape and data_offsets");
        if (!info["dtype"].is_string()) return bad("dtype is not a string");
        std::string dtype = info["dtype"].get<std::string>();
        int size = dtype_size(dtype);
        if (size == 0) return bad(("unknown dtype " + dtype).c_str());
        const auto& shape = info["shape"];
        const auto& offsets = info["data_offsets"];
        if (!shape.is_array()) return bad("shape is not a list");
        if (!offsets.is_array() || offsets.size() != 2 || !offsets[0].is_number_unsigned() ||
            !offsets[1].is_number_unsigned())
            return bad("data_offsets is not a pair of offsets");
        Entry e{it.key(), Tensor{dtype, {}, {}}, offsets[0].get<uint64_t>(), offsets[1].get<uint64_t>()};
        // Clamping to data_size + 1 after each factor keeps the product within 128 bits, yet a
        // later zero still brings it to 0. With 12 data bytes, shape [2^40, 2^40] stays at 13.
        // Offsets that happened to match a clamped count would still reach past the data and fail
        // the coverage check below.
        unsigned __int128 count = 1;
        for (const auto& d : shape) {
            if (!d.is_number_unsigned()) return bad("shape entry is not a size");
            e.tensor.shape.push_back(d.get<uint64_t>());
            count *= d.get<uint64_t>();
            if (count > data_size) count = static_cast<unsigned __int128>(data_size) + 1;
        }
        if (e.end < e.begin || static_cast<unsigned __int128>(e.end - e.begin) != count * size)
            return bad("data_offsets do not match the shape");
        entries.push_back(std::move(e));
    }
    // The header iterates by name, so the tensors are put in data order first. The tie on end
    // matters for empty tensors: [4,4] must precede [4,8], or the chain below would expect 8 and
    // find 4.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    uint64_t expected = 0;
    for (const Entry& e : entries) {
        if (e.begin != expected) return error("safetensors: tensor " + e.name + " does not follow the previous one");
        expected = e.end;
    }
    if (expected != data_size) return error("safetensors: tensors do not cover the data section exactly");
    TensorMap map;
    for (Entry& e : entries) {
        // The chain check has shown that each range lies inside the data section, so these
        // pointers stay in bounds.
        e.tensor.bytes.assign(data + e.begin, data + e.end);
        map.emplace(std::move(e.name), std::move(e.tensor));
    }
    return map;
}

Result<std::pair<const Tensor*, const Tensor*>> layer_tensors(const TensorMap& map, std::string_view layer) {
    std::string weight_key = std::string(layer) + ".weight";
    std::string bias_key = std::string(layer) + ".bias";
    auto weight = map.find(weight_key);
    if (weight == map.end()) return error("Weights " + weight_key + " not found");
    auto bias = map.find(bias_key);
    if (bias == map.end()) return error("Bias " + bias_key + " not found");
    // The pointers refer into map, so they last only as long as it does and its two entries are
    // not erased.
    return std::pair{&weight->second, &bias->second};
}

}  // namespace kz
