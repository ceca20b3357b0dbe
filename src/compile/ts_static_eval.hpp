// Static evaluation of TypeScript literal expressions into JSON values, refusing anything
// whose value is only known when the module runs.
#pragma once

#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "compile/ts_module.hpp"

namespace vyr::compile {

using JsonValue = nlohmann::ordered_json;
// Top-level names whose values were already evaluated.
using StaticValues = std::unordered_map<std::string, JsonValue>;

// Literals, substitution-free templates, names bound in `values`, and arrays and objects of
// those. Throws Error with the refusal ("dynamic expressions are not supported", ...).
JsonValue static_json_value(TsNode expression, const StaticValues& values);

// An object literal's properties in source order; a repeated key keeps its first position
// and takes the later value. Throws Error on a spread, a computed key or a value that is not
// static ("property `{}` is not static" over the inner refusal).
JsonValue static_object_json(TsNode object, const StaticValues& values);

// A number as JSON: integral values below 2^64 in magnitude as integers, others as floats.
JsonValue json_number(double value);

}  // namespace vyr::compile
