#include "util/dotenv_document.hpp"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "fuzz/dotenv_edits_harness.hpp"
#include "util/dotenv_parser.hpp"

namespace vyr {
namespace {

using fuzz::DotenvEdit;
using Edit = DotenvEdit;

std::string one_at_a_time(const std::string& text, const std::vector<Edit>& edits) {
  return fuzz::edits_afresh(text, edits);
}

std::string all_at_once(const std::string& text, const std::vector<Edit>& edits) {
  return fuzz::edits_on_one_document(text, edits);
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
      // '#x' would read as a closing quote and a comment, and take the lines since A into A.
      {"an added line that would close a quote", "A='open\nB=1\n", {{"G", "#x"}, {"B", "2"}, {"A", std::nullopt}},
       "B=2\nG=\"#x\"\n"},
      // A byte-order mark counts only at the start of the text, where an edit may bring one.
      {"a byte-order mark brought to the start", "A=\"#\n\xEF\xBB\xBF" "B=1\n", {{"A", std::nullopt}, {"B", "2"}},
       "\xEF\xBB\xBF" "B=2\n"},
      {"an emptied text keeps a line end after its byte-order mark", "\xEF\xBB\xBF" "A=1",
       {{"A", std::nullopt}, {"B", "2"}}, "\xEF\xBB\xBF\nB=2\n"},
      // A carriage return that ends the last line becomes part of the line end the first edit
      // gives it: the line reads as it did, also when it is the line set.
      {"a last line ending in a carriage return", "A=1\r\nB=2\r", {{"C", "3"}, {"B", "2"}}, "A=1\r\nB=2\r\nC=3\r\n"},
      {"a last line ending in a carriage return, set", "A=1\r\nB=2\r", {{"B", "3"}}, "A=1\r\nB=3\r\n"},
      {"a name that holds a line feed writes two lines", "A=1\n", {{"X\nB", "2"}, {"B", "3"}}, "A=1\nX\nB=3\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(all_at_once(c.text, c.edits), c.want) << c.name;
    EXPECT_EQ(one_at_a_time(c.text, c.edits), c.want) << c.name;
  }
}

// The line a set writes must read as its own, however the lines above it leave a quote open:
// written as dotenv_value_text would, it could close that quote and become part of its value.
TEST(DotenvDocument, ASetNameReadsAsItsValueUnderAQuoteLeftOpenAbove) {
  const std::string stop(DotenvDocument::kQuoteStop);
  std::string far = "A='open\n";
  for (int i = 0; i < 200; ++i) far += "K_" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::string text;
    std::string set_name;
    std::string value;
    std::string want;  // the text after the set
  };
  const Case cases[] = {
      {"a single quote and a value that starts with #", "A='open\nB=1\n", "B", "#x", "A='open\nB=\"#x\"\n"},
      {"a double quote and a value with a quote before a comment", "A=\"open\nB=1\n", "B", "x\" #",
       "A=\"open\nB=\"x\\\" #\"\n"},
      {"an added line", "A='open\n", "G", "#x", "A='open\nG=\"#x\"\n"},
      {"a value with both quotes", "A='open\nB=1\n", "B", "#\"'", "A='open\nB=\"#\\\"'\"\n"},
      {"CR LF line ends", "A='open\r\nB=1\r\n", "B", "#x", "A='open\r\nB=\"#x\"\r\n"},
      {"a quote left open two hundred lines above", far + "B=1\n", "B", "#x", far + "B=\"#x\"\n"},
      // The old line closed the quote with more than a comment after it; without a quote the new
      // one would let it read on to C's, which closes it as it should.
      {"a line that stopped a quote keeps stopping it", "A=\"open\nB=x\"y\nC=z\"\n", "B", "v",
       "A=\"open\nB=\"v\"\nC=z\"\n"},
      // Every way to write these closes an open quote as it should: a stop line goes before.
      {"a single quote before a comment in the value", "A='open\nB=1\n", "B", "y' #",
       "A='open\n" + stop + "\nB=\"y' #\"\n"},
      {"quotes of both kinds open", "A=\"open\nC='open\nB=1\r\n", "B", "#x",
       "A=\"open\nC='open\n" + stop + "\r\nB='#x'\r\n"},
      {"an added line under quotes of both kinds", "A=\"open\r\nC='open\r\n", "G", "#x",
       "A=\"open\r\nC='open\r\n" + stop + "\r\nG='#x'\r\n"},
      {"a stop line in place of a last line of a CR LF text", "A='open\r\nB=1", "B", "y' #",
       "A='open\r\n" + stop + "\r\nB=\"y' #\"\r\n"},
  };
  for (const auto& c : cases) {
    DotenvDocument document(c.text);
    EXPECT_TRUE(document.set(c.set_name, c.value)) << c.name;
    EXPECT_EQ(document.text(), c.want) << c.name;
    EXPECT_EQ(document.value(c.set_name), c.value) << c.name;
    auto others = fuzz::fresh_values(c.text);
    others[c.set_name] = c.value;
    EXPECT_EQ(fuzz::fresh_values(document.text()), others) << c.name;
    EXPECT_EQ(document.values(), others) << c.name;
    auto disagreement = fuzz::dotenv_edits_disagree(c.text, {{c.set_name, c.value}});
    EXPECT_FALSE(disagreement) << c.name << ": " << *disagreement;
  }
}

// A stop line stays where it is: a later set of its name needs none, and a removal leaves it.
TEST(DotenvDocument, AStopLineOutlivesItsAssignment) {
  const std::string stop(DotenvDocument::kQuoteStop);
  const std::vector<Edit> edits = {{"B", "y' #"}, {"B", "#x"}, {"B", std::nullopt}, {"C", "1"}};
  const std::string want = "A='open\n" + stop + "\nC=1\n";
  EXPECT_EQ(all_at_once("A='open\nB=1\n", edits), want);
  EXPECT_EQ(one_at_a_time("A='open\nB=1\n", edits), want);
  auto disagreement = fuzz::dotenv_edits_disagree("A='open\nB=1\n", edits);
  EXPECT_FALSE(disagreement) << *disagreement;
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

  // The first edit ends the last line; a carriage return there stays out of its value.
  DotenvDocument returned("A=1\r\nB=2\r");
  EXPECT_TRUE(returned.set("C", "3"));
  EXPECT_EQ(returned.value("B"), "2");
  EXPECT_TRUE(returned.set("B", "4"));
  EXPECT_EQ(returned.value("B"), "4");
}

// A quote that does not close where it should reads on over the lines after it, so an edit of
// any of them may change how it reads. Edits of every line of such texts must each read about
// the lines they change, not the whole text again: a large text stays fast to restage.
TEST(DotenvDocument, EditsUnderAQuoteThatLooksFarAheadReadAboutWhatTheyChange) {
  constexpr int kLines = 6000;
  const std::string long_text(100000, 'x');
  enum class Order { Sorted, Backwards };
  struct Case {
    const char* name;
    std::string head;
    std::string line_format;  // "{}" stands for the number of the line; the name is up to "="
    std::string tail;
    std::optional<std::string> value_format;  // none: the edits remove
    Order order;
  };
  const Case cases[] = {
      {"a quote closed by more than a comment after the last line", "BAD=\"start\n", "KEY_{}=value-{}",
       "END=x\"y\n", "new-{}", Order::Sorted},
      {"a quote that never closes, and values that close it badly", "BAD=\"start\n", "KEY_{}=value-{}", "",
       "say \"hi\" {}", Order::Backwards},
      {"a quote that never closes, and values that close it as they should", "BAD=\"start\n", "KEY_{}=value-{}", "",
       "x\" # {}", Order::Backwards},
      {"a quote that never closes, and values that every way to write would close", "BAD='start\n",
       "KEY_{}=value-{}", "", "y' # {}", Order::Backwards},
      {"every line opens a quote that the next one closes badly", "", "KEY_{}=\"value-{}", "", "new-{}",
       Order::Sorted},
      {"quotes of both kinds closed badly after the last line, every line removed", "BAD=\"x\nCERT='y\n",
       "KEY_{}=value-{}", "END=1\"z\nEND_CERT=2'z\n", std::nullopt, Order::Sorted},
      {"long lines that open the quote and close it badly", "BAD=\"" + long_text + "\n", "KEY_{}=value-{}",
       "END=" + long_text + "\"y\n", "new-{}", Order::Sorted},
      {"one name on every line, removed at once", "BAD=\"start\n", "KEY=value-{}", "END=x\"y\n", std::nullopt,
       Order::Sorted},
  };
  auto numbered = [](const std::string& format, int i) {
    std::string out;
    for (std::size_t at = 0, brace; at < format.size(); at = brace + 2) {
      brace = format.find("{}", at);
      out += format.substr(at, brace - at);
      if (brace == std::string::npos) break;
      out += std::to_string(i);
    }
    return out;
  };
  // The text of a case with `lines` lines, and an edit of each line in the order of the case.
  auto shape = [&](const Case& c, int lines) {
    std::pair<std::string, std::vector<Edit>> out;
    auto& [text, edits] = out;
    text = c.head;
    for (int i = 1; i <= lines; ++i) {
      const std::string line = numbered(c.line_format, i);
      text += line + "\n";
      edits.push_back({line.substr(0, line.find('=')), c.value_format ? std::optional(numbered(*c.value_format, i)) : std::nullopt});
    }
    text += c.tail;
    if (c.order == Order::Sorted) {
      std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.name < b.name; });
    } else {
      std::reverse(edits.begin(), edits.end());
    }
    return out;
  };
  // One case, left at its first failure.
  auto check = [&](const Case& c) {
    const auto [text, edits] = shape(c, kLines);
    DotenvDocument document(text);
    // Reading the whole text again for each edit would take thousands of times its size.
    const std::size_t bound = 16 * text.size();
    for (const auto& edit : edits) {
      fuzz::apply(document, edit);
      ASSERT_LE(document.bytes_read(), bound) << c.name << ", after editing " << edit.name;
    }
    // What the edits give, checked on a shorter text of the same shape.
    const auto [small, few] = shape(c, 40);
    auto disagreement = fuzz::dotenv_edits_disagree(small, few);
    EXPECT_FALSE(disagreement) << c.name << ": " << *disagreement;
  };
  for (const auto& c : cases) check(c);
}

