#include "quillmere/env_file_update.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "compile/project_layout.hpp"
#include "support/error_text.hpp"
#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"
#include "support/user_namespace.hpp"
#include "util/file_io.hpp"
#include "util/pending_files.hpp"
#include "util/unique_fd.hpp"

namespace fs = std::filesystem;

namespace vyr::quillmere {
namespace {

// A POSIX ACL as a file system keeps it in system.posix_acl_access (or _default): a version (2)
// in 4 bytes, then 8-byte entries {tag, permissions, id}, little-endian, sorted by tag and id.
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10,
                        kOther = 0x20;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id = kNoId;
};
std::string acl_value(std::initializer_list<AclEntry> entries) {
  std::string out;
  auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  for (const auto& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return out;
}

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

// The extended attribute `name` of what `path` is (never a link it leads through); none when it
// has none.
std::optional<std::string> xattr_of(const fs::path& path, const char* name) {
  char buf[4096];
  const ssize_t n = ::lgetxattr(path.c_str(), name, buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

// 0, or the errno of setting the extended attribute `name` of `path`.
int set_xattr(const fs::path& path, const char* name, const std::string& value) {
  return ::lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0 ? 0 : errno;
}

// Whether the file system of `dir` holds ACLs (the temporary folder of a test may not).
bool holds_acls(const test::TempDir& dir) {
  const auto probe = dir.write("acl-probe", "");
  const int e = set_xattr(probe, kAccessAcl,
                          acl_value({{kUserObj, 6}, {kUser, 0, 1000}, {kGroupObj, 4}, {kMask, 4}, {kOther, 0}}));
  fs::remove(probe);
  return e == 0;
}

// The names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(EnvFileUpdate, ReplacesTheLastAssignmentAndKeepsEveryOtherByte) {
  struct Case {
    const char* name;
    std::string before;  // "<none>" for no file
    std::string after;
  };
  const Case cases[] = {
      {"missing file", "<none>", "QUILLMERE_API_KEY=new\n"},
      {"empty file", "", "QUILLMERE_API_KEY=new\n"},
      {"appended after a last line without a line break", "A=1", "A=1\nQUILLMERE_API_KEY=new\n"},
      {"export and blanks around =", "# keys\n  export QUILLMERE_API_KEY = old\nB=2\n",
       "# keys\nQUILLMERE_API_KEY=new\nB=2\n"},
      {"the last of two assignments, the one the reader uses", "QUILLMERE_API_KEY=first\nX=1\nQUILLMERE_API_KEY=second\n",
       "QUILLMERE_API_KEY=first\nX=1\nQUILLMERE_API_KEY=new\n"},
      {"carriage returns of other lines kept", "A=1\r\nQUILLMERE_API_KEY=old\r\nB=\"two words\"\r\n",
       "A=1\r\nQUILLMERE_API_KEY=new\r\nB=\"two words\"\r\n"},
      {"a line added to a CR LF file ends in CR LF", "# keep me\r\nFOO=1\r\n",
       "# keep me\r\nFOO=1\r\nQUILLMERE_API_KEY=new\r\n"},
      {"CR LF also where the last line had no line end", "A=1\r\nB=2", "A=1\r\nB=2\r\nQUILLMERE_API_KEY=new\r\n"},
      {"a replaced last line without a line end gets the file's", "A=1\r\nQUILLMERE_API_KEY=old",
       "A=1\r\nQUILLMERE_API_KEY=new\r\n"},
      {"a byte-order mark kept", "\xEF\xBB\xBF" "A=1\n", "\xEF\xBB\xBF" "A=1\nQUILLMERE_API_KEY=new\n"},
      {"a value over several lines replaced whole, a look-alike line inside it untouched",
       "A=1\nQUILLMERE_API_KEY=\"old\nQUILLMERE_API_KEY=inside\"\nB=2\n", "A=1\nQUILLMERE_API_KEY=new\nB=2\n"},
      {"comments and look-alikes untouched", "#QUILLMERE_API_KEY=x\nQUILLMERE_API_KEY_2=y\n",
       "#QUILLMERE_API_KEY=x\nQUILLMERE_API_KEY_2=y\nQUILLMERE_API_KEY=new\n"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    auto path = dir / ".env";
    if (c.before != "<none>") test::write_text(path, c.before);
    upsert_env_var(path, "QUILLMERE_API_KEY", "new");
    EXPECT_EQ(test::read_text(path), c.after) << c.name;
  }
}

TEST(EnvFileUpdate, TheSameValueWritesNothing) {
  test::TempDir dir;
  auto path = dir.write(".env", "export QUILLMERE_API_KEY='same'\n");
  ::chmod(path.c_str(), 0644);
  struct stat before{};
  ::stat(path.c_str(), &before);
  upsert_env_var(path, "QUILLMERE_API_KEY", "same");
  struct stat after{};
  ::stat(path.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(test::permission_bits(path), 0644u);
}

// A new file holds a key from its first byte, so only its owner may read it; an existing one is
// the user's, mode and all. Replacing it gives it a new inode: a hard link elsewhere keeps the old
// text.
TEST(EnvFileUpdate, ANewFileIsPrivateAndAReplacedOneKeepsItsMode) {
  struct Case {
    std::optional<unsigned> mode;  // none: no file
    unsigned want;
  };
  const bool root = ::geteuid() == 0;
  std::vector<Case> cases = {{std::nullopt, 0600}, {0640, 0640}, {0644, 0644}, {0600, 0600}};
  // Root may write a read-only file (as a plain write would); the refusal for everyone else is
  // in FilesThatMustNotBeRewrittenAreLeftAlone.
  if (root) cases.push_back({0444, 0444});
  for (const auto& c : cases) {
    test::TempDir dir;
    auto path = dir / ".env";
    if (c.mode) {
      test::write_text(path, "A=1\n");
      ::chmod(path.c_str(), *c.mode);
      fs::create_hard_link(path, dir / "other-name");
    }
    upsert_env_var(path, "QUILLMERE_API_KEY", "k");
    EXPECT_EQ(test::read_text(path), c.mode ? "A=1\nQUILLMERE_API_KEY=k\n" : "QUILLMERE_API_KEY=k\n");
    EXPECT_EQ(test::permission_bits(path), c.want) << std::oct << c.want;
    if (c.mode) {
      EXPECT_EQ(test::read_text(dir / "other-name"), "A=1\n");
    }
  }
}

// A link inside the project is the user's choice: the file it leads to is written, the link stays.
TEST(EnvFileUpdate, ALinkToARegularFileInsideTheProjectIsWrittenThrough) {
  struct Case {
    const char* name;
    fs::path target;  // where the link leads, as written in the link
    fs::path file;    // the file it leads to, under the project
  };
  test::TempDir dir;
  const fs::path project = dir / "project";
  const Case cases[] = {
      {"beside it", "real.env", "real.env"},
      {"in a subdirectory", "config/dev.env", "config/dev.env"},
      {"by an absolute path", project / "abs.env", "abs.env"},
      {"through a second link", "second-link.env", "real.env"},
  };
  test::write_text(project / "real.env", "# real\r\nA=1\r\n");
  test::write_text(project / "config/dev.env", "A=1\n");
  test::write_text(project / "abs.env", "A=1\n");
  fs::create_symlink("real.env", project / "second-link.env");
  ::chmod((project / "config/dev.env").c_str(), 0640);
  for (const auto& c : cases) {
    const fs::path link = project / ".env";
    fs::remove(link);
    fs::create_symlink(c.target, link);
    const unsigned mode = test::permission_bits(project / c.file);
    upsert_env_var(link, "QUILLMERE_API_KEY", c.name);
    EXPECT_TRUE(fs::is_symlink(link)) << c.name;
    EXPECT_EQ(fs::read_symlink(link), c.target) << c.name;
    EXPECT_EQ(load_dotenv(project / c.file)["QUILLMERE_API_KEY"], c.name);
    EXPECT_EQ(test::permission_bits(project / c.file), mode) << c.name;
  }
  EXPECT_EQ(test::read_text(project / "real.env"), "# real\r\nA=1\r\nQUILLMERE_API_KEY=through a second link\r\n");
  for (const char* name : {".env", "abs.env", "config", "real.env", "second-link.env"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(project / name))) << name;
  }
  EXPECT_EQ(names_in(project).size(), 5u) << "no temporary file is left";
}

TEST(EnvFileUpdate, FilesThatMustNotBeRewrittenAreLeftAlone) {
  test::TempDir dir;
  const fs::path project = dir / "project";
  auto outside = dir.write("shared.env", "A=1\n");
  auto inside = dir.write("project/inside.env", "A=1\n");
  fs::create_symlink(outside, project / "out.env");
  fs::create_symlink("../shared.env", project / "relative-out.env");
  fs::create_symlink("inside.env", project / "chain-in.env");
  fs::create_symlink(outside, project / "via.env");
  fs::create_symlink("via.env", project / "chain-out.env");
  fs::create_symlink("missing.env", project / "dangling.env");
  fs::create_directory(project / "dir.env");
  fs::create_symlink("dir.env", project / "to-dir.env");
  ::mkfifo((project / "fifo.env").c_str(), 0600);
  fs::create_symlink("fifo.env", project / "to-fifo.env");
  auto big = dir.write("project/big.env", std::string((1 << 20) + 1, '#'));
  auto locked = dir.write("project/locked.env", "SECRET=keep\n");
  ::chmod(locked.c_str(), 0);
  auto read_only = dir.write("project/read-only.env", "SECRET=keep\n");
  ::chmod(read_only.c_str(), 0400);
  auto all_read = dir.write("project/all-read.env", "SECRET=keep\n");
  ::chmod(all_read.c_str(), 0444);
  const std::string link_refused =
      "it is a symbolic link that does not lead to a regular file inside the project, and vyr does not write "
      "through a link leading outside the project";
  struct Case {
    fs::path path;
    std::string reason;
  };
  const Case cases[] = {
      {project / "out.env", link_refused},
      {project / "relative-out.env", link_refused},
      {project / "chain-out.env", link_refused},
      {project / "dangling.env", link_refused},
      {project / "to-dir.env", link_refused},
      {project / "to-fifo.env", link_refused},
      {project / "dir.env", "it is not a regular file"},
      {project / "fifo.env", "it is not a regular file"},
      {big, "it is larger than 1 MiB"},
      {locked, "Permission denied (os error 13)"},
      {read_only, "Permission denied (os error 13)"},
      {all_read, "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    // Root reads and writes any file: its override is dropped for the call.
    test::with_file_modes_enforced([&] {
      EXPECT_EQ(test::error_text([&] { upsert_env_var(c.path, "QUILLMERE_API_KEY", "k"); }),
                "failed to write " + c.path.string() + ": " + c.reason);
    });
  }
  EXPECT_EQ(test::read_text(outside), "A=1\n");
  EXPECT_EQ(test::read_text(inside), "A=1\n");
  EXPECT_FALSE(fs::exists(project / "missing.env"));
  EXPECT_EQ(test::permission_bits(read_only), 0400u);
  EXPECT_EQ(test::permission_bits(all_read), 0444u);
  for (const auto& path : {read_only, all_read}) EXPECT_EQ(test::read_text(path), "SECRET=keep\n");
  ::chmod(locked.c_str(), 0600);
  EXPECT_EQ(test::read_text(locked), "SECRET=keep\n");
}

// A write that fails half-way (a full disk; here the file-size limit) leaves the file as it was
// and no temporary file beside it.
TEST(EnvFileUpdate, AFailedWriteLeavesTheFileAsItWas) {
  test::TempDir dir;
  const std::string before = "A=" + std::string(4000, 'x') + "\n";
  auto path = dir.write(".env", before);
  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 1000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const std::string error = test::error_text([&] { upsert_env_var(path, "QUILLMERE_API_KEY", "k"); });
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  EXPECT_EQ(error, "failed to write " + path.string() + ": File too large (os error 27)");
  EXPECT_EQ(test::read_text(path), before);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".env"});
}

// Two folders that the hook exchanges (RENAME_EXCHANGE) at one step of a write, as another
// process might at any moment.
struct FolderExchange {
  fs::path first, second;
  EnvFileStep at = EnvFileStep::Resolved;
  int done = 0;
};
FolderExchange g_folder_exchange;

void exchange_folders_at_step(EnvFileStep step) {
  if (step != g_folder_exchange.at) return;
  const auto& x = g_folder_exchange;
  if (::renameat2(AT_FDCWD, x.first.c_str(), AT_FDCWD, x.second.c_str(), RENAME_EXCHANGE) != 0) {
    ADD_FAILURE() << "renameat2: " << std::strerror(errno);
    return;
  }
  ++g_folder_exchange.done;
}

struct EnvFileHookSet {
  explicit EnvFileHookSet(EnvFileHook hook) { set_env_file_hook(hook); }
  ~EnvFileHookSet() { set_env_file_hook(nullptr); }
};

// `.env` leads to sub/real.env, and sub/ (a real folder) is exchanged with alt/ (a link leading
// out of the project) once where the file lies is settled: the read and the write still happen
// in the folder found, now at alt/, and nothing reaches the folder outside.
TEST(EnvFileUpdate, ALinkedFileIsWrittenInTheFolderFoundThereEvenWhenTheFoldersAreExchanged) {
  struct Case {
    const char* name;
    EnvFileStep at;
    void (*write)(const fs::path& env);
    std::string after;
  };
  const auto upsert = [](const fs::path& env) { upsert_env_var(env, "QUILLMERE_API_KEY", "k"); };
  const auto store = [](const fs::path& env) { store_api_key(env, "k"); };
  const Case cases[] = {
      {"upsert, exchanged before the read", EnvFileStep::Resolved, upsert,
       "INSIDE=1\nQUILLMERE_GATEWAY_API_KEY=\nQUILLMERE_API_KEY=k\n"},
      {"upsert, exchanged between the read and the write", EnvFileStep::Writing, upsert,
       "INSIDE=1\nQUILLMERE_GATEWAY_API_KEY=\nQUILLMERE_API_KEY=k\n"},
      {"stored key, exchanged before the read", EnvFileStep::Resolved, store,
       "INSIDE=1\nQUILLMERE_GATEWAY_API_KEY=k\nQUILLMERE_API_KEY=k\n"},
      {"stored key, exchanged between the read and the write", EnvFileStep::Writing, store,
       "INSIDE=1\nQUILLMERE_GATEWAY_API_KEY=k\nQUILLMERE_API_KEY=k\n"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path project = dir / "project", outside = dir / "outside";
    test::write_text(project / "sub/real.env", "INSIDE=1\nQUILLMERE_GATEWAY_API_KEY=\n");
    test::write_text(outside / "real.env", "OUTSIDE=1\nQUILLMERE_GATEWAY_API_KEY=\n");
    fs::create_symlink("../outside", project / "alt");
    fs::create_symlink("sub/real.env", project / ".env");
    g_folder_exchange = {project / "sub", project / "alt", c.at};
    {
      EnvFileHookSet hook(exchange_folders_at_step);
      c.write(project / ".env");
    }
    ASSERT_EQ(g_folder_exchange.done, 1) << c.name;
    ASSERT_TRUE(fs::is_symlink(project / "sub")) << c.name;
    EXPECT_EQ(test::read_text(project / "alt/real.env"), c.after) << c.name;
    EXPECT_EQ(names_in(project / "alt"), std::vector<std::string>{"real.env"}) << c.name;
    EXPECT_EQ(test::read_text(outside / "real.env"), "OUTSIDE=1\nQUILLMERE_GATEWAY_API_KEY=\n") << c.name;
    EXPECT_EQ(names_in(outside), std::vector<std::string>{"real.env"}) << c.name;
    EXPECT_EQ(names_in(project), (std::vector<std::string>{".env", "alt", "sub"})) << c.name;
  }
}

// The temporary file of a write lies beside the file written, under a short name that every
// rule passing over `.env.*` covers (the scaffold's .gitignore, the dev watcher, the project's
// file list), whatever the file itself is called.
TEST(EnvFileUpdate, TheTemporaryFileIsCoveredByTheEnvIgnoreRules) {
  struct Case {
    fs::path path;    // the file written, in the project
    fs::path target;  // where it lies: itself, or the file its link leads to
  };
  const Case cases[] = {
      {".env", ".env"},
      {".env.local", ".env.local"},
      {".env", "sub/real.env"},
      {".env", "sub/settings"},
      {".env", "sub/.envrc"},
      {".env", std::string(240, 'n')},  // a copy of its name would pass the limit of a name
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path project = dir / "project";
    test::write_text(project / c.target, "A=1\n");
    if (c.path != c.target) fs::create_symlink(c.target, project / c.path);
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    UniqueFd guard(watch);
    ASSERT_GE(::inotify_add_watch(watch, (project / c.target).parent_path().c_str(), IN_CREATE), 0);
    upsert_env_var(project / c.path, "QUILLMERE_API_KEY", "k");
    std::vector<std::string> created;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
      for (char* at = buf; at < buf + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0) created.emplace_back(event->name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    ASSERT_EQ(created.size(), 1u) << c.target;
    EXPECT_TRUE(created[0].starts_with(".env.")) << created[0];
    EXPECT_TRUE(compile::is_ignored_file_name(created[0])) << created[0];
    EXPECT_EQ(load_dotenv(project / c.target)["QUILLMERE_API_KEY"], "k") << c.target;
  }
}

// A save killed before its rename leaves its temporary file; a later vyr with the same process
// id (process 1 in a container, say) passes over the names that are taken, and leaves them be.
TEST(EnvFileUpdate, TemporaryFilesLeftBehindWithTheNextNamesDoNotBlockASave) {
  test::TempDir dir;
  auto path = dir.write(".env", "A=1\n");
  const std::string probe = pending_file_name(".env");
  const std::string stem = probe.substr(0, probe.rfind('-') + 1);
  const unsigned next = static_cast<unsigned>(std::stoul(probe.substr(stem.size()))) + 1;
  std::vector<std::string> want = {".env"};
  for (unsigned n = next; n < next + 3; ++n) {
    want.push_back(stem + std::to_string(n));
    test::write_text(dir / want.back(), "LEFT=behind\n");
  }
  store_api_key(path, "k");
  EXPECT_EQ(test::read_text(path), "A=1\nQUILLMERE_API_KEY=k\n");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(dir.path()), want);
  for (const auto& name : want) {
    if (name == ".env") continue;
    EXPECT_EQ(test::read_text(dir / name), "LEFT=behind\n") << name;
  }
}

// A file rewritten by root (`sudo vyr …`) stays its owner's: owner, group and mode are those of
// the file it replaces, also where a link leads to it.
TEST(EnvFileUpdate, AReplacedFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  struct Case {
    const char* name;
    fs::path target;  // the file written; ".env" leads to it when it is not ".env"
    uid_t uid;
    gid_t gid;
    unsigned mode;
  };
  const Case cases[] = {
      {"another user and group", ".env", 12345, 23456, 0600},
      {"only another group", ".env", 0, 23456, 0640},
      {"the file a link leads to", "config/dev.env", 12345, 12345, 0600},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path file = dir / c.target;
    test::write_text(file, "A=1\n");
    if (c.target != ".env") fs::create_symlink(c.target, dir / ".env");
    ASSERT_EQ(::chown(file.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    upsert_env_var(dir / ".env", "QUILLMERE_API_KEY", "k");
    struct stat st{};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(test::read_text(file), "A=1\nQUILLMERE_API_KEY=k\n") << c.name;
    EXPECT_EQ(st.st_uid, c.uid) << c.name;
    EXPECT_EQ(st.st_gid, c.gid) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
  }
}

// A replaced file keeps its access ACL as it keeps its mode: a user the ACL shuts out, though in
// the group it allows, cannot read the key stored in it. A file without one gets none, even where
// its folder's default ACL gives new files one.
TEST(EnvFileUpdate, AReplacedFileKeepsItsAccessAcl) {
  {
    test::TempDir probe;
    if (!holds_acls(probe)) GTEST_SKIP() << "the file system of the temporary folder holds no ACLs";
  }
  const std::string shut_out = acl_value({{kUserObj, 6}, {kUser, 0, 1000}, {kGroupObj, 4}, {kMask, 4}, {kOther, 0}});
  const std::string group_writes =
      acl_value({{kUserObj, 6}, {kGroupObj, 4}, {kGroup, 6, 4242}, {kMask, 6}, {kOther, 0}});
  struct Case {
    const char* name;
    fs::path target;  // the file written; ".env" leads to it when it is not ".env"
    unsigned mode;
    std::optional<std::string> acl;
    std::optional<std::string> folder_default;
  };
  const Case cases[] = {
      {"a named user shut out, the group allowed", ".env", 0640, shut_out, std::nullopt},
      {"a named group that may write", ".env", 0660, group_writes, std::nullopt},
      {"the file a link leads to", "config/dev.env", 0640, shut_out, std::nullopt},
      {"none, in a folder whose default ACL gives new files one", ".env", 0640, std::nullopt,
       acl_value({{kUserObj, 7}, {kUser, 6, 1000}, {kGroupObj, 4}, {kMask, 6}, {kOther, 0}})},
  };
  const bool root = ::geteuid() == 0;
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path file = dir / c.target;
    test::write_text(file, "A=1\n");
    if (c.target != ".env") fs::create_symlink(c.target, dir / ".env");
    if (c.acl) {
      ASSERT_EQ(set_xattr(file, kAccessAcl, *c.acl), 0) << c.name;
    }
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (root) {
      ASSERT_EQ(::chown(file.c_str(), 12345, 23456), 0);
    }
    if (c.folder_default) {
      ASSERT_EQ(set_xattr(file.parent_path(), kDefaultAcl, *c.folder_default), 0) << c.name;
    }
    store_api_key(dir / ".env", "k");
    EXPECT_EQ(test::read_text(file), "A=1\nQUILLMERE_API_KEY=k\n") << c.name;
    EXPECT_EQ(xattr_of(file, kAccessAcl), c.acl) << c.name;
    struct stat st{};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    if (root) {
      EXPECT_EQ(std::pair(st.st_uid, st.st_gid), std::pair(uid_t{12345}, gid_t{23456})) << c.name;
    }
  }
}

// Where the process may not give the new file the old one's owner or group (any user but root;
// here root without CAP_CHOWN), or the mode and ACL of a file it gives away (root without
// CAP_FOWNER), the write is refused in words that say which, not as a file it may not write: the
// file keeps its text, owner and ACL, and no temporary file is left.
TEST(EnvFileUpdate, AFileWhoseOwnerCannotBeKeptIsNotRewritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  constexpr const char* kOwnerText = "its owner is another user (12345), so a new copy made by this user could not keep it";
  struct Case {
    uid_t uid;
    gid_t gid;
    std::uint32_t lacking;
    std::optional<std::string> acl;
    const char* refused;
  };
  std::vector<Case> cases = {
      {12345, 12345, 1u << CAP_CHOWN, std::nullopt, kOwnerText},
      {0, 23456, 1u << CAP_CHOWN, std::nullopt,
       "its group (23456) is not one of this user's groups, so a new copy made by this user could not keep it"},
      {12345, 12345, 1u << CAP_FOWNER, std::nullopt, kOwnerText}};
  {
    test::TempDir probe;
    if (holds_acls(probe)) {
      cases.push_back({12345, 12345, 1u << CAP_FOWNER,
                       acl_value({{kUserObj, 6}, {kUser, 0, 1000}, {kGroupObj, 6}, {kMask, 6}, {kOther, 6}}),
                       kOwnerText});
    }
  }
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path path = dir.write(".env", "SECRET=keep\n");
    if (c.acl) {
      ASSERT_EQ(set_xattr(path, kAccessAcl, *c.acl), 0);
    }
    ASSERT_EQ(::chown(path.c_str(), c.uid, c.gid), 0);
    // Writable by anyone, so the owner is the only thing that stops the write.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    test::without_capabilities(c.lacking, [&] {
      EXPECT_EQ(refused_env_write(path).value_or(""), c.refused);
      const Error error = test::caught_error([&] { upsert_env_var(path, "QUILLMERE_API_KEY", "k"); });
      EXPECT_EQ(error.chain_text(), "failed to write " + path.string() + ": " + c.refused) << c.uid << ":" << c.gid;
      EXPECT_EQ(left_as_it_is(error), c.refused);
    });
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(test::read_text(path), "SECRET=keep\n");
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
    EXPECT_EQ(xattr_of(path, kAccessAcl), c.acl);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".env"});
  }
}

