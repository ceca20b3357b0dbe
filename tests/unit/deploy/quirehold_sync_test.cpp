// The Quirehold context sync against a scripted Quirehold: hashes, the deploy manifest, first
// and repeated syncs, edits made in Quirehold under each strategy, memory and bad files.
#include "deploy/quirehold_sync.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support/error_text.hpp"
#include "support/fake_quirehold.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace vyr::deploy {
namespace {

using test::Answer;
using test::FakeServer;

constexpr const char* kDirectory = "/v1/platform/quirehold/repos/-/agent/directories";
constexpr const char* kCommits = "/v1/platform/quirehold/repos/-/agent/directories/commits";

// Expects an empty file set to give no hash at all, while a one-file set hashes to exactly that
// file's own hash.
TEST(ContextHash, KnownVectorAndManifestText) {
  EXPECT_EQ(hash_context_file("instructions.md", "abc"), "fnv1a128:6ede2137e5c168641b414d095097ae2b");
  EXPECT_EQ(hash_context_files({}), std::nullopt);
  // Path and text lengths are hashed, so moving bytes between them changes the hash.
  EXPECT_NE(hash_context_file("ab", "c"), hash_context_file("a", "bc"));
  EXPECT_EQ(hash_context_files({{"instructions.md", "abc"}}), hash_context_file("instructions.md", "abc"));

  DeployManifest manifest{hash_context_file("instructions.md", "abc"), std::nullopt};
  // The manifest is compact JSON with instructions before skills and a trailing newline; a missing
  // section hash is written as null.
  EXPECT_EQ(deploy_manifest_text(manifest),
            "{\"instructions\":\"fnv1a128:6ede2137e5c168641b414d095097ae2b\",\"skills\":null}\n");
  EXPECT_EQ(parse_deploy_manifest(deploy_manifest_text(manifest)), manifest);
  // Unknown keys are ignored and a missing key reads as no hash, here instructions.
  EXPECT_EQ(parse_deploy_manifest(R"({"skills":"h","other":1})"), (DeployManifest{std::nullopt, "h"}));
  // Only checks that a non-string section value is refused with some message.
  EXPECT_NE(test::error_text([] { parse_deploy_manifest(R"({"skills":3})"); }), "");
}

// remote_context_state must refuse manifest, instructions.md and skills/ entries that lack string
// content; the manifest row with "[]" has text, but text that is not a JSON object.
TEST(RemoteContext, RefusesFilesThatAreNotText) {
  struct Case {
    std::map<std::string, Json> files;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {{{".vyr/deploy-manifest.json", Json{{"type", "file"}}}}, "Quirehold deploy manifest is not a text file"},
           {{{".vyr/deploy-manifest.json", Json{{"content", "[]"}}}},
            "Quirehold deploy manifest is invalid: expected a JSON object"},
           {{{"instructions.md", Json{{"content", 5}}}}, "Quirehold instructions.md is not a text file"},
           {{{"skills/a.png", Json{{"binary", true}}}}, "Quirehold skill 'skills/a.png' is not a text file"},
       }) {
    EXPECT_EQ(test::error_text([&] { remote_context_state(c.files); }), c.want);
  }
  // Other files, binary or not, are not the sync's business.
  EXPECT_NO_THROW(remote_context_state({{"memories/x.bin", Json{{"binary", true}}}}));
}

// Members are constructed in declaration order: client needs t.http and server.base_url(), and
// layout needs dir.path(), so moving those fields above their sources would use them before they
// exist.
struct SyncTest : ::testing::Test {
  FakeServer server;
  test::TestContext t;
  test::TempDir dir;
  quillmere::QuireholdClient client =
      quillmere::new_quirehold_client(t.http, server.base_url(), server.base_url(), "key-1", "ws-1");
  compile::ProjectLayout layout{dir.path(), "agent.ts", {}, compile::ProjectLanguage::TypeScript};

  // The layout names agent.ts as its entry file, so each test starts with that file on disk.
  SyncTest() { dir.write("agent.ts", "export default {}\n"); }

