/*
 * Reads a JSON file into the three ModelConfig values that tests and benchmarks build from.
 * read_stock_configs parses the whole file and hands one sub-object per family to model_config,
 * which goes through per_model for the tables keyed by name. A missing required key or a wrongly
 * typed value surfaces as an nlohmann exception, an unreadable file as std::runtime_error.
 */
#pragma once
/// Tests and benchmarks: the stock catalogue's constructor arguments, read from the JSON that
/// `cmake/stock_configs.py` or `python -m bench steps` writes ({family: catalog.config(family)}).

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "models/model_table.hpp"

namespace kz::testing {

struct StockConfigs {
    ModelConfig clifford, permutation, pauli;
};

namespace stock_json {

using nlohmann::json;

template <class V, class Read>
PerModel<V> per_model(const json& object, Read&& read) {
    PerModel<V> out;
    if (object.is_null()) return out;
    for (const auto& [name, value] : object.items()) out.emplace_back(name, read(value));
    return out;
}

inline IndexLists index_lists(const json& value) { return value.get<IndexLists>(); }

inline ModelConfig model_config(const json& j) {
    ModelConfig config;
    for (const json& dict : j.at("model_info")) {
        ConfigDict d;
        // nlohmann's default object type iterates in key order, so the pairs come out sorted by
        // key, not in file order. The outer model_info array does keep its order.
        for (const auto& [key, text] : dict.items()) d.emplace_back(key, text.get<std::string>());
        config.model_info.push_back(std::move(d));
    }
    // value() falls back to a null json when the key is absent, so a missing table and an explicit
    // null both come out empty from per_model.
    config.act_gates = per_model<std::vector<ActionEntry>>(j.value("act_gates", json()), [](const json& v) {
        std::vector<ActionEntry> entries;
        for (const json& gate : v) entries.emplace_back(gate.at(0).get<std::string>(), gate.at(1).get<std::vector<uint64_t>>());
        return entries;
    });
    config.valid_perms = per_model<IndexLists>(j.value("valid_perms", json()), index_lists);
    config.act_perms = per_model<IndexLists>(j.value("act_perms", json()), index_lists);
    config.cmap = per_model<QubitPairs>(j.value("cmap", json()), [](const json& v) {
        QubitPairs pairs;
        for (const json& edge : v) pairs.emplace_back(edge.at(0).get<uint64_t>(), edge.at(1).get<uint64_t>());
        return pairs;
    });
    config.models_path = j.at("models_path").get<std::string>();
    return config;
}

}  // namespace stock_json

inline StockConfigs read_stock_configs(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read " + path);
    const nlohmann::json j = nlohmann::json::parse(file);
    return {stock_json::model_config(j.at("clifford")), stock_json::model_config(j.at("permutation")),
            stock_json::model_config(j.at("pauli"))};
}

/// The names of a configuration's models in the order it lists them.
inline std::vector<std::string> model_names(const ModelConfig& config) {
    std::vector<std::string> names;
    // An entry without a "model_name" is skipped, so the result can be shorter than model_info and
    // its indices need not line up with it.
    for (const ConfigDict& dict : config.model_info)
        if (const std::string* name = find_entry(dict, "model_name")) names.push_back(*name);
    return names;
}

}  // namespace kz::testing
