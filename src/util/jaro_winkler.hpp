// String similarity for "did you mean" tips.
#pragma once

#include <string_view>

namespace vyr {

// Jaro-Winkler similarity of two byte strings, from 0 (nothing in common) to 1 (equal).
// Prefix scale 0.1 over at most four leading bytes.
double jaro_winkler(std::string_view a, std::string_view b);

}  // namespace vyr
