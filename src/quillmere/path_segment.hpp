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

// A Sealwick id for a request path: its hyphenated lower-case form when the text reads as a
// UUID. Anything else throws the Remote error "Sealwick id '{}' is not a UUID, so vyr will
// not put it into a request path": a placeholder segment or an escaped text could still name
// another object (a dot segment, an id Sealwick would take for another one).
std::string uuid_path_segment(std::string_view text);

}  // namespace vyr::quillmere
