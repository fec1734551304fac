/*
 * Checks folding at three levels: single code points through foldCodePoint, strings through
 * foldText and foldChanges, and lists of names through addFoldName. A table fixes chosen results,
 * then a sweep checks general properties over a wide range. The string and name tests pass text
 * that is already lower-case or goes through toLower first, since folding is applied after
 * lower-casing.
 */
#include "index/fold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/lowercase.h"

namespace skimdex {
namespace {

TEST(FoldCodePoint, Table) {
  struct Case {
    const char* what;
    char32_t cp;
    FoldMode mode;
    char32_t want;
  };
  // variants maps between Han forms and leaves accents, fold drops accents and width forms and
  // leaves Han, both does the two together.
  const FoldMode v = FoldMode::variants, f = FoldMode::fold, both = FoldMode::both;
  const Case cases[] = {
      {"traditional to simplified", U'報', v, U'报'},
      {"simplified stays", U'报', v, U'报'},
      {"one of two traditional forms", U'髮', v, U'发'},
      {"the other", U'發', v, U'发'},
      {"a simplified form that is also traditional", U'后', v, U'后'},
      {"後 to 后", U'後', v, U'后'},
      {"干 乾 幹 are one class", U'幹', v, U'干'},
      {"variants leave accents", U'é', v, U'é'},
      {"fold leaves Han", U'報', f, U'報'},
      {"accent dropped", U'é', f, U'e'},
      {"diaeresis dropped", U'ï', f, U'i'},
      {"capital folds to the lowercase letter", U'É', f, U'e'},
      {"two marks (Vietnamese)", U'ệ', f, U'e'},
      {"full-width letter", U'Ａ', f, U'a'},
      {"full-width lowercase letter", U'ａ', f, U'a'},
      {"full-width digit", U'１', f, U'1'},
      {"half-width katakana", U'ｶ', f, U'カ'},
      {"voiced kana", U'ガ', f, U'カ'},
      {"a lone combining accent is dropped", U'\u0301', f, kDropped},
      {"the half-width voiced mark is dropped", U'ﾞ', f, kDropped},
      {"Angstrom sign", U'\u212B', f, U'a'},
      {"ideographic space is a space", U'\u3000', f, U' '},
      {"no single code point: kept", U'\u0BCA', f, U'\u0BCA'},
      {"a ligature is no width form", U'ﬁ', f, U'ﬁ'},
      {"compatibility ideograph 豈, then its variant", U'\uF900', both, U'岂'},
      {"ASCII never changes", U'a', both, U'a'},
      {"U+0000 is a code point like the others, not a drop", U'\0', both, U'\0'},
      {"none folds nothing", U'報', FoldMode::none, U'報'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Compared as uint32_t so that a failure shows the values as plain numbers.
    EXPECT_EQ(uint32_t(foldCodePoint(c.cp, c.mode)), uint32_t(c.want));
  }
}

// A folded code point folds to itself and is lower-cased, under every mode,
// so folding a name twice or lower-casing it after changes nothing.
TEST(FoldCodePoint, IsIdempotentAndLowerCased) {
  for (const FoldMode mode : {FoldMode::variants, FoldMode::fold, FoldMode::both})
    for (char32_t cp = 0; cp < 0x32000; ++cp) {
      const char32_t f = foldCodePoint(cp, mode);
      // A dropped code point has no result that could be folded again.
      if (f == kDropped) continue;
      ASSERT_EQ(uint32_t(foldCodePoint(f, mode)), uint32_t(f)) << std::hex << uint32_t(cp);
      // Unchanged code points are exempt: a capital that the mode leaves alone may stay a capital.
      if (f != cp) {
        ASSERT_EQ(uint32_t(simpleLower(f)), uint32_t(f)) << std::hex << uint32_t(cp);
      }
    }
}

TEST(FoldText, MapsEachCodePointBack) {
  std::string out;
  std::vector<uint32_t> from;
  foldText(toLower("Cafe\u0301 ＡＢ報"), FoldMode::both, out, &from);
  EXPECT_EQ(out, "cafe ab报");
  // The accent is code point 4 of the input and is dropped, so the list goes from 3 (e) straight
  // to 5 (the space).
  EXPECT_EQ(from, (std::vector<uint32_t>{0, 1, 2, 3, 5, 6, 7, 8}));
  EXPECT_FALSE(foldChanges("report 报告.pdf", FoldMode::both));
  EXPECT_TRUE(foldChanges("報告", FoldMode::variants));
  EXPECT_FALSE(foldChanges("報告", FoldMode::fold));
}

// Only names folding changes are kept, with the code point mask of the folded name.
TEST(FoldNames, KeepsOnlyNamesFoldingChanges) {
  FoldNames names;
  const char* lower[] = {"report.pdf", "café", "报告", "報告", "ａ"};
  for (uint32_t i = 0; i < std::size(lower); ++i) addFoldName(i, lower[i], FoldMode::both, names);
  // Entries 0 and 2 are already folded and are not stored. textOf takes the position among the
  // kept names, not the entry number: textOf(1) is entry 3.
  EXPECT_EQ(names.entries, (std::vector<uint32_t>{1, 3, 4}));
  EXPECT_EQ(names.masks, (std::vector<uint64_t>{codePointMask("cafe"), codePointMask("报告"), codePointMask("a")}));
  EXPECT_EQ(names.textOf(0), "cafe");
  EXPECT_EQ(names.textOf(1), "报告");
  EXPECT_EQ(names.textOf(2), "a");
}

}  // namespace
}  // namespace skimdex
