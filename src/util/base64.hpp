// Standard base64 (RFC 4648 alphabet, "=" padding).
#pragma once

#include <string>
#include <string_view>

namespace vyr {

std::string base64_encode(std::string_view bytes);

}  // namespace vyr