  // Scripts the repo lookup to find repo r1 tagged managed-cindrals, so the sync skips creating
  // it.
  void repo_exists() { server.on("GET", test::quirehold::repo_path("agent")).reply(test::quirehold::repo("r1", {"managed-cindrals"})); }

  // A directory answer holding `files` as text entries, with commit "c1".
  static Answer directory(const ContextFiles& files) {
    // Every file becomes a text entry; the commit hash is always "c1", which the first sync test
    // then expects as parent_commit.
    Json entries = Json::object();
    for (const auto& [path, text] : files) entries[path] = Json{{"type", "file"}, {"content", text}};
    return Answer::json_of(200, Json{{"commit_hash", "c1"}, {"files", entries}});
  }

  // Passes the fixture's terminal, prompter, client and layout with repo handle "agent"; memory
  // and strategy vary by test.
  QuireholdSyncResult sync(std::optional<args::ContextStrategy> strategy = std::nullopt, bool memory = false) {
    return sync_quirehold_context({t.terminal.terminal, t.prompter, client, layout, "agent", memory, strategy});
  }

  // Asserts exactly one commit was posted, and returns an empty Json instead of indexing into an
  // empty vector when none was.
  Json committed_files() {
    auto commits = server.requests_to("POST", kCommits);
    EXPECT_EQ(commits.size(), 1u);
    return commits.empty() ? Json() : commits[0].json()["files"];
  }

  static std::string manifest(const std::optional<std::string>& instructions, const std::optional<std::string>& skills) {
    return deploy_manifest_text({instructions, skills});
  }
};

// A 404 on the repo lookup makes the sync create the repo, then read its directory and commit to
// it.
TEST_F(SyncTest, FirstSyncCreatesTheRepoAndWritesEverything) {
  dir.write("instructions.md", "Be brief.");
  dir.write("skills/search/SKILL.md", "search");
  // The .DS_Store and __pycache__ entries must be skipped: neither appears in the expected commit
  // or in the skills hash.
  dir.write("skills/.DS_Store", "junk");
  dir.write("skills/__pycache__/x.pyc", "junk");
  server.on("GET", test::quirehold::repo_path("agent")).reply(Answer::json(404, R"({"detail":"none"})"));
  server.on("POST", "/api/v1/repos").reply(Answer::json(201, "{}"));
  // The remote holds a skill the project lacks and a memory file; the skill is deleted and the
  // memory file is left alone.
  server.on("GET", kDirectory).reply(directory({{"skills/old/SKILL.md", "old"}, {"memories/m.md", "keep"}}));
  server.on("POST", kCommits).reply(Answer::json(200, R"({"commit_hash":"c2"})"));

  // With memory declared, the sync seeds an empty memories/agent/AGENTS.md, as the expected commit
  // shows.
  QuireholdSyncResult result = sync(std::nullopt, /*memory=*/true);

  Json create = server.requests_to("POST", "/api/v1/repos")[0].json();
  EXPECT_EQ(create, (Json{{"repo_handle", "agent"},
                          {"repo_type", "agent"},
                          {"is_public", false},
                          {"description", "Managed Cindrals deployed context"},
                          {"tags", {"managed-cindrals"}}}));
  Json files = committed_files();
  // A null value marks a deletion; memories/m.md is absent from the commit, so the commit does not
  // touch it.
  EXPECT_EQ(files, (Json{{".vyr/deploy-manifest.json",
                          {{"type", "file"},
                           {"content", manifest(hash_context_file("instructions.md", "Be brief."),
                                                hash_context_files({{"skills/search/SKILL.md", "search"}}))}}},
                         {"instructions.md", {{"type", "file"}, {"content", "Be brief."}}},
                         {"memories/agent/AGENTS.md", {{"type", "file"}, {"content", ""}}},
                         {"skills/old/SKILL.md", nullptr},
                         {"skills/search/SKILL.md", {{"type", "file"}, {"content", "search"}}}}));
  // The parent commit is the commit_hash from the directory read, so a concurrent change can be
  // detected.
  EXPECT_EQ(server.requests_to("POST", kCommits)[0].json()["parent_commit"], "c1");
  EXPECT_TRUE(result.committed);
  EXPECT_TRUE(result.has_skills);
  // Memory is declared here, so no memory file is counted as unmounted.
  EXPECT_EQ(result.memory_files_not_mounted, 0u);
  EXPECT_NE(t.terminal.err.str().find("Synced Quirehold context (agent)"), std::string::npos);
}