// In a user namespace (a rootless container), every user or group outside it reads alike, so a
// new copy of a file could not be shown to keep such an owner, group or ACL entry. Such a file is
// never written, not even in place, which a kill or a second writer would leave torn: vyr leaves
// it exactly as it is (text, owner, group, mode with its set-id bits, ACL, inode and other names)
// and says which id it could not keep. A file whose ids are all mapped is stored as outside a
// namespace, by a new copy, also under a folder whose default ACL names a user outside.
TEST(EnvFileUpdate, InAUserNamespaceAFileWithIdsItCannotMapIsLeftAsItIs) {
  {
    test::TempDir probe;
    if (!holds_acls(probe)) GTEST_SKIP() << "the file system of the temporary folder holds no ACLs";
  }
  const bool root = ::geteuid() == 0;
  const std::string folder_lets_2000 =
      acl_value({{kUserObj, 7}, {kUser, 6, 2000}, {kGroupObj, 6}, {kMask, 7}, {kOther, 5}});
  const std::string file_lets_3000 =
      acl_value({{kUserObj, 6}, {kUser, 6, 3000}, {kGroupObj, 6}, {kMask, 6}, {kOther, 0}});
  const std::string file_lets_2000_read =
      acl_value({{kUserObj, 6}, {kUser, 4, 2000}, {kGroupObj, 4}, {kMask, 4}, {kOther, 0}});
  constexpr const char* kOwner =
      "its owner shows as the overflow id 65534 in this user namespace, so a new copy could not keep it";
  constexpr const char* kGroupText =
      "its group shows as the overflow id 65534 in this user namespace, so a new copy could not keep it";
  constexpr const char* kAcl =
      "its ACL has an entry for a user or group this user namespace cannot map, so a new copy could not keep it";
  struct Case {
    const char* name = "";
    const char* refused = "";               // why it is left alone; "" when the key is stored
    bool folder_default = false;            // the folder's default ACL names user 2000
    bool from_folder = false;               // the file is a new file of that folder, with its ACL
    std::optional<gid_t> folder_group{};    // a set-group-id folder of this group
    std::optional<std::string> file_acl{};  // the file's own ACL, set after the folder's
    std::optional<uid_t> owner{};           // the file's owner, when it is to be one outside
    std::optional<gid_t> group{};           // the file's group, when it is to be one outside
    unsigned mode = 0600;
    fs::path target = ".env";  // the file written; ".env" leads to it when it is not ".env"
    bool hard_link = false;    // the file has a second name outside the project
    bool needs_root = false;   // only root gives a file to another user or group
  };
  const Case cases[] = {
      {.name = "nothing outside the namespace", .mode = 0640},
      {.name = "a folder whose default ACL names a user outside", .folder_default = true, .mode = 0640},
      {.name = "an ACL the folder gave the file", .refused = kAcl, .folder_default = true, .from_folder = true},
      {.name = "an ACL of the file's own", .refused = kAcl, .file_acl = file_lets_2000_read},
      {.name = "an ACL of its own that reads as the folder's", .refused = kAcl, .folder_default = true,
       .file_acl = file_lets_3000, .mode = 0660},
      {.name = "the file a link leads to", .refused = kAcl, .file_acl = file_lets_3000, .target = "config/real.env"},
      {.name = "a group outside", .refused = kGroupText, .group = gid_t{3000}, .mode = 0640, .needs_root = true},
      {.name = "a group outside, set-group-id", .refused = kGroupText, .group = gid_t{3000}, .mode = 02640,
       .needs_root = true},
      {.name = "a group outside in a set-group-id folder of another", .refused = kGroupText,
       .folder_group = gid_t{2000}, .group = gid_t{3000}, .mode = 0640, .needs_root = true},
      {.name = "a group outside, with a second name", .refused = kGroupText, .group = gid_t{3000}, .mode = 0640,
       .hard_link = true, .needs_root = true},
      {.name = "an owner outside, set-user-id", .refused = kOwner, .owner = uid_t{3000}, .mode = 04660,
       .needs_root = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;
    test::TempDir dir;
    const fs::path project = dir / "project";
    const fs::path file = project / c.target;
    const std::string text = "A=1\nQUILLMERE_API_KEY=\nQUILLMERE_GATEWAY_API_KEY=\n";
    test::write_text(file, text);
    if (c.target != ".env") fs::create_symlink(c.target, project / ".env");
    if (c.folder_group) {
      ASSERT_EQ(::chown(file.parent_path().c_str(), static_cast<uid_t>(-1), *c.folder_group), 0);
      ASSERT_EQ(::chmod(file.parent_path().c_str(), 02775), 0);
    }
    if (c.folder_default) {
      ASSERT_EQ(set_xattr(file.parent_path(), kDefaultAcl, folder_lets_2000), 0);
    }
    if (c.from_folder) {
      fs::remove(file);
      write_file_replacing(file, text, 0600);
    }
    if (c.file_acl) {
      ASSERT_EQ(set_xattr(file, kAccessAcl, *c.file_acl), 0);
    }
    if (c.owner || c.group) {
      ASSERT_EQ(::chown(file.c_str(), c.owner.value_or(static_cast<uid_t>(-1)), c.group.value_or(static_cast<gid_t>(-1))), 0);
    }
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const fs::path other_name = dir / "elsewhere.env";
    if (c.hard_link) fs::create_hard_link(file, other_name);
    const auto acl_before = xattr_of(file, kAccessAcl);
    const auto names_before = names_in(file.parent_path());
    struct stat before{};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);

    // What vyr says of the file before it would write, and what a write that went ahead would meet.
    auto answer = test::in_user_namespace([&] {
      return refused_env_write(project / ".env").value_or("") + "|" +
             test::error_text([&] { store_api_key(project / ".env", "k"); });
    });
    if (!answer) GTEST_SKIP() << "no user namespace can be made here";
    struct stat after{};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    if (*c.refused == '\0') {
      EXPECT_EQ(*answer, "|");
      EXPECT_EQ(test::read_text(file), "A=1\nQUILLMERE_API_KEY=k\nQUILLMERE_GATEWAY_API_KEY=k\n");
      EXPECT_NE(after.st_ino, before.st_ino) << "a new copy";
      EXPECT_EQ(xattr_of(file, kAccessAcl), acl_before);
    } else {
      EXPECT_EQ(*answer, std::string(c.refused) + "|failed to write " + (project / ".env").string() + ": " + c.refused);
      EXPECT_EQ(test::read_text(file), text);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_nlink, before.st_nlink);
      EXPECT_EQ(std::tuple(after.st_mtim.tv_sec, after.st_mtim.tv_nsec),
                std::tuple(before.st_mtim.tv_sec, before.st_mtim.tv_nsec));
      EXPECT_EQ(xattr_of(file, kAccessAcl), acl_before);
      if (c.hard_link) {
        EXPECT_EQ(test::read_text(other_name), text);
      }
    }
    EXPECT_EQ(std::tuple(after.st_uid, after.st_gid, after.st_mode), std::tuple(before.st_uid, before.st_gid, before.st_mode));
    EXPECT_EQ(names_in(file.parent_path()), names_before);
  }
}

