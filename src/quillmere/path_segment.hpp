// Ids put into request paths, escaped so that no id can change which resource a path names.
#pragma once

#include <string>
#include <string_view>

namespace vyr::quillmere {

// Every byte of the UTF-8 text but ASCII letters, digits, "-", "." and "_" ("~" included)
// written as "%" and two upper-case hexadecimal digits. For registry, sandbox, snapshot,
// deployment and every other id that goes into a path.
std::string encode_path_segment(std::string_view text);

// One byte as encode_path_segment writes it.
std::string percent_encode_byte(unsigned char byte);

// The text when it reads as a UUID, else "invalid": Sealwick ids never reach a path unchecked.
std::string uuid_path_segment(std::string_view text);

}  // namespace vyr::quillmere
