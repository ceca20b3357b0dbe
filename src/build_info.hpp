// Source revision and build date, fixed when the tool is built (cmake/build_info.cmake).
#pragma once

namespace vyr::build_info {

// Seven lower-case hexadecimal digits.
extern const char kRevision[];
// YYYY-MM-DD.
extern const char kDate[];

}  // namespace vyr::build_info
