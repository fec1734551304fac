/*
 * Pins the exact doubles that name scoring must give, by holding two implementations to the same
 * worked examples. One table feeds both tokenScore, which takes code points, and KeywordMatcher,
 * which takes bytes. A second table and the order test do the same for keyword lists, through
 * matchTokens and KeywordMatcher. A change to the formula or to its order of arithmetic therefore
 * has to reach both implementations and the expected numbers.
 */
#include "search/score.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"
#include "search/matcher.h"

namespace skimdex {
namespace {

// A contiguous hit scores 1000 / (start + 1) plus 2 per keyword code point: "pdf" starts at 7 in
// "report.pdf", so 1000 / 8 + 6 = 131. The skip rows score 500 / (1 + skipped) plus 1 per keyword
// code point: "rpt" takes positions 0, 2 and 5, skips 3 and gets 500 / 4 + 3 = 128. Greedy
// placement starts at the first "a" of "axxab_c" and skips 4 for 103, although the second "a"
// would skip 1 for 253.
struct TokenCase {
  const char* name;
  std::string text;     // lower-cased name
  std::string keyword;  // lower-cased keyword
  bool matched;
  double score;
};

// Scores are compared exactly: the formulas fix the double arithmetic.
const TokenCase kTokenCases[] = {
    {"contiguous at the start", "report.pdf", "rep", true, 1006},
    {"contiguous later", "report.pdf", "pdf", true, 1000.0 / 8.0 + 6.0},
    {"one character", "report.pdf", "t", true, 1000.0 / 6.0 + 2.0},
    {"skip match", "report.pdf", "rpt", true, 128},
    {"whole name", "report.pdf", "report.pdf", true, 1020},
    {"absent character", "report.pdf", "z", false, 0},
    {"keyword longer than name", "ab", "abc", false, 0},
    {"repeated code point skips", "abca", "aa", true, 500.0 / 3.0 + 2.0},
    {"repeated code point needs a second one", "a", "aa", false, 0},
    {"greedy placement, not the best one", "axxab_c", "abc", true, 103},
    {"positions count code points, not bytes", "文件报告.docx", "报告", true, 1000.0 / 3.0 + 4.0},
    {"skip positions count code points", "ä中xäy", "äx", true, 500.0 / 2.0 + 2.0},
    {"precomposed keyword, combining name", "e\xCC\x81t\xC3\xA9", "\xC3\xA9t", false, 0},
    {"combining keyword, precomposed name", "\xC3\xA9t", "e\xCC\x81", false, 0},
    {"the lowest start wins", "xabab", "ab", true, 1000.0 / 2.0 + 4.0},
    {"contiguous beats a closer skip", "a_b___ab", "ab", true, 1000.0 / 7.0 + 4.0},
    {"empty keyword", "report.pdf", "", true, 0},
    {"empty name", "", "a", false, 0},
    {"bad byte is one U+FFFD", "x\xFFy", "\xEF\xBF\xBDy", true, 1000.0 / 2.0 + 4.0},
};

TEST(TokenScore, WorkedExamples) {
  for (const auto& c : kTokenCases) {
    SCOPED_TRACE(c.name);
    const TokenMatch m = tokenScore(utf8::toCodePoints(c.text), utf8::toCodePoints(c.keyword));
    EXPECT_EQ(m.matched, c.matched);
    EXPECT_EQ(m.score, c.score);
  }
}

// The byte-level matcher on the same examples (it needs valid UTF-8 and
// non-empty keywords).
TEST(KeywordMatcher, WorkedExamples) {
  for (const auto& c : kTokenCases) {
    // Validity is tested on the name alone, so the keyword of a new row has to be valid UTF-8
    // already.
    if (c.keyword.empty() || !utf8::isValid(c.text)) continue;
    SCOPED_TRACE(c.name);
    const KeywordMatcher m({c.keyword});
    // No row expects -1, so a match that leaves the score unset fails below.
    double score = -1;
    EXPECT_EQ(m.match(c.text, score), c.matched);
    if (c.matched) {
      EXPECT_EQ(score, c.score);
    }
  }
}

struct TokensCase {
  const char* name;
  std::vector<std::string> keywords;
  bool matched;
  double score;
};

TEST(MatchTokens, SumsInListOrderAndStopsAtTheFirstMiss) {
  // The total adds the single scores: 1006 for "rep" and 131 for "pdf" make 1137. A miss brings it
  // to 0, even after "rep" has earned its 1006.
  const TokensCase cases[] = {
      {"two keywords", {"rep", "pdf"}, true, 1137},
      {"order does not matter for the sum here", {"pdf", "rep"}, true, 1137},
      {"a keyword twice counts twice", {"rep", "rep"}, true, 2012},
      {"one miss fails all", {"rep", "xyz"}, false, 0},
      {"a miss first fails all", {"xyz", "rep"}, false, 0},
      {"no keywords", {}, true, 0},
      {"keywords may overlap", {"report", "port"}, true, 1012.0 + (1000.0 / 3.0 + 8.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TokenMatch m = matchTokens("report.pdf", c.keywords);
    EXPECT_EQ(m.matched, c.matched);
    EXPECT_EQ(m.score, c.score);
    const KeywordMatcher fast(c.keywords);
    double score = -1;
    EXPECT_EQ(fast.match("report.pdf", score), c.matched);
    // After a miss the value left in score is not part of the contract tested here.
    if (c.matched) {
      EXPECT_EQ(score, c.score);
    }
  }
}

// The sum is accumulated as score + sum from 0.0: with three keywords whose
// scores do not add associatively, another order gives another double.
TEST(MatchTokens, AccumulatesFromZeroInListOrder) {
  const std::string name = "abcdefghijklmnopqrstuvwxyz";
  const std::vector<std::string> keys = {"a", "b", "f"};  // positions 0, 1, 5
  const double a = 1000.0 / 1.0 + 2.0, b = 1000.0 / 2.0 + 2.0, f = 1000.0 / 6.0 + 2.0;
  double sum = 0.0;
  sum = a + sum;
  sum = b + sum;
  sum = f + sum;
  // If both groupings rounded to the same double, the checks below could not tell one order from
  // another.
  ASSERT_NE(sum, a + (b + f)) << "pick keywords whose sum depends on the order";
  EXPECT_EQ(matchTokens(name, keys).score, sum);
  double fast = 0;
  ASSERT_TRUE(KeywordMatcher(keys).match(name, fast));
  EXPECT_EQ(fast, sum);
}

}  // namespace
}  // namespace skimdex
