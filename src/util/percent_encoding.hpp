// Percent-encoding of URL parts (RFC 3986) and of form bodies.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyr {

// Every byte outside the unreserved set (ASCII letters, digits, "-", ".", "_", "~") and outside
// `keep` becomes "%XX" with upper-case hexadecimal digits; UTF-8 is encoded byte by byte.
std::string percent_encode(std::string_view text, std::string_view keep = "");

// Every byte for which `kept` is false becomes "%XX" with upper-case hexadecimal digits.
std::string percent_encode_unless(std::string_view text, bool (*kept)(unsigned char byte));

// Whether a byte is an ASCII letter or digit.
bool is_ascii_alphanumeric(unsigned char byte);

// The file URL of an absolute path: "file://" followed by the path with every byte percent-encoded
// except unreserved characters and "/", so a path holding blanks, "#", "%" or "?" stays one URL.
std::string file_url(std::string_view absolute_path);

// Every "%XX" escape read as its byte; a malformed escape and every other byte kept as written.
std::string percent_decode(std::string_view text);

// Pairs in the application/x-www-form-urlencoded form: "name=value" joined by "&", each part
// with letters, digits, "*", "-", "." and "_" kept, blanks written "+" and every other byte
// "%XX". Used for query strings and form bodies.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

// The pairs of an application/x-www-form-urlencoded text (a query string or a form body), in
// order: "+" read as a blank, "%XX" as its byte; a malformed escape is kept as written and a
// part without "=" is a name with an empty value.
std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view text);

}  // namespace vyr
