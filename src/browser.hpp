// Opening a web page in the user's browser: `xdg-open` on Linux.
#pragma once

#include <chrono>
#include <string_view>

#include "util/environment.hpp"

namespace vyr {

// Whether `url` may be handed to the browser opener: an http:// or https:// URL (scheme in any
// case) without blanks or control characters. Anything else, a URL from a server included,
// could name a local file or program, or be read by the opener as an option.
bool is_openable_url(std::string_view url);

// Runs `xdg-open URL` (found on the PATH of `env`, standard streams on the null device) and
// waits for it at most `wait_limit`; an opener still running then is stopped, the browser it
// started is not. Does nothing for a URL that is_openable_url refuses. Every failure is
// ignored: callers always show the URL as well, so a machine without a browser still works.
void open_in_browser(const Environment& env, std::string_view url,
                     std::chrono::milliseconds wait_limit = std::chrono::seconds(5));

}  // namespace vyr
