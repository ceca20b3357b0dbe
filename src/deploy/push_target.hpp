// `--push-to REPOSITORY[:TAG]`: where the image path builds and pushes the deployment image.
#pragma once

#include <string>
#include <string_view>

namespace vyr::deploy {

struct PushTarget {
  // The repository without its tag.
  std::string repository;
  // The reference to build and push: the text as given, or the repository and ":latest".
  std::string image;
  bool operator==(const PushTarget&) const = default;
};

// Reads the option's text (trimmed). Throws Error: "--push-to must be a Docker repository with
// an optional tag, such as {example}" for more than 255 bytes or an "@" anywhere; "--push-to
// must be a valid Docker repository with an optional tag" for a repository or tag that breaks
// Docker's rules.
PushTarget parse_push_target(std::string_view text);

}  // namespace vyr::deploy
