/*
 * Checks the hashing behind input fingerprints, starting with how hash_path, hash_text and
 * hash_optional_text feed a SipHash-1-3 hasher. It also checks that tree_digest matches an
 * independent Python encoding of a directory tree, and that the tree digest and input_fingerprint
 * change with each input they cover. Two local helpers hash one path or raw bytes on a fresh
 * hasher, so encodings can be compared with hand-built byte strings. Tree digests read links
 * without following them, and input_fingerprint refuses a listed project file that has become a
 * link.
 */
#include "eval/input_fingerprint.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "child.hpp"
#include "compile/project_layout.hpp"
#include "support/python_interpreter.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace vyr::eval {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

// Hashes one path alone, so two spellings can be compared by their results.
std::uint64_t path_hash(std::string_view path) {
  SipHasher13 h;
  hash_path(h, path);
  return h.finish();
}

// Hashes the given bytes with nothing added, giving the reference value for a hand-built encoding.
std::uint64_t bytes_hash(std::string_view bytes) {
  SipHasher13 h;
  h.write(bytes);
  return h.finish();
}

TEST(InputFingerprint, PathEncodingFollowsComponentsNotSpelling) {
  // Separators and "." components add nothing; the component lengths are folded into the count.
  EXPECT_EQ(path_hash("a/b"), path_hash("a//b"));
  EXPECT_EQ(path_hash("a/b"), path_hash("a/./b"));
  EXPECT_EQ(path_hash("a/b"), path_hash("a/b/"));
  EXPECT_EQ(path_hash("a/b"), path_hash("a/b/."));
  // The same bytes a and b are written either way, but the folded count differs: a/b folds 1 and
  // then 1 with rotations between, while ab folds 2 once.
  EXPECT_NE(path_hash("a/b"), path_hash("ab"));
  // Same bytes abc and same total length, but rotating after each component makes the count depend
  // on where the split falls.
  EXPECT_NE(path_hash("ab/c"), path_hash("a/bc"));
  // A name starting with a dot is a real component; only a lone dot is skipped.
  EXPECT_NE(path_hash("a/.b"), path_hash("a/b"));
  // "ab" then the count: 2, rotated right by 2 bits.
  EXPECT_EQ(path_hash("ab"), bytes_hash(std::string("ab") + std::string("\x00\x00\x00\x00\x00\x00\x00\x80", 8)));
}

TEST(InputFingerprint, TextsAndOptionalTextsAreDelimited) {
  SipHasher13 a, b, absent, empty;
  hash_text(a, "ab");
  hash_text(a, "c");
  hash_text(b, "a");
  hash_text(b, "bc");
  // Without a delimiter both hashers would see the bytes abc; the encoding keeps the split
  // visible.
  EXPECT_NE(a.finish(), b.finish());
  hash_optional_text(absent, std::nullopt);
  hash_optional_text(empty, std::string());
  // An absent text hashes as eight zero bytes, while an empty present text has a different
  // nine-byte encoding, so absent and empty never collide.
  EXPECT_EQ(absent.finish(), bytes_hash(std::string(8, '\0')));
  EXPECT_EQ(empty.finish(), bytes_hash(std::string("\x01\0\0\0\0\0\0\0\xff", 9)));
}

// A small tree of every kind, and its digest computed by a separate implementation of the
// encoding in Python, whose bytes hash is SipHash-1-3 with zero keys when PYTHONHASHSEED=0.
TEST(InputFingerprint, TreeDigestMatchesAnIndependentEncoding) {
  // The tree holds a regular file, an executable file in a subdirectory, a relative symlink and a
  // FIFO, so every branch of the encoding is taken.
  TempDir tmp;
  const auto root = tmp / "tree";
  write_text(root / "b.txt", "bee");
  write_text(root / "a/inner.js", "console.log(1)\n");
  // Mode bits are part of the encoding, so this file's 0755 matters to the digest.
  fs::permissions(root / "a/inner.js", fs::perms(0755));
  fs::create_symlink("../b.txt", root / "a/link");
  // ASSERT because without the FIFO the branch for other kinds would go untested.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  // The script visits names in sorted order and writes each relative path with the same component
  // folding, followed by a kind byte. After the kind byte, a link adds its mode and target, a
  // regular file its mode, length and data, and a directory its entries recursively. The script
  // prints the low 64 bits of the hash as 16 hex digits.
  const char* script = R"PY(
import os, stat, sys
MASK = 2**64 - 1
def u64(n): return (n & MASK).to_bytes(8, "little")
def encode_path(p):
    out, count, start = b"", 0, 0
    def component(c):
        nonlocal out, count
        out += c
        count = (count + len(c)) & MASK
        count = ((count >> 2) | (count << 62)) & MASK
    for i in range(len(p)):
        if p[i:i+1] == b"/":
            if i > start: component(p[start:i])
            start = i + 1
            tail = p[start:]
            if tail == b"." or tail.startswith(b"./"): start += 1
    if start < len(p): component(p[start:])
    return out + u64(count)
def tree(root, rel):
    out = b""
    d = os.path.join(root, rel) if rel else root
    for name in sorted(os.listdir(d)):
        child = rel + b"/" + name if rel else name
        full = os.path.join(root, child)
        st = os.lstat(full)
        mode = (st.st_mode & 0xFFFF).to_bytes(4, "little")
        out += encode_path(child)
        if stat.S_ISDIR(st.st_mode): out += b"\x01" + tree(root, child)
        elif stat.S_ISLNK(st.st_mode): out += b"\x00" + mode + encode_path(os.readlink(full))
        elif stat.S_ISREG(st.st_mode):
            data = open(full, "rb").read()
            out += b"\x02" + mode + u64(len(data)) + data
        else: out += b"\x03" + mode
    return out
print("%016x" % (hash(tree(os.fsencode(sys.argv[1]), b"")) & MASK))
)PY";
  ChildCommand python;
  python.program = test::python_interpreter().string();
  python.env = Environment::from_process().with("PYTHONHASHSEED", "0");
  python.args = {"-c", script, root.string()};
  auto r = run_captured(python);
  // Python's stderr is shown if the script fails.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // print adds a newline, hence the one appended to the C++ digest.
  EXPECT_EQ(tree_digest(root) + "\n", r.out);
}

