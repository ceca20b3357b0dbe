// The Examples and Docs sections at the end of the help pages of the root, every
// top-level command and `connections create`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/command_line.hpp"

namespace vyr::cli {

// "Docs:" or "Examples:" styled bold and underlined (SGR 1 and 4, reset after the colon),
// as the parser styles its own headings; the parser drops the styling without colour.
std::string styled_heading(std::string_view word);

// The parser's default layout followed by the sections: Examples (when given), then Docs.
std::string help_template_with_sections(std::optional<std::string_view> examples, std::string_view docs);

// The Docs text for the raw VYR_INSTALL_CHANNEL value: the JavaScript guide for exactly
// "npm", the Python guide for exactly "pypi", both (Python first) for anything else.
std::string docs_text(const std::optional<std::string>& install_channel);

// Sets the layouts with sections on the root, every top-level command and `connections create`.
void attach_help_sections(cmdline::Command& root, std::string_view docs);

extern const std::string_view kRootExamples;
extern const std::string_view kConnectionsExamples;
extern const std::string_view kConnectionCreateExamples;

}  // namespace vyr::cli
