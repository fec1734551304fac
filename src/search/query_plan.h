// A parsed query that is not plain (search/query_syntax.h), compiled for the
// pass of search/query.h: which entries match, and with what score.
//
// Scoring, exactly (the reference in tests/search/reference.h is written
// from this):
//   name keyword   its score by search/score.h (with pinyin on, as
//                  matchTokensPinyin scores the one keyword); under `!` it
//                  only has to occur as an unbroken run
//   wildcard, path keyword, filter   0 when it holds
//   AND            all must hold; the sum of its plain name keywords'
//                  scores in their order (sum = score + sum, from 0.0, as
//                  search/score.h sums), then its other operands' scores in
//                  their order, added the same way
//   OR             some must hold; the best score of those that hold
//   NOT            holds when its operand does not; 0
// So "report pdf|docx" on "report.docx" scores report's 1012 plus docx's
// 1000/8 + 8 = 133; "*.pdf report" on "report.pdf" scores report's 1012
// alone, as "report" does; "ext:iso" scores 0 on every ISO file, and the
// ranking's later keys (shorter name, index order) order those.
//
// The pass tests, cheapest first: the byte masks of the top-level plain
// keywords (as today) with the bytes every match holds besides (a
// wildcard's literal characters, a single extension's ".ext"), and for each
// top-level OR the union of its alternatives' masks (not with pinyin on,
// as a keyword can match by pinyin without its bytes); the order test of those
// keywords and literal runs; then `columns` (type, size, time of the
// top-level filters); then the literal matcher of the plain keywords; then
// `rest` for everything else. Path keywords, parent: and depth: are worked
// out once per folder of each block's base when the plan is made
// (`Folders`), so an entry costs a lookup and, for a path keyword that the
// folder's path does not hold whole, the rest of the keyword placed in the
// name; only a wildcard over the full path joins each entry's path.
//
// Memory: per query, a few bytes per folder of the index for each path,
// parent or depth term (depth: also a set of every folder path while the plan
// is made); nothing per entry.
//
// Threading: built by the search's caller; read-only afterwards, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "index/file_index.h"
#include "index/snapshot.h"
#include "search/matcher.h"
#include "search/query_syntax.h"

namespace skimdex {

class QueryPlan {
 public:
  // The query must have parsed; `snap` must outlive the plan.
  QueryPlan(const Query& query, const IndexSnapshot& snap, PathStyle style, bool pinyin);
  ~QueryPlan();

  // The top-level plain keywords, in order: the pass's literal matcher and
  // masks take them as today's pass takes a plain query's.
  const std::vector<std::string>& keywords() const { return keywords_; }
  // Byte classes every match's name holds beyond the keywords'.
  uint64_t needMask() const { return need_; }
  // Texts whose bytes every match's name holds in order, for the order test.
  const std::vector<std::string>& ordered() const { return ordered_; }
  // Per top-level OR: one mask per alternative, a match's name holding all
  // classes of at least one.
  const std::vector<std::vector<uint64_t>>& anyMasks() const { return anyMasks_; }

  bool hasColumns() const { return !columns_.empty(); }
  // The top-level column filters on entry i of idx.
  bool columns(const FileIndex& idx, size_t i) const;

  // Per base: what the folders of its Dirs give each folder term.
  struct Folders;
  const Folders* folders(const IndexBase* base) const;

  // The operands other than the keywords and column filters, on entry i of
  // `idx` (the base `folders` belongs to) with its lower-cased name; adds
  // their score to `score`.
  bool rest(const FileIndex& idx, const Folders* folders, size_t i, std::string_view lowerName, double& score) const;

  struct Node;

 private:
  std::vector<std::string> keywords_;
  uint64_t need_ = 0;
  std::vector<std::string> ordered_;
  std::vector<std::vector<uint64_t>> anyMasks_;
  std::vector<QueryTerm> columns_;
  std::vector<std::unique_ptr<Node>> rest_;
  std::vector<std::pair<const IndexBase*, std::unique_ptr<Folders>>> folders_;
  PathStyle style_;
  bool pinyin_;
};

// Where a name holds an extension: the text after its last dot ("" when it
// has none).
std::string_view extensionOf(std::string_view name);

// How many code points of `key` (from `from` on) can be placed in order in
// `text`, each at the first occurrence after the one before: the new `from`.
size_t placeInOrder(std::u32string_view key, size_t from, std::string_view text);

}  // namespace skimdex
