#include "util/dotenv_document.hpp"

#include <random>

#include <gtest/gtest.h>

#include "util/dotenv_parser.hpp"

namespace vyr {
namespace {

// One edit: set `name` to `value`, or remove it when there is no value.
struct Edit {
  std::string name;
  std::optional<std::string> value;
};

void apply(DotenvDocument& document, const Edit& edit) {
  if (edit.value) {
    document.set(edit.name, *edit.value);
  } else {
    document.remove(edit.name);
  }
}

// The line end of the first line of `text`, none when it has none.
std::optional<std::string> first_line_end(const std::string& text) {
  auto feed = text.find('\n');
  if (feed == std::string::npos) return std::nullopt;
  return feed > 0 && text[feed - 1] == '\r' ? "\r\n" : "\n";
}

// The edits one after another, each on a fresh read of the text before it: what writing the
// file once per edit gives. Sets `same_line_end` to false when a text on the way has lost the
// line end of the first (a fresh read then adds lines with another one, and a document that
// read the first text does not).
std::string one_at_a_time(std::string text, const std::vector<Edit>& edits, bool* same_line_end = nullptr) {
  const auto first = first_line_end(text);
  for (const auto& edit : edits) {
    if (same_line_end && first_line_end(text) != first) *same_line_end = false;
    DotenvDocument document(text);
    apply(document, edit);
    text = document.text();
  }
  return text;
}

std::string all_at_once(const std::string& text, const std::vector<Edit>& edits) {
  DotenvDocument document(text);
  for (const auto& edit : edits) apply(document, edit);
  return document.text();
}

TEST(DotenvDocument, ManyEditsGiveWhatOneEditAtATimeGives) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Edit> edits;
    std::string want;
  };
  const Case cases[] = {
      {"set, add and remove keep every other byte", "# c\nA=1\nexport B = 2 # b\nC=3\n",
       {{"A", "x"}, {"D", "4"}, {"C", std::nullopt}, {"E", "five #5"}, {"A", "y"}},
       "# c\nA=y\nexport B = 2 # b\nD=4\nE='five #5'\n"},
      {"an added line edited again, then removed, then added anew", "A=1\n",
       {{"N", "1"}, {"N", "2"}, {"N", std::nullopt}, {"M", "m"}, {"N", "3"}}, "A=1\nM=m\nN=3\n"},
      {"removed, then set again: appended", "A=1\nB=2\nA=3\n", {{"A", std::nullopt}, {"A", "4"}}, "B=2\nA=4\n"},
      {"CR LF, no final line end, a byte-order mark", "\xEF\xBB\xBF" "A=1\r\nB=2",
       {{"B", std::nullopt}, {"C", "3"}, {"A", "0"}}, "\xEF\xBB\xBF" "A=0\r\nC=3\r\n"},
      {"the only line removed leaves an empty text", "A=1", {{"A", std::nullopt}}, ""},
      {"a value over several lines replaced and removed", "M=\"a\nB=b\"\nB=1\n",
       {{"M", "one"}, {"B", std::nullopt}, {"M", std::nullopt}}, ""},
      {"the same value changes nothing", "A=1", {{"A", "1"}}, "A=1"},
      // A quote that closes on a later line followed by more than a comment: dropping that line
      // lets it close further on, over the lines after it.
      {"an edit of a line an open quote looked at", "A=\"open\nB=x\"y\nC=z\"\nD=1\n",
       {{"B", std::nullopt}, {"C", "new"}, {"D", "2"}}, "A=\"open\nC=z\"\nD=2\nC=new\n"},
      // A quote that never closes is closed by an added value that starts with "#" ('#x' reads
      // as a closing quote and a comment), and takes the lines up to it.
      {"an added line that closes a quote", "A='open\nB=1\n", {{"G", "#x"}, {"B", "2"}, {"A", std::nullopt}}, "B=2\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(all_at_once(c.text, c.edits), c.want) << c.name;
    EXPECT_EQ(one_at_a_time(c.text, c.edits), c.want) << c.name;
  }
}

TEST(DotenvDocument, ValuesFollowTheEdits) {
  DotenvDocument document("A=1\nA=\"2\"\nB='open\nC= # none\n");
  EXPECT_EQ(document.value("A"), "2");
  EXPECT_EQ(document.value("B"), std::nullopt);
  EXPECT_EQ(document.value("C"), "");
  EXPECT_FALSE(document.changed());
  EXPECT_FALSE(document.set("A", "2"));
  EXPECT_FALSE(document.remove("MISSING"));
  EXPECT_FALSE(document.changed());
  EXPECT_TRUE(document.set("B", "b"));
  EXPECT_TRUE(document.remove("A"));
  EXPECT_EQ(document.value("A"), std::nullopt);
  EXPECT_EQ(document.value("B"), "b");
  EXPECT_EQ(document.text(), "B=b\nC= # none\n");
}

// Texts made of lines that quotes, comments and line ends make hard to read, edited at random:
// all edits on one document must give what one edit at a time gives.
TEST(DotenvDocument, RandomEditsOfAwkwardTextsAgreeWithOneEditAtATime) {
  const std::vector<std::string> pieces = {
      "A=1", "B=\"x", "C=y\"", "A='q", "D=p'z", "# c \"", "", "export B = 2 # n", "E=\"m\nF=n\"", "bad",
      "C='\"'", "G=\xC3", "F=\"ok\" # c", "B=\"\"junk",
  };
  const std::vector<std::string> names = {"A", "B", "C", "D", "E", "F", "G"};
  const std::vector<std::string> values = {"v", "it's", "say \"hi\"", "", "two\nlines", "#x"};
  std::mt19937 random(20240611);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::string line_end = pick(2) ? "\n" : "\r\n";
    for (std::size_t i = 0, n = pick(8); i < n; ++i) {
      for (char c : pieces[pick(pieces.size())]) {
        if (c == '\n') {
          text += line_end;
        } else {
          text += c;
        }
      }
      text += line_end;
    }
    if (!text.empty() && pick(3) == 0) text.resize(text.size() - line_end.size());
    std::vector<Edit> edits;
    for (std::size_t i = 0, n = 1 + pick(6); i < n; ++i) {
      edits.push_back({names[pick(names.size())], pick(3) ? std::optional(values[pick(values.size())]) : std::nullopt});
    }
    bool same_line_end = true;
    const std::string want = one_at_a_time(text, edits, &same_line_end);
    if (!same_line_end) continue;
    std::string shown;
    for (const auto& e : edits) shown += e.name + (e.value ? "=" + *e.value : std::string(" removed")) + "; ";
    ASSERT_EQ(all_at_once(text, edits), want) << "round " << round << ": " << text << " edits: " << shown;
  }
}

}  // namespace
}  // namespace vyr
