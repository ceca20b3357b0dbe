/*
 * Converts text to and from percent-encoded URL parts and application/x-www-form-urlencoded pairs.
 * Both encoders escape byte by byte through append_escape, differing only in which bytes they keep
 * and in the form encoder writing blanks as "+". Both decoders share one loop that reads valid
 * "%XX" escapes and keeps everything else as written; the form decoder also reads "+" as a blank.
 * form_urldecode splits on "&" and then on the first "=".
 */
#include "util/percent_encoding.hpp"

#include "util/text.hpp"

namespace vyr {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The high four bits pick the first digit and the low four the second: byte 0xE9 becomes "%E9".
void append_escape(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

bool form_kept(unsigned char c) { return is_ascii_alphanumeric(c) || c == '*' || c == '-' || c == '.' || c == '_'; }

void append_form_part(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (c == ' ') {
      out.push_back('+');
    } else if (form_kept(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      append_escape(out, c);
    }
  }
}

}  // namespace

bool is_ascii_alphanumeric(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string percent_encode(std::string_view text, std::string_view keep) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool unreserved = is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~';
    // Bytes in `keep` are honoured only below 0x80, so a non-ASCII byte is escaped even if `keep`
    // lists it.
    if (unreserved || (c < 0x80 && keep.find(static_cast<char>(c)) != std::string_view::npos)) {
      out.push_back(static_cast<char>(c));
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

std::string percent_encode_unless(std::string_view text, bool (*kept)(unsigned char byte)) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (kept(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

std::string file_url(std::string_view absolute_path) { return "file://" + percent_encode(absolute_path, "/"); }

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    append_form_part(out, name);
    out.push_back('=');
    append_form_part(out, value);
  }
  return out;
}

namespace {

enum class PlusSign { Kept, Blank };

std::string decoded(std::string_view part, PlusSign plus) {
  std::string out;
  out.reserve(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    char c = part[i];
    // Only form parts read "+" as a blank; percent_decode keeps it, since "+" is literal in a URL
    // path.
    if (c == '+' && plus == PlusSign::Blank) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < part.size() && hex_digit_value(part[i + 1]) >= 0 &&
               hex_digit_value(part[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit_value(part[i + 1]) * 16 + hex_digit_value(part[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string form_part_decoded(std::string_view part) { return decoded(part, PlusSign::Blank); }

}  // namespace

std::string percent_decode(std::string_view text) { return decoded(text, PlusSign::Kept); }

std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // Empty parts from "a=1&&b=2" or a trailing "&" are skipped, not returned as empty pairs.
    if (part.empty()) continue;
    // Only the first "=" splits, so "a=b=c" gives name "a" and value "b=c".
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(form_part_decoded(part), std::string());
    } else {
      pairs.emplace_back(form_part_decoded(part.substr(0, eq)), form_part_decoded(part.substr(eq + 1)));
    }
  }
  return pairs;
}

}  // namespace vyr