// Texts made of lines that quotes, comments and line ends make hard to read, edited at random:
// all edits on one document must give what one edit at a time gives, and the values it reads
// must be those of the text it gives.
TEST(DotenvDocument, RandomEditsOfAwkwardTextsAgreeWithOneEditAtATime) {
  const std::vector<std::string> pieces = {
      "A=1", "B=\"x", "C=y\"", "A='q", "D=p'z", "# c \"", "", "export B = 2 # n", "E=\"m\nF=n\"", "bad",
      "C='\"'", "G=\xC3", "F=\"ok\" # c", "B=\"\"junk", "D=z\" # c", "E=w' # c", "A=\\\"", "G=r\r",
  };
  const std::vector<std::string> names = {"A", "B", "C", "D", "E", "F", "G"};
  const std::vector<std::string> values = {"v", "it's", "say \"hi\"", "", "two\nlines", "#x", "x\" #", "y' #", "\xC3"};
  std::mt19937 random(20240611);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const std::string line_end = pick(2) ? "\n" : "\r\n";
    for (std::size_t i = 0, n = pick(12); i < n; ++i) {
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
    for (std::size_t i = 0, n = 1 + pick(10); i < n; ++i) {
      edits.push_back({names[pick(names.size())], pick(3) ? std::optional(values[pick(values.size())]) : std::nullopt});
    }
    std::string shown;
    for (const auto& e : edits) shown += e.name + (e.value ? "=" + *e.value : std::string(" removed")) + "; ";
    auto disagreement = fuzz::dotenv_edits_disagree(text, edits);
    ASSERT_FALSE(disagreement) << "round " << round << ": " << text << " edits: " << shown << "\n" << *disagreement;
  }
}

}  // namespace
}  // namespace vyr
