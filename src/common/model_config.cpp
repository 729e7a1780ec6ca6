/*
 * Reads numbers and text out of a model's configuration entries and writes reports to stdout.
 * Missing keys and malformed numbers come back as error values, while a missing optional text is
 * simply empty.
 */
#include "common/model_config.hpp"

#include <unistd.h>

#include <cerrno>

namespace kz {

Result<uint64_t> parse_unsigned(std::string_view text) {
    if (text.empty()) return error("cannot parse integer from empty string");
    std::string_view digits = text;
    // Only one plus is removed, so "++1" and "-1" both fail at the digit test.
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return error("invalid digit found in string");
    uint64_t value = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return error("invalid digit found in string");
        const uint64_t digit = static_cast<uint64_t>(ch - '0');
        // Tested before multiplying, so value never wraps: after 1844674407370955161 a final 5
        // gives exactly UINT64_MAX, while a 6 is rejected.
        if (value > (UINT64_MAX - digit) / 10) return error("number too large to fit in target type");
        value = value * 10 + digit;
    }
    return value;
}

Result<uint64_t> required_unsigned(const ConfigDict& dict, std::string_view key, const char* missing) {
    const std::string* text = find_entry(dict, key);
    if (text == nullptr) return error(missing);
    return parse_unsigned(*text);
}

std::string optional_text(const ConfigDict& dict, std::string_view key) {
    const std::string* text = find_entry(dict, key);
    return text == nullptr ? std::string() : *text;
}

void write_stdout(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // a closed or failing stdout loses the report, as a terminal would
        // write may accept only part of the text, so the loop goes on with the rest.
        text.remove_prefix(static_cast<size_t>(written));
    }
}

}  // namespace kz
