#include "search/query_plan.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <string>
#include <unordered_map>

#include "base/glob.h"
#include "base/utf8.h"
#include "index/lowercase.h"
#include "search/fold_match.h"
#include "search/helper_pool.h"
#include "search/pinyin_match.h"

namespace skimdex {

std::string_view extensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

size_t placeInOrder(std::u32string_view key, size_t from, std::string_view text) {
  for (size_t i = 0; i < text.size() && from < key.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      from += char32_t(b) == key[from];
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(text, i);
    if (d.cp == key[from]) ++from;
    i += d.len;
  }
  return from;
}

size_t headOf(std::string_view key, PathStyle style) {
  size_t points = 0, head = 0;
  for (size_t i = 0; i < key.size(); ++i) {
    points += (static_cast<unsigned char>(key[i]) & 0xC0) != 0x80;
    if (paths::isSeparator(style, key[i])) head = points;
  }
  return head;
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
  size_t head = 0;                          // path terms: code points up to the last separator, with it
  size_t slot = 0;                          // path, parent, depth: their place in Folders
  // Wildcards of the common shapes are plain string tests.
  enum class Shape : uint8_t { general, suffix, prefix, contains } shape = Shape::general;
  std::string literal;  // of suffix, prefix and contains
  std::vector<std::unique_ptr<Node>> children;
};

// Per folder term, per Dir of the base: what the folder gives the term
// (path: the code points of the keyword its path places; parent: 1 when it
// is the folder; depth: its depth), worked out by the first thread that
// asks (depths when the plan is made). Two threads asking at once work out
// the same value.
struct QueryPlan::Folders {
  const FileIndex* index = nullptr;
  std::vector<std::unique_ptr<std::atomic<uint32_t>[]>> slots;
};

struct QueryPlan::FolderTerm {
  QueryTerm::Kind kind = QueryTerm::Kind::path;
  std::string text;
  std::u32string key;
  size_t head = 0;
  int64_t lo = 0, hi = 0;
  std::vector<uint64_t> from;  // path: the byte classes of the keyword from each code point on
  bool top = false;            // an operand of the root: tested before names are read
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

// The literal run a pattern over the full path ends in, after its last
// wildcard: a suffix of every path it matches and, holding no separator,
// of the name ("" when it holds one).
std::string pathPatternTail(std::string_view pattern, PathStyle style) {
  std::string tail;
  for (size_t p = 0; p < pattern.size(); ++p) {
    if (pattern[p] == '*' || pattern[p] == '?') {
      tail.clear();
      continue;
    }
    if (pattern[p] == '\\' && p + 1 < pattern.size()) ++p;
    tail += pattern[p];
  }
  for (const char c : tail)
    if (paths::isSeparator(style, c)) return {};
  return tail;
}

// Bytes every name matching the operand holds (0: none known).
std::string heldBytes(const QueryNode& n, PathStyle style) {
  if (n.op != Op::term) return {};
  switch (n.term.kind) {
    case Kind::name: return n.term.text;
    case Kind::wildcard: return patternLiterals(n.term.text);
    case Kind::pathWildcard: return pathPatternTail(n.term.text, style);
    case Kind::ext: return n.term.exts.size() == 1 ? "." + n.term.exts[0] : std::string();
    default: return {};
  }
}

// The byte classes every name matching the operand holds.
uint64_t maskOf(const QueryNode& n, PathStyle style) {
  if (n.op == Op::term) return byteMask(heldBytes(n, style));
  uint64_t m = 0;
  if (n.op == Op::all)
    for (const QueryNode& c : n.children) m |= maskOf(c, style);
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

// *x, x* and *x* with x holding no wildcard.
void QueryPlan::shapeOf(std::string_view pattern, Node& n) {
  const bool lead = pattern.starts_with('*'),
             trail = pattern.size() > 1 && pattern.ends_with('*') && pattern[pattern.size() - 2] != '\\';
  const std::string_view inner = pattern.substr(lead, pattern.size() - lead - trail);
  if (inner.empty() || inner.find_first_of("*?") != std::string_view::npos || (!lead && !trail)) return;
  n.literal = patternLiterals(inner);
  n.shape = lead && trail ? Node::Shape::contains : lead ? Node::Shape::suffix : Node::Shape::prefix;
}

QueryPlan::QueryPlan(const Query& query, const IndexSnapshot& snap, PathStyle style, bool pinyin, FoldMode fold)
    : style_(style), pinyin_(pinyin), fold_(fold) {
  // Compiles an operand; AND children are ordered names first.
  const auto compile = [&](auto& self, const QueryNode& n) -> std::unique_ptr<Node> {
    auto out = std::make_unique<Node>();
    out->op = n.op;
    out->term = n.term;
    if (n.op == Op::term) {
      if (n.term.kind == Kind::name) out->matcher = std::make_unique<KeywordMatcher>(std::vector{n.term.text});
      if (n.term.kind == Kind::wildcard) shapeOf(n.term.text, *out);
      if (n.term.kind == Kind::path) {
        out->key = utf8::toCodePoints(n.term.text);
        out->head = headOf(n.term.text, style);
      }
      if (n.term.kind == Kind::path || n.term.kind == Kind::parent || n.term.kind == Kind::depth) {
        out->slot = folderTerms_.size();
        folderTerms_.push_back(folderTerm(n.term));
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
    const std::string held = heldBytes(n, style);
    if (!held.empty()) {
      need_ |= byteMask(held);
      ordered_.push_back(held);
    }
    // A keyword can match by pinyin or folded without holding its bytes.
    if (n.op == Op::any && !pinyin && fold == FoldMode::none) {
      std::vector<uint64_t> masks;
      for (const QueryNode& c : n.children) masks.push_back(maskOf(c, style));
      if (std::find(masks.begin(), masks.end(), 0) == masks.end()) anyMasks_.push_back(std::move(masks));
    }
    if (n.op == Op::negate && isName(n.children[0]) && n.children[0].term.text.size() == 1) {
      const char c = n.children[0].term.text[0];
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) lack_ |= byteMask(n.children[0].term.text);
    }
    if (isColumn(n)) {
      addColumn(n.term);
      continue;
    }
    const size_t slots = folderTerms_.size();
    rest_.push_back(compile(compile, n));
    if (n.op == Op::term && folderTerms_.size() > slots) folderTerms_.back().top = folderTest_ = true;
  }
  if (folderTerms_.empty()) return;

  std::vector<const IndexBase*> bases;
  for (const IndexBlock& b : snap.blocks())
    if (std::find(bases.begin(), bases.end(), b.base.get()) == bases.end()) bases.push_back(b.base.get());
  for (const IndexBase* base : bases) {
    auto f = std::make_unique<Folders>();
    f->index = &base->index();
    const size_t dirs = base->index().Dirs().size();
    for (size_t t = 0; t < folderTerms_.size(); ++t) {
      f->slots.push_back(std::make_unique<std::atomic<uint32_t>[]>(dirs));
      for (size_t d = 0; d < dirs; ++d) f->slots.back()[d].store(kUnknownSlot, std::memory_order_relaxed);
    }
    folders_.emplace_back(base, std::move(f));
  }
  if (std::any_of(folderTerms_.begin(), folderTerms_.end(), [](const FolderTerm& t) { return t.kind == Kind::depth; }))
    buildFolderTable();
}

QueryPlan::FolderTerm QueryPlan::folderTerm(const QueryTerm& t) const {
  FolderTerm out;
  out.kind = t.kind;
  out.text = t.text;
  out.lo = t.lo;
  out.hi = t.hi;
  if (t.kind == Kind::path) {
    out.key = utf8::toCodePoints(t.text);
    out.head = headOf(t.text, style_);
    out.from.assign(out.key.size() + 1, 0);
    for (size_t k = out.key.size(); k-- > 0;) {
      std::string point;
      utf8::append(point, out.key[k]);
      out.from[k] = out.from[k + 1] | byteMask(point);
    }
  }
  return out;
}

bool QueryPlan::folderHolds(const FolderTerm& t, uint32_t slot) {
  switch (t.kind) {
    case Kind::path: return slot >= t.head;
    case Kind::parent: return slot != 0;
    case Kind::depth: return int64_t(slot) + 1 >= t.lo && int64_t(slot) + 1 < t.hi;
    default: return true;
  }
}

void QueryPlan::addColumn(const QueryTerm& t) {
  Columns& c = columns_;
  c.used = true;
  switch (t.kind) {
    case Kind::type: c.wantDir = c.wantDir < 0 || c.wantDir == int(t.folders) ? int(t.folders) : 2; return;
    case Kind::size:
      c.sized = true;
      c.sizeLo = std::max(c.sizeLo, t.lo);
      c.sizeHi = std::min(c.sizeHi, t.hi);
      return;
    case Kind::date:
      c.modLo = std::max(c.modLo, t.lo);
      c.modHi = std::min(c.modHi, t.hi);
      return;
    default: return;
  }
}

// Every folder path of the snapshot, for depth: (hash, base, Dir) in open
// addressing, the paths left in the bases' Dirs.
void QueryPlan::buildFolderTable() {
  size_t total = 0;
  for (const auto& [base, f] : folders_) total += base->index().Dirs().size();
  size_t size = 16;
  while (size < 2 * total) size *= 2;
  folderTable_.assign(size, FolderPlace{});
  for (uint32_t b = 0; b < folders_.size(); ++b) {
    const TextList& dirs = folders_[b].first->index().Dirs();
    for (uint32_t d = 0; d < dirs.size(); ++d) {
      const uint64_t h = std::hash<std::string_view>{}(dirs[d]);
      for (size_t at = h & (size - 1);; at = (at + 1) & (size - 1)) {
        FolderPlace& p = folderTable_[at];
        if (p.base == FolderPlace::kEmpty) {
          p = FolderPlace{h, b, d};
          break;
        }
        if (p.hash == h && folders_[p.base].first->index().Dirs()[p.dir] == dirs[d]) break;  // the same path again
      }
    }
  }
}

const QueryPlan::FolderPlace* QueryPlan::findFolder(std::string_view path) const {
  const size_t size = folderTable_.size();
  const uint64_t h = std::hash<std::string_view>{}(path);
  for (size_t at = h & (size - 1);; at = (at + 1) & (size - 1)) {
    const FolderPlace& p = folderTable_[at];
    if (p.base == FolderPlace::kEmpty) return nullptr;
    if (p.hash == h && folders_[p.base].first->index().Dirs()[p.dir] == path) return &p;
  }
}

std::string_view QueryPlan::parentOf(std::string_view path) const {
  size_t cut = path.size();
  while (cut > 0 && !paths::isSeparator(style_, path[cut - 1])) --cut;
  if (cut == 0) return {};
  const size_t root = paths::volumeLength(style_, path) + 1;  // a root keeps its separator
  return path.substr(0, std::max(cut - 1, std::min(root, cut)));
}

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// placeInOrder over an ASCII text, lower-cased as it is read.
size_t placeAscii(std::u32string_view key, size_t from, std::string_view text) {
  for (size_t i = 0; i < text.size() && from < key.size(); ++i) from += char32_t(lowerAscii(text[i])) == key[from];
  return from;
}

// An ASCII text, lower-cased, against a lower-cased one of the same length.
bool equalsAscii(std::string_view text, std::string_view lower) {
  for (size_t i = 0; i < text.size(); ++i)
    if (lowerAscii(text[i]) != lower[i]) return false;
  return true;
}

}  // namespace

uint32_t QueryPlan::slotOf(const Folders& f, size_t t, uint32_t dir, uint32_t above) const {
  uint32_t v = f.slots[t][dir].load(std::memory_order_relaxed);
  if (v != kUnknownSlot) return v;
  const FolderTerm& term = folderTerms_[t];
  std::string_view path = f.index->Dirs()[dir];
  if (term.kind == Kind::depth) {
    // 0 for a folder whose parent is no folder of the snapshot, else one
    // more than its parent's.
    const std::string_view up = parentOf(path);
    const FolderPlace* parent = up.empty() || up == path ? nullptr : findFolder(up);
    v = parent ? slotOf(*folders_[parent->base].second, t, parent->dir) + 1 : 0;
    f.slots[t][dir].store(v, std::memory_order_relaxed);
    return v;
  }
  // Below a folder already placed, the placement goes on from there over the
  // rest of the path.
  size_t start = 0;
  if (term.kind == Kind::path && above != kNoFolder) {
    const uint32_t known = f.slots[t][above].load(std::memory_order_relaxed);
    const std::string_view up = f.index->Dirs()[above];
    if (known != kUnknownSlot) {
      start = known;
      path.remove_prefix(up.size() + (paths::isSeparator(style_, up.back()) ? 0 : 1));
    }
  }
  // Most folder paths are ASCII: lower-cased byte by byte on the fly.
  const bool ascii = utf8::isAscii(path);
  std::string lower;
  if (!ascii) appendLower(path, lower);
  const std::string_view text = ascii ? path : std::string_view(lower);
  if (term.kind == Kind::path) {
    size_t from = ascii ? placeAscii(term.key, start, text) : placeInOrder(term.key, start, text);
    const bool separated = !path.empty() && !paths::isSeparator(style_, path.back());
    if (separated && from < term.key.size() && term.key[from] == char32_t(paths::separator(style_))) ++from;
    v = uint32_t(from);
  } else {
    v = text.size() == term.text.size() && (ascii ? equalsAscii(text, term.text) : text == term.text);
  }
  f.slots[t][dir].store(v, std::memory_order_relaxed);
  return v;
}

QueryPlan::~QueryPlan() = default;

uint32_t QueryPlan::Chain::enter(const FileIndex& idx, PathStyle style, uint32_t dir) {
  const std::string_view path = idx.Dirs()[dir];
  while (size_) {
    const std::string_view up = idx.Dirs()[dirs_[size_ - 1]];
    if (path.size() > up.size() && path.starts_with(up) &&
        (paths::isSeparator(style, up.back()) || paths::isSeparator(style, path[up.size()])))
      break;
    --size_;
  }
  const uint32_t above = size_ ? dirs_[size_ - 1] : kNoFolder;
  if (size_ < kDepth) dirs_[size_++] = dir;
  return above;
}

uint64_t QueryPlan::prefilter(const FileIndex& idx, const LowerNames& lowers, const Folders* folders, Chain& chain,
                              size_t first, size_t n) const {
  uint64_t keep = 0;
  const Columns& c = columns_;
  if (c.used) {
    // Branch-free over the columns, which the compiler can vectorise.
    for (size_t k = 0; k < n; ++k) {
      const size_t i = first + k;
      const bool dir = idx.isDir(i);
      const int64_t size = idx.size(i), mod = idx.mod(i);
      const bool type = c.wantDir < 0 || int(dir) == c.wantDir;
      const bool sized = !c.sized || (!dir && size >= c.sizeLo && size < c.sizeHi);
      keep |= uint64_t(type & sized & (mod >= c.modLo) & (mod < c.modHi)) << k;
    }
  } else {
    keep = n == 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
  }
  if (!folderTest_) return keep;
  // Entries of one folder mostly lie together: its verdict is taken once a
  // run of them. Folders come mostly right below ones just met (a walk's
  // order): `chain` keeps those above the last one, whose placements a path
  // keyword goes on from.
  uint32_t lastDir = std::numeric_limits<uint32_t>::max();
  bool folderHolds = false;
  uint64_t need = 0;  // the byte classes the rest of the path keywords needs in the name
  for (uint64_t m = keep; m; m &= m - 1) {
    const unsigned k = unsigned(std::countr_zero(m));
    const size_t i = first + k;
    const uint32_t dir = idx.dir(i);
    if (dir != lastDir) {
      lastDir = dir;
      folderHolds = true;
      need = 0;
      const uint32_t above = chain.enter(idx, style_, dir);
      for (size_t t = 0; t < folderTerms_.size() && folderHolds; ++t) {
        const FolderTerm& term = folderTerms_[t];
        if (!term.top) continue;
        const uint32_t slot = slotOf(*folders, t, dir, above);
        folderHolds = QueryPlan::folderHolds(term, slot);
        if (term.kind == Kind::path && folderHolds) need |= term.from[slot];
      }
    }
    bool holds = folderHolds;
    for (uint64_t cls = holds ? need : 0; cls && holds; cls &= cls - 1)
      holds = (*lowers.slice(unsigned(std::countr_zero(cls)), i / 64) >> (i % 64)) & 1;
    if (!holds) keep &= ~(uint64_t(1) << k);
  }
  return keep;
}

const QueryPlan::Folders* QueryPlan::folders(const IndexBase* base) const {
  for (const auto& [b, f] : folders_)
    if (b == base) return f.get();
  return nullptr;
}

namespace {

struct Ctx {
  const QueryPlan& plan;
  const FileIndex& idx;
  const QueryPlan::Folders* folders;
  size_t i;
  std::string_view lower;
  PathStyle style;
  bool pinyin;
  FoldMode fold;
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
      // Neither pinyin nor folding matches an ASCII name but for a keyword
      // that folds (no ASCII one does).
      if (utf8::isAscii(c.lower) && (c.fold == FoldMode::none || utf8::isAscii(t.text))) return false;
      if (!c.pinyin && c.fold == FoldMode::none) return false;
      const TokenMatch p = matchTokensWith(c.lower, {t.text}, c.pinyin, c.fold);
      score = p.matched ? p.score : 0.0;
      return p.matched;
    }
    case Kind::wildcard:
      switch (n.shape) {
        case QueryPlan::Node::Shape::suffix: return c.lower.ends_with(n.literal);
        case QueryPlan::Node::Shape::prefix: return c.lower.starts_with(n.literal);
        case QueryPlan::Node::Shape::contains: return c.lower.find(n.literal) != std::string_view::npos;
        case QueryPlan::Node::Shape::general: break;
      }
      return globMatch(t.text, c.lower, Escapes::backslash);
    case Kind::pathWildcard:
      return globMatch(t.text, toLower(folderPrefix(c.style, c.idx.Dirs()[c.idx.dir(c.i)])) + std::string(c.lower),
                       Escapes::backslash);
    case Kind::path: {
      const size_t from = c.plan.slotOf(*c.folders, n.slot, c.idx.dir(c.i));
      if (from < n.head) return false;
      return from == n.key.size() || placeInOrder(n.key, from, c.lower) == n.key.size();
    }
    case Kind::ext: {
      if (c.idx.isDir(c.i)) return false;
      const std::string_view e = extensionOf(c.lower);
      return std::find(t.exts.begin(), t.exts.end(), e) != t.exts.end();
    }
    case Kind::parent: return c.plan.slotOf(*c.folders, n.slot, c.idx.dir(c.i)) != 0;
    case Kind::depth: {
      const int64_t d = int64_t(c.plan.slotOf(*c.folders, n.slot, c.idx.dir(c.i))) + 1;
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
  const Ctx c{*this, idx, folders, i, lowerName, style_, pinyin_, fold_};
  for (const auto& n : rest_) {
    double s = 0.0;
    if (!evalNode(*n, c, false, s)) return false;
    score = s + score;
  }
  return true;
}

}  // namespace skimdex
