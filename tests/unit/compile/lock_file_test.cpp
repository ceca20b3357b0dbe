#include "compile/lock_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <thread>

#include "support/run_vyr.hpp"
#include "support/error_text.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace vyr::compile {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

constexpr const char* kDisplay = "npm install --package-lock-only --include=optional";

struct StandInNpm {
  TempDir tmp;
  fs::path build = tmp / "build";
  fs::path log = tmp / "npm.log";

  Environment env(const char* mode = "") const {
    auto path = (test::fixtures_dir() / "bin").string() + ":/usr/bin:/bin";
    return Environment({{"PATH", path}, {"VYR_TEST_NPM_LOG", log.string()}, {"VYR_TEST_NPM_MODE", mode}});
  }
  std::size_t runs() const {
    auto text = read_text(log);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};


TEST(LockFile, RunsNpmOnlyWhenTheLockInputChanges) {
  StandInNpm npm;
  write_text(npm.build / "package.json", R"({"name":"a"})");
  refresh_lock_file(npm.build, npm.env());
  EXPECT_EQ(npm.runs(), 1u);
  EXPECT_EQ(read_text(npm.build / "package-lock.json"), "{\"lockfileVersion\":3,\"packages\":{\"\":{\"name\":\"a\"}}}\n");
  EXPECT_EQ(read_text(npm.build / ".vyr-lock-input"), R"({"name":"a"})");
  auto logged = read_text(npm.log);
  EXPECT_EQ(logged, npm.build.string() + "\tinstall --package-lock-only --include=optional\n");

  refresh_lock_file(npm.build, npm.env());
  EXPECT_EQ(npm.runs(), 1u);

  // A local package's manifest is part of the input.
  write_text(npm.build / "__local__/util/package.json", R"({"name":"util"})");
  EXPECT_EQ(lock_input(npm.build), R"({"name":"a"}__local__/util/package.json{"name":"util"})");
  refresh_lock_file(npm.build, npm.env());
  EXPECT_EQ(npm.runs(), 2u);

  // A lost lock file is written again even though the input is unchanged.
  fs::remove(npm.build / "package-lock.json");
  refresh_lock_file(npm.build, npm.env());
  EXPECT_EQ(npm.runs(), 3u);

  // No package.json: nothing to lock.
  TempDir empty;
  refresh_lock_file(empty.path(), npm.env());
  EXPECT_EQ(npm.runs(), 3u);
}

// A failed run says how npm ended and what it said: the end of its standard error, or of its
// standard output when it wrote nothing else, trimmed, and of a long text only the last lines.
TEST(LockFile, FailureSaysHowNpmEndedAndTheEndOfWhatItSaid) {
  std::string long_tail = "(earlier output left out)";
  for (int i = 49961; i <= 50000; ++i) long_tail += "\nnpm error line " + std::to_string(i);
  struct Case {
    const char* mode;
    std::string said;  // the message after the command's display text
  };
  const std::vector<Case> cases = {
      {"fail", " failed (exit status: 1):\nnpm error code E404\nnpm error 404 Not Found - @orvane/core"},
      {"fail-stdout",
       " failed (exit status: 1):\nnpm error code ERESOLVE\nnpm error could not resolve \xEF\xBF\xBD peer"},
      {"fail-silent", " failed (exit status: 3)"},
      {"killed", " failed (signal: 9):\nnpm error out of memory"},
      {"fail-long", " failed (exit status: 1):\n" + long_tail},
  };
  for (const auto& c : cases) {
    StandInNpm npm;
    write_text(npm.build / "package.json", "{}");
    auto message = test::error_text([&] { refresh_lock_file(npm.build, npm.env(c.mode)); });
    if (message.size() > 16 * 1024) {
      ADD_FAILURE() << c.mode << ": a message of " << message.size() << " bytes";
      continue;
    }
    EXPECT_EQ(message, kDisplay + c.said) << c.mode;
    EXPECT_FALSE(fs::exists(npm.build / ".vyr-lock-input")) << c.mode;
  }
}

// npm's output is read while it runs: a run that writes more than a pipe holds to both streams
// ends as usual, and its standard error is the one a failure shows.
TEST(LockFile, ARunWritingMuchOutputIsNotHeldUp) {
  StandInNpm npm;
  write_text(npm.build / "package.json", R"({"name":"a"})");
  refresh_lock_file(npm.build, npm.env("noisy"));
  EXPECT_EQ(npm.runs(), 1u);
  EXPECT_TRUE(fs::is_regular_file(npm.build / "package-lock.json"));
}

// A link (or anything but a file) planted at the lock step's own output names is removed before
// the step reads or writes them: npm would write its lock through it, and the record would be
// read from outside the build. The link's target is left as it was.
TEST(LockFile, LinksAtItsOutputNamesAreReplacedNotWrittenThrough) {
  struct Case {
    const char* name;
    std::vector<const char*> links;  // output names made links to files outside the build
    bool fifo_record = false;
  };
  const std::vector<Case> cases = {
      {"a linked lock file", {"package-lock.json"}},
      {"a linked record", {".vyr-lock-input"}},
      {"both linked", {"package-lock.json", ".vyr-lock-input"}},
      {"a FIFO for the record", {}, true},
  };
  for (const auto& c : cases) {
    StandInNpm npm;
    write_text(npm.build / "package.json", R"({"name":"a"})");
    refresh_lock_file(npm.build, npm.env());
    ASSERT_EQ(npm.runs(), 1u) << c.name;
    write_text(npm.build / "package.json", R"({"name":"b"})");
    std::map<std::string, std::string> outside;
    for (const char* name : c.links) {
      // An outside record holds the new input: read through the link, it would spare npm.
      auto target = npm.tmp / "outside" / name;
      outside[name] = std::string_view(name) == ".vyr-lock-input" ? R"({"name":"b"})" : "outside lock";
      write_text(target, outside[name]);
      fs::remove(npm.build / name);
      fs::create_symlink(target, npm.build / name);
    }
    if (c.fifo_record) {
      fs::remove(npm.build / ".vyr-lock-input");
      ASSERT_EQ(::mkfifo((npm.build / ".vyr-lock-input").c_str(), 0644), 0);
    }

    refresh_lock_file(npm.build, npm.env());
    EXPECT_EQ(npm.runs(), 2u) << c.name;
    for (const char* name : {"package-lock.json", ".vyr-lock-input"}) {
      EXPECT_EQ(fs::symlink_status(npm.build / name).type(), fs::file_type::regular) << c.name << " " << name;
    }
    EXPECT_EQ(read_text(npm.build / ".vyr-lock-input"), R"({"name":"b"})") << c.name;
    for (const auto& [name, text] : outside) EXPECT_EQ(read_text(npm.tmp / "outside" / name), text) << c.name;
  }
}

TEST(LockFile, StopsARunThatOutlastsItsTimeLimit) {
  StandInNpm npm;
  write_text(npm.build / "package.json", "{}");
  LockRunSettings settings;
  settings.time_limit = std::chrono::milliseconds(300);
  settings.poll_interval = std::chrono::milliseconds(10);
  settings.stop.grace = std::chrono::milliseconds(100);
  settings.stop.probe_interval = std::chrono::milliseconds(10);
  for (const char* mode : {"hang", "stubborn"}) {
    auto start = std::chrono::steady_clock::now();
    auto message = test::error_text([&] { refresh_lock_file(npm.build, npm.env(mode), settings); });
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(message, std::string("failed to run ") + kDisplay + ": subprocess timed out after 0.3s") << mode;
    EXPECT_LT(took, std::chrono::seconds(3)) << mode;
    EXPECT_TRUE(child_registry().groups().empty());
  }
}

TEST(LockFile, RunIsRegisteredAndStopsOnCtrlC) {
  StandInNpm npm;
  write_text(npm.build / "package.json", "{}");
  InterruptFlag flag;
  LockRunSettings settings;
  settings.poll_interval = std::chrono::milliseconds(5);
  settings.stop.grace = std::chrono::milliseconds(100);
  settings.stop.probe_interval = std::chrono::milliseconds(10);
  settings.interrupt = &flag;
  std::atomic<bool> seen_registered{false};
  std::thread watcher([&] {
    // The run enters its process group in the registry; once seen there, press Ctrl-C.
    for (int i = 0; i < 2000 && !seen_registered; ++i) {
      if (!child_registry().groups().empty()) seen_registered = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    flag.set();
  });
  std::optional<Error> error;
  try {
    refresh_lock_file(npm.build, npm.env("hang"), settings);
  } catch (const Error& e) {
    error = e;
  }
  watcher.join();
  EXPECT_TRUE(seen_registered);
  ASSERT_TRUE(error);
  EXPECT_TRUE(is_cancelled(*error));
  EXPECT_EQ(error->short_text(), std::string("failed to run ") + kDisplay);
  EXPECT_TRUE(child_registry().groups().empty());
}

// A child that npm leaves behind holding its output pipes, in npm's group after npm exited
// ("leftover") or in a session of its own while npm hangs ("detached"), does not hold the run
// past its time limit or Ctrl-C: the run ends as a hanging one does, and a leftover in npm's
// group is stopped with it.
TEST(LockFile, AChildHoldingNpmsOutputDoesNotOutlastTheTimeLimitOrCtrlC) {
  for (const char* mode : {"leftover", "detached"}) {
    for (bool ctrl_c : {false, true}) {
      const std::string name = std::string(mode) + (ctrl_c ? " with Ctrl-C" : " at the time limit");
      StandInNpm npm;
      write_text(npm.build / "package.json", "{}");
      const auto leftover_file = npm.tmp / "leftover.pid";
      const auto npm_pidfile = npm.tmp / "npm.pid";
      auto env = npm.env(mode)
                     .with("VYR_TEST_NPM_LEFTOVER", leftover_file.string())
                     .with("VYR_TEST_NPM_PIDFILE", npm_pidfile.string());
      InterruptFlag flag;
      LockRunSettings settings;
      settings.time_limit = ctrl_c ? std::chrono::milliseconds(60000) : std::chrono::milliseconds(300);
      settings.poll_interval = std::chrono::milliseconds(10);
      settings.stop.grace = std::chrono::milliseconds(100);
      settings.stop.probe_interval = std::chrono::milliseconds(10);
      settings.interrupt = &flag;

      auto read_pid = [](const fs::path& file) -> pid_t {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) return -1;
        auto text = read_text(file);
        return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
      };
      std::atomic<pid_t> leftover{-1};
      std::atomic<bool> done{false};
      const auto start = std::chrono::steady_clock::now();
      std::thread helper([&] {
        while (!done) {
          if (leftover < 0) leftover = read_pid(leftover_file);
          // Ctrl-C once the leftover holds the pipes (and npm has exited, where it does).
          if (ctrl_c && leftover > 0 && !flag.is_set() &&
              (std::string_view(mode) == "detached" || !process_alive(read_pid(npm_pidfile)))) {
            flag.set();
          }
          // A run that waits for the leftover would wait 200 s: end it here, so the test fails
          // instead of hanging.
          if (leftover > 0 && std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) {
            ::kill(leftover, SIGKILL);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
      std::optional<Error> error;
      try {
        refresh_lock_file(npm.build, env, settings);
      } catch (const Error& e) {
        error = e;
      }
      const auto took = std::chrono::steady_clock::now() - start;
      done = true;
      helper.join();
      if (leftover < 0) leftover = read_pid(leftover_file);

      EXPECT_LT(took, std::chrono::seconds(3)) << name;
      EXPECT_TRUE(error) << name;
      if (error && ctrl_c) {
        EXPECT_TRUE(is_cancelled(*error)) << name;
        EXPECT_EQ(error->short_text(), std::string("failed to run ") + kDisplay) << name;
      } else if (error) {
        EXPECT_EQ(error->chain_text(), std::string("failed to run ") + kDisplay + ": subprocess timed out after 0.3s")
            << name;
      }
      EXPECT_TRUE(child_registry().groups().empty()) << name;
      EXPECT_FALSE(fs::exists(npm.build / ".vyr-lock-input")) << name;
      EXPECT_GT(leftover, 0) << name;
      if (leftover > 0 && std::string_view(mode) == "leftover") {
        EXPECT_TRUE(test::eventually([&] { return !process_alive(leftover); }, std::chrono::milliseconds(1000)))
            << name;
      }
      if (leftover > 0 && process_alive(leftover)) ::kill(leftover, SIGKILL);
    }
  }
}

TEST(LockFile, StartFailureNamesTheCommand) {
  StandInNpm npm;
  write_text(npm.build / "package.json", "{}");
  auto message = test::error_text([&] { refresh_lock_file(npm.build, Environment({{"PATH", (npm.tmp / "none").string()}})); });
  EXPECT_EQ(message.rfind(std::string("failed to run ") + kDisplay + ": failed to spawn subprocess", 0), 0u)
      << message;
}

// The real npm, on a manifest without dependencies, needs no registry.
TEST(LockFile, RealNpmWritesALockForAManifestWithoutDependencies) {
  TempDir tmp;
  auto build = tmp / "build";
  write_text(build / "package.json", R"({"name":"lock-check","version":"1.0.0","private":true})");
  Environment env({{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                   {"HOME", tmp.path().string()},
                   {"npm_config_cache", (tmp / "cache").string()},
                   {"npm_config_offline", "true"},
                   {"npm_config_update_notifier", "false"},
                   {"npm_config_audit", "false"},
                   {"npm_config_fund", "false"}});
  refresh_lock_file(build, env);
  auto lock = read_text(build / "package-lock.json");
  EXPECT_NE(lock.find("\"lockfileVersion\""), std::string::npos) << lock;
  EXPECT_NE(lock.find("\"lock-check\""), std::string::npos);
}

}  // namespace
}  // namespace vyr::compile