TEST_F(SyncTest, UnchangedProjectMakesNoCommit) {
  dir.write("instructions.md", "Be brief.");
  ContextFiles repo = {{"instructions.md", "Be brief."},
                       {".vyr/deploy-manifest.json", manifest(hash_context_file("instructions.md", "Be brief."), std::nullopt)}};
  repo_exists();
  // Two directory answers are queued because the sync reads the directory twice; with both equal
  // to the local state, no commit is posted.
  server.on("GET", kDirectory).reply(directory(repo)).reply(directory(repo));
  QuireholdSyncResult result = sync();
  EXPECT_FALSE(result.committed);
  EXPECT_FALSE(result.has_skills);
  EXPECT_NE(t.terminal.err.str().find("Quirehold context already current"), std::string::npos);

  // The repo changing between the two readings is reported, not written over.
  ContextFiles edited = repo;
  edited["instructions.md"] = "Someone else's.";
  // The repo lookup is scripted again for this second sync.
  server.on("GET", test::quirehold::repo_path("agent")).reply(test::quirehold::repo("r1", {"managed-cindrals"}));
  // The first reading matches the project and the second differs, which gives the
  // changed-during-deploy error instead of a commit.
  server.on("GET", kDirectory).reply(directory(repo)).reply(directory(edited));
  EXPECT_EQ(test::error_text([&] { sync(); }), "Quirehold repo 'agent' changed during deploy; rerun `vyr deploy` to retry");
  EXPECT_NE(t.terminal.err.str().find("Could not sync Quirehold context"), std::string::npos);
}

