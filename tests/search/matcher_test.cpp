// The byte-level matcher against the plain reference, over every short name
// and keyword of small alphabets chosen to catch byte-level slips: two-byte
// letters sharing a lead byte (ä, é), CJK characters sharing a lead byte
// (中, 书), a four-byte character, ASCII, and a space; and over random names
// long enough to span several of the matcher's 16-byte blocks.
#include "search/matcher.h"

#include <gtest/gtest.h>

#include <random>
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
  size_t keyLen;       // single keywords up to this length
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
  const bool got = fast.match(name, score);
  if (differs(got, score) || differs(plain.matched, plain.score)) {
    std::string list;
    for (const auto& k : keys) list += "[" + k + "]";
    ADD_FAILURE() << "name [" << name << "] keywords " << list << ": reference " << want.matched << " " << want.score
                  << ", matcher " << got << " " << score << ", matchTokens " << plain.matched << " " << plain.score;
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

// Every name length up to 80 bytes and every offset: the matcher reads a
// name as 16-byte blocks, the last one ending at the name's end and
// overlapping the one before it (a name under 16 bytes gathered from
// overlapping loads), as bit sets up to 64 bytes and by block search beyond.
// A byte that only one block sees, or that two blocks see, must be found
// exactly once at its offset. The names are filler with a marker byte and a
// second one elsewhere; keywords of one, two or three bytes hit them
// contiguously, with gaps, out of order (misses) and twice (a byte held by
// two blocks is still one byte). In the second half a two-byte letter leads
// the name, so offsets and code point positions differ by one.
TEST(KeywordMatcherSweep, EveryOffsetOfEveryLengthEqualsTheReference) {
  const std::vector<std::vector<std::string>> keyLists = {
      {"q"}, {"w"}, {"xq"}, {"qx"}, {"qw"}, {"wq"}, {"xqx"}, {"qq"}, {"q", "w"}, {"w", "xq"}, {"\xC3\xA9q"}};
  for (const bool accent : {false, true}) {
    for (size_t n = 1; n <= 80; ++n) {
      for (size_t p = 0; p < n; ++p) {
        std::string name(n, 'x');
        const size_t lead = accent && n >= 4 ? 2 : 0;
        if (lead) name.replace(0, 2, "\xC3\xA9");
        if (p < lead) continue;
        name[p] = 'q';
        const size_t w = lead + (p * 7 + 3) % (n - lead);
        if (w != p) name[w] = 'w';
        const std::u32string name32 = utf8::toCodePoints(name);
        for (const auto& keys : keyLists) {
          std::vector<std::u32string> keys32;
          for (const auto& k : keys) keys32.push_back(utf8::toCodePoints(k));
          expectSame(KeywordMatcher(keys), name, name32, keys32, keys);
        }
        if (HasFailure()) return;
      }
    }
  }
}

// Names of 0 to 100 bytes, so that matches start, end and straddle the
// matcher's 16-byte blocks, the block aligned to a name's end overlaps the
// one before it, names just under and over 16 bytes take both loading paths,
// and names up to 64 bytes take the bit-set path and longer ones the other. Keywords are cut from the name (contiguous matches at every
// offset), thinned out of it (skip matches) or made up (mostly misses). Each
// name is a string of its own size, so a sanitizer build catches a read past
// its end.
TEST(KeywordMatcherRandom, LongNamesEqualTheReference) {
  const std::vector<std::string> alphabet = {"a", "b", "c", "_", "ä", "é", "中", "书", "😀"};
  std::mt19937 rng(16122026);
  auto symbols = [&](size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) out.push_back(alphabet[rng() % (i % 5 == 4 ? alphabet.size() : 4)]);
    return out;
  };
  auto join = [](const std::vector<std::string>& parts, size_t from, size_t to, size_t step) {
    std::string out;
    for (size_t i = from; i < to; i += step) out += parts[i];
    return out;
  };
  int contiguous = 0, skips = 0, misses = 0, long_ = 0;
  for (int round = 0; round < 6000; ++round) {
    std::vector<std::string> parts = symbols(rng() % 60);
    while (join(parts, 0, parts.size(), 1).size() > 100) parts.pop_back();
    const std::string name = join(parts, 0, parts.size(), 1);
    std::vector<std::string> keys;
    for (int k = 0, count = 1 + int(rng() % 2); k < count; ++k) {
      const size_t from = parts.empty() ? 0 : rng() % parts.size();
      const size_t span = 1 + rng() % 12;
      const size_t to = std::min(parts.size(), from + span);
      std::string key;
      switch (rng() % 3) {
        case 0: key = join(parts, from, to, 1); break;
        case 1: key = join(parts, from, to, 1 + rng() % 3); break;
        default: {
          const auto made = symbols(1 + rng() % 4);
          key = join(made, 0, made.size(), 1);
        }
      }
      if (key.empty()) key = "a";
      keys.push_back(key);
    }
    std::vector<std::u32string> keys32;
    for (const auto& k : keys) keys32.push_back(utf8::toCodePoints(k));
    const std::u32string name32 = utf8::toCodePoints(name);
    const ref::Match want = ref::tokens(name32, keys32);
    bool together = true;
    for (const auto& k : keys) together = together && name.find(k) != std::string::npos;
    long_ += want.matched && name.size() > 64;
    if (!want.matched) ++misses;
    else if (together) ++contiguous;
    else ++skips;
    expectSame(KeywordMatcher(keys), name, name32, keys32, keys);
    if (HasFailure()) return;
  }
  // The cases must reach all three outcomes often.
  EXPECT_GT(contiguous, 500);
  EXPECT_GT(skips, 100);
  EXPECT_GT(misses, 500);
  EXPECT_GT(long_, 300);
}

}  // namespace
}  // namespace skimdex
