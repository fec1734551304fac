/*
 * Checks that text matches across simplified and traditional Han characters, accents and
 * full-width forms, and that such matches score below a literal one. The first table pins
 * matchTokensWith to worked scores. The second test then takes that function as the reference and
 * runs a cross product of names and queries through FoldMatcher and KeywordMatcher, so a change in
 * scoring has to reach both routes. The last table covers matchRanges, which must map a hit found
 * in folded text back to positions in the name as written.
 */
#include "search/fold_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/lowercase.h"
#include "search/highlight.h"
#include "search/query.h"

namespace skimdex {
namespace {

// Names against keywords under each mode: both directions, one-to-many
// forms, mixed scripts, a keyword that must not match; the scores are the
// header's worked examples.
TEST(MatchTokensWith, Table) {
  struct Case {
    const char* what;
    std::string name, query;
    bool pinyin;
    FoldMode mode;
    // When false, the score is not compared and kNo only fills the slot.
    bool matched;
    double score;
  };
  const FoldMode v = FoldMode::variants, f = FoldMode::fold, both = FoldMode::both;
  const double kNo = 0.0;
  // A keyword found in one piece adds 1000 / (start + 1) plus 2 per code point, with start counted
  // from 0 in the folded name. If folding was needed, the sum s over all keywords becomes n * s /
  // (s + 1000), n being the keywords' code points together. For 报告 2024 on 報告2024, 报告 gives 1000 +
  // 4 and 2024, starting at 2, gives 1000 / 3 + 8; n is 6, and the literal keyword is scaled down
  // with the folded one.
  const Case cases[] = {
      {"simplified finds traditional", "報告.pdf", "报告", false, v, true, 2 * 1004.0 / 2004.0},
      {"traditional finds simplified", "报告.docx", "報告", false, v, true, 2 * 1004.0 / 2004.0},
      {"literal keeps its score", "報告.pdf", "報告", false, v, true, 1004.0},
      {"one to many: 发 finds 髮", "頭髮", "发", false, v, true, 1 * 502.0 / 1502.0},
      {"one to many: 發 finds 髮 (same class)", "頭髮", "發", false, v, true, 1 * 502.0 / 1502.0},
      {"后 finds 後", "後記", "后记", false, v, true, 2 * 1004.0 / 2004.0},
      {"mixed scripts in one name", "报告與資料", "報告 资料", false, v, true,
       4 * ((1000.0 / 4 + 4) + 1004.0) / ((1000.0 / 4 + 4) + 1004.0 + 1000.0)},
      {"a literal keyword beside a folded one", "報告2024", "报告 2024", false, v, true,
       6 * ((1000.0 / 3 + 8) + 1004.0) / ((1000.0 / 3 + 8) + 1004.0 + 1000.0)},
      {"variants do not fold accents", "café", "cafe", false, v, false, kNo},
      {"different characters stay different", "報告", "报纸", false, v, false, kNo},
      {"plain finds accented", "café.txt", "cafe", false, f, true, 4 * 1008.0 / 2008.0},
      {"accented finds plain", "cafe.txt", "café", false, f, true, 4 * 1008.0 / 2008.0},
      {"decomposed name", "cafe\u0301.txt", "café", false, f, true, 4 * 1008.0 / 2008.0},
      {"diaeresis", "naïve", "naive", false, f, true, 5 * 1010.0 / 2010.0},
      {"ascii finds full-width", "ＡＢＣ１２.txt", "abc12", false, f, true, 5 * 1010.0 / 2010.0},
      {"full-width finds ascii", "abc12", "ＡＢＣ１２", false, f, true, 5 * 1010.0 / 2010.0},
      {"skip over folded code points", "resume", "rsé", false, f, true, 3 * 128.0 / 1128.0},
      {"dropped marks are no positions", "xe\u0301\u0301y", "éy", false, f, true,
       2 * (1000.0 / 2 + 4) / (1000.0 / 2 + 4 + 1000.0)},
      {"a keyword of a lone mark matches only literally", "cafe", "\u0301", false, f, false, kNo},
      {"fold leaves Han", "報告", "报告", false, f, false, kNo},
      {"both: variant and full width", "報告ＡＢ", "报告ab", false, both, true, 4 * 1008.0 / 2008.0},
      {"pinyin still places after folding", "季度報告", "jd 报告", true, both, true,
       4 * ((1000.0 / 3 + 4) + 1004.0) / ((1000.0 / 3 + 4) + 1004.0 + 1000.0)},
      {"nothing on: literal rules", "café", "cafe", false, FoldMode::none, false, kNo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TokenMatch m = matchTokensWith(toLower(c.name), queryKeywords(c.query), c.pinyin, c.mode);
    EXPECT_EQ(m.matched, c.matched);
    if (c.matched) {
      EXPECT_DOUBLE_EQ(m.score, c.score);
    }
  }
}

// The fast matcher scores each name as the plain form does, whether the
// name is one folding changes (FoldMatcher::match) or not (the literal pass
// over the main keywords, then mainScore).
TEST(FoldMatcher, EqualsThePlainForm) {
  const std::vector<std::string> names = {"報告.pdf", "报告.docx", "café",        "cafe\u0301", "cafe", "ＡＢＣ",
                                          "abc",      "季度報告",  "résumé 2024", "頭髮",       "发票", "x"};
  const std::vector<std::string> queries = {"报告",    "報告", "cafe",        "café",   "abc", "ａｂｃ",
                                            "jd 報告", "发",   "resume 2024", "\u0301", "e",   "bg"};
  // FoldMode::none is left out; the other modes run with and without pinyin, so each name meets
  // each query six times.
  for (const FoldMode mode : {FoldMode::variants, FoldMode::fold, FoldMode::both})
    for (const bool pinyin : {false, true})
      for (const auto& q : queries) {
        const std::vector<std::string> keys = queryKeywords(q);
        const FoldMatcher m(keys, pinyin, mode);
        const KeywordMatcher main(m.mainKeywords());
        for (const auto& n : names) {
          SCOPED_TRACE("[" + q + "] on [" + n + "] mode " + std::to_string(int(mode)) + (pinyin ? " pinyin" : ""));
          const std::string lower = toLower(n);
          const TokenMatch want = matchTokensWith(lower, keys, pinyin, mode);
          double score = 0.0;
          bool got;
          if (foldChanges(lower, mode)) {
            const std::string folded = foldText(lower, mode);
            // The mask is a cheap filter: a name lacking a needed bit is dropped before match
            // runs. It must not ask for too much, or a name the plain form accepts is lost here
            // and the comparison of got fails.
            got = (codePointMask(folded) & m.needMask()) == m.needMask() && m.match(lower, folded, score);
          } else {
            got = main.match(lower, score);
            // The literal sum must be brought to the plain form's scale: café on cafe in fold mode
            // has to end as 4 * 1008 / 2008, not 1008.
            score = m.mainScore(score);
            // The literal pass is given no pinyin flag, so a name it misses goes through the plain
            // form again.
            if (!got && pinyin) {
              const TokenMatch p = matchTokensWith(lower, keys, true, mode);
              got = p.matched;
              score = p.score;
            }
          }
          EXPECT_EQ(got, want.matched);
          if (got && want.matched) {
            // Exact equality, where the table above allows a few units of rounding: both routes
            // must yield the same double.
            EXPECT_EQ(score, want.score);
          }
        }
      }
}

TEST(MatchRangesFolded, ShowsTheOriginalCodePoints) {
  struct Case {
    const char* what;
    std::string name, query;
    FoldMode mode;
    std::vector<MatchRange> want;
  };
  const Case cases[] = {
      {"variant", "年度報告.pdf", "报告", FoldMode::variants, {{2, 4}}},
      {"accent", "Café.txt", "cafe", FoldMode::fold, {{0, 4}}},
      {"a decomposed accent goes with its letter", "cafe\u0301.txt", "café", FoldMode::fold, {{0, 5}}},
      {"skip after a dropped mark", "e\u0301xy", "éy", FoldMode::fold, {{0, 2}, {3, 4}}},
      {"full width", "ＡＢＣ１２", "bc1", FoldMode::fold, {{1, 4}}},
      {"literal first", "cafe café", "café", FoldMode::fold, {{5, 9}}},
      {"off: nothing", "Café.txt", "cafe", FoldMode::none, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The name goes in with its capitals, unlike the calls above that lower it first, so Café.txt
    // must still give {0, 4} for cafe.
    EXPECT_EQ(matchRanges(c.name, c.query, false, PathStyle::native, c.mode), c.want);
  }
}

}  // namespace
}  // namespace skimdex
