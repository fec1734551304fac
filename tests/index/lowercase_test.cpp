/*
 * Holds toLower, appendLower and simpleLower to tables of chosen inputs, to a plain per-code-point
 * reference and to the Unicode data file. The random and three-byte tests compare toLower with
 * referenceLower, so a shortcut working on bytes must give what the slow path gives. The reference
 * calls simpleLower itself, so that comparison cannot show a wrong mapping; the point table and
 * the UnicodeData.txt test check the mapping on its own. In the table's malformed rows each bad
 * byte is expected to become one U+FFFD.
 */
#include "index/lowercase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"

namespace skimdex {
namespace {

// U+FFFD takes three bytes in UTF-8, so replacing one bad byte makes the text two bytes longer.
const std::string kFFFD = "\xEF\xBF\xBD";

// The texts are std::string so that a row can hold a NUL byte, as the control character row does
// by giving its length of 3.
struct LowerCase {
  const char* name;
  std::string in;
  std::string want;
};

TEST(LowercaseTest, Table) {
  // Lengths change both ways: the Kelvin sign goes from three bytes to one, Ⱥ from two to three.
  // In "\xE4\xB8X" the X is no continuation byte, so the two bytes before it are replaced and the
  // X is still lower-cased, not swallowed.
  const std::vector<LowerCase> cases = {
      {"empty", "", ""},
      {"ascii byte for byte", "ReadMe.TXT", "readme.txt"},
      {"ascii neighbours of A-Z stay", "@AZ[`az{", "@az[`az{"},
      {"ascii control and high ascii stay", std::string("\0\x01\x7F", 3), std::string("\0\x01\x7F", 3)},
      {"latin-1 capitals", "ÄBC", "äbc"},
      {"latin-1 multiplication sign stays", "×Ø", "×ø"},
      {"sharp s stays", "STRAßE", "straße"},
      {"capital sharp s maps to sharp s", "ẞ", "ß"},
      {"dotted capital I is plain i", "İSTANBUL", "istanbul"},
      {"capital sigma is always small sigma", "ΟΔΟΣ Σ", "οδοσ σ"},
      {"greek", "ΑΒΓΔΩ", "αβγδω"},
      {"greek tonos", "ΆΈΉ", "άέή"},
      {"cyrillic", "ПРИВЕТ Ёж", "привет ёж"},
      {"fullwidth latin", "ＡＢＣｄ", "ａｂｃｄ"},
      {"chinese unchanged", "中文文件名.TXT", "中文文件名.txt"},
      {"kelvin sign shrinks to k", "\xE2\x84\xAA", "k"},
      {"ohm sign is omega", "\xE2\x84\xA6", "ω"},
      {"two-byte capital with three-byte lower case", "ȺȾ", "ⱥⱦ"},
      {"deseret, four bytes", "𐐀𐐁", "𐐨𐐩"},
      {"adlam, the last mapped block", "𞤀𞤡𞤢", "𞤢𞥃𞤢"},
      {"titlecase digraph maps to lower", "ǅ", "ǆ"},
      {"lone surrogate (WTF-8) is three bad bytes", "A\xED\xA0\x80Z", "a" + kFFFD + kFFFD + kFFFD + "z"},
      {"truncated two-byte", "AB\xC3", "ab" + kFFFD},
      {"truncated three-byte", "\xE4\xB8X", kFFFD + kFFFD + "x"},
      {"truncated four-byte", "\xF0\x9F\x98", kFFFD + kFFFD + kFFFD},
      {"stray continuation", "\x80Q", kFFFD + "q"},
      {"overlong slash", "\xC0\xAF", kFFFD + kFFFD},
      {"past U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
      {"real U+FFFD stays", kFFFD + "A", kFFFD + "a"},
  };
  for (const LowerCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toLower(c.in), c.want);
  }
}

TEST(LowercaseTest, SimpleLowerPoints) {
  struct Point {
    const char* name;
    char32_t in, want;
  };
  // Points sit on both sides of a boundary: 0xDE moves to 0xFE but 0xDF stays, 0x1E921 moves to
  // 0x1E943 but 0x1E922 stays. A surrogate and a value past 0x10FFFF must come back unchanged.
  const Point points[] = {
      {"A", U'A', U'a'},
      {"a", U'a', U'a'},
      {"@ before A", U'@', U'@'},
      {"Þ last latin-1 capital", 0xDE, 0xFE},
      {"ß", 0xDF, 0xDF},
      {"÷", 0xF7, 0xF7},
      {"Ā first after latin-1", 0x100, 0x101},
      {"ā", 0x101, 0x101},
      {"İ", 0x130, U'i'},
      {"ı dotless i stays", 0x131, 0x131},
      {"Ÿ outside latin-1 block maps into it", 0x178, 0xFF},
      {"ϴ theta symbol", 0x3F4, 0x3B8},
      {"surrogate", 0xD800, 0xD800},
      {"last mapped", 0x1E921, 0x1E943},
      {"after last mapped", 0x1E922, 0x1E922},
      {"max", 0x10FFFF, 0x10FFFF},
      {"past max", 0x110000, 0x110000},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(uint32_t(simpleLower(p.in)), uint32_t(p.want));
  }
}

TEST(LowercaseTest, AppendKeepsWhatIsThere) {
  // The capital P must survive: only the appended text is lower-cased, not what the buffer already
  // held.
  std::string out = "Prefix/";
  appendLower("ÄB", out);
  appendLower("", out);
  appendLower("CD", out);
  EXPECT_EQ(out, "Prefix/äbcd");
}

// Every ASCII byte at every alignment: the eight-bytes-at-once path must agree
// with the byte rule, including for bytes next to 'A' and 'Z'.
TEST(LowercaseTest, AllAsciiAtEveryAlignment) {
  std::string all;
  for (int b = 0; b < 0x80; ++b) all.push_back(char(b));
  std::string want = all;
  // 'A' is 65 and 'a' is 97, hence the 32. The neighbours '@' (64) and '[' (91) stay as they are.
  for (char& c : want)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  // Leads of 0 to 7 move each byte through each place in a group of eight: with a lead of 3, 'A'
  // stands at offset 68, the fifth byte of its group.
  for (size_t lead = 0; lead < 8; ++lead) {
    SCOPED_TRACE(lead);
    EXPECT_EQ(toLower(std::string(lead, 'X') + all), std::string(lead, 'x') + want);
    // The same after a multi-byte character, where the per-code-point path
    // hands back to the ASCII path.
    EXPECT_EQ(toLower("É" + std::string(lead, 'X') + all), "é" + std::string(lead, 'x') + want);
  }
}

// The rule written straight out: decode each code point, map it, encode it.
std::string referenceLower(std::string_view s) {
  std::string out;
  // The loop has no step of its own: d.len moves it on for valid and invalid input alike, so it
  // must be at least 1 or the loop would not end.
  for (size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::decode(s, i);
    utf8::append(out, d.valid ? simpleLower(d.cp) : utf8::kReplacement);
    i += d.len;
  }
  return out;
}

// Random texts built from pieces that grow, shrink or keep their length under
// lower-casing, so the output buffer is resized at every kind of position.
TEST(LowercaseTest, MatchesPerCodePointReference) {
  // Pieces that are broken alone can join into a valid character: "\xC3" followed by "\x80" is À,
  // and "\xE4\xB8" followed by "\x80" is one Chinese character. The expected text is therefore
  // worked out from the joined string, not piece by piece.
  const std::vector<std::string> pieces = {
      "A",        "z",
      "Q",        "0",
      " ",        "[",
      "@",        "ABCDEFGHIJ",
      "readme",   "Ä",
      "ß",        "İ",
      "Ⱥ",        "\xE2\x84\xAA",
      "Σ",        "中",
      "𐐀",        "\xED\xA0\x80",
      "\xFF",     "\xC3",
      "\xE4\xB8", "\x80",
      kFFFD,
  };
  // The fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> count(0, 40);
  for (int round = 0; round < 5000; ++round) {
    std::string s;
    for (int k = count(rng); k > 0; --k) s += pieces[pick(rng)];
    const std::string got = toLower(s);
    ASSERT_EQ(got, referenceLower(s)) << "input bytes: " << testing::PrintToString(s);
    // Holds even when the input is malformed, since bad bytes come out as U+FFFD.
    ASSERT_TRUE(utf8::isValid(got));
  }
}

// Every three-byte sequence, well formed or not (overlong E0 forms,
// surrogates, code points with and without a lower case), alone, cut short,
// and all in one text: the shortcut for three-byte characters must give
// what the per-code-point rule gives.
TEST(LowercaseTest, EveryThreeByteSequenceMatchesReference) {
  std::string all;
  for (int b0 = 0xE0; b0 <= 0xEF; ++b0) {
    for (int b1 = 0x80; b1 <= 0xBF; ++b1) {
      for (int b2 = 0x80; b2 <= 0xBF; ++b2) {
        const std::string s{char(b0), char(b1), char(b2)};
        ASSERT_EQ(toLower(s), referenceLower(s)) << testing::PrintToString(s);
        all += s;
      }
      const std::string cut{char(b0), char(b1)};
      ASSERT_EQ(toLower(cut), referenceLower(cut)) << testing::PrintToString(cut);
      // The 'A' stands where the third byte belongs. It must still come out as 'a', so the lead
      // byte alone cannot decide that three bytes are consumed.
      const std::string broken{char(b0), char(b1), 'A'};
      ASSERT_EQ(toLower(broken), referenceLower(broken)) << testing::PrintToString(broken);
    }
  }
  // Here the 65,536 sequences follow one another without ASCII between them, and those that change
  // length shift the output position of all that come after.
  EXPECT_EQ(toLower(all), referenceLower(all));
}

// Checks the committed table against the Unicode data on this machine.
TEST(LowercaseTest, EveryCodePointMatchesUnicodeData) {
  const char* path = "/usr/share/unicode/UnicodeData.txt";
  std::ifstream in(path);
  if (!in) GTEST_SKIP() << path << " is not installed";
  std::unordered_map<char32_t, char32_t> lower;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    // std::getline gives no field after a final ';'. The line for U+0041 ends in "0061;", so it
    // yields 14 fields with the lower case in fields[13], which is why 14 are demanded below and
    // not 15.
    for (std::string f; std::getline(ss, f, ';');) fields.push_back(f);
    ASSERT_GE(fields.size(), 14u) << line;
    if (!fields[13].empty())
      lower[char32_t(std::stoul(fields[0], nullptr, 16))] = char32_t(std::stoul(fields[13], nullptr, 16));
  }
  // A file that was empty or parsed wrongly would leave few entries, and correct mappings would
  // then be reported as errors.
  ASSERT_GT(lower.size(), 1000u);
  size_t wrong = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const auto it = lower.find(cp);
    // A code point without an entry, unassigned ones included, is expected to map to itself.
    const char32_t want = it == lower.end() ? cp : it->second;
    const char32_t got = simpleLower(cp);
    // Counting goes on past ten, but only the first ten are printed, so a shifted table does not
    // flood the log.
    if (got != want && ++wrong <= 10)
      ADD_FAILURE()
          << "U+" << std::hex << uint32_t(cp) << " gives U+" << uint32_t(got) << ", want U+" << uint32_t(want);
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace skimdex
