// The streamed gzip writer and reader and the tar writer and reader, checked against each other
// and against Python's tarfile, which stands for the readers of the archives outside this tool.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "child.hpp"
#include "support/error_text.hpp"
#include "support/file_modes.hpp"
#include "support/python_interpreter.hpp"
#include "support/temp_dir.hpp"
#include "util/deflate_stream.hpp"
#include "util/error.hpp"
#include "util/tar_reader.hpp"
#include "util/tar_writer.hpp"

namespace vyr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

std::string gzip(std::string_view data) {
  std::string out;
  DeflateWriter writer(DeflateFormat::Gzip, 6, [&](std::string_view b) { out.append(b); });
  writer.write(data);
  writer.finish();
  return out;
}

ByteSource string_source(const std::string& bytes, std::size_t piece = 1000) {
  auto at = std::make_shared<std::size_t>(0);
  return [&bytes, at, piece](char* out, std::size_t size) {
    std::size_t n = std::min({size, piece, bytes.size() - *at});
    std::copy_n(bytes.data() + *at, n, out);
    *at += n;
    return n;
  };
}

std::string gunzip(const std::string& compressed) {
  InflateReader reader(DeflateFormat::Gzip, string_source(compressed));
  std::string out;
  char buffer[777];
  while (std::size_t n = reader.read(buffer, sizeof buffer)) out.append(buffer, n);
  return out;
}

TEST(DeflateStream, GzipRoundTripsWithAFixedHeader) {
  std::string data;
  for (int i = 0; i < 200000; ++i) data += static_cast<char>(i * 31 % 253);
  auto compressed = gzip(data);
  // Magic, deflate, no flags, modification time 0, extra flags, operating system 255.
  EXPECT_EQ(compressed.substr(0, 8), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8));
  EXPECT_EQ(static_cast<unsigned char>(compressed[9]), 255);
  EXPECT_EQ(compressed, gzip(data));
  EXPECT_EQ(gunzip(compressed), data);
  EXPECT_EQ(gunzip(gzip("")), "");
}

TEST(DeflateStream, ReaderRefusesTruncatedAndCorruptStreams) {
  auto compressed = gzip(std::string(5000, 'x') + "tail");
  EXPECT_THROW(gunzip(compressed.substr(0, compressed.size() - 3)), Error);  // trailer cut
  EXPECT_THROW(gunzip(compressed.substr(0, 12)), Error);
  auto bad_crc = compressed;
  bad_crc[bad_crc.size() - 6] ^= 0x55;
  EXPECT_THROW(gunzip(bad_crc), Error);
  EXPECT_THROW(gunzip("not gzip at all"), Error);
}

// A tree with what a build directory can hold: nested files, an empty file, an executable, a
// name longer than a ustar header holds, a link that leads out of the tree, and a FIFO.
struct TreeFixture {
  TempDir tmp;
  fs::path root = tmp / "tree";
  std::string long_name = "deep/" + std::string(120, 'n') + ".txt";

  TreeFixture() {
    write_text(tmp / "outside-secret.txt", "secret outside the tree\n");
    write_text(root / "b.txt", "bee\n");
    write_text(root / "a/inner.txt", "inner\n");
    write_text(root / "empty", "");
    write_text(root / "run.sh", "#!/bin/sh\n");
    fs::permissions(root / "run.sh", fs::perms(0755));
    write_text(root / long_name, std::string(70000, 'L'));
    fs::create_symlink(tmp / "outside-secret.txt", root / "escape");
    EXPECT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
  }

  std::string archive(const TarTreeOptions& options, std::string_view prefix = "project") const {
    std::string out;
    TarWriter writer([&](std::string_view b) { out.append(b); });
    writer.add_tree(root, prefix, options);
    writer.finish();
    return out;
  }
};

std::vector<std::string> entry_names(const std::string& tar) {
  std::vector<std::string> names;
  read_tar_entries(string_source(tar, 300), [&](const std::string& path) { names.push_back(path); });
  return names;
}

