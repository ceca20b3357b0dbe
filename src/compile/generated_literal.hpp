// String literals written into generated code and extractor scripts.
#pragma once

#include <string>
#include <string_view>

namespace vyr::compile {

// The text as a double-quoted literal that TypeScript and Python both read back unchanged:
// \t \n \r, \" and \\, other characters below U+0020 as \u00XX (lower-case hex); everything
// else kept.
std::string quote_string_literal(std::string_view text);

}  // namespace vyr::compile
