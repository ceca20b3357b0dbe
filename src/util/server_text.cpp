#include "util/server_text.hpp"

#include "util/display_width.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr {

bool has_control_char(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    i += decode_utf8(text, i, cp);
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
  }
  return false;
}

std::optional<std::string> sanitize_server_message(const std::optional<std::string>& text, std::string_view secret,
                                                   std::size_t max_chars) {
  if (!text) return std::nullopt;
  std::string redacted;
  if (secret.empty()) {
    redacted = *text;
  } else {
    std::string_view rest = *text;
    for (auto at = rest.find(secret); at != std::string_view::npos; at = rest.find(secret)) {
      redacted.append(rest.substr(0, at));
      redacted += "[REDACTED]";
      rest.remove_prefix(at + secret.size());
    }
    redacted.append(rest);
  }
  std::string kept(trim_ascii(utf8_lossy(redacted)));
  if (kept.empty() || utf8_char_count(kept) > max_chars || has_control_char(kept)) return std::nullopt;
  return kept;
}

}  // namespace vyr
