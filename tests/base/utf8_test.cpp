#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skimdex {
namespace {

constexpr char32_t R = utf8::kReplacement;

// valid is checked besides cp because a real U+FFFD in the text yields the same cp as a bad byte.
struct DecodeCase {
  const char* name;
  std::string bytes;
  char32_t cp;
  int len;
  bool valid;
};

// decode() on the first sequence of `bytes`.
TEST(Utf8Test, DecodeOne) {
  // Laid out by hand: clang-format would give each part of a string cut after
  // a \x escape (so that the letter after it is no hex digit) a line of its own.
  // clang-format off
  const std::vector<DecodeCase> cases = {
      {"ascii", "A", U'A', 1, true},
      {"nul", std::string(1, '\0'), 0, 1, true},
      {"smallest two-byte", "\xC2\x80", 0x80, 2, true},
      {"largest two-byte", "\xDF\xBF", 0x7FF, 2, true},
      {"smallest three-byte", "\xE0\xA0\x80", 0x800, 3, true},
      {"cjk", "\xE4\xB8\xAD", 0x4E2D, 3, true},
      {"last before surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true},
      {"first after surrogates", "\xEE\x80\x80", 0xE000, 3, true},
      {"largest three-byte", "\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"smallest four-byte", "\xF0\x90\x80\x80", 0x10000, 4, true},
      {"emoji", "\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"largest code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"overlong two-byte C0", "\xC0\x80", R, 1, false},
      {"overlong two-byte C1", "\xC1\xBF", R, 1, false},
      {"overlong three-byte", "\xE0\x9F\xBF", R, 1, false},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", R, 1, false},
      {"high surrogate", "\xED\xA0\x80", R, 1, false},
      {"low surrogate", "\xED\xBF\xBF", R, 1, false},
      {"past U+10FFFF with F4", "\xF4\x90\x80\x80", R, 1, false},
      {"past U+10FFFF with F5", "\xF5\x80\x80\x80", R, 1, false},
      {"FF", "\xFF", R, 1, false},
      {"lone continuation", "\x80", R, 1, false},
      {"truncated two-byte", "\xC3", R, 1, false},
      {"truncated three-byte", "\xE4\xB8", R, 1, false},
      {"truncated four-byte", "\xF0\x9F\x98", R, 1, false},
      {"two-byte lead before ascii", "\xC3" "A", R, 1, false},
      {"three-byte lead with one bad continuation", "\xE4\xB8" "A", R, 1, false},
      {"four-byte lead before a new lead", "\xF0\x9F\x98\xF0", R, 1, false},
  };
  // clang-format on
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const utf8::Decoded d = utf8::decode(c.bytes, 0);
    EXPECT_EQ(uint32_t(d.cp), uint32_t(c.cp));
    EXPECT_EQ(int(d.len), c.len);
    EXPECT_EQ(d.valid, c.valid);
  }
}

TEST(Utf8Test, DecodeStopsAtTheEndOfTheView) {
  // The continuation bytes lie past the view's end: they must not be read.
  const std::string storage = "x\xC3\xA9";
  // The view ends after C3, but A9 still follows in storage. A decoder that read past the view
  // would find a whole two-byte sequence and report it as valid.
  const std::string_view cut(storage.data(), 2);
  const utf8::Decoded d = utf8::decode(cut, 1);
  EXPECT_FALSE(d.valid);
  EXPECT_EQ(int(d.len), 1);
  // And in the middle of a text, decoding starts at the given position.
  const utf8::Decoded mid = utf8::decode(storage, 1);
  EXPECT_TRUE(mid.valid);
  EXPECT_EQ(uint32_t(mid.cp), 0xE9u);
}

// Builds the bytes expected from sanitize(). A bad byte is listed as U+FFFD, so it comes out as
// the three bytes EF BF BD and the text grows.
std::string encode(const std::u32string& cps) {
  std::string out;
  for (char32_t cp : cps) utf8::append(out, cp);
  return out;
}

struct TextCase {
  const char* name;
  std::string bytes;
  std::u32string cps;  // bad bytes as U+FFFD, one each
  bool valid;
};

// isValid, countCodePoints, toCodePoints and sanitize agree on one reading of
// each text: every bad byte is one U+FFFD and decoding resumes after it.
TEST(Utf8Test, WholeTexts) {
  // Laid out by hand: clang-format would give each part of a string cut after
  // a \x escape (so that the letter after it is no hex digit) a line of its own.
  // clang-format off
  const std::vector<TextCase> cases = {
      {"empty", "", U"", true},
      {"ascii", "abc", U"abc", true},
      {"mixed scripts", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", U"a\u00E9\u4E2D\U0001F600", true},
      {"a real U+FFFD is valid", "\xEF\xBF\xBD", U"\uFFFD", true},
      {"bad byte between letters", "a\xFF" "b", {U'a', R, U'b'}, false},
      {"truncated three-byte gives one per byte", "\xE4\xB8", {R, R}, false},
      {"truncated three-byte before ascii", "\xE4\xB8" "A", {R, R, U'A'}, false},
      {"truncated four-byte at the end", "\xF0\x9F\x98\x80\xF0\x9F\x98", {0x1F600, R, R, R}, false},
      {"lone surrogate (WTF-8)", "\xED\xA0\x80", {R, R, R}, false},
      {"surrogate pair as two sequences (CESU-8)", "\xED\xA0\xBD\xED\xB8\x80", {R, R, R, R, R, R}, false},
      {"overlong slash", "\xC0\xAF", {R, R}, false},
      {"overlong nul in three bytes", "\xE0\x80\x80", {R, R, R}, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}, false},
      {"continuation bytes only", "\x80\xBF", {R, R}, false},
      {"FE FF", "\xFE\xFF", {R, R}, false},
  };
  // clang-format on
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8::isValid(c.bytes), c.valid);
    EXPECT_EQ(utf8::countCodePoints(c.bytes), c.cps.size());
    EXPECT_EQ(utf8::toCodePoints(c.bytes), c.cps);
    const std::string clean = utf8::sanitize(c.bytes);
    EXPECT_EQ(clean, encode(c.cps));
    EXPECT_TRUE(utf8::isValid(clean));
    // Text that is already valid has to come back byte for byte, a real U+FFFD included.
    if (c.valid) {
      EXPECT_EQ(clean, c.bytes);
    }
  }
}