// One question decides whether a user's .env is replaced: can a new copy keep exactly its owner,
// group, ACL and mode? Where it cannot, vyr says why in the same words before the write and at it,
// and the file is left exactly as it was. Every cause is met as it is met in use: in the usual
// rootless map (0 inside is the user, 1 to 65536 are subordinate ids, so the overflow id 65534 is
// mapped too and reads alike for every id outside), as another user outside any namespace, in a
// team's group or not. Where a new copy can keep everything, the key is stored by it and the file
// keeps its owner, group, mode and ACL. "Permission denied" stays for a file the user may not write.
TEST(EnvFileUpdate, ANewCopyThatCouldNotKeepTheFileLeavesItAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives files to other users and becomes them";
  enum class Who {
    Root,         // root outside any namespace
    Rootless,     // root in the usual rootless map, in group 3000 outside
    UserInTeam,   // user 1000 outside, in groups 1000 and 3000
    UserAlone,    // user 1000 outside, in group 1000 only
  };
  constexpr const char* kTeamGroupOverflow =
      "its group shows as the overflow id 65534 in this user namespace, so a new copy could not keep it";
  constexpr const char* kOwnerOverflow =
      "its owner shows as the overflow id 65534 in this user namespace, so a new copy could not keep it";
  constexpr const char* kForeignGroup =
      "its group (3000) is not one of this user's groups, so a new copy made by this user could not keep it";
  const std::uint32_t mapped_user = test::kRootlessFirst + 9;         // 9 inside
  const std::uint32_t overflow_outside = test::kRootlessFirst + 65533;  // 65534 inside
  struct Case {
    const char* name = "";
    Who who = Who::Root;
    uid_t owner = 0;
    gid_t group = 0;
    unsigned mode = 0640;
    const char* refused = "";                    // why it is left alone; "" when the key is stored
    const char* write_error = "";                // what the write meets instead, where it is not "refused"
    std::optional<gid_t> folder_group{};         // a set-group-id folder of this group
    std::optional<std::uint32_t> acl_user{};     // the file's ACL lets this user read it
  };
  const Case cases[] = {
      {.name = "rootless: the user's file with the team's group", .who = Who::Rootless, .group = 3000,
       .refused = kTeamGroupOverflow},
      {.name = "rootless: a teammate's file", .who = Who::Rootless, .owner = 2000, .group = 3000, .mode = 0660,
       .refused = kOwnerOverflow},
      {.name = "rootless: a file of the id the overflow id maps to", .who = Who::Rootless,
       .owner = overflow_outside, .group = overflow_outside, .mode = 0666, .refused = kOwnerOverflow},
      {.name = "rootless: an ACL entry for a user outside", .who = Who::Rootless,
       .refused = "its ACL has an entry for a user or group this user namespace cannot map, so a new copy could not "
                  "keep it",
       .acl_user = 2000},
      {.name = "rootless: the user's own file", .who = Who::Rootless},
      {.name = "rootless: ids of the map, an ACL entry too", .who = Who::Rootless, .owner = mapped_user,
       .group = mapped_user, .acl_user = mapped_user},
      {.name = "outside: a teammate's file, user in the team", .who = Who::UserInTeam, .owner = 2000, .group = 3000,
       .mode = 0660, .refused = "its owner is another user (2000), so a new copy made by this user could not keep it"},
      {.name = "outside: the user's file with the team's group", .who = Who::UserInTeam, .owner = 1000, .group = 3000},
      {.name = "outside: the user's file with a group not the user's", .who = Who::UserAlone, .owner = 1000,
       .group = 3000, .refused = kForeignGroup},
      {.name = "outside: a teammate's file the user may not write", .who = Who::UserAlone, .owner = 2000,
       .group = 3000, .mode = 0660, .write_error = "Permission denied (os error 13)"},
      {.name = "outside: a group the set-group-id folder gives", .who = Who::UserAlone, .owner = 1000, .group = 3000,
       .folder_group = 3000},
      {.name = "outside: a set-group-id file of a group not the user's", .who = Who::UserAlone, .owner = 1000,
       .group = 3000, .mode = 02640, .refused = kForeignGroup, .folder_group = 3000},
      {.name = "root: a teammate's file", .who = Who::Root, .owner = 2000, .group = 3000, .mode = 0660},
      {.name = "root: a file of nobody", .who = Who::Root, .owner = 65534, .group = 65534, .mode = 0660},
  };
  bool acls = false;
  {
    test::TempDir probe;
    acls = holds_acls(probe);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.acl_user && !acls) continue;
    test::TempDir dir;
    // Others may pass through the scratch folder; the project is the user's.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path project = dir / "project";
    const fs::path file = project / ".env";
    const std::string text = "A=1\nQUILLMERE_API_KEY=\nQUILLMERE_GATEWAY_API_KEY=\n";
    test::write_text(file, text);
    const uid_t user = c.who == Who::UserInTeam || c.who == Who::UserAlone ? 1000 : 0;
    ASSERT_EQ(::chown(project.c_str(), user, c.folder_group.value_or(user)), 0);
    ASSERT_EQ(::chmod(project.c_str(), c.folder_group ? 02775 : 0755), 0);
    if (c.acl_user) {
      ASSERT_EQ(set_xattr(file, kAccessAcl,
                          acl_value({{kUserObj, 6}, {kUser, 4, *c.acl_user}, {kGroupObj, 4}, {kMask, 4}, {kOther, 0}})),
                0);
    }
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const auto acl_before = xattr_of(file, kAccessAcl);
    struct stat before{};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);

    // What vyr says of the file before it would write, and what the write meets.
    auto look_and_write = [&] {
      return refused_env_write(file).value_or("") + "|" + test::error_text([&] { store_api_key(file, "k"); });
    };
    std::optional<std::string> answer;
    switch (c.who) {
      case Who::Root: answer = look_and_write(); break;
      case Who::Rootless: answer = test::in_rootless_user_namespace(look_and_write, {3000}); break;
      case Who::UserInTeam: answer = test::as_user(1000, 1000, {1000, 3000}, look_and_write); break;
      case Who::UserAlone: answer = test::as_user(1000, 1000, {1000}, look_and_write); break;
    }
    if (!answer) GTEST_SKIP() << "no user namespace can be made here";
    struct stat after{};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    if (*c.refused == '\0' && *c.write_error == '\0') {
      EXPECT_EQ(*answer, "|");
      EXPECT_EQ(test::read_text(file), "A=1\nQUILLMERE_API_KEY=k\nQUILLMERE_GATEWAY_API_KEY=k\n");
      EXPECT_NE(after.st_ino, before.st_ino) << "a new copy";
    } else {
      const std::string why = *c.refused != '\0' ? c.refused : c.write_error;
      EXPECT_EQ(*answer, std::string(c.refused) + "|failed to write " + file.string() + ": " + why);
      EXPECT_EQ(test::read_text(file), text);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(std::tuple(after.st_mtim.tv_sec, after.st_mtim.tv_nsec),
                std::tuple(before.st_mtim.tv_sec, before.st_mtim.tv_nsec));
    }
    EXPECT_EQ(std::tuple(after.st_uid, after.st_gid, after.st_mode),
              std::tuple(before.st_uid, before.st_gid, before.st_mode));
    EXPECT_EQ(xattr_of(file, kAccessAcl), acl_before);
    EXPECT_EQ(names_in(project), std::vector<std::string>{".env"});
  }
}

