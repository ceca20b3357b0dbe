#include "util/error.hpp"

#include <gtest/gtest.h>

namespace vyr {
namespace {

// A stand-in for a remote answer that decides its own category, like the platform's.
class StatusCause : public Cause {
 public:
  explicit StatusCause(int status) : m_status(status) {}
  std::string message() const override { return "status " + std::to_string(m_status); }
  std::optional<ErrorCategory> decided_category() const override {
    if (m_status == 401) return ErrorCategory::Authentication;
    if (m_status == 403) return ErrorCategory::Permission;
    return ErrorCategory::Remote;
  }

 private:
  int m_status;
};

TEST(ErrorChain, ContextPhrasesJoinOutermostFirst) {
  auto e = categorized_error(ErrorCategory::Toolchain, "npm failed").context("inner").context("outer");
  EXPECT_EQ(e.chain_text(), "outer: inner: npm failed");
  EXPECT_EQ(e.short_text(), "outer");
  EXPECT_STREQ(e.what(), "outer: inner: npm failed");
  EXPECT_EQ(classify_error_chain(e), ErrorCategory::Toolchain);
}

TEST(ErrorChain, Classification) {
  struct Case {
    const char* name;
    Error error;
    ErrorCategory want;
  };
  std::vector<Case> cases = {
      {"plain", error_msg("boom").context("ctx"), ErrorCategory::Unclassified},
      {"remote 404", Error(std::make_shared<StatusCause>(404)), ErrorCategory::Remote},
      {"auth 401", Error(std::make_shared<StatusCause>(401)).context("x"), ErrorCategory::Authentication},
      {"perm 403", Error(std::make_shared<StatusCause>(403)), ErrorCategory::Permission},
      {"outer categorized wins",
       [] {
         auto e = Error(std::make_shared<StatusCause>(401));
         // A categorised cause raised around the platform error overrides it.
         Error outer(std::make_shared<Categorized>(ErrorCategory::UserInput, "bad key"));
         return outer;
       }(),
       ErrorCategory::UserInput},
      {"io error decides nothing", io_error(ENOENT).context("failed to read x"), ErrorCategory::Unclassified},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_error_chain(c.error), c.want) << c.name;
  }
}

TEST(ErrorChain, CancellationBeatsCategory) {
  auto e = interrupted_error().context("prompt failed");
  EXPECT_TRUE(is_cancelled(e));
  EXPECT_TRUE(is_cancelled(categorized_error(ErrorCategory::Project, "x")) == false);
  EXPECT_FALSE(is_cancelled(io_error(ENOENT)));
  EXPECT_TRUE(is_cancelled(io_error(EINTR).context("waiting")));
}

TEST(ErrorChain, CategorizeAsCompilation) {
  auto unclassified = io_error(IoKind::NotFound, "No such file").context("failed to read agent.ts");
  auto compiled = categorize_as_compilation(unclassified);
  ASSERT_EQ(compiled.causes().size(), 1u);
  EXPECT_EQ(compiled.chain_text(), "failed to read agent.ts: No such file");
  EXPECT_EQ(classify_error_chain(compiled), ErrorCategory::Compilation);

  auto project = categorized_error(ErrorCategory::Project, "no agent").context("ctx");
  auto same = categorize_as_compilation(project);
  EXPECT_EQ(same.causes().size(), 2u);
  EXPECT_EQ(classify_error_chain(same), ErrorCategory::Project);

  // Ctrl-C during the compile stays a cancellation, not a compile failure to print.
  auto interrupted = categorize_as_compilation(interrupted_error().context("failed to run npm install"));
  EXPECT_TRUE(is_cancelled(interrupted));
  EXPECT_EQ(classify_error_chain(interrupted), ErrorCategory::Unclassified);
}

TEST(ErrorChain, CategorizedDebugRendering) {
  Categorized c(ErrorCategory::UserInput, "say \"hi\"");
  EXPECT_EQ(c.debug(), "Categorized { category: UserInput, message: \"say \\\"hi\\\"\" }");
}

TEST(Outcome, BytesAndExitStatus) {
  EXPECT_EQ(Outcome::success().exit_status(), 0);
  EXPECT_EQ(Outcome::cancelled().exit_status(), 0);
  EXPECT_EQ(Outcome::cancelled().telemetry_name(), "cancelled");
  EXPECT_EQ(Outcome::interrupted().exit_status(), 130);
  EXPECT_EQ(Outcome::interrupted().telemetry_name(), "cancelled");
  auto f = Outcome::failure(ErrorCategory::Network);
  EXPECT_EQ(f.byte, 5);
  EXPECT_EQ(f.exit_status(), 1);
  EXPECT_EQ(f.telemetry_name(), "failure");
  EXPECT_EQ(telemetry_name(*f.category()), "network");
  EXPECT_EQ(telemetry_name(ErrorCategory::UserInput), "user_input");
}

}  // namespace
}  // namespace vyr
