#include "util/server_text.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "util/base64.hpp"
#include "util/display_width.hpp"
#include "util/json.hpp"
#include "util/percent_encoding.hpp"
#include "util/text.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace vyr {

namespace {

// A line of a multi-line secret this long identifies it as well as the whole value does.
constexpr std::size_t kShortestWithheldLine = 16;

// A registered value shorter than this is guessed in moments, and withholding it everywhere
// would blot out ordinary words of every message.
constexpr std::size_t kShortestRegisteredSecret = 6;

constexpr std::string_view kRedacted = "[REDACTED]";

struct SecretList {
  std::mutex mutex;
  // Every form to withhold, longest first.
  std::vector<std::string> forms;
};

SecretList& secret_list() {
  static SecretList list;
  return list;
}

// The value as it stands inside a JSON string, as a server that echoes a request body quotes it.
std::string json_escaped(std::string_view value) {
  const std::string quoted = Json(std::string(value)).dump(-1, ' ', false, Json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

void add_forms(std::vector<std::string>& forms, std::string_view secret) {
  std::string_view value = trim_ascii(secret);
  if (value.empty()) return;
  auto add = [&](std::string form) {
    if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
  };
  add(std::string(value));
  add(json_escaped(value));
  if (value.find('\n') != std::string_view::npos) {
    for (std::size_t begin = 0; begin <= value.size();) {
      std::size_t end = std::min(value.find('\n', begin), value.size());
      std::string_view line = trim_ascii(value.substr(begin, end - begin));
      if (line.size() >= kShortestWithheldLine) add(std::string(line));
      begin = end + 1;
    }
  }
}

void longest_first(std::vector<std::string>& forms) {
  std::stable_sort(forms.begin(), forms.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

}  // namespace

void register_secret(std::string_view secret) {
  if (utf8_char_count(trim_ascii(secret)) < kShortestRegisteredSecret) return;
  std::vector<std::string> fresh;
  add_forms(fresh, secret);
  if (fresh.empty()) return;
  SecretList& list = secret_list();
  std::lock_guard lock(list.mutex);
  for (auto& form : fresh) {
    if (std::find(list.forms.begin(), list.forms.end(), form) == list.forms.end()) {
      list.forms.push_back(std::move(form));
    }
  }
  longest_first(list.forms);
}

void register_url_credentials(std::string_view url) {
  auto userinfo = userinfo_of(url);
  if (!userinfo) return;
  register_secret(userinfo->password);
  register_basic_credentials(percent_decode(userinfo->user), percent_decode(userinfo->password));
}

void register_basic_credentials(std::string_view user, std::string_view password) {
  register_secret(password);
  register_secret(base64_encode(std::string(user) + ":" + std::string(password)));
}

void forget_registered_secrets() {
  SecretList& list = secret_list();
  std::lock_guard lock(list.mutex);
  list.forms.clear();
}

std::string redact_secrets(std::string_view text, std::string_view extra_secret) {
  std::vector<std::string> forms;
  {
    SecretList& list = secret_list();
    std::lock_guard lock(list.mutex);
    forms = list.forms;
  }
  if (!extra_secret.empty()) {
    // The caller's own secret counts as given, untrimmed, besides its other forms.
    if (std::find(forms.begin(), forms.end(), extra_secret) == forms.end()) forms.emplace_back(extra_secret);
    add_forms(forms, extra_secret);
    longest_first(forms);
  }
  if (forms.empty()) return std::string(text);

  // Where each form occurs next, at or after `at`; found once per occurrence, so the whole
  // pass costs one search of the text per form.
  std::vector<std::size_t> next(forms.size());
  for (std::size_t k = 0; k < forms.size(); ++k) next[k] = text.find(forms[k]);
  std::string out;
  std::size_t at = 0;
  for (;;) {
    std::size_t pick = forms.size();
    for (std::size_t k = 0; k < forms.size(); ++k) {
      // Forms are longest first, so on a tie the first found is the longest.
      if (next[k] != std::string_view::npos && (pick == forms.size() || next[k] < next[pick])) pick = k;
    }
    if (pick == forms.size()) break;
    out.append(text.substr(at, next[pick] - at));
    out += kRedacted;
    at = next[pick] + forms[pick].size();
    for (std::size_t k = 0; k < forms.size(); ++k) {
      if (next[k] != std::string_view::npos && next[k] < at) next[k] = text.find(forms[k], at);
    }
  }
  out.append(text.substr(at));
  return out;
}

bool has_control_char(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    i += decode_utf8(text, i, cp);
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
  }
  return false;
}

std::string shown_server_text(std::string_view text, LineBreaks line_breaks) {
  std::string whole = utf8_lossy(redact_secrets(text));
  std::string_view kept = utf8_prefix(whole, kShownServerTextChars);
  std::string shown = escape_control_chars(kept, line_breaks);
  if (kept.size() < whole.size()) shown += "…";
  return shown;
}

std::optional<std::string> sanitize_server_message(const std::optional<std::string>& text, std::string_view secret,
                                                   std::size_t max_chars) {
  if (!text) return std::nullopt;
  std::string kept(trim_ascii(utf8_lossy(redact_secrets(*text, secret))));
  if (kept.empty() || utf8_char_count(kept) > max_chars || has_control_char(kept)) return std::nullopt;
  return kept;
}

}  // namespace vyr
