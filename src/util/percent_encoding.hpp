// Percent-encoding of URL parts (RFC 3986).
#pragma once

#include <string>
#include <string_view>

namespace vyr {

// Every byte outside the unreserved set (ASCII letters, digits, "-", ".", "_", "~") and outside
// `keep` becomes "%XX" with upper-case hexadecimal digits; UTF-8 is encoded byte by byte.
std::string percent_encode(std::string_view text, std::string_view keep = "");

// The file URL of an absolute path: "file://" followed by the path with every byte percent-encoded
// except unreserved characters and "/", so a path holding blanks, "#", "%" or "?" stays one URL.
std::string file_url(std::string_view absolute_path);

}  // namespace vyr
