// The two mappers every connection flow applies to a Sealwick failure: one keeps a submitted
// secret out of the error, one turns two well-known refusals into advice.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace vyr::quillmere {

// The detail that replaces an answer which repeated a submitted value.
inline constexpr std::string_view kWithheldDetail = "the response was withheld because it echoed the value";

// When the first ApiError of the chain may echo `value`, a new error holding only an ApiError
// of the same status with kWithheldDetail (the old chain is dropped); otherwise `error`
// unchanged. It may echo it when its detail is a JSON document (it begins with "{" or "["
// after white space), contains the value, contains the token of a "scheme token" value (a
// first word without "="), or contains any line of 16 or more characters of a multi-line
// value (a PEM key). An empty value withholds nothing.
Error withhold_echoed_secret(Error error, std::string_view value);

// The first ApiError of the chain as advice: a 403 whose detail names
// "org_scoped_key_requires_workspace" becomes the Permission error that asks for
// --workspace-id or QUILLMERE_WORKSPACE_ID; a 409 with a slug becomes the Remote error that
// the slug exists and names `vyr connections delete {slug}`. Anything else is unchanged. The
// advice does not keep the replaced error.
Error explain_connection_error(Error error, const std::optional<std::string>& slug);

}  // namespace vyr::quillmere
