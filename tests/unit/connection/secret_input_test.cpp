#include "connection/secret_input.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "support/error_text.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace vyr::connection {
namespace {

namespace fs = std::filesystem;
using test::error_text;

constexpr std::size_t kLimit = kSecretSizeLimit;

// Writes `bytes` into a pipe from another thread and returns the read end (the writer closes its
// end when done, or when the reader went away).
struct PipeFeed {
  int read_fd = -1;
  std::jthread writer;
  explicit PipeFeed(std::string bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_fd = fds[0];
    writer = std::jthread([fd = fds[1], bytes = std::move(bytes)] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  ~PipeFeed() {
    ::close(read_fd);
    writer.join();
  }
};

TEST(SecretInput, FileValues) {
  test::TempDir tmp;
  struct Case {
    std::string name;
    std::string content;
    std::string value;  // when accepted
    std::string error;  // {path} stands for the file's path
  };
  const std::string pem = "-----BEGIN KEY-----\nAAAA\n-----END KEY-----\n";
  const Case cases[] = {
      {"crlf", "tok\r\n", "tok", ""},
      {"one line ending only", "tok\n\n", "tok\n", ""},
      {"lone cr kept", "tok\r", "tok\r", ""},
      {"blanks inside kept", "  a b  \n", "  a b  ", ""},
      {"pem", pem, "-----BEGIN KEY-----\nAAAA\n-----END KEY-----", ""},
      {"one assignment is a value", "export TOKEN=abc\n", "export TOKEN=abc", ""},
      {"blank", " \n\t\n", "", "no secret value in {path}"},
      {"empty", "", "", "no secret value in {path}"},
      {"dotenv",
       "export A=1\nB=2\nnot an assignment\nC D=3\n",
       "",
       "{path} looks like a .env file: 2 lines assign a variable, and all of it would be stored as one secret. Store "
       "one value per secret, and use --secret-from-env <VAR> to read just one variable."},
      {"not utf-8", "\xff\xfe", "", "failed to read {path}: stream did not contain valid UTF-8"},
      {"exactly the limit", std::string(kLimit, 'x'), std::string(kLimit, 'x'), ""},
      {"one byte more", std::string(kLimit + 1, 'x'), "",
       "{path} is over the 1048576 byte limit (1048577 bytes or more)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path file = tmp / ("secret" + std::to_string(n++));
    test::write_text(file, c.content);
    std::string expected_error = c.error;
    if (auto at = expected_error.find("{path}"); at != std::string::npos) expected_error.replace(at, 6, file.string());
    std::string got;
    EXPECT_EQ(error_text([&] { got = read_secret_file(file); }), expected_error) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(got, c.value) << c.name;
    }
  }
  EXPECT_EQ(error_text([&] { read_secret_file(tmp / "missing"); }).rfind("failed to read " + (tmp / "missing").string() + ": ", 0),
            0u);
  EXPECT_EQ(error_text([&] { read_secret_file(tmp.path()); }).rfind("failed to read " + tmp.path().string() + ": ", 0),
            0u);
}

TEST(SecretInput, SizeLimitHoldsWithoutMetadata) {
  test::TempDir tmp;
  // A FIFO reports no size: the read stops one byte past the limit, the writer is not drained.
  fs::path fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::jthread writer([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    std::string chunk(65536, 'y');
    for (int i = 0; i < 64; ++i) {
      if (::write(fd, chunk.data(), chunk.size()) < 0) break;  // the reader went away
    }
    ::close(fd);
  });
  EXPECT_EQ(error_text([&] { read_secret_file(fifo); }),
            fifo.string() + " is over the 1048576 byte limit (1048577 bytes or more)");
  writer.join();

  // A FIFO with a small value is read like a file.
  std::jthread small([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    (void)!::write(fd, "fifo-value\n", 11);
    ::close(fd);
  });
  EXPECT_EQ(read_secret_file(fifo), "fifo-value");
}

TEST(SecretInput, StandardInput) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> value;
    std::string error;
  };
  const Case cases[] = {
      {"value", "abc\n", "abc", ""},
      {"blank is nothing", "  \n\n", std::nullopt, ""},
      {"empty is nothing", "", std::nullopt, ""},
      {"dotenv",
       "A=1\nB=2",
       std::nullopt,
       "the input looks like a .env file: 2 lines assign a variable, and all of it would be stored as one secret. "
       "Store one value per secret, and use --secret-from-env <VAR> to read just one variable."},
      {"over the limit", std::string(3 * kLimit, 'z'), std::nullopt,
       "the value on stdin is over the 1048576 byte limit (1048577 bytes or more)"},
      {"not utf-8", "\xc3", std::nullopt, "failed to read the secret value from stdin: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    PipeFeed feed(c.bytes);
    std::optional<std::string> got;
    EXPECT_EQ(error_text([&] { got = read_secret_from_stdin(feed.read_fd); }), c.error) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(got, c.value) << c.name;
    }
  }
}

TEST(SecretInput, SourcesAndWhereTheyCameFrom) {
  test::TempDir tmp;
  test::write_text(tmp / "key.txt", "from-file\n");
  test::TestContext t(Environment().with("SHELL_ONLY", " shell-value ").with("BLANK_IN_DOTENV", "from-shell"));
  DotenvMap dotenv{{"IN_DOTENV", " dotenv-value "}, {"BLANK_IN_DOTENV", "  "}};

  auto read = [&](const SecretSource& source) { return read_connection_secret(t.ctx, source, dotenv, "Secret value"); };
  auto v = read(SecretFromEnv{"IN_DOTENV"});
  EXPECT_EQ(v.value, "dotenv-value");
  EXPECT_EQ(v.source, "IN_DOTENV in .env");
  v = read(SecretFromEnv{"BLANK_IN_DOTENV"});
  EXPECT_EQ(v.value, "from-shell");
  EXPECT_EQ(v.source, "BLANK_IN_DOTENV in the shell");
  EXPECT_EQ(read(SecretFromEnv{"SHELL_ONLY"}).value, "shell-value");
  EXPECT_EQ(error_text([&] { read(SecretFromEnv{"NOWHERE"}); }),
            "NOWHERE is not set in the environment or the project .env");
  v = read(SecretFromFile{tmp / "key.txt"});
  EXPECT_EQ(v.value, "from-file");
  EXPECT_EQ(v.source, (tmp / "key.txt").string());
  try {
    read(SecretFromFile{"-"});
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.chain_text(),
              "--secret-from-file takes a path. To read the value from stdin, redirect or pipe it instead: `vyr "
              "connections create <slug> < key.txt`.");
    EXPECT_EQ(classify_error_chain(e), ErrorCategory::UserInput);
  }
}

TEST(SecretInput, MaskedPromptOnATerminal) {
  test::TestContext t({}, {.stdin_tty = true});
  t.prompter.expect_password("Secret value", {"  typed  "});
  auto v = read_connection_secret(t.ctx, SecretUnspecified{}, {}, "Secret value");
  EXPECT_EQ(v.value, "  typed  ");
  EXPECT_EQ(v.source, "");

  t.prompter.expect_password("OAuth client secret", {" "});
  EXPECT_EQ(error_text([&] { read_connection_secret(t.ctx, SecretUnspecified{}, {}, "OAuth client secret"); }),
            "no secret value given");

  t.prompter.expect_cancel(cli_output::PromptKind::Password, "Secret value");
  try {
    read_connection_secret(t.ctx, SecretUnspecified{}, {}, "Secret value");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(is_cancelled(e));
  }
}

}  // namespace
}  // namespace vyr::connection