TEST(InputFingerprint, TreeDigestSeesEveryChangeButNeverFollowsLinks) {
  TempDir tmp;
  const auto root = tmp / "tree";
  write_text(tmp / "outside.txt", "outside");
  write_text(root / "file.txt", "one");
  fs::create_symlink(tmp / "outside.txt", root / "link");
  const auto before = tree_digest(root);
  // Two digests of an unchanged tree must agree.
  EXPECT_EQ(tree_digest(root), before);

  write_text(tmp / "outside.txt", "changed outside");  // behind the link: not part of the tree
  // The link is hashed by its target path, so content behind it does not count.
  EXPECT_EQ(tree_digest(root), before);

  // Changes accumulate on the same tree, so each digest must differ from every earlier one, which
  // the set insert checks. The link change uses the comma operator to remove the link and then
  // recreate it with the relative target elsewhere. An empty new directory still adds its name and
  // kind.
  std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"contents", [&] { write_text(root / "file.txt", "two"); }},
      {"mode", [&] { fs::permissions(root / "file.txt", fs::perms(0700)); }},
      {"link target", [&] { fs::remove(root / "link"), fs::create_symlink("elsewhere", root / "link"); }},
      {"new empty directory", [&] { fs::create_directory(root / "empty"); }},
      {"rename", [&] { fs::rename(root / "file.txt", root / "file2.txt"); }},
  };
  std::set<std::string> seen = {before};
  for (const auto& [label, change] : changes) {
    change();
    EXPECT_TRUE(seen.insert(tree_digest(root)).second) << label;
  }
}

TEST(InputFingerprint, ChangesWithEachInput) {
  TempDir tmp;
  write_text(tmp / "project/agent.ts", "export const agent = 1;\n");
  write_text(tmp / "runtime/runtime/index.js", "x");
  // Only agent.ts is listed in the layout; the runtime directory is hashed through the third
  // argument instead.
  compile::ProjectLayout layout;
  layout.root = tmp / "project";
  layout.entry = "agent.ts";
  layout.files = {"agent.ts"};
  FingerprintInputs base;
  base.runtime_version = "0.0.1";
  base.api_version = "0.16.0rc5";
  auto fingerprint = [&](const FingerprintInputs& in) { return input_fingerprint(in, layout, tmp / "runtime"); };
  const auto first = fingerprint(base);
  // The fingerprint is 16 characters long and repeatable for the same inputs.
  EXPECT_EQ(first.size(), 16u);
  EXPECT_EQ(fingerprint(base), first);

  std::set<std::string> seen = {first};
  std::vector<std::pair<std::string, std::function<void(FingerprintInputs&)>>> changes = {
      {"runtime version", [](auto& in) { in.runtime_version = "0.0.2"; }},
      {"language", [](auto& in) { in.language = compile::ProjectLanguage::Python; }},
      {"model override", [](auto& in) { in.model_override = "x"; }},
      {"api version", [](auto& in) { in.api_version = "0.17.0"; }},
      {"python version", [](auto& in) { in.python_version = "3.12"; }},
      {"source revision", [](auto& in) { in.source_revision = "abc"; }},
      {"clean tree", [](auto& in) { in.dirty = false; }},
  };
  // Unlike the tree test, each change starts from a fresh copy of base, so each field is compared
  // alone against base and all other variants.
  for (const auto& [label, change] : changes) {
    auto in = base;
    change(in);
    EXPECT_TRUE(seen.insert(fingerprint(in)).second) << label;
  }
  // Editing the listed project file and then a runtime file each changes the result with base
  // inputs.
  write_text(tmp / "project/agent.ts", "export const agent = 2;\n");
  EXPECT_TRUE(seen.insert(fingerprint(base)).second) << "project file";
  write_text(tmp / "runtime/runtime/index.js", "y");
  EXPECT_TRUE(seen.insert(fingerprint(base)).second) << "runtime file";

  // agent.ts becomes a link to an existing file, and the fingerprint must throw instead of reading
  // through it.
  fs::remove(tmp / "project/agent.ts");
  fs::create_symlink(tmp / "runtime/runtime/index.js", tmp / "project/agent.ts");
  try {
    fingerprint(base);
    FAIL() << "a project file replaced by a link was read through it";
  } catch (const Error& e) {
    // The message names the project path, not the link's target.
    EXPECT_EQ(e.short_text(), "failed to read " + (tmp / "project/agent.ts").string());
  }
}

}  // namespace
}  // namespace vyr::eval
