#include "models/model_table.hpp"

namespace kz {

ModelTable load_model_table(const ModelConfig& config, EntryBuilder build_entry) {
    ModelTable table;
    for (const ConfigDict& dict : config.model_info) {
        const std::string* name = find_entry(dict, "model_name");
        if (name == nullptr) {
            write_stdout("Error getting model_name\n");
            continue;
        }
        Result<ModelInfo> entry = build_entry(config, dict, *name);
        if (!entry) {
            write_stdout("Error loading model infor for " + *name + ": " + entry.error() + "\n");
            continue;
        }
        table.insert_or_assign(*name, std::move(*entry));
    }
    return table;
}

Result<void> load_actions(const ModelConfig& config, const std::string& name, ModelInfo& model) {
    const auto* act_gates = find_entry(config.act_gates, name);
    if (act_gates == nullptr) return error("Mising action gates");
    model.act_gates = parse_action_gates(*act_gates);
    const auto* act_perms = find_entry(config.act_perms, name);
    if (act_perms == nullptr) return error("Mising action permutations");
    model.act_perms = *act_perms;
    const auto* valid_perms = find_entry(config.valid_perms, name);
    if (valid_perms == nullptr) return error("Mising valid permutations");
    model.valid_perms = *valid_perms;
    return {};
}

std::string policy_path(const ModelConfig& config, const std::string& name) {
    return config.models_path + "/" + name + ".safetensors";
}

Result<const ModelInfo*> get_model(const ModelTable& table, std::string_view model_id) {
    const auto it = table.find(std::string(model_id));
    if (it == table.end()) return error("Model " + std::string(model_id) + " not found");
    return &it->second;
}

}  // namespace kz