// In the round-trip test units and bytes convert both ways. ToUtf16OfOtherBytes checks only bytes
// to units, because its bytes need not come back: FF becomes U+FFFD, which is written EF BF BD.
struct Wtf8Case {
  const char* name;
  std::u16string units;
  std::string bytes;
};

// Names as Windows hands them out, unpaired surrogates included, survive the
// trip to WTF-8 and back unchanged.
TEST(Utf8Test, Wtf8RoundTrip) {
  // A high surrogate joins only with a low one right after it. D83D DE00 is 0x10000 + 0x3D * 0x400
  // + 0x200 = 0x1F600, written in four bytes. In D83D D83D DE00 the first unit is followed by
  // another high one, so it stands alone as ED A0 BD and the second takes the pair.
  const std::vector<Wtf8Case> cases = {
      {"empty", u"", ""},
      {"ascii", u"abc", "abc"},
      {"two-byte", u"\u00E9", "\xC3\xA9"},
      {"cjk", u"\u4E2D\u6587", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"U+FFFF", u"\uFFFF", "\xEF\xBF\xBF"},
      {"paired surrogates", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"largest pair", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
      {"lone high", {0xD800}, "\xED\xA0\x80"},
      {"lone low", {0xDC00}, "\xED\xB0\x80"},
      {"high at the end", {u'a', 0xD83D}, "a\xED\xA0\xBD"},
      {"low before high", {0xDE00, 0xD83D}, "\xED\xB8\x80\xED\xA0\xBD"},
      {"high, then a pair", {0xD83D, 0xD83D, 0xDE00}, "\xED\xA0\xBD\xF0\x9F\x98\x80"},
      {"pair, then a low", {0xD83D, 0xDE00, 0xDE00}, "\xF0\x9F\x98\x80\xED\xB8\x80"},
      {"high between letters", {u'x', 0xDBFF, u'y'}, "x\xED\xAF\xBFy"},
  };
  for (const Wtf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8::fromUtf16(c.units), c.bytes);
    EXPECT_EQ(utf8::toUtf16(c.bytes), c.units);
  }
}