// Where no id map can be read (no /proc), vyr cannot tell whether it runs in a user namespace, so
// it assumes it does: the overflow id may stand for any id outside, and a file of that id is left
// as it is. Every other id the system shows is one it maps, and is kept as anywhere else.
TEST(EnvFileUpdate, WhereNoIdMapCanBeReadTheOverflowIdIsNeverKept) {
  struct Case {
    uid_t owner;
    gid_t group;
    const char* refused;  // "" where the key is stored
  };
  const Case cases[] = {
      {65534, 65534, "its owner shows as the overflow id 65534 in this user namespace, so a new copy could not keep it"},
      {0, 65534, "its group shows as the overflow id 65534 in this user namespace, so a new copy could not keep it"},
      {2000, 3000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.owner) + ":" + std::to_string(c.group));
    test::TempDir dir;
    const fs::path file = dir.write(".env", "QUILLMERE_API_KEY=\n");
    if (::chown(file.c_str(), c.owner, c.group) != 0) GTEST_SKIP() << "only root gives a file to another user";
    auto answer = test::without_proc([&] {
      return refused_env_write(file).value_or("") + "|" + test::error_text([&] { store_api_key(file, "k"); });
    });
    if (!answer) GTEST_SKIP() << "no mount namespace can be made here";
    struct stat after{};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    EXPECT_EQ(std::pair(after.st_uid, after.st_gid), std::pair(c.owner, c.group));
    if (*c.refused == '\0') {
      EXPECT_EQ(*answer, "|");
      EXPECT_EQ(test::read_text(file), "QUILLMERE_API_KEY=k\n");
    } else {
      EXPECT_EQ(*answer, std::string(c.refused) + "|failed to write " + file.string() + ": " + c.refused);
      EXPECT_EQ(test::read_text(file), "QUILLMERE_API_KEY=\n");
    }
  }
}

