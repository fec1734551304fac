// A plain reference for scoring and query execution, written straight from
// the rules with naive loops over decoded code points and a full sort of
// everything collected. The fast paths of src/search are checked against it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/utf8.h"
#include "index/file_index.h"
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

// How a query's matches are ordered: relevance (and not all) is the ranking
// of the first 20,000; anything else orders every match.
struct Order {
  SortKey sort = SortKey::relevance;
  bool reverse = false;
  bool all = false;
  bool everyMatch() const { return sort != SortKey::relevance || all; }
};

template <class T>
int threeWay(const T& x, const T& y) {
  return x < y ? -1 : y < x ? 1 : 0;
}

// The sorts as their columns read: names and folder paths compared as
// lower-cased bytes, then as stored; sizes and times largest first, a
// folder below every file by size whatever it holds; then index order.
inline void sortAll(const FileIndex& idx, Order order, std::vector<Hit>& hits) {
  std::vector<std::string> lowerName(idx.entryCount()), lowerDir(idx.Dirs().size());
  for (size_t i = 0; i < idx.entryCount(); ++i) lowerName[i] = toLower(idx.name(i));
  for (size_t d = 0; d < idx.Dirs().size(); ++d) lowerDir[d] = toLower(idx.Dirs()[d]);
  const auto nameKey = [&](size_t i) { return std::make_tuple(std::string_view(lowerName[i]), idx.name(i)); };
  const auto compare = [&](size_t a, size_t b) -> int {
    switch (order.sort) {
      case SortKey::relevance: return 0;
      case SortKey::name: return threeWay(nameKey(a), nameKey(b));
      case SortKey::path: {
        const auto key = [&](size_t i) {
          return std::tuple_cat(std::make_tuple(std::string_view(lowerDir[idx.dir(i)]), idx.Dirs()[idx.dir(i)]),
                                nameKey(i));
        };
        return threeWay(key(a), key(b));
      }
      case SortKey::size: {
        const auto key = [&](size_t i) {
          return std::make_pair(!idx.isDir(i), idx.isDir(i) ? int64_t(0) : idx.Entries()[i].Size);
        };
        return threeWay(key(b), key(a));
      }
      case SortKey::date: return threeWay(idx.Entries()[b].Mod, idx.Entries()[a].Mod);
    }
    return 0;
  };
  std::stable_sort(hits.begin(), hits.end(), [&](const Hit& x, const Hit& y) {
    const int c = compare(x.entry, y.entry);
    return order.reverse ? c > 0 : c < 0;
  });
}

// The index with every name lower-cased and decoded once.
struct Names {
  explicit Names(const FileIndex& index) : idx(index) {
    for (size_t i = 0; i < idx.entryCount(); ++i) lower.push_back(utf8::toCodePoints(toLower(idx.name(i))));
  }
  const FileIndex& idx;
  std::vector<std::u32string> lower;
};

// With pinyin, names are scored by matchTokensPinyin, the plain form of the
// pinyin rules (its placements are checked against an enumeration in
// pinyin_match_test.cpp).
inline Answer search(const Names& names, std::string_view query, TypeFilter filter, bool pinyin = false,
                     Order order = {}) {
  const FileIndex& idx = names.idx;
  Answer a;
  if (query.empty() && order.sort == SortKey::relevance) return a;
  const auto keys = keywords(query);
  for (size_t i = 0; i < idx.entryCount(); ++i) {
    if (filter == TypeFilter::files && idx.isDir(i)) continue;
    if (filter == TypeFilter::folders && !idx.isDir(i)) continue;
    Match m = tokens(names.lower[i], keys);
    if (pinyin) {
      std::vector<std::string> keys8;
      for (const auto& k : keys) {
        keys8.emplace_back();
        for (char32_t c : k) utf8::append(keys8.back(), c);
      }
      const TokenMatch p = matchTokensPinyin(toLower(idx.name(i)), keys8);
      m = {p.matched, p.score};
    }
    if (!m.matched) continue;
    a.ranked.push_back({i, m.score});
    if (a.ranked.size() == 20000 && !order.everyMatch()) break;
  }
  a.collected = int64_t(a.ranked.size());
  if (order.everyMatch()) {
    sortAll(idx, order, a.ranked);
    return a;
  }
  std::stable_sort(a.ranked.begin(), a.ranked.end(), [&](const Hit& x, const Hit& y) {
    if (x.score != y.score) return x.score > y.score;
    return idx.name(x.entry).size() < idx.name(y.entry).size();
  });
  return a;
}

}  // namespace skimdex::ref
