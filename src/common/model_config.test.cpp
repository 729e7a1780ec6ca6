/*
 * Pins down the decimal parser, the dict lookups built on it and the unbuffered writer, comparing
 * whole results so that both the number and the exact error text count.
 */
#include "common/model_config.hpp"

#include <gtest/gtest.h>

namespace kz {
namespace {

// The expected side is a Result, so one table can mix plain numbers with error(...) texts.
struct UnsignedCase {
    const char* text;
    Result<uint64_t> want;
};

// The largest accepted value is 2^64 - 1, which ends in 615; the next number, ending in 616, must
// already overflow.
TEST(ParseUnsigned, AcceptsAndRejectsAsTheDecimalGrammarSays) {
    const UnsignedCase cases[] = {
        {"0", 0},
        {"5", 5},
        {"+5", 5},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"", error("cannot parse integer from empty string")},
        {"+", error("invalid digit found in string")},
        {"-5", error("invalid digit found in string")},
        {"-0", error("invalid digit found in string")},
        {" 5", error("invalid digit found in string")},
        {"5 ", error("invalid digit found in string")},
        {"++5", error("invalid digit found in string")},
        {"0x10", error("invalid digit found in string")},
        {"18446744073709551616", error("number too large to fit in target type")},
        {"99999999999999999999", error("number too large to fit in target type")},
        // Digits are read left to right: the overflow is met before the bad character.
        {"99999999999999999999x", error("number too large to fit in target type")},
        {"x99999999999999999999", error("invalid digit found in string")},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_unsigned(c.text), c.want) << '"' << c.text << '"';
}

TEST(ConfigDict, LookupsTreatAbsentKeysAsMissing) {
    // The "+3" must come back as 3, which shows that the lookup goes through the same grammar as
    // parse_unsigned.
    const ConfigDict dict = {{"qubits", "+3"}, {"topology", "line"}, {"bad", "x"}};
    EXPECT_EQ(required_unsigned(dict, "qubits", "Mising num qubits"), 3u);
    EXPECT_EQ(required_unsigned(dict, "default_n_steps", "Missing default_n_steps"),
              error("Missing default_n_steps"));
    // The key is present, so the parser's own message must come back and not the text for a
    // missing key.
    EXPECT_EQ(required_unsigned(dict, "bad", "unused"), error("invalid digit found in string"));
    EXPECT_EQ(optional_text(dict, "topology"), "line");
    EXPECT_EQ(optional_text(dict, "other"), "");
    EXPECT_EQ(optional_text({}, "topology"), "");
}

TEST(WriteStdout, ReachesFileDescriptorOne) {
    ::testing::internal::CaptureStdout();
    // The empty write that follows must add nothing to the captured text.
    write_stdout("one line\n");
    write_stdout("");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "one line\n");
}

}  // namespace
}  // namespace kz
