// A plain reference for scoring and query execution, written straight from
// the rules with naive loops over decoded code points and a full sort of
// everything collected. The fast paths of src/search are checked against it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "base/utf8.h"
#include "index/file_index.h"
#include "index/fold.h"
#include "index/lowercase.h"
#include "search/pinyin_match.h"
#include "search/query.h"

namespace skimdex::ref {

struct Match {
  bool matched = false;
  double score = 0.0;
};

inline Match token(const std::u32string& name, const std::u32string& key) {
  const long long n = static_cast<long long>(name.size()), t = static_cast<long long>(key.size());
  if (t == 0) return {true, 0.0};
  for (long long i = 0; i <= n - t; ++i) {
    bool all = true;
    for (long long j = 0; j < t; ++j)
      if (name[size_t(i + j)] != key[size_t(j)]) all = false;
    if (all) return {true, 1000.0 / (double(i) + 1.0) + (double(t) + double(t))};
  }
  long long p = -1, gaps = 0;
  for (long long j = 0; j < t; ++j) {
    long long q = p + 1;
    while (q < n && name[size_t(q)] != key[size_t(j)]) ++q;
    if (q == n) return {};
    if (p != -1) gaps += q - p - 1;
    p = q;
  }
  return {true, 500.0 / (double(gaps) + 1.0) + double(t)};
}

inline Match tokens(const std::u32string& name, const std::vector<std::u32string>& keys) {
  double sum = 0.0;
  for (const auto& k : keys) {
    const Match m = token(name, k);
    if (!m.matched) return {};
    sum = m.score + sum;
  }
  return {true, sum};
}

inline bool whiteSpace(char32_t c) {
  static const char32_t kSet[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                  0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                  0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  return std::find(std::begin(kSet), std::end(kSet), c) != std::end(kSet);
}

inline std::vector<std::u32string> keywords(std::string_view query) {
  std::vector<std::u32string> out;
  std::u32string cur;
  for (char32_t c : utf8::toCodePoints(toLower(query))) {
    if (whiteSpace(c)) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

struct Hit {
  size_t entry;
  double score;
};

struct Answer {
  std::vector<Hit> ranked;  // everything collected, fully sorted, ties in index order
  int64_t collected = 0;
};

// The index with every name lower-cased and decoded once.
struct Names {
  explicit Names(const FileIndex& index) : idx(index) {
    for (size_t i = 0; i < idx.entryCount(); ++i) lower.push_back(utf8::toCodePoints(toLower(idx.name(i))));
  }
  const FileIndex& idx;
  std::vector<std::u32string> lower;
};

// The code points with the mode's folding, dropped marks left out.
inline std::u32string folded(const std::u32string& s, FoldMode mode) {
  std::u32string out;
  for (char32_t c : s)
    if (foldCodePoint(c, mode) != kDropped) out.push_back(foldCodePoint(c, mode));
  return out;
}

// Each keyword literally, else folded (a keyword folding to nothing only
// literally), else by pinyin (placePinyin, the plain form of the pinyin
// rules, its placements checked against an enumeration in
// pinyin_match_test.cpp); a name any keyword matched otherwise than
// literally scores Q * raw / (raw + 1000).
inline Match tokensWith(const std::u32string& name, const std::vector<std::u32string>& keys, bool pinyin,
                        FoldMode mode) {
  double sum = 0.0, length = 0.0;
  bool literal = true;
  for (const auto& k : keys) {
    Match m = token(name, k);
    size_t t = k.size();
    const std::u32string fk = folded(k, mode);
    if (!m.matched && mode != FoldMode::none && !fk.empty()) {
      m = token(folded(name, mode), fk);
      t = fk.size();
      literal = false;
    }
    std::string k8;
    for (char32_t c : k) utf8::append(k8, c);
    if (!m.matched && pinyin && pinyinKeyword(k8)) {
      const PinyinPlacement p = placePinyin(name, k8);
      m = {p.matched, p.score};
      t = k.size();
      literal = false;
    }
    if (!m.matched) return {};
    sum = m.score + sum;
    length = double(t) + length;
  }
  return {true, literal ? sum : length * (sum / (sum + 1000.0))};
}

inline Answer search(const Names& names, std::string_view query, TypeFilter filter, bool pinyin = false,
                     FoldMode mode = FoldMode::none) {
  const FileIndex& idx = names.idx;
  Answer a;
  if (query.empty()) return a;
  const auto keys = keywords(query);
  for (size_t i = 0; i < idx.entryCount(); ++i) {
    if (filter == TypeFilter::files && idx.isDir(i)) continue;
    if (filter == TypeFilter::folders && !idx.isDir(i)) continue;
    const Match m = tokensWith(names.lower[i], keys, pinyin, mode);
    if (!m.matched) continue;
    a.ranked.push_back({i, m.score});
    if (a.ranked.size() == 20000) break;
  }
  a.collected = int64_t(a.ranked.size());
  std::stable_sort(a.ranked.begin(), a.ranked.end(), [&](const Hit& x, const Hit& y) {
    if (x.score != y.score) return x.score > y.score;
    return idx.name(x.entry).size() < idx.name(y.entry).size();
  });
  return a;
}

}  // namespace skimdex::ref
