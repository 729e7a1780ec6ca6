/*
 * Builds the table of usable models from the configuration and looks them up by name. A
 * description that lacks a name or fails to build costs only its own entry: the failure is printed
 * and the loop goes on.
 */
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

std::string policy_path(const ModelConfig& config, const std::string& name) {
    return config.models_path + "/" + name + ".safetensors";
}

Result<const ModelInfo*> get_model(const ModelTable& table, std::string_view model_id) {
    const auto it = table.find(std::string(model_id));
    if (it == table.end()) return error("Model " + std::string(model_id) + " not found");
    // Points into the table itself, so the pointer must not outlive the table or this entry.
    return &it->second;
}

}  // namespace kz