TEST(TarWriter, WritesTheTreeInNameOrderWithoutFollowingLinks) {
  TreeFixture f;
  auto tar = f.archive({});
  EXPECT_EQ(entry_names(tar), (std::vector<std::string>{
                                  "project/", "project/a/", "project/a/inner.txt", "project/b.txt", "project/deep/",
                                  "project/" + f.long_name, "project/empty", "project/escape", "project/pipe",
                                  "project/run.sh"}));
  EXPECT_EQ(tar.find("secret outside the tree"), std::string::npos);
  EXPECT_EQ(tar.size() % 512, 0u);
}

TEST(TarWriter, ArchiveReadsBackWithPythonTarfile) {
  TreeFixture f;
  auto path = f.tmp / "out.tar.gz";
  write_text(path, gzip(f.archive({})));
  ChildCommand python;
  python.program = test::python_interpreter().string();
  python.env = Environment::from_process();
  python.args = {"-c", R"PY(
import sys, tarfile
with tarfile.open(sys.argv[1], "r:gz") as t:
    for m in t.getmembers():
        kind = "d" if m.isdir() else "l" if m.issym() else "p" if m.isfifo() else "f"
        extra = m.linkname if m.issym() else str(len(t.extractfile(m).read())) if m.isfile() else ""
        print(kind, oct(m.mode), m.name, extra)
)PY",
                 path.string()};
  auto r = run_captured(python);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "d 0o755 project \n"
            "d 0o755 project/a \n"
            "f 0o644 project/a/inner.txt 6\n"
            "f 0o644 project/b.txt 4\n"
            "d 0o755 project/deep \n"
            "f 0o644 project/" + f.long_name + " 70000\n"
            "f 0o644 project/empty 0\n"
            "l 0o777 project/escape " + (f.tmp / "outside-secret.txt").string() + "\n"
            "p 0o644 project/pipe \n"
            "f 0o755 project/run.sh 10\n");
}

TEST(TarWriter, OptionsLeaveOutLinksSpecialFilesDirectoriesAndFilteredEntries) {
  TreeFixture f;
  TarTreeOptions options;
  options.directories = TarTreeOptions::Directories::Omit;
  options.links = TarTreeOptions::Links::Omit;
  options.special_files = TarTreeOptions::SpecialFiles::Omit;
  options.metadata = TarTreeOptions::Metadata::Zeroed;
  options.include = [](std::string_view relative, bool) { return relative != "deep" && relative != "empty"; };
  auto tar = f.archive(options, "");
  EXPECT_EQ(entry_names(tar), (std::vector<std::string>{"a/inner.txt", "b.txt", "run.sh"}));
  // Zeroed metadata: the same tree gives the same bytes even after its times change.
  fs::last_write_time(f.root / "b.txt", fs::file_time_type::clock::now() - std::chrono::hours(5));
  EXPECT_EQ(f.archive(options, ""), tar);
}

TEST(TarWriter, RefusesATreeThatIsALinkAndNamesTheEntryThatFails) {
  TreeFixture f;
  fs::create_directory_symlink(f.root, f.tmp / "linked");
  std::string out;
  TarWriter writer([&](std::string_view b) { out.append(b); });
  try {
    writer.add_tree(f.tmp / "linked", "");
    FAIL() << "a linked tree was archived";
  } catch (const Error& e) {
    EXPECT_EQ(e.short_text(), "failed to add " + (f.tmp / "linked").string() + " to archive");
  }
  write_text(f.root / "z-unreadable", "x");
  fs::permissions(f.root / "z-unreadable", fs::perms::none);
  test::with_file_modes_enforced([&] {
    TarWriter second([](std::string_view) {});
    EXPECT_EQ(test::error_text([&] { second.add_tree(f.root, ""); }),
              "failed to add " + (f.root / "z-unreadable").string() + " to archive: Permission denied (os error 13)");
  });
}

TEST(TarReader, RefusesDamagedArchives) {
  TreeFixture f;
  auto tar = f.archive({});
  auto bad_sum = tar;
  bad_sum[600] ^= 1;  // inside the second header
  EXPECT_THROW(entry_names(bad_sum), Error);
  // Cut inside the long file's data.
  EXPECT_THROW(entry_names(tar.substr(0, 512 * 12)), Error);
  // Without the end marker, the entries read so far are still listed.
  auto names = entry_names(tar.substr(0, 512 * 2));
  EXPECT_EQ(names, (std::vector<std::string>{"project/", "project/a/"}));
}

}  // namespace
}  // namespace vyr
