// The byte-level matcher against the plain reference, over every short name
// and keyword of small alphabets chosen to catch byte-level slips: two-byte
// letters sharing a lead byte (ä, é), CJK characters sharing a lead byte
// (中, 书), a four-byte character, ASCII, and a space.
#include "search/matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"
#include "reference.h"
#include "search/score.h"

namespace skimdex {
namespace {

// Every string of 0..maxLen symbols.
std::vector<std::string> allStrings(const std::vector<std::string>& alphabet, size_t maxLen) {
  std::vector<std::string> out = {""};
  size_t begin = 0;
  for (size_t len = 1; len <= maxLen; ++len) {
    const size_t end = out.size();
    for (size_t i = begin; i < end; ++i)
      for (const auto& a : alphabet) out.push_back(out[i] + a);
    begin = end;
  }
  return out;
}

struct Alphabets {
  const char* name;
  std::vector<std::string> names;
  size_t nameLen;
  std::vector<std::string> keys;
  size_t keyLen;      // single keywords up to this length
  size_t pairNameLen;  // pairs of keywords up to length 2 on names up to this length
};

const Alphabets kAlphabets[] = {
    {"shared lead bytes", {"a", "ä", "é", "中", "书", " "}, 5, {"a", "ä", "é", "中", "书"}, 3, 4},
    {"ascii, longer", {"a", "b", "c"}, 7, {"a", "b", "c"}, 4, 5},
    {"four-byte character", {"a", "😀", "中", "."}, 5, {"a", "😀", "."}, 3, 4},
};

void expectSame(const KeywordMatcher& fast, const std::string& name, const std::u32string& name32,
                const std::vector<std::u32string>& keys32, const std::vector<std::string>& keys) {
  const ref::Match want = ref::tokens(name32, keys32);
  const TokenMatch plain = matchTokens(name, keys);
  auto differs = [&](bool got, double score) { return got != want.matched || (got && score != want.score); };
  double score = -1;
  const bool got = fast.match(name, false, score);
  bool bad = differs(got, score) || differs(plain.matched, plain.score);
  if (utf8::isAscii(name)) {  // the ASCII promise must give the same answer
    double asciiScore = -1;
    const bool gotAscii = fast.match(name, true, asciiScore);
    bad = bad || differs(gotAscii, asciiScore);
  }
  if (bad) {
    std::string list;
    for (const auto& k : keys) list += "[" + k + "]";
    ADD_FAILURE() << "name [" << name << "] keywords " << list << ": reference " << want.matched << " "
                  << want.score << ", matcher " << got << " " << score << ", matchTokens " << plain.matched << " "
                  << plain.score;
  }
}

TEST(KeywordMatcherExhaustive, SingleKeywordsEqualTheReference) {
  for (const auto& a : kAlphabets) {
    SCOPED_TRACE(a.name);
    const auto names = allStrings(a.names, a.nameLen);
    std::vector<std::u32string> names32;
    for (const auto& n : names) names32.push_back(utf8::toCodePoints(n));
    for (const auto& key : allStrings(a.keys, a.keyLen)) {
      if (key.empty()) continue;
      const std::vector<std::string> keys = {key};
      const std::vector<std::u32string> keys32 = {utf8::toCodePoints(key)};
      const KeywordMatcher fast(keys);
      for (size_t i = 0; i < names.size(); ++i) {
        if ((byteMask(names[i]) & fast.mask()) != fast.mask()) {
          // The mask test callers rely on: it may only reject non-matches.
          if (ref::tokens(names32[i], keys32).matched) ADD_FAILURE() << "mask rejects [" << names[i] << "]";
          continue;
        }
        expectSame(fast, names[i], names32[i], keys32, keys);
      }
    }
  }
}

TEST(KeywordMatcherExhaustive, KeywordPairsEqualTheReference) {
  for (const auto& a : kAlphabets) {
    SCOPED_TRACE(a.name);
    const auto names = allStrings(a.names, a.pairNameLen);
    std::vector<std::u32string> names32;
    for (const auto& n : names) names32.push_back(utf8::toCodePoints(n));
    const auto singles = allStrings(a.keys, 2);
    for (const auto& k1 : singles) {
      for (const auto& k2 : singles) {
        if (k1.empty() || k2.empty()) continue;
        const std::vector<std::string> keys = {k1, k2};
        const std::vector<std::u32string> keys32 = {utf8::toCodePoints(k1), utf8::toCodePoints(k2)};
        const KeywordMatcher fast(keys);
        for (size_t i = 0; i < names.size(); ++i) expectSame(fast, names[i], names32[i], keys32, keys);
      }
    }
  }
}

}  // namespace
}  // namespace skimdex
