#include "search/query_plan.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>

#include "base/utf8.h"
#include "index/lowercase.h"
#include "search/pinyin_match.h"

namespace skimdex {

std::string_view extensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

size_t placeInOrder(std::u32string_view key, size_t from, std::string_view text) {
  for (size_t i = 0; i < text.size() && from < key.size();) {
    const utf8::Decoded d = utf8::decode(text, i);
    if (d.cp == key[from]) ++from;
    i += d.len;
  }
  return from;
}

std::string folderPrefix(PathStyle style, std::string_view dir) {
  std::string s(dir);
  if (!s.empty() && !paths::isSeparator(style, s.back())) s += paths::separator(style);
  return s;
}

struct QueryPlan::Node {
  QueryNode::Op op = QueryNode::Op::all;
  QueryTerm term;
  std::unique_ptr<KeywordMatcher> matcher;  // name terms
  std::u32string key;                       // path terms
  size_t slot = 0;                          // path, parent, depth: their place in Folders
  std::vector<std::unique_ptr<Node>> children;
};

struct QueryPlan::Folders {
  std::vector<std::vector<uint32_t>> slots;  // per folder term, per Dir
};

namespace {

using Kind = QueryTerm::Kind;
using Op = QueryNode::Op;

bool isName(const QueryNode& n) { return n.op == Op::term && n.term.kind == Kind::name; }
bool isColumn(const QueryNode& n) {
  return n.op == Op::term && (n.term.kind == Kind::type || n.term.kind == Kind::size || n.term.kind == Kind::date);
}

// The literal bytes of a pattern, in order.
std::string patternLiterals(std::string_view pattern) {
  std::string out;
  for (size_t p = 0; p < pattern.size(); ++p) {
    if (pattern[p] == '*' || pattern[p] == '?') continue;
    if (pattern[p] == '\\' && p + 1 < pattern.size()) ++p;
    out += pattern[p];
  }
  return out;
}

// Bytes every name matching the operand holds (0: none known).
std::string heldBytes(const QueryNode& n) {
  if (n.op != Op::term) return {};
  switch (n.term.kind) {
    case Kind::name: return n.term.text;
    case Kind::wildcard: return patternLiterals(n.term.text);
    case Kind::ext: return n.term.exts.size() == 1 ? "." + n.term.exts[0] : std::string();
    default: return {};
  }
}

// The byte classes every name matching the operand holds.
uint64_t maskOf(const QueryNode& n) {
  if (n.op == Op::term) return byteMask(heldBytes(n));
  uint64_t m = 0;
  if (n.op == Op::all)
    for (const QueryNode& c : n.children) m |= maskOf(c);
  return m;
}

bool columnHolds(const QueryTerm& t, const FileIndex& idx, size_t i) {
  switch (t.kind) {
    case Kind::type: return idx.isDir(i) == t.folders;
    case Kind::size: return !idx.isDir(i) && idx.size(i) >= t.lo && idx.size(i) < t.hi;
    case Kind::date: return idx.mod(i) >= t.lo && idx.mod(i) < t.hi;
    default: return true;
  }
}

}  // namespace

QueryPlan::QueryPlan(const Query& query, const IndexSnapshot& snap, PathStyle style, bool pinyin)
    : style_(style), pinyin_(pinyin) {
  std::vector<const QueryNode*> folderTerms;
  // Compiles an operand; AND children are ordered names first.
  const auto compile = [&](auto& self, const QueryNode& n) -> std::unique_ptr<Node> {
    auto out = std::make_unique<Node>();
    out->op = n.op;
    out->term = n.term;
    if (n.op == Op::term) {
      if (n.term.kind == Kind::name) out->matcher = std::make_unique<KeywordMatcher>(std::vector{n.term.text});
      if (n.term.kind == Kind::path) out->key = utf8::toCodePoints(n.term.text);
      if (n.term.kind == Kind::path || n.term.kind == Kind::parent || n.term.kind == Kind::depth) {
        out->slot = folderTerms.size();
        folderTerms.push_back(&n);
      }
    }
    for (int pass = 0; pass < 2; ++pass)
      for (const QueryNode& c : n.children)
        if (n.op != Op::all || isName(c) == (pass == 0))
          if (pass == 0 || n.op == Op::all) out->children.push_back(self(self, c));
    return out;
  };
  for (const QueryNode& n : query.root.children) {
    if (isName(n)) {
      keywords_.push_back(n.term.text);
      continue;
    }
    const std::string held = heldBytes(n);
    if (!held.empty()) {
      need_ |= byteMask(held);
      ordered_.push_back(held);
    }
    // A keyword can match by pinyin without holding its bytes.
    if (n.op == Op::any && !pinyin) {
      std::vector<uint64_t> masks;
      for (const QueryNode& c : n.children) masks.push_back(maskOf(c));
      if (std::find(masks.begin(), masks.end(), 0) == masks.end()) anyMasks_.push_back(std::move(masks));
    }
    if (isColumn(n)) columns_.push_back(n.term);
    else rest_.push_back(compile(compile, n));
  }
  if (folderTerms.empty()) return;

  // depth: counts from a folder whose parent is no folder of the index.
  constexpr uint32_t kUnknown = std::numeric_limits<uint32_t>::max();
  std::unordered_map<std::string, uint32_t> depthOf;
  bool wantDepth = false;
  for (const QueryNode* t : folderTerms) wantDepth |= t->term.kind == Kind::depth;
  if (wantDepth)
    for (const IndexBlock& b : snap.blocks())
      for (size_t d = 0; d < b.base->index().Dirs().size(); ++d)
        depthOf.emplace(std::string(b.base->index().Dirs()[d]), kUnknown);
  // The folders from `path` up to the first whose depth is known or whose
  // parent is no folder of the index (depth 0), then each one more than
  // the one above it.
  const auto depth = [&](const std::string& path) {
    std::vector<std::string> chain;
    std::string cur = path;
    uint32_t above = kUnknown;  // the depth of the folder above chain.back(); unknown: it is a top folder
    for (;;) {
      const uint32_t known = depthOf.at(cur);
      if (known != kUnknown) {
        above = known;
        break;
      }
      chain.push_back(cur);
      std::string up = paths::parent(style, cur);
      if (up == cur || !depthOf.count(up)) break;
      cur = std::move(up);
    }
    if (chain.empty()) return above;
    uint32_t d = above == kUnknown ? 0 : above + 1;
    for (size_t k = chain.size(); k-- > 0; ++d) depthOf[chain[k]] = d;
    return depthOf.at(path);
  };

  for (const IndexBlock& b : snap.blocks()) {
    const IndexBase* base = b.base.get();
    if (std::any_of(folders_.begin(), folders_.end(), [&](const auto& f) { return f.first == base; })) continue;
    auto f = std::make_unique<Folders>();
    const TextList& dirs = base->index().Dirs();
    for (const QueryNode* t : folderTerms) {
      std::vector<uint32_t> v(dirs.size());
      const std::u32string key = t->term.kind == Kind::path ? utf8::toCodePoints(t->term.text) : std::u32string();
      for (size_t d = 0; d < dirs.size(); ++d) {
        if (t->term.kind == Kind::path) v[d] = uint32_t(placeInOrder(key, 0, toLower(folderPrefix(style, dirs[d]))));
        else if (t->term.kind == Kind::parent) v[d] = toLower(dirs[d]) == t->term.text;
        else v[d] = depth(std::string(dirs[d]));
      }
      f->slots.push_back(std::move(v));
    }
    folders_.emplace_back(base, std::move(f));
  }
}

QueryPlan::~QueryPlan() = default;

bool QueryPlan::columns(const FileIndex& idx, size_t i) const {
  for (const QueryTerm& t : columns_)
    if (!columnHolds(t, idx, i)) return false;
  return true;
}

const QueryPlan::Folders* QueryPlan::folders(const IndexBase* base) const {
  for (const auto& [b, f] : folders_)
    if (b == base) return f.get();
  return nullptr;
}

namespace {

struct Ctx {
  const FileIndex& idx;
  const QueryPlan::Folders* folders;
  size_t i;
  std::string_view lower;
  PathStyle style;
  bool pinyin;
};

}  // namespace

// Out of line so it can see Node and Folders.
static bool evalNode(const QueryPlan::Node& n, const Ctx& c, bool negated, double& score);

static bool evalTerm(const QueryPlan::Node& n, const Ctx& c, bool negated, double& score) {
  const QueryTerm& t = n.term;
  score = 0.0;
  switch (t.kind) {
    case Kind::name: {
      if (negated) return c.lower.find(t.text) != std::string_view::npos;
      if (n.matcher->match(c.lower, score)) return true;
      if (!c.pinyin || utf8::isAscii(c.lower)) return false;
      const TokenMatch p = matchTokensPinyin(c.lower, {t.text});
      score = p.matched ? p.score : 0.0;
      return p.matched;
    }
    case Kind::wildcard: return wildcardMatch(t.text, c.lower);
    case Kind::pathWildcard:
      return wildcardMatch(t.text, toLower(folderPrefix(c.style, c.idx.Dirs()[c.idx.dir(c.i)])) + std::string(c.lower));
    case Kind::path: {
      const size_t from = c.folders->slots[n.slot][c.idx.dir(c.i)];
      return from == n.key.size() || placeInOrder(n.key, from, c.lower) == n.key.size();
    }
    case Kind::ext: {
      if (c.idx.isDir(c.i)) return false;
      const std::string_view e = extensionOf(c.lower);
      return std::find(t.exts.begin(), t.exts.end(), e) != t.exts.end();
    }
    case Kind::parent: return c.folders->slots[n.slot][c.idx.dir(c.i)] != 0;
    case Kind::depth: {
      const int64_t d = int64_t(c.folders->slots[n.slot][c.idx.dir(c.i)]) + 1;
      return d >= t.lo && d < t.hi;
    }
    case Kind::type:
    case Kind::size:
    case Kind::date: return columnHolds(t, c.idx, c.i);
  }
  return false;
}

static bool evalNode(const QueryPlan::Node& n, const Ctx& c, bool negated, double& score) {
  switch (n.op) {
    case Op::term: return evalTerm(n, c, negated, score);
    case Op::all: {
      double sum = 0.0;
      for (const auto& child : n.children) {
        double s = 0.0;
        if (!evalNode(*child, c, negated, s)) return false;
        sum = s + sum;
      }
      score = sum;
      return true;
    }
    case Op::any: {
      bool any = false;
      double best = 0.0;
      for (const auto& child : n.children) {
        double s = 0.0;
        if (!evalNode(*child, c, negated, s)) continue;
        if (!any || s > best) best = s;
        any = true;
        if (negated) break;
      }
      score = best;
      return any;
    }
    case Op::negate: {
      double s = 0.0;
      score = 0.0;
      return !evalNode(*n.children[0], c, true, s);
    }
  }
  return false;
}

bool QueryPlan::rest(const FileIndex& idx, const Folders* folders, size_t i, std::string_view lowerName,
                     double& score) const {
  const Ctx c{idx, folders, i, lowerName, style_, pinyin_};
  for (const auto& n : rest_) {
    double s = 0.0;
    if (!evalNode(*n, c, false, s)) return false;
    score = s + score;
  }
  return true;
}

}  // namespace skimdex