// The manifest records hashes of "synced" versions. The repo's instructions still match theirs, so
// only the local side changed them, while the repo's skills differ from theirs and from the local
// copy, so only skills conflict.
TEST_F(SyncTest, EditsMadeInQuireholdUnderEachStrategy) {
  dir.write("instructions.md", "local");
  dir.write("skills/a.md", "local skill");
  const std::string recorded_i = hash_context_file("instructions.md", "synced");
  const std::string recorded_s = *hash_context_files({{"skills/a.md", "synced skill"}});
  // Skills were edited in Quirehold since the last sync; instructions were not, and changed locally.
  ContextFiles repo = {{"instructions.md", "synced"},
                       {"skills/a.md", "edited skill"},
                       {".vyr/deploy-manifest.json", manifest(recorded_i, recorded_s)}};
  const std::string local_i = hash_context_file("instructions.md", "local");
  const std::string local_s = *hash_context_files({{"skills/a.md", "local skill"}});

  struct Case {
    std::string name;
    std::optional<args::ContextStrategy> strategy;
    bool tty;
    std::optional<bool> answer;  // the confirmation, when asked
    bool kept;
  };
  for (const auto& c : std::vector<Case>{
           {"overwrite", args::ContextStrategy::Overwrite, false, std::nullopt, false},
           {"keep", args::ContextStrategy::KeepQuirehold, false, std::nullopt, true},
           {"asked yes", std::nullopt, true, true, false},
           {"asked no", std::nullopt, true, false, true},
       }) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server and context, so posted commits, stderr text and expected
    // prompts never carry over between cases.
    FakeServer s;
    // stdin_tty decides whether the sync may ask; the no-strategy cases have a terminal so the
    // prompt is reachable.
    test::TestContext tc(Environment(), {.stdin_tty = c.tty});
    auto qc = quillmere::new_quirehold_client(tc.http, s.base_url(), s.base_url(), "k", std::nullopt);
    s.on("GET", test::quirehold::repo_path("agent")).reply(test::quirehold::repo("r1", {"managed-cindrals"}));
    s.on("GET", kDirectory).reply(directory(repo));
    s.on("POST", kCommits).reply(Answer::json(200, "{}"));
    // The confirmation is expected only in the two cases with no strategy; the explicit strategies
    // must decide without asking.
    if (c.answer) tc.prompter.expect_confirm("Overwrite Quirehold-edited skills/ with the local version?", *c.answer);

    auto result = sync_quirehold_context({tc.terminal.terminal, tc.prompter, qc, layout, "agent", false, c.strategy});

    Json files = s.requests_to("POST", kCommits)[0].json()["files"];
    std::string err = tc.terminal.err.str();
    bool warned = err.find("Preserved Quirehold edits; local context was not applied to those sections.") != std::string::npos;
    EXPECT_EQ(warned, c.kept);
    EXPECT_EQ(c.answer.has_value(), err.find("Quirehold skills/ changed since the last VYR sync.") != std::string::npos);
    // Instructions were changed only locally, so every strategy writes the local text.
    EXPECT_EQ(files["instructions.md"]["content"], "local");
    if (c.kept) {
      EXPECT_FALSE(files.contains("skills/a.md"));
      // Keeping Quirehold's skills leaves them out of the commit, and the manifest keeps the
      // recorded skills hash instead of a hash of the repo's edited skills, while instructions get
      // the new local hash.
      EXPECT_EQ(files[".vyr/deploy-manifest.json"]["content"], manifest(local_i, recorded_s));
    } else {
      EXPECT_EQ(files["skills/a.md"]["content"], "local skill");
      EXPECT_EQ(files[".vyr/deploy-manifest.json"]["content"], manifest(local_i, local_s));
    }
    // has_skills follows the local project, which has skills in every case, even when they are not
    // written.
    EXPECT_TRUE(result.has_skills);
  }

  // Both sections edited: without a strategy and without a terminal nothing is written.
  repo["instructions.md"] = "edited";
  repo_exists();
  server.on("GET", kDirectory).reply(directory(repo));
  EXPECT_EQ(test::error_text([&] { sync(); }),
            "Quirehold instructions.md and skills/ changed since the last VYR sync. Re-run with --context-strategy "
            "overwrite or --context-strategy keep-quirehold.");
  EXPECT_TRUE(server.requests_to("POST", kCommits).empty());
}

// The manifest's skills hash matches neither side, so the repo's skills count as edited in
// Quirehold. Repo skills {a: same, gone: gone} differ from local {a: same}, so this is still a
// conflict, which Overwrite resolves; instructions match the record and are gone locally, so they
// are deleted.
TEST_F(SyncTest, OnlyRealConflictsCountAndRemovalsAreSynced) {
  // Skills edited in Quirehold to exactly the local version are no conflict; instructions
  // removed locally are deleted from the repo; skills removed locally are deleted too.
  dir.write("skills/a.md", "same");
  ContextFiles repo = {{"instructions.md", "old"},
                       {"skills/a.md", "same"},
                       {"skills/gone.md", "gone"},
                       {"memories/notes.md", "kept"},
                       {".vyr/deploy-manifest.json", manifest(hash_context_file("instructions.md", "old"), "fnv1a128:00")}};
  repo_exists();
  server.on("GET", kDirectory).reply(directory(repo));
  server.on("POST", kCommits).reply(Answer::json(200, "{}"));
  // Skills: repo hash differs from the manifest, but the local copy differs as well (gone.md),
  // so this is a conflict; overwrite applies it.
  auto result = sync(args::ContextStrategy::Overwrite);
  Json files = committed_files();
  EXPECT_EQ(files["instructions.md"], nullptr);
  EXPECT_EQ(files["skills/gone.md"], nullptr);
  // Files equal on both sides are left out of the commit; only changes and deletions are sent.
  EXPECT_FALSE(files.contains("skills/a.md"));
  // Memory files are neither written nor deleted, even when the project declares no memory.
  EXPECT_FALSE(files.contains("memories/notes.md"));
  EXPECT_EQ(files[".vyr/deploy-manifest.json"]["content"],
            manifest(std::nullopt, hash_context_files({{"skills/a.md", "same"}})));
  // Memory is off and the repo holds one memories/ file, so exactly one is reported as not
  // mounted.
  EXPECT_EQ(result.memory_files_not_mounted, 1u);
  EXPECT_NE(t.terminal.err.str().find("This project declares no memory, so 1 existing Quirehold memory file(s) will "
                                      "not be mounted (they are preserved, not deleted). Add memory.ts with "
                                      "`defineMemory({ agent: memoryLayer() })` to mount them again."),
            std::string::npos);
}

