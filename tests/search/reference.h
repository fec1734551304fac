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
#include "index/fold.h"
#include "index/lowercase.h"
#include "search/pinyin_match.h"
#include "search/query.h"
#include "search/query_syntax.h"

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

// What a reference search is asked beside the query and the type.
struct Settings {
  bool pinyin = false;
  Order order;
  PathStyle style = PathStyle::posix;
  int64_t now = 0;  // the moment relative dates count from
  FoldMode mode = FoldMode::none;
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

// `*` any run, `?` one code point, anything else itself (escaped by `\\`
// in a term's text), over code points: the table of which pattern prefixes
// match which text prefixes.
inline bool glob(const std::u32string& pattern, const std::u32string& text) {
  std::u32string units;
  std::vector<int> kinds;  // 0 literal, 1 star, 2 any one
  for (size_t k = 0; k < pattern.size(); ++k) {
    const bool escaped = pattern[k] == U'\\' && k + 1 < pattern.size();
    if (escaped) ++k;
    units.push_back(pattern[k]);
    kinds.push_back(escaped ? 0 : pattern[k] == U'*' ? 1 : pattern[k] == U'?' ? 2 : 0);
  }
  const size_t p = units.size(), n = text.size();
  std::vector<std::vector<char>> m(p + 1, std::vector<char>(n + 1, 0));
  m[0][0] = 1;
  for (size_t i = 1; i <= p; ++i)
    for (size_t j = 0; j <= n; ++j) {
      if (kinds[i - 1] == 1) m[i][j] = m[i - 1][j] || (j && m[i][j - 1]);
      else if (j) m[i][j] = m[i - 1][j - 1] && (kinds[i - 1] == 2 || units[i - 1] == text[j - 1]);
    }
  return m[p][n];
}

inline bool inOrder(const std::u32string& key, const std::u32string& text) {
  size_t k = 0;
  for (char32_t c : text)
    if (k < key.size() && c == key[k]) ++k;
  return k == key.size();
}

inline std::u32string points(std::string_view s) { return utf8::toCodePoints(s); }

// The folder's path as it leads to its entries' names.
inline std::string prefix(std::string_view dir, PathStyle style) {
  std::string s(dir);
  if (!s.empty() && !paths::isSeparator(style, s.back())) s += paths::separator(style);
  return s;
}

// An entry against one operand of a parsed query, as query_plan.h defines
// it.
struct Eval {
  const FileIndex& idx;
  const std::vector<std::u32string>& lower;
  PathStyle style;
  bool pinyin;
  FoldMode mode;

  size_t depth(std::string_view dir) const {
    size_t d = 1;
    std::string cur(dir);
    for (;;) {
      const std::string up = paths::parent(style, cur);
      bool held = false;
      for (size_t k = 0; k < idx.Dirs().size(); ++k) held |= idx.Dirs()[k] == up;
      if (up == cur || up.empty() || !held) return d;
      ++d;
      cur = up;
    }
  }

  bool term(const QueryTerm& t, size_t i, bool negated, double& score) const {
    score = 0.0;
    const std::u32string& name = lower[i];
    const std::string dir(idx.Dirs()[idx.dir(i)]);
    const std::u32string path = points(toLower(prefix(dir, style))) + name;
    switch (t.kind) {
      case QueryTerm::Kind::name: {
        const std::u32string key = points(t.text);
        if (negated) return name.find(key) != std::u32string::npos;
        const Match m = tokensWith(name, {key}, pinyin, mode);
        score = m.score;
        return m.matched;
      }
      case QueryTerm::Kind::wildcard: return glob(points(t.text), name);
      case QueryTerm::Kind::pathWildcard: return glob(points(t.text), path);
      case QueryTerm::Kind::path: {
        // In order over the folder's part, then the name, the keyword's
        // last separator in the folder's part.
        const std::u32string key = points(t.text), folder = points(toLower(prefix(dir, style)));
        size_t head = 0, k = 0;
        for (size_t j = 0; j < key.size(); ++j)
          if (key[j] < 0x80 && paths::isSeparator(style, char(key[j]))) head = j + 1;
        for (char32_t c : folder)
          if (k < key.size() && c == key[k]) ++k;
        return k >= head && inOrder(key.substr(k), name);
      }
      case QueryTerm::Kind::ext: {
        const size_t dot = name.rfind(U'.');
        if (idx.isDir(i) || dot == std::u32string::npos) return false;
        for (const auto& e : t.exts)
          if (name.substr(dot + 1) == points(e)) return true;
        return false;
      }
      case QueryTerm::Kind::type: return idx.isDir(i) == t.folders;
      case QueryTerm::Kind::size: return !idx.isDir(i) && idx.size(i) >= t.lo && idx.size(i) < t.hi;
      case QueryTerm::Kind::date: return idx.mod(i) >= t.lo && idx.mod(i) < t.hi;
      case QueryTerm::Kind::parent: return toLower(dir) == t.text;
      case QueryTerm::Kind::depth: {
        const int64_t d = int64_t(depth(dir));
        return d >= t.lo && d < t.hi;
      }
    }
    return false;
  }

