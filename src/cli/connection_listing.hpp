// The table and JSON listings of `vyr connections list` and `get`.
#pragma once

#include <vector>

#include "quillmere/sealwick.hpp"
#include "terminal.hpp"

namespace vyr::cli {

// Writes the connections to standard output: a table (SLUG, KIND, APP, CREATED, UPDATED; a
// missing app shown as an em dash, control characters escaped) or, with `json`, a pretty JSON
// array (always an array, also for one connection). A reader that went away ends it quietly;
// another write failure throws "failed to write connections to stdout".
void print_connections(const Terminal& terminal, const std::vector<quillmere::ConnectionSummary>& connections,
                       bool json);

}  // namespace vyr::cli
