/*
 * Runs the table loader with a fake entry builder, so no weights are needed, and checks the exact
 * printed text, which entries survive, lookup by exact name and the joined policy path.
 */
#include "models/model_table.hpp"

#include <gtest/gtest.h>

namespace kz {
namespace {

/// Builds entries whose step limit is "default_n_steps"; a dict with "fail" fails with that text.
Result<ModelInfo> fake_entry(const ModelConfig&, const ConfigDict& dict, const std::string&) {
    // The error text comes from the dict itself, so the test decides which entry fails and what is
    // printed for it.
    if (const std::string* fail = find_entry(dict, "fail")) return error(*fail);
    ModelInfo m;
    m.default_n_steps = required_unsigned(dict, "default_n_steps", "unused").value();
    return m;
}

TEST(LoadModelTable, ReportsFaultyEntriesAndKeepsTheLastOfAName) {
    ModelConfig config;
    // Two dicts lack a name, b fails, a is given twice and c succeeds before it fails, so seven
    // dicts leave two entries.
    config.model_info = {
        {},
        {{"model_name", "a"}, {"default_n_steps", "1"}},
        {{"qubits", "3"}},
        {{"model_name", "b"}, {"fail", "Mising num qubits"}},
        {{"model_name", "a"}, {"default_n_steps", "2"}},
        {{"model_name", "c"}, {"default_n_steps", "3"}},
        {{"model_name", "c"}, {"fail", "boom"}},
    };
    ::testing::internal::CaptureStdout();
    const ModelTable table = load_model_table(config, fake_entry);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error getting model_name\n"
              "Error getting model_name\n"
              "Error loading model infor for b: Mising num qubits\n"
              "Error loading model infor for c: boom\n");
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at("a").default_n_steps, 2u);
    EXPECT_EQ(table.at("c").default_n_steps, 3u);  // a failing later entry leaves the earlier one
}

TEST(GetModel, FindsByExactNameOrFails) {
    ModelTable table;
    table["vec_4qL_v1"].num_qubits = 4;
    EXPECT_EQ(get_model(table, "vec_4qL_v1").value()->num_qubits, 4u);
    // The trailing space makes this a different key, and the message repeats it, hence the two
    // spaces before "not found".
    EXPECT_EQ(get_model(table, "vec_4qL_v1 ").error(), "Model vec_4qL_v1  not found");
    EXPECT_EQ(get_model({}, "").error(), "Model  not found");
}

TEST(PolicyPath, JoinsPrefixNameAndSuffix) {
    ModelConfig config;
    config.models_path = "/models/clifford-ai-models";
    EXPECT_EQ(policy_path(config, "vec_4qL_v1"), "/models/clifford-ai-models/vec_4qL_v1.safetensors");
}

}  // namespace
}  // namespace kz
