// The deployment artefact: the source archive, its upload and remote build against a fake
// platform and object store, and the image path's tool runs and digest pin.
#include "deploy/artefact.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "support/archive_entries.hpp"
#include "support/error_text.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"
#include "util/deflate_stream.hpp"
#include "util/sha256.hpp"

namespace vyr::deploy {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::TempDir;

// A build directory with app files, the local tool chain's directories at its top, a deeper
// node_modules, a symbolic link, a FIFO and a name longer than a tar header holds.
fs::path make_build_dir(const TempDir& tmp) {
  // Every kind of entry the archive must leave out is made here: the top-level tool directories,
  // the top-level node_modules, a symbolic link, a FIFO. The test that uses it expects only four
  // entries to remain.
  fs::path build = tmp / "build";
  tmp.write("build/tessarine.json", "{}");
  tmp.write("build/_vyr_entry.ts", "export {}");
  // A node_modules below the top is ordinary app content and is expected in the archive; only the
  // one at the top of the build is left out.
  tmp.write("build/app/node_modules/dep/index.js", "x");
  tmp.write("build/.vyr-emit-venv/bin/python", "x");
  tmp.write("build/.vyr-emit-site/site.py", "x");
  tmp.write("build/node_modules/tsx/index.js", "x");
  tmp.write("build/" + std::string(120, 'l') + "/file.txt", "long");
  // The link is made before its target exists, which create_symlink allows. Its target lies
  // outside the build, so any archive entry for it would carry text from outside the build.
  fs::create_symlink(tmp / "outside.txt", build / "link.txt");
  tmp.write("outside.txt", "secret");
  ::mkfifo((build / "pipe").c_str(), 0600);
  return build;
}

// The archive's bytes, read back from its file.
std::string archive_bytes(const SourceArchive& archive) {
  // pread reads from offset 0 without moving the descriptor's position, so the same archive can be
  // read more than once. A short read fails the expectation and leaves the rest of the string as
  // zero bytes.
  std::string bytes(archive.size, '\0');
  EXPECT_EQ(::pread(archive.file.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return bytes;
}

TEST(SourceArchive, HoldsTheAppFilesSortedWithoutLocalToolsOrLinks) {
  TempDir tmp;
  auto build = make_build_dir(tmp);
  fs::create_directory(tmp / "scratch");
  // A separate scratch directory lets the test check afterwards that the archive left no file
  // behind there.
  auto archive = build_source_archive(build, tmp / "scratch");
  auto bytes = archive_bytes(archive);
  // Entries come in byte order, which is why "_vyr_entry.ts" comes before "app/…": '_' is 0x5F and
  // 'a' is 0x61. Likewise the name of 120 'l' characters comes before "tessarine.json" because 'l'
  // comes before 't'.
  EXPECT_EQ(test::gzip_tar_entries(bytes),
            (std::vector<std::string>{"_vyr_entry.ts", "app/node_modules/dep/index.js",
                                      std::string(120, 'l') + "/file.txt", "tessarine.json"}));
  // One build gives one archive.
  EXPECT_EQ(archive_bytes(build_source_archive(build, tmp / "scratch")), bytes);
  // The archive is a private file without a name: nothing is left in the temporary directory.
  struct stat st {};
  // fstat works on the open descriptor itself. A link count of 0 means no directory entry names
  // the file, and 0600 means only the owner can read or write it.
  ASSERT_EQ(::fstat(archive.file.get(), &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), archive.size);
  // This is the same condition seen from the directory: building two archives in it left nothing
  // behind.
  EXPECT_TRUE(fs::is_empty(tmp / "scratch"));
}

// Files whose archive bytes were recorded: modes of each kind, an empty file, one larger than a
// read buffer and a name longer than a tar header holds.
fs::path golden_build_dir(const TempDir& tmp) {
  struct File {
    std::string path;
    std::string text;
    unsigned mode;
  };
  std::string big;
  // Lines are added until the text reaches 70000 bytes, which makes it larger than a read buffer.
  // The value varies from line to line: for i = 3 the line is "export const value3 = 757;" because
  // 3 × 7919 = 23757, and 23757 % 1000 = 757.
  for (int i = 0; big.size() < 70000; ++i) {
    big += "export const value" + std::to_string(i) + " = " + std::to_string(i * 7919 % 1000) + ";\n";
  }
  for (const auto& f : std::vector<File>{{"tessarine.json", "{\"graphs\":{\"agent\":\"./_vyr_entry.ts:graph\"}}\n", 0644},
                                         {"_vyr_entry.ts", "export {}\n", 0644},
                                         {"app/run.sh", "#!/bin/sh\necho hi\n", 0755},
                                         {"app/big.js", big, 0640},
                                         {"app/empty.txt", "", 0600},
                                         {std::string(120, 'n') + "/file.txt", "long\n", 0644}}) {
    // Permissions are set after each write so that the process umask cannot change them. The 0755,
    // 0640 and 0600 modes must then appear as they are in the recorded tar headers.
    fs::permissions(tmp.write("build/" + f.path, f.text), static_cast<fs::perms>(f.mode));
  }
  return tmp / "build";
}

TEST(SourceArchive, KeepsItsRecordedBytes) {
  TempDir tmp;
  std::string archive = archive_bytes(build_source_archive(golden_build_dir(tmp), tmp.path()));
  // The tar is checked on its own, separately from the compression, so that a mismatch shows
  // whether the layout or the compressed bytes changed.
  std::string tar = test::gunzip(archive);
  EXPECT_EQ(test::gzip_tar_entries(archive),
            (std::vector<std::string>{"_vyr_entry.ts", "app/big.js", "app/empty.txt", "app/run.sh",
                                      std::string(120, 'n') + "/file.txt", "tessarine.json"}));
  // Headers (names, modes, zeroed owners and times, the long name's extended header), data,
  // padding and end marker, as recorded.
  EXPECT_EQ(tar.size(), 77312u);
  // The hash covers every header byte, the data, the padding and the end marker. Any change to the
  // order, modes, owners, times or long-name handling changes it.
  EXPECT_EQ(sha256_hex(tar), "c94b14e78bc5d0acab2fd4c15ad5adc823650e10696df4543daff28dd935ee38");
  // Compressed at level 6 in one gzip member whose header carries no name and no time.
  std::string level6;
  {
    // The recorded tar is compressed again with the same writer at level 6. If the archive matches
    // these bytes, its compressed form is pinned as well as its contents.
    DeflateWriter gzip(DeflateFormat::Gzip, 6, [&](std::string_view bytes) { level6.append(bytes); });
    gzip.write(tar);
    gzip.finish();
  }
  EXPECT_EQ(archive, level6);
}

TEST(SourceArchive, RefusesAMissingConfigAndAnArchiveOverTheLimit) {
  TempDir tmp;
  tmp.write("build/app.ts", "x");
  // The config check runs before any file is made, and the error names the build directory it
  // looked in.
  EXPECT_EQ(test::error_text([&] { build_source_archive(tmp / "build", tmp.path()); }),
            "compiled build at " + (tmp / "build").string() + " is missing tessarine.json");

  auto build = make_build_dir(tmp);
  // The size limit is inclusive. A limit equal to the measured size passes, while a limit one byte
  // smaller is refused.
  auto size = build_source_archive(build, tmp.path()).size;
  EXPECT_EQ(build_source_archive(build, tmp.path(), size).size, size);
  EXPECT_EQ(test::error_text([&] { build_source_archive(build, tmp.path(), size - 1); }),
            "source archive is 0.0 MB, which exceeds the 200 MB limit");
  // Only the first 37 characters are compared, because the rest of the message holds the path and
  // the system's error text.
  EXPECT_EQ(test::error_text([&] { build_source_archive(build, tmp / "missing"); }).substr(0, 37),
            "failed to create a temporary file in ");
  // Ctrl-C, once it is a flag, stops the archive.
  try {
    // A cancel check that is already true must end the build with an error marked as a
    // cancellation, not with a finished archive.
    build_source_archive(build, tmp.path(), kMaxSourceArchiveBytes, [] { return true; });
    ADD_FAILURE() << "a cancelled archive was finished";
  } catch (const Error& e) {
    EXPECT_TRUE(is_cancelled(e)) << e.chain_text();
  }
}

// Both of the client's URLs point at the same fake server, so requests to the platform and uploads
// to the object store are recorded in one place.
struct SourceFixture {
  test::TestContext t;
  test::FakeServer server;
  quillmere::PlatformClient client =
      quillmere::new_platform_client(t.http, server.base_url(), server.base_url(), "key", std::string("ws-1"));
  TempDir tmp;
  fs::path build = make_build_dir(tmp);
  std::vector<DeploySecret> secrets{{"API_TOKEN", "s3cret"}};

  // "dep%2F1" is the deployment id "dep/1" with its slash escaped, so this route only matches if
  // the id is sent as a single path segment. The reply sends the upload to the same fake server
  // under /bucket/obj.
  void upload_url() {
    server.on("POST", "/v2/deployments/dep%2F1/upload-url")
        .reply(Answer::json_of(200, {{"upload_url", server.base_url() + "/bucket/obj?sig=abc"}, {"object_path", "gs://b/obj"}}));
  }
  // create_source_archive writes the "Archived build (" line to the terminal. Its archive is then
  // passed to the upload and build-trigger steps.
  Json run() {
    return run_source_steps({t.terminal.terminal, client, t.http},
                            create_source_archive(t.terminal.terminal, build, tmp.path()), "dep/1", secrets);
  }
};

TEST(SourceSteps, UploadsTheArchiveAndTriggersTheRemoteBuild) {
  SourceFixture f;
  f.upload_url();
  f.server.on("PUT", "/bucket/obj").reply(Answer::empty(200));
  // The PATCH reply is what run returns, which is how "tenant_id" reaches the check below.
  f.server.on("PATCH", "/v2/deployments/dep%2F1").reply(Answer::json(200, R"({"id":"dep/1","tenant_id":"t"})"));
  EXPECT_EQ(f.run()["tenant_id"], "t");

  // The signed query is kept as given. 209715200 is 200 × 1024 × 1024, the 200 MB archive limit,
  // sent as the allowed upload range. The platform's API key must not go to the object store.
  auto put = f.server.requests_to("PUT", "/bucket/obj").at(0);
  EXPECT_EQ(put.query, "sig=abc");
  EXPECT_EQ(put.header("Content-Type"), "application/gzip");
  EXPECT_EQ(put.header("Content-Length"), std::to_string(put.body.size()));
  EXPECT_EQ(put.header("X-Goog-Content-Length-Range"), "0,209715200");
  EXPECT_EQ(put.header("X-Api-Key"), std::nullopt);
  EXPECT_EQ(test::gzip_tar_entries(put.body).size(), 4u);

  // The body is compared as exact text, so both the field order and the secrets list are fixed.
  auto patch = f.server.requests_to("PATCH", "/v2/deployments/dep%2F1").at(0);
  EXPECT_EQ(patch.body,
            R"({"revision_source":"internal_source","source_revision_config":{"source_tarball_path":"gs://b/obj",)"
            R"("tessarine_config_path":"tessarine.json"},"managed_cindral":true,"secrets":[{"name":"API_TOKEN","value":"s3cret"}]})");
  auto err = f.t.terminal.err.str();
  for (const char* line : {"Archived build (", "Received upload URL", "Uploaded source", "Remote build triggered"}) {
    EXPECT_NE(err.find(line), std::string::npos) << line;
  }
  // The secret's value goes into the PATCH body but must never reach the terminal.
  EXPECT_EQ(err.find("s3cret"), std::string::npos);
}

TEST(SourceSteps, FailuresStopTheirSpinnerAndShowWhatTheServerSaid) {
  {
    SourceFixture f;
    f.upload_url();
    // The reply body holds an escape byte. The expected message shows it as the four characters
    // "\x1b", so text from the server cannot send control sequences to the terminal.
    f.server.on("PUT", "/bucket/obj").reply(Answer::text(403, "<Error><Code>AccessDenied</Code>\x1b[31m</Error>"));
    EXPECT_EQ(test::error_text([&] { f.run(); }),
              "source upload failed with status 403: <Error><Code>AccessDenied</Code>\\x1b[31m</Error>");
    EXPECT_NE(f.t.terminal.err.str().find("Could not upload the source"), std::string::npos);
  }
  {
    SourceFixture f;
    // A reply without "object_path" fails with the field's name before any upload is tried.
    f.server.on("POST", "/v2/deployments/dep%2F1/upload-url").reply(Answer::json(200, R"({"upload_url":"x"})"));
    EXPECT_EQ(test::error_text([&] { f.run(); }), "upload URL: response missing string field 'object_path'");
    EXPECT_NE(f.t.terminal.err.str().find("Could not request an upload URL"), std::string::npos);
  }
}

// An upload that hangs is cut by Ctrl-C once it is a flag, as a cancellation, and nothing after
// it runs.
TEST(SourceSteps, CtrlCCutsAnUploadThatHangs) {
  SourceFixture f;
  f.upload_url();
  // The reply trickles out over 60 seconds, so the upload stays open long past the moment the flag
  // is set.
  f.server.on("PUT", "/bucket/obj").reply(Answer::dripping("{}", std::chrono::seconds(60)));
  // The flag is written by another thread, so the cancel check reads it atomically.
  std::atomic<bool> pressed{false};
  std::thread press([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pressed = true;
  });
  auto started = std::chrono::steady_clock::now();
  try {
    run_source_steps({f.t.terminal.terminal, f.client, f.t.http, [&] { return pressed.load(); }},
                     create_source_archive(f.t.terminal.terminal, f.build, f.tmp.path()), "dep/1", f.secrets);
    ADD_FAILURE() << "a cut upload went on";
  } catch (const Error& e) {
    EXPECT_TRUE(is_cancelled(e)) << e.chain_text();
  }
  press.join();
  // Twenty seconds is well below the reply's 60, so the upload ended because the flag was set, not
  // because the server finished.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // No PATCH request means the remote build was never triggered once the upload was cut.
  EXPECT_TRUE(f.server.requests_to("PATCH", "/v2/deployments/dep%2F1").empty());
}

TEST(ImageTool, ReportsStartFailuresAndUnsuccessfulExits) {
  TempDir tmp;
  // PATH is limited to the system directories, so only the system's sh and seq are used.
  Environment env = Environment().with("PATH", "/usr/bin:/bin");
  // On success only stdout is returned; what the tool wrote to stderr is dropped.
  EXPECT_EQ(run_image_tool({"sh", {"-c", "echo out; echo ' no such image ' >&2"}}, tmp.path(), "push it", env), "out\n");
  EXPECT_EQ(test::error_text([&] {
              // On a failing exit, the message is "failed to " followed by the action and the
              // trimmed stderr, so the spaces around " no such image " are gone.
              run_image_tool({"sh", {"-c", "echo ' no such image ' >&2; exit 3"}}, tmp.path(), "push it", env);
            }),
            "failed to push it: no such image");
  // A program that cannot be started fails with the same prefix followed by a start error.
  auto missing = test::error_text([&] { run_image_tool({"no-such-docker", {}}, tmp.path(), "push it", env); });
  EXPECT_TRUE(missing.starts_with("failed to push it: could not run no-such-docker: ")) << missing;
  // A build that says a great deal is shown by the end of it.
  auto talkative = test::error_text([&] {
    // 200000 lines go to stderr. The message keeps only the end of them: steps 199961 to 200000,
    // which is 40 lines, after a marker, and all of it under 16 KiB.
    run_image_tool({"sh", {"-c", "seq -f 'step %.0f' 1 200000 >&2; exit 1"}}, tmp.path(), "build it", env);
  });
  EXPECT_TRUE(talkative.starts_with("failed to build it: (earlier output left out)\nstep 199961\n")) << talkative.substr(0, 80);
  EXPECT_TRUE(talkative.ends_with("\nstep 200000")) << talkative.substr(talkative.size() - 40);
  EXPECT_LT(talkative.size(), 16u * 1024);
}

TEST(ImageTool, PinsTheDigestOfThePushedRepository) {
  const std::string hex(64, 'a');
  const std::string repo = "registry.local:5000/team/agent";
  struct Case {
    std::string digests;
    std::string want;  // the pinned reference, or "error: ..." for an error
  };
  // The cases cover these rules. Only an entry for exactly this repository counts, and another
  // repository's digest is ignored. Upper-case hex is kept as given. Sixty-three hex digits are
  // refused, and so is a doubled "@sha256:". Anything other than a JSON array of strings is
  // refused.
  for (const auto& c : std::vector<Case>{
           {"[\"other/agent@sha256:" + hex + "\",\"" + repo + "@sha256:" + hex + "\"]\n", repo + "@sha256:" + hex},
           {"[\"" + repo + "@sha256:" + std::string(64, 'F') + "\"]", repo + "@sha256:" + std::string(64, 'F')},
           {"[\"other/agent@sha256:" + hex + "\"]", "error: pushed image has no digest for " + repo},
           {"[]", "error: pushed image has no digest for " + repo},
           {"[\"" + repo + "@sha256:" + hex.substr(1) + "\"]",
            "error: pushed image did not resolve to an immutable sha256 digest"},
           {"[\"" + repo + "@sha256:@sha256:" + hex + "\"]",
            "error: pushed image did not resolve to an immutable sha256 digest"},
           {"null", "error: docker returned an invalid image digest list: expected a JSON array of strings"},
           {"[1]", "error: docker returned an invalid image digest list: expected a JSON array of strings"},
       }) {
    // The digest list is attached to every failure, so it is clear which case failed.
    SCOPED_TRACE(c.digests);
    std::string got;
    try {
      got = pin_image_digest(c.digests, repo);
    } catch (const Error& e) {
      // Errors are folded into the same string as results, so each case is one comparison.
      got = "error: " + e.chain_text();
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(ImageTool, BuildCommandsByLanguage) {
  // Only the program is checked for Python; for TypeScript the whole argument list is checked.
  auto py = image_build_command(compile::ProjectLanguage::Python, "r/a:v1");
  EXPECT_EQ(py.program, "uv");
  auto ts = image_build_command(compile::ProjectLanguage::TypeScript, "r/a:v1");
  EXPECT_EQ(ts.program, "npx");
  std::vector<std::string> ts_args = {"--yes", "@orvane/tessarine-cli@^1.5.1", "build", "-t", "r/a:v1"};
#if !defined(__x86_64__)
  // On a host that is not x86_64 the image is built for linux/amd64, so the expected arguments
  // gain that flag.
  ts_args.insert(ts_args.end(), {"--platform", "linux/amd64"});
#endif
  EXPECT_EQ(ts.args, ts_args);
}

}  // namespace
}  // namespace vyr::deploy