// Bytes that are not WTF-8 of anything: each bad byte becomes U+FFFD, a
// surrogate's three-byte form becomes its unit.
TEST(Utf8Test, ToUtf16OfOtherBytes) {
  const std::vector<Wtf8Case> cases = {
      {"FF", u"\uFFFD", "\xFF"},
      {"truncated surrogate form", u"\uFFFD\uFFFD", "\xED\xA0"},
      {"surrogate form with a bad last byte", u"\uFFFD\uFFFDA",
       "\xED\xA0"
       "A"},
      {"overlong", u"\uFFFD\uFFFD", "\xC0\x80"},
      {"past U+10FFFF", u"\uFFFD\uFFFD\uFFFD\uFFFD", "\xF4\x90\x80\x80"},
      {"CESU-8 pair gives the two units", {0xD83D, 0xDE00}, "\xED\xA0\xBD\xED\xB8\x80"},
      {"U+D7FF is no surrogate", u"\uD7FF", "\xED\x9F\xBF"},
  };
  for (const Wtf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8::toUtf16(c.bytes), c.units);
  }
}

// Every single UTF-16 unit, and every unit next to every surrogate of the
// other kind, round-trips; the WTF-8 form is valid UTF-8 exactly when it
// holds no unpaired surrogate.
TEST(Utf8Test, Wtf8RoundTripExhaustive) {
  auto isSurrogate = [](char16_t u) { return u >= 0xD800 && u <= 0xDFFF; };
  // The counter is wider than char16_t, which would wrap from 0xFFFF to 0 and keep the loop from
  // ending.
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    const std::u16string one(1, char16_t(u));
    const std::string b = utf8::fromUtf16(one);
    ASSERT_EQ(utf8::toUtf16(b), one) << std::hex << u;
    ASSERT_EQ(utf8::isValid(b), !isSurrogate(char16_t(u))) << std::hex << u;
  }
  for (uint32_t hi = 0xD800; hi <= 0xDBFF; ++hi) {
    // Each high surrogate meets four low ones: the first two, one from the middle and the last.
    for (uint32_t lo : {0xDC00u, 0xDC01u, 0xDE00u, 0xDFFFu}) {
      const std::u16string pair = {char16_t(hi), char16_t(lo)};
      const std::string b = utf8::fromUtf16(pair);
      // Four bytes show that the pair was joined; two separate surrogate forms would take six.
      ASSERT_EQ(b.size(), 4u) << std::hex << hi << ' ' << lo;
      ASSERT_TRUE(utf8::isValid(b));
      ASSERT_EQ(utf8::toUtf16(b), pair);
      // Low before high is no pair, so the two units must stay separate and keep their order.
      const std::u16string reversed = {char16_t(lo), char16_t(hi)};
      ASSERT_EQ(utf8::toUtf16(utf8::fromUtf16(reversed)), reversed);
    }
  }
  // The other direction: the first high surrogate with each low one, which covers U+10000 to
  // U+103FF.
  for (uint32_t lo = 0xDC00; lo <= 0xDFFF; ++lo) {
    const std::u16string pair = {0xD800, char16_t(lo)};
    ASSERT_EQ(utf8::toUtf16(utf8::fromUtf16(pair)), pair);
  }
}

}  // namespace
}  // namespace skimdex
