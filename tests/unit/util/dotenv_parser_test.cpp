#include "util/dotenv_parser.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace vyr {

void PrintTo(const DotenvEntry& e, std::ostream* os) { *os << e.key << "=[" << e.value << "]"; }
void PrintTo(const DotenvLineError& e, std::ostream* os) { *os << "line " << e.line << ": " << e.message; }

namespace {

using Items = std::vector<DotenvItem>;

DotenvItem entry(std::string key, std::string value) { return DotenvEntry{std::move(key), std::move(value)}; }
DotenvItem failure(std::size_t line, std::string message) { return DotenvLineError{line, std::move(message)}; }

TEST(DotenvParser, ReadsWhatVyrWritesAndCommonForms) {
  struct Case {
    const char* name;
    std::string text;
    Items want;
  };
  const std::vector<Case> cases = {
      {"plain assignments, comments and blank lines",
       "# Quillmere\nQUILLMERE_API_KEY=abc\n\n  # indented comment\nOPENAI_API_KEY=\n",
       {entry("QUILLMERE_API_KEY", "abc"), entry("OPENAI_API_KEY", "")}},
      {"export prefix and blanks around =", "export A=1\nexport\tB = two words \n",
       {entry("A", "1"), entry("B", "two words")}},
      {"a key merely starting with export", "exporter=x\n", {entry("exporter", "x")}},
      {"single quotes are literal", "A='  $HOME \\n # not a comment '\n", {entry("A", "  $HOME \\n # not a comment ")}},
      {"double quotes understand escapes", "A=\"line\\none\\t\\\"q\\\" \\\\ \\$x \\q\"\n",
       {entry("A", "line\none\t\"q\" \\ $x \\q")}},
      {"comment after a quoted value", "A=\"x\"   # note\nB='y'#tight\n", {entry("A", "x"), entry("B", "y")}},
      {"unquoted value: # after a blank starts a comment, # inside does not", "A=abc # note\nB=a#b\n",
       {entry("A", "abc"), entry("B", "a#b")}},
      {"an empty value followed by a comment is empty; # right after = is the value",
       "A= # paste here\nexport B =\t# OpenAI\nC=#x\nD=  #\n", {entry("A", ""), entry("B", ""), entry("C", "#x"), entry("D", "")}},
      {"empty quoted values", "A=\"\"\nB=''\n", {entry("A", ""), entry("B", "")}},
      {"CRLF line ends and a byte-order mark", "\xEF\xBB\xBF" "A=1\r\nB=\"2\"\r\n", {entry("A", "1"), entry("B", "2")}},
      {"equals signs inside the value", "URL=https://x.test/?a=b\n", {entry("URL", "https://x.test/?a=b")}},
      {"last line without a line end", "A=1\nB=2", {entry("A", "1"), entry("B", "2")}},
      {"dotted names", "app.key=v\n", {entry("app.key", "v")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_dotenv(c.text), c.want) << c.name;
  }
}

TEST(DotenvParser, BadAssignmentCostsOnlyItsOwnLine) {
  struct Case {
    const char* name;
    std::string line;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no equals sign", "JUSTAWORD", "expected \"=\" after JUSTAWORD"},
      {"name starting with a digit", "1A=x", "expected a variable name"},
      {"blank inside the name", "MY KEY=x", "expected \"=\" after MY"},
      {"unclosed double quote", "A=\"open", "unclosed double quote"},
      {"unclosed single quote", "A='open", "unclosed single quote"},
      {"text after the closing quote", "A=\"x\"y", "unexpected text after the closing quote"},
      {"invalid UTF-8", "A=\xC3\x28", "not valid UTF-8"},
      {"export alone", "export", "expected \"=\" after export"},
  };
  for (const auto& c : cases) {
    auto items = parse_dotenv("GOOD1=a\n" + c.line + "\nGOOD2=b\n");
    EXPECT_EQ(items, (Items{entry("GOOD1", "a"), failure(2, c.message), entry("GOOD2", "b")})) << c.name;
  }
}

TEST(DotenvParser, QuotedValuesGoOnOverLinesUpToTheirClosingQuote) {
  struct Case {
    const char* name;
    std::string text;
    Items want;
  };
  const std::vector<Case> cases = {
      {"double quotes over two lines", "MULTI=\"first\nsecond\"\nC=3\n",
       {entry("MULTI", "first\nsecond"), entry("C", "3")}},
      {"a certificate whose lines look like assignments",
       "CERT='-----BEGIN-----\nMIIBab==\nX=y\n-----END-----' # pem\nC=3\n",
       {entry("CERT", "-----BEGIN-----\nMIIBab==\nX=y\n-----END-----"), entry("C", "3")}},
      {"escapes and CR LF line ends inside", "A=\"one\\t\r\ntwo \\\"q\\\"\"\r\nB=2\r\n",
       {entry("A", "one\t\ntwo \"q\""), entry("B", "2")}},
      {"line numbers count the lines a value took", "A=\"x\ny\"\nB\n", {entry("A", "x\ny"), failure(3, "expected \"=\" after B")}},
      // An unclosed quote costs its own line only, not the assignments after it.
      {"a quote that never closes", "A=\"open\nB=2\nC=3\n",
       {failure(1, "unclosed double quote"), entry("B", "2"), entry("C", "3")}},
      {"a closing quote followed by more than a comment", "A='open\nB='two'\nC=3\n",
       {failure(1, "unclosed single quote"), entry("B", "two"), entry("C", "3")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_dotenv(c.text), c.want) << c.name;
  }
}

// What an editor learns about one line: the name, the lines the assignment takes, its value,
// and the quote that reads on past the text it was given.
TEST(DotenvParser, ReadsOneAssignmentAtTheStartOfATextLikeTheWholeReader) {
  struct Case {
    const char* name;
    std::string text;
    std::string want_name;
    std::string want_taken;
    std::optional<std::string> want_value;
    char want_open_quote;
  };
  const std::vector<Case> cases = {
      {"one line keeps its carriage return", "A=1\r\nB=2\n", "A", "A=1\r", "1", 0},
      {"a value over several lines", "M=\"x\nN=y\"\nB=1\n", "M", "M=\"x\nN=y\"", "x\nN=y", 0},
      {"a comment", "  # note\nA=1\n", "", "  # note", std::nullopt, 0},
      {"a line without a name", "=1\nA=1\n", "", "=1", std::nullopt, 0},
      {"a quote that never closes", "B='open\nC=1\n", "B", "B='open", std::nullopt, '\''},
      {"a quote closed by more than a comment", "A=\"x\nB=y\"z\n", "A", "A=\"x", std::nullopt, 0},
      {"a quote closed on its line", "A=\"x\" # c\nB=\"\n", "A", "A=\"x\" # c", "x", 0},
  };
  for (const auto& c : cases) {
    auto span = read_dotenv_assignment(c.text);
    EXPECT_EQ(span.name, c.want_name) << c.name;
    EXPECT_EQ(c.text.substr(0, span.end), c.want_taken) << c.name;
    EXPECT_EQ(span.value, c.want_value) << c.name;
    EXPECT_EQ(span.open_quote, c.want_open_quote) << c.name;
  }
  // Whether a later line closes a quote, past the escapes of double quotes only.
  EXPECT_FALSE(dotenv_line_closes_quote("A=say \\\"hi\\\"", '"'));
  EXPECT_TRUE(dotenv_line_closes_quote("A=\\\\\" # c", '"'));
  EXPECT_TRUE(dotenv_line_closes_quote("A=it\\'s", '\''));
  EXPECT_FALSE(dotenv_line_closes_quote("A='x", '"'));
}

}  // namespace
}  // namespace vyr

