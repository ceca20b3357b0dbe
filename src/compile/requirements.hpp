// Names and extras of Python requirements ("Util_Lib[cli] >= 1 ; marker"), as the compiler
// compares them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vyr::compile {

// The leading run of ASCII letters, digits, "-", "." and "_" (after leading white space),
// lower-cased, with every "_" and "." turned into "-" (runs are not collapsed).
std::string requirement_name(std::string_view requirement);

// The extras in the brackets right after the name, each trimmed, lower-cased and with "_"
// and "." turned into "-"; empty items are kept. No brackets (or no "]"): none.
std::vector<std::string> requirement_extras(std::string_view requirement);

// `text` lower-cased (ASCII) with every "_" and "." turned into "-".
std::string normalize_requirement_text(std::string_view text);

}  // namespace vyr::compile
