#pragma once
/// Argument kinds of the configurable synthesis constructors.

#include "bindings/convert.hpp"

namespace kz::py {

using ModelInfoArg = SequenceOf<DictOf<Text, Text>>;
using ActGatesArg = DictOf<Text, SequenceOf<TupleOf<Text, SequenceOf<Count>>>>;
using IndexListsArg = DictOf<Text, SequenceOf<SequenceOf<Count>>>;
using CouplingMapsArg = DictOf<Text, SequenceOf<TupleOf<Count, Count>>>;

}  // namespace kz::py
