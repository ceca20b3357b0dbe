/*
 * Escapes ids for request paths: whole texts and single bytes share one kept set (ASCII letters,
 * digits, "-", "." and "_"), and UUID ids are rewritten in canonical form or refused.
 */
#include "quillmere/path_segment.hpp"

#include "util/error.hpp"
#include "util/percent_encoding.hpp"
#include "util/uuid.hpp"

namespace vyr::quillmere {

namespace {

bool kept_in_segment(unsigned char c) { return is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_'; }

}  // namespace

std::string encode_path_segment(std::string_view text) { return percent_encode_unless(text, &kept_in_segment); }

std::string percent_encode_byte(unsigned char byte) {
  const char c = static_cast<char>(byte);
  return percent_encode_unless(std::string_view(&c, 1), &kept_in_segment);
}

std::string uuid_path_segment(std::string_view text) {
  // The re-formatted UUID is returned rather than the input text, so only the parsed form reaches
  // the path.
  if (auto uuid = Uuid::parse(text)) return uuid->to_string();
  throw categorized_error(ErrorCategory::Remote, "Sealwick id '" + std::string(text) +
                                                     "' is not a UUID, so vyr will not put it into a request path");
}

}  // namespace vyr::quillmere