// Existing shared notes at memories/AGENTS.md seed memories/agent/AGENTS.md; the old path is not
// in the commit, so it is not deleted. A 409 on commit gives the same changed-during-deploy error
// as a changed reading.
TEST_F(SyncTest, MemorySeedAndConcurrentCommit) {
  ContextFiles repo = {{"memories/AGENTS.md", "shared notes"}};
  repo_exists();
  server.on("GET", kDirectory).reply(directory(repo));
  server.on("POST", kCommits).reply(Answer::json(409, R"({"detail":"stale parent"})"));
  EXPECT_EQ(test::error_text([&] { sync(std::nullopt, /*memory=*/true); }),
            "Quirehold repo 'agent' changed during deploy; rerun `vyr deploy` to retry");
  // The commit was posted before its 409, so committed_files still finds exactly one.
  Json files = committed_files();
  EXPECT_EQ(files["memories/agent/AGENTS.md"]["content"], "shared notes");
  EXPECT_FALSE(files.contains("memories/AGENTS.md"));
}

// A skill that is not UTF-8 fails the sync with its path before any directory read or commit, and
// the terminal reports the inspection failure.
TEST_F(SyncTest, BadLocalFilesFailBeforeAnyWrite) {
  dir.write("skills/a.md", std::string("\xff\xfe", 2));
  repo_exists();
  EXPECT_EQ(test::error_text([&] { sync(); }),
            "Quirehold only accepts UTF-8 text files; failed to read " + (dir / "skills/a.md").string() +
                ": stream did not contain valid UTF-8");
  EXPECT_NE(t.terminal.err.str().find("Could not inspect Quirehold context"), std::string::npos);

  std::filesystem::remove(dir / "skills/a.md");
  // One byte over kMaxContextFileBytes; read_local_context is called directly, and only the
  // "larger than" wording is checked.
  std::string big(kMaxContextFileBytes + 1, 'x');
  dir.write("instructions.md", big);
  EXPECT_NE(test::error_text([&] { read_local_context(layout); }).find("larger than"), std::string::npos);
}

