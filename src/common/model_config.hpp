#pragma once
/// Reading the plain-text model descriptions that configure a synthesis object.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace kz {

/// One `model_info` dict: (key, value) pairs, every value a text.
using ConfigDict = std::vector<std::pair<std::string, std::string>>;

/// A dict from model name to that model's list, as (name, list) pairs.
template <class V>
using PerModel = std::vector<std::pair<std::string, V>>;

/// The entry stored under `key`, or null. Keys of a dict are unique; should
/// two equal texts appear, the later one wins as it would when building a map.
template <class V>
const V* find_entry(const std::vector<std::pair<std::string, V>>& dict, std::string_view key) {
    for (auto it = dict.rbegin(); it != dict.rend(); ++it)
        if (it->first == key) return &it->second;
    return nullptr;
}

/// An unsigned decimal: an optional "+", then one or more ASCII digits, fitting in 64 bits.
/// Errors: "cannot parse integer from empty string", "invalid digit found in string",
/// "number too large to fit in target type".
Result<uint64_t> parse_unsigned(std::string_view text);

/// `key` of `dict` as an unsigned decimal; `missing` is the error when the key is absent.
Result<uint64_t> required_unsigned(const ConfigDict& dict, std::string_view key, const char* missing);

/// The text under `key`, or the empty text.
std::string optional_text(const ConfigDict& dict, std::string_view key);

/// Writes `text` to the process's standard output at once, bypassing every
/// buffer (Python's sys.stdout included), so configuration reports reach the
/// terminal or a captured file descriptor in the order they happen.
void write_stdout(std::string_view text);

}  // namespace kz