  bool node(const QueryNode& n, size_t i, bool negated, double& score) const {
    score = 0.0;
    switch (n.op) {
      case QueryNode::Op::term: return term(n.term, i, negated, score);
      case QueryNode::Op::negate: {
        double s;
        return !node(n.children[0], i, true, s);
      }
      case QueryNode::Op::any: {
        bool any = false;
        for (const QueryNode& c : n.children) {
          double s;
          if (node(c, i, negated, s)) {
            score = any ? std::max(score, s) : s;
            any = true;
          }
        }
        return any;
      }
      case QueryNode::Op::all: {
        // The plain keywords' scores first, then the others', each in order.
        for (const bool names : {true, false})
          for (const QueryNode& c : n.children) {
            if ((c.op == QueryNode::Op::term && c.term.kind == QueryTerm::Kind::name) != names) continue;
            double s;
            if (!node(c, i, negated, s)) return false;
            score = s + score;
          }
        return true;
      }
    }
    return false;
  }
};

// Names are scored by tokensWith above. A query that is not plain is parsed and each
// entry evaluated from the rules of search/query_plan.h; the top-level plain
// keywords are scored as one list, as a plain query is (a keyword under `!`
// only literally); a malformed one
// matches nothing. A blank query matches nothing by relevance and every
// entry of the type with a sort.
inline Answer search(const Names& names, std::string_view query, TypeFilter filter, const Settings& settings = {}) {
  const FileIndex& idx = names.idx;
  const bool pinyin = settings.pinyin;
  const Order order = settings.order;
  Answer a;
  if (query.empty() && order.sort == SortKey::relevance) return a;
  const ParsedQuery parsed = parseQuery(query, settings.style, settings.now);
  if (!parsed.ok()) return a;
  QueryNode others;  // the operands after the top-level plain keywords
  // Text without the syntax's characters keeps the plain split above.
  const bool oldText = std::string_view(query).find_first_of("*?\"|<>/:!") == std::string_view::npos;
  std::vector<std::u32string> keys = keywords(query);
  if (!oldText) {
    keys.clear();
    for (const QueryNode& n : parsed.query.root.children) {
      if (n.op == QueryNode::Op::term && n.term.kind == QueryTerm::Kind::name) keys.push_back(points(n.term.text));
      else others.children.push_back(n);
    }
  }
  const Eval eval{idx, names.lower, settings.style, pinyin, settings.mode};
  for (size_t i = 0; i < idx.entryCount(); ++i) {
    if (filter == TypeFilter::files && idx.isDir(i)) continue;
    if (filter == TypeFilter::folders && !idx.isDir(i)) continue;
    Match m = tokensWith(names.lower[i], keys, pinyin, settings.mode);
    if (!m.matched) continue;
    bool all = true;
    for (const QueryNode& c : others.children) {  // as an AND goes on after its plain keywords
      double s = 0.0;
      all = all && eval.node(c, i, false, s);
      m.score = s + m.score;
    }
    if (!all) continue;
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
