/*
 * Names the nested converters that turn a constructor's dicts and lists into native vectors, and
 * gathers the converted values in one ModelConfig. Dicts become vectors of pairs, so their
 * iteration order is kept. The helper takes its arguments by value and moves them on, which spares
 * a caller that moves them in any copy of large tables.
 */
#pragma once
/// Argument kinds of the configurable synthesis constructors.

#include "bindings/convert.hpp"
#include "models/model_table.hpp"

namespace kz::py {

using ModelInfoArg = SequenceOf<DictOf<Text, Text>>;
using ActGatesArg = DictOf<Text, SequenceOf<TupleOf<Text, SequenceOf<Count>>>>;
using IndexListsArg = DictOf<Text, SequenceOf<SequenceOf<Count>>>;
using CouplingMapsArg = DictOf<Text, SequenceOf<TupleOf<Count, Count>>>;

/// The configuration of the Clifford and Pauli constructors.
inline ModelConfig action_model_config(ModelInfoArg::type model_info, ActGatesArg::type act_gates,
                                       IndexListsArg::type valid_perms, IndexListsArg::type act_perms,
                                       std::string models_path) {
    // cmap is not assigned here and stays default-initialised; the permutation constructor fills
    // that field itself.
    ModelConfig config;
    config.model_info = std::move(model_info);
    config.act_gates = std::move(act_gates);
    config.valid_perms = std::move(valid_perms);
    config.act_perms = std::move(act_perms);
    config.models_path = std::move(models_path);
    return config;
}

}  // namespace kz::py
