/*
 * Tests parse_push_target, which trims a --push-to reference and returns both the bare repository
 * and a tagged reference, adding ":latest" when no tag is given. Each table row runs under
 * SCOPED_TRACE so a failure names its input.
 */
#include "deploy/push_target.hpp"

#include <gtest/gtest.h>

#include "support/error_text.hpp"

namespace vyr::deploy {
namespace {

// The message expected for references of the usual shape that break a naming rule: upper case, an
// empty path part, an empty tag, a tag that is too long or starts badly, or an embedded space.
constexpr const char* kInvalid = "--push-to must be a valid Docker repository with an optional tag";
// The message expected for a digest reference and for a reference longer than 255 bytes after
// trimming; 256 bytes fail here while 255 pass.
constexpr const char* kShape =
    "--push-to must be a Docker repository with an optional tag, such as registry.example.com/team/agent:latest";

TEST(PushTarget, ParsesRepositoryAndTag) {
  struct Case {
    std::string text;
    PushTarget want;
  };
  for (const auto& c : std::vector<Case>{
           {"registry.example.com/team/agent:v1", {"registry.example.com/team/agent", "registry.example.com/team/agent:v1"}},
           {"  team/agent  ", {"team/agent", "team/agent:latest"}},
           {"agent", {"agent", "agent:latest"}},
           // The only ":" lies before the last "/": a registry port, not a tag.
           {"registry.local:5000/team/agent", {"registry.local:5000/team/agent", "registry.local:5000/team/agent:latest"}},
           {"registry.local:5000/agent:" + std::string(128, 't'),
            {"registry.local:5000/agent", "registry.local:5000/agent:" + std::string(128, 't')}},
           {"agent:V1.2_rc-3", {"agent", "agent:V1.2_rc-3"}},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_push_target(c.text), c.want);
  }
}

TEST(PushTarget, RefusesInvalidReferences) {
  struct Case {
    std::string text;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{
           {"Team/agent", kInvalid},
           {"team//agent", kInvalid},
           {"agent:" + std::string(129, 't'), kInvalid},
           {"agent:", kInvalid},
           {"agent:.v1", kInvalid},
           {"agent:-v1", kInvalid},
           {"-agent", kInvalid},
           {"agent-", kInvalid},
           {"", kInvalid},
           {":v1", kInvalid},
           {"team/ag ent", kInvalid},
           {"agent@sha256:abc", kShape},
           {std::string(256, 'a'), kShape},
           // 255 bytes after trimming are within the length limit.
           {" " + std::string(255, 'a') + " ", ""},
       }) {
    SCOPED_TRACE(c.text);
    // error_text yields "" when nothing throws, so the last row, whose expected message is "",
    // checks that the input is accepted.
    EXPECT_EQ(test::error_text([&] { parse_push_target(c.text); }), c.want);
  }
}

}  // namespace
}  // namespace vyr::deploy