// Each case fails by naming the path and what it really is, and the checks after the loop show
// that no directory read or commit happened in any case.
TEST_F(SyncTest, ContextThatIsThereButNotARegularFileFailsByNameAndDeletesNothing) {
  namespace fs = std::filesystem;
  // Were any of these taken for absent, the repo's copy would be deleted; a FIFO is never
  // opened, so none of them can hang the sync.
  dir.write("elsewhere.md", "outside");
  const std::string read_failed = "Quirehold only accepts UTF-8 text files; failed to read " + dir.path().string();
  const std::string skills_failed = "Quirehold skills must be a directory; failed to read " + (dir / "skills").string();
  struct Case {
    std::function<void()> make;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {[&] { ASSERT_EQ(mkfifo((dir / "instructions.md").c_str(), 0600), 0); },
            read_failed + "/instructions.md: it is a FIFO, not a regular file"},
           {[&] { fs::create_symlink(dir / "elsewhere.md", dir / "instructions.md"); },
            read_failed + "/instructions.md: it is a symbolic link, not a regular file"},
           {[&] { fs::create_directory(dir / "instructions.md"); },
            read_failed + "/instructions.md: it is a directory, not a regular file"},
           {[&] {
              dir.write("skills/a/SKILL.md", "a");
              ASSERT_EQ(mkfifo((dir / "skills/a/pipe").c_str(), 0600), 0);
            },
            read_failed + "/skills/a/pipe: it is a FIFO, not a regular file"},
           {[&] {
              fs::create_directories(dir / "skills");
              fs::create_symlink(dir / "elsewhere.md", dir / "skills/linked.md");
            },
            read_failed + "/skills/linked.md: it is a symbolic link, not a regular file"},
           {[&] {
              dir.write("shared/SKILL.md", "shared");
              fs::create_directory_symlink(dir / "shared", dir / "skills");
            },
            skills_failed + ": it is a symbolic link, not a directory"},
           {[&] { dir.write("skills", "not a folder"); }, skills_failed + ": it is a regular file, not a directory"},
       }) {
    // Clears what the previous case made; remove_all on a missing path does nothing.
    fs::remove_all(dir / "instructions.md");
    fs::remove_all(dir / "skills");
    c.make();
    // Only the repo lookup is scripted, so a directory read would reach an unscripted path.
    server.on("GET", test::quirehold::repo_path("agent")).reply(test::quirehold::repo("r1", {"managed-cindrals"}));
    EXPECT_EQ(test::error_text([&] { sync(args::ContextStrategy::Overwrite); }), c.want);
  }
  EXPECT_TRUE(server.requests_to("GET", kDirectory).empty());
  EXPECT_TRUE(server.requests_to("POST", kCommits).empty());
}

// What never leaves the project is never read, counted against the file limit (here exactly the
// files read) or refused: a ".env" of any kind in skills, and the file a ".env" link leads to (not
// UTF-8 here, so a read would refuse it). Other skill files are read as before.
TEST_F(SyncTest, EnvFilesAndTheFilesEnvLinksLeadToAreNotRead) {
  namespace fs = std::filesystem;
  // Two bytes that are not UTF-8: reading a file holding them would fail, so an empty error shows
  // that the file was never read.
  const std::string binary_secret("\xff\xfe", 2);
  struct Case {
    const char* name;
    std::function<void()> make;
    std::vector<std::string> read;
  };
  const std::vector<std::string> all = {"skills/notes.md", "skills/research/SKILL.md", "skills/research/token.txt"};
  const std::vector<std::string> no_token = {"skills/notes.md", "skills/research/SKILL.md"};
  for (const auto& c : std::vector<Case>{
           {"env files in skills",
            [&] {
              dir.write("skills/research/.env", binary_secret);
              dir.write("skills/research/.env.local", "KEY=1");
              ASSERT_EQ(mkfifo((dir / "skills/.env.pipe").c_str(), 0600), 0);
            },
            all},
           {"a project .env link to a skill file",
            [&] {
              dir.write("skills/research/token.txt", binary_secret);
              fs::create_symlink("skills/research/token.txt", dir / ".env");
            },
            no_token},
           {"a skills .env link to a sibling",
            [&] {
              dir.write("skills/research/token.txt", binary_secret);
              fs::create_symlink("token.txt", dir / "skills/research/.env");
            },
            no_token},
           {"a .env link outside",
            [&] {
              dir.write("outside/.secret", "KEY=1");
              fs::create_symlink(dir / "outside/.secret", dir / "skills/.env");
            },
            all},
           {"a dangling .env link", [&] { fs::create_symlink("missing", dir / "skills/.env"); }, all},
       }) {
    // Resets the project to the same three skill files before each case adds its .env variant.
    for (const char* path : {".env", "skills", "outside"}) fs::remove_all(dir / path);
    dir.write("skills/notes.md", "notes");
    dir.write("skills/research/SKILL.md", "research");
    dir.write("skills/research/token.txt", "not a secret");
    c.make();
    // The layout is rediscovered so it sees the .env and links this case just made.
    layout = compile::discover_project(dir.path());
    ContextFiles context;
    // The limit is set to the number of files expected to be read, so counting any skipped .env
    // file or link target would exceed it.
    EXPECT_EQ(test::error_text([&] { context = read_local_context(layout, c.read.size()); }), "") << c.name;
    std::vector<std::string> read;
    // Paths are gathered in the context's own iteration order, which the expected lists follow.
    for (const auto& [path, text] : context) read.push_back(path);
    EXPECT_EQ(read, c.read) << c.name;
  }
  // The limit counts only what is read.
  EXPECT_EQ(test::error_text([&] { read_local_context(layout, 2); }),
            "skills/ holds more than 2 files; Quirehold context is limited to that many");
}

