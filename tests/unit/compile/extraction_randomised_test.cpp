// A small, deterministic share of the fuzzing: random token soups and mutated fixtures through
// every TypeScript extraction, random child results through the Python protocol readers. Any
// exception other than vyr::Error fails the test; sanitizer builds catch the rest.
#include <gtest/gtest.h>

#include <random>

#include "fuzz/extraction_harness.hpp"
#include "support/run_vyr.hpp"
#include "util/file_io.hpp"

namespace vyr::compile {
namespace {

// Fragments of TypeScript, including literals at the edges of the grammar: a lone surrogate
// escape, a cut-off hex escape, a huge exponent, a bigint, comment openers and a raw 0xff byte.
// They are joined into random token soups or spliced into fixtures.
const char* const kTokens[] = {
    "export", "const", "let", "agent", "memory", "identity", "channel", "connector", "mcp", "sandbox",
    "defineCindral", "defineMemory", "memoryLayer", "defineIdentity", "channels", ".slack", ".github",
    "import", "* as m", "from", "'managed-cindrals'", "{", "}", "(", ")", "[", "]", ",", ",,", ":", ";", "=",
    "=>", "...", "as", "const", "satisfies", "!", "default", "function", "return", "name", "scope", "type",
    "'agent'", "\"user\"", "`t`", "`a${x}b`", "\"\\u{1F600}\"", "'\\uD83D'", "\"\\x4", "'\\01'", "0x1F", "1_000",
    "017", "1e400", "10n", ".5", "null", "undefined", "true", "[k]", "<div>", "</div>", "\n", " ", "//c\n",
    "/*", "*/", "é", "\xff", "\\",
};

TEST(ExtractionRandomised, TypeScriptModulesNeverCrash) {
  // The fixed seed makes every run draw the same inputs, so a failure repeats.
  std::mt19937 random(20240611);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };

  std::vector<std::string> seeds;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(vyr::test::fixtures_dir() / "extract")) {
    auto extension = entry.path().extension();
    if (entry.is_regular_file() && (extension == ".ts" || extension == ".tsx")) {
      // The first byte tells the harness the dialect: 1 for a .tsx file, 0 for .ts. The module
      // text follows it.
      seeds.push_back(std::string(extension == ".tsx" ? "\x01" : "\x00", 1) + read_file(entry.path()));
    }
  }
  ASSERT_FALSE(seeds.empty());

  for (int round = 0; round < 200; ++round) {
    std::string input;
    if (round % 2 == 0) {
      // Even rounds build a dialect byte, 0 or 1, followed by 1 to 40 random tokens, each followed
      // by a space.
      input.push_back(static_cast<char>(pick(2)));
      for (std::size_t i = 0, n = 1 + pick(40); i < n; ++i) {
        input += kTokens[pick(std::size(kTokens))];
        input += ' ';
      }
    } else {
      input = seeds[pick(seeds.size())];
      for (std::size_t i = 0, n = 1 + pick(6); i < n && input.size() > 1; ++i) {
        // Odd rounds mutate a fixture. Positions start at 1, so the dialect byte is never changed.
        auto at = 1 + pick(input.size() - 1);
        switch (pick(4)) {
          case 0: input[at] = static_cast<char>(random()); break;
          case 1: input.erase(at, pick(8)); break;
          case 2: input.insert(at, kTokens[pick(std::size(kTokens))]); break;
          // Duplicates up to 16 bytes at the position, which repeats whatever structure is there.
          default: input.insert(at, input.substr(at, pick(16))); break;
        }
      }
    }
    ASSERT_NO_THROW(vyr::fuzz::fuzz_typescript_module(input)) << input;
  }
  // Deep nesting must be refused, not overflow the stack.
  ASSERT_NO_THROW(vyr::fuzz::fuzz_typescript_module(std::string("\x00const v = ", 11) + std::string(20000, '[')));
  ASSERT_NO_THROW(vyr::fuzz::fuzz_typescript_module(std::string("\x00const v = ", 11) + std::string(3000, '[') +
                                                    std::string(3000, ']') + ";"));
  ASSERT_NO_THROW(vyr::fuzz::fuzz_typescript_module(std::string("\x00export const agent = ", 22) + std::string(2000, '(') +
                                                    "x" + std::string(2000, ')') + ";"));
  ASSERT_NO_THROW(vyr::fuzz::fuzz_typescript_module(std::string("\x00export const agent = ", 22) + std::string(5000, '-') + "1;"));
}

TEST(ExtractionRandomised, PythonProtocolReadersNeverCrash) {
  std::mt19937 random(7);
  const char* const fragments[] = {
      "{", "}", "[", "]", ",", ":", "\"name\"", "\"kind\"", "\"STATIC\"", "\"value\"", "\"model\"", "null", "true",
      "1", "-2.5e9", "\"is_factory\"", "\"unsupported_keys\"", "\"auth\"", "\"scope\"", "\"credentials\"",
      "\"detail\"", "\"config\"", "\"syntax_error\"", "\"line\"", "\"error\"", "\\u00e9", "\xff", "\x01", ":7:", " ",
  };
  for (int round = 0; round < 2000; ++round) {
    // The first byte is random and up to 29 fragments follow it. No mix of them may throw out of
    // the harness.
    std::string input(1, static_cast<char>(random()));
    for (std::size_t i = 0, n = random() % 30; i < n; ++i) input += fragments[random() % std::size(fragments)];
    ASSERT_NO_THROW(vyr::fuzz::fuzz_python_protocol(input)) << input;
  }
}

}  // namespace
}  // namespace vyr::compile