// vyr's own copy of a .env (the staged file of `vyr dev`) keeps nothing of the one before: each
// write is a new owner-only file with what its folder gives, in a user namespace too.
TEST(EnvFileUpdate, VyrsOwnCopyKeepsNothingOfTheOneBefore) {
  {
    test::TempDir probe;
    if (!holds_acls(probe)) GTEST_SKIP() << "the file system of the temporary folder holds no ACLs";
  }
  const std::string folder_lets_2000 =
      acl_value({{kUserObj, 7}, {kUser, 6, 2000}, {kGroupObj, 6}, {kMask, 7}, {kOther, 5}});
  for (bool in_namespace : {false, true}) {
    SCOPED_TRACE(in_namespace ? "in a user namespace" : "outside");
    test::TempDir dir;
    const fs::path file = dir / "dev/.env";
    test::write_text(file, "A=1\n");
    ASSERT_EQ(set_xattr(file.parent_path(), kDefaultAcl, folder_lets_2000), 0);
    ASSERT_EQ(set_xattr(file, kAccessAcl,
                        acl_value({{kUserObj, 6}, {kUser, 6, 3000}, {kGroupObj, 6}, {kMask, 6}, {kOther, 4}})),
              0);
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(-1), 3000), 0);
    }
    // What the folder gives a new owner-only file.
    const fs::path fresh = dir / "dev/fresh";
    write_file_replacing(fresh, "", 0600);
    const auto folder_gives = xattr_of(fresh, kAccessAcl);
    struct stat given{};
    ASSERT_EQ(::lstat(fresh.c_str(), &given), 0);
    fs::remove(fresh);

    auto write = [&] {
      return test::error_text([&] { upsert_env_var(file, "B", "2", EnvFileRole::VyrsCopy); });
    };
    std::optional<std::string> error = in_namespace ? test::in_user_namespace(write) : write();
    if (!error) GTEST_SKIP() << "no user namespace can be made here";
    EXPECT_EQ(*error, "");
    EXPECT_EQ(test::read_text(file), "A=1\nB=2\n");
    EXPECT_EQ(xattr_of(file, kAccessAcl), folder_gives);
    struct stat after{};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    EXPECT_EQ(std::tuple(after.st_uid, after.st_gid, after.st_mode & 07777),
              std::tuple(given.st_uid, given.st_gid, given.st_mode & 07777));
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{".env"});
  }
}

TEST(EnvFileUpdate, GatewayKeyIsMirroredOnlyIntoABlankDeclaration) {
  struct Case {
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"QUILLMERE_GATEWAY_API_KEY=\n", "QUILLMERE_GATEWAY_API_KEY=k\n"},
      {"QUILLMERE_GATEWAY_API_KEY=\"  \"\n", "QUILLMERE_GATEWAY_API_KEY=k\n"},
      {"QUILLMERE_GATEWAY_API_KEY= # filled in by vyr\n", "QUILLMERE_GATEWAY_API_KEY=k\n"},
      {"QUILLMERE_GATEWAY_API_KEY=mine\n", "QUILLMERE_GATEWAY_API_KEY=mine\n"},
      {"OTHER=1\n", "OTHER=1\n"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    auto path = dir.write(".env", c.before);
    mirror_gateway_key(path, "k");
    EXPECT_EQ(test::read_text(path), c.after) << c.before;
  }
  EXPECT_TRUE(env_map_has_value({{"A", " x "}}, "A"));
  EXPECT_FALSE(env_map_has_value({{"A", "  "}}, "A"));
  EXPECT_FALSE(env_map_has_value({}, "A"));
}

}  // namespace
}  // namespace vyr::quillmere