// Instructions that a .env link leads to hold its secrets: they are not read, as if absent.
TEST_F(SyncTest, InstructionsThatAnEnvLinkLeadsToAreNotRead) {
  // Without a link, the instructions are read as usual.
  dir.write("instructions.md", "KEY=secret");
  layout = compile::discover_project(dir.path());
  EXPECT_EQ(read_local_context(layout).count("instructions.md"), 1u);
  // The .env link is relative and points at instructions.md, so after rediscovery the instructions
  // count as absent.
  std::filesystem::create_symlink("instructions.md", dir / ".env");
  layout = compile::discover_project(dir.path());
  EXPECT_EQ(read_local_context(layout).count("instructions.md"), 0u);
}

// A repo that holds a ".env" from an earlier deploy loses it, as it loses any file the project no
// longer has; it was recorded, so this is no conflict.
TEST_F(SyncTest, AnEnvFileSyncedEarlierIsDeletedWithoutAConflict) {
  // The earlier deploy recorded a skills hash that included .env, and the repo still matches that
  // record, so only the local side changed and no conflict arises.
  dir.write("skills/research/SKILL.md", "research");
  dir.write("skills/research/.env", "KEY=1");
  ContextFiles earlier = {{"skills/research/.env", "KEY=1"}, {"skills/research/SKILL.md", "research"}};
  ContextFiles repo = earlier;
  repo[".vyr/deploy-manifest.json"] = manifest(std::nullopt, hash_context_files(earlier));
  repo_exists();
  server.on("GET", kDirectory).reply(directory(repo));
  server.on("POST", kCommits).reply(Answer::json(200, R"({"commit_hash":"c2"})"));
  auto result = sync();
  EXPECT_TRUE(result.committed);
  Json files = committed_files();
  // The .env is deleted because it is no longer read locally, while SKILL.md is unchanged and left
  // out of the commit.
  EXPECT_EQ(files["skills/research/.env"], nullptr);
  EXPECT_FALSE(files.contains("skills/research/SKILL.md"));
  EXPECT_EQ(files[".vyr/deploy-manifest.json"]["content"],
            manifest(std::nullopt, hash_context_files({{"skills/research/SKILL.md", "research"}})));
}

// Only a prefix of each error is compared, so messages may carry more detail after it.
TEST_F(SyncTest, DirectoryAnswersThatMakeNoSense) {
  struct Case {
    Answer answer;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {Answer::json(200, R"({"commit_hash":"c"})"), "Quirehold directory response has no `files` field"},
           {Answer::json(200, R"({"commit_hash":"c","files":[]})"), "Quirehold directory response has a non-object `files` field"},
           {Answer::json(200, R"({"files":{"a":{}}})"), "Quirehold directory response lists files but no `commit_hash`"},
           {Answer::text(200, "nope"), "failed to decode response from Quirehold directory"},
           {Answer::json(500, R"({"detail":"down"})"), "down (HTTP 500)"},
       }) {
    server.on("GET", kDirectory).reply(c.answer);
    EXPECT_EQ(test::error_text([&] { read_quirehold_directory(client, "agent"); }).substr(0, c.want.size()), c.want);
  }
  // Two answers are queued for two calls: a 404 reads as no directory at all, and a null files
  // field as an empty directory.
  server.on("GET", kDirectory).reply(Answer::json(404, "{}")).reply(Answer::json(200, R"({"files":null})"));
  EXPECT_FALSE(read_quirehold_directory(client, "agent").has_value());
  EXPECT_TRUE(read_quirehold_directory(client, "agent")->files.empty());
}

}  // namespace
}  // namespace vyr::deploy