namespace vyr {
namespace {

TEST(DotenvValueText, EveryValueReadsBackUnchanged) {
  const std::string values[] = {
      "plain",     "",          "a b",          " lead",       "trail ",       "pass #word",   "#start",
      "it's",      "say \"hi\"", "both ' and \"", "line\nbreak", "cr\r\nlf",     "tab\there",    "back\\slash",
      "$HOME",     "q'\n$x\\",  "héllo",        "=eq=",        "\"quoted\"",   "'single'",
  };
  for (const auto& value : values) {
    // The other ways to write it, for a line that must not close a quote, read back as well.
    const auto texts = dotenv_value_texts(value);
    EXPECT_EQ(texts.front(), dotenv_value_text(value));
    for (const auto& text : texts) {
      std::string line = "KEY=" + text + "\n";
      auto items = parse_dotenv(line);
      ASSERT_EQ(items.size(), 1u) << line;
      auto* entry = std::get_if<DotenvEntry>(&items[0]);
      ASSERT_NE(entry, nullptr) << line;
      EXPECT_EQ(entry->value, value) << line;
      EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    }
  }
  EXPECT_EQ(dotenv_value_text("sk-abc_123"), "sk-abc_123");
  EXPECT_EQ(dotenv_value_texts("a#b"), (std::vector<std::string>{"'a#b'", "\"a#b\""}));
  EXPECT_EQ(dotenv_value_texts("it's"), (std::vector<std::string>{"\"it's\""}));
}

}  // namespace
}  // namespace vyr
