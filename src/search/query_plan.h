// A parsed query that is not plain (search/query_syntax.h), compiled for the
// pass of search/query.h: which entries match, and with what score.
//
// Scoring, exactly (the reference in tests/search/reference.h is written
// from this):
//   name keyword   its score by search/score.h (with pinyin or a fold
//                  mode on, as matchTokensWith of search/fold_match.h
//                  scores the one keyword); under `!` it only has to occur
//                  as an unbroken run, literally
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
// wildcard's literal characters, a single extension's ".ext", the literal
// end of a pattern over the full path such as "*/logs/*.log"), for each
// top-level OR the union of its alternatives' masks (not with pinyin or a
// fold mode on, as a keyword can match by pinyin or folded without its
// bytes), and a top-level NOT of
// one letter or digit off that class's mask (exact for those); the order
// test of those keywords and literal runs; then `prefilter`, before any
// name is read: the top-level type, size and time filters, branch-free over
// 64 entries, and the top-level folder terms, once per run of a folder's
// entries; then the literal matcher of the plain keywords; then `rest` for
// everything else. Path keywords, parent: and depth: are worked out once per
// folder of each block's base (`Folders`), by the first of the pass's
// threads that meets the folder, so a pass that stops at the cap works out
// only the folders it reached; a path keyword goes on from the placement of
// the folder above, met just before in a walk's order. An entry then costs
// a lookup and, for a path keyword its folder's path does not hold whole,
// the byte classes of the keyword's rest in the name's masks, then that
// rest placed in the name. Only a wildcard over the full path joins each
// entry's path.
//
// Wildcards shaped *x, x* and *x* are string tests on the name.
//
// Threading: built by the search's caller; afterwards any number of threads
// may use it at once (the per-folder values are atomics that two threads
// may both work out, to the same value).
//
// Memory: per query, 4 bytes per folder of the index for each path, parent
// or depth term (depth: also a table of 16 to 32 bytes per folder, of the
// folders' hashes, made with the plan); nothing per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "index/file_index.h"
#include "index/fold.h"
#include "index/snapshot.h"
#include "search/matcher.h"
#include "search/query_syntax.h"

namespace skimdex {

class QueryPlan {
 public:
  // The query must have parsed; `snap` must outlive the plan.
  QueryPlan(const Query& query, const IndexSnapshot& snap, PathStyle style, bool pinyin,
            FoldMode fold = FoldMode::none);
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

  // Byte classes a match's name lacks (top-level NOT of a letter or digit).
  uint64_t lackMask() const { return lack_; }

  // Per base: what the folders of its Dirs give each folder term, and which
  // folders the top-level folder terms let through.
  struct Folders;
  const Folders* folders(const IndexBase* base) const;

  static constexpr uint32_t kNoFolder = std::numeric_limits<uint32_t>::max();
  // One thread's folders met last, each inside the one before, within one
  // block's base: what `prefilter` works out a folder's path keywords from.
  class Chain {
   public:
    // The deepest folder held that holds `dir`, or kNoFolder; then `dir`.
    uint32_t enter(const FileIndex& idx, PathStyle style, uint32_t dir);

   private:
    static constexpr size_t kDepth = 64;
    uint32_t dirs_[kDepth];
    size_t size_ = 0;
  };

  // Whether the pass must ask `prefilter` before reading names.
  bool hasPrefilter() const { return columns_.used || folderTest_; }
  // The top-level column filters and folder tests on entries first ..
  // first + n - 1 (n at most 64) of idx, the base of `folders`: bit k for
  // entry first + k.
  uint64_t prefilter(const FileIndex& idx, const LowerNames& lowers, const Folders* folders, Chain& chain, size_t first,
                     size_t n) const;

  // The operands other than the keywords and column filters, on entry i of
  // `idx` (the base `folders` belongs to) with its lower-cased name; adds
  // their score to `score`.
  bool rest(const FileIndex& idx, const Folders* folders, size_t i, std::string_view lowerName, double& score) const;

  struct Node;
  // What folder `dir` of the base gives folder term t.
  // `above`: a folder of the same base holding it whose value is known
  // (or kNoFolder), which a path keyword goes on from.
  uint32_t slotOf(const Folders& folders, size_t t, uint32_t dir, uint32_t above = kNoFolder) const;

 private:
  struct FolderTerm;
  static constexpr uint32_t kUnknownSlot = std::numeric_limits<uint32_t>::max();
  FolderTerm folderTerm(const QueryTerm& t) const;
  void addColumn(const QueryTerm& t);
  static void shapeOf(std::string_view pattern, Node& n);
  struct FolderPlace {
    static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();
    uint64_t hash = 0;
    uint32_t base = kEmpty, dir = 0;
  };
  void buildFolderTable();
  const FolderPlace* findFolder(std::string_view path) const;
  static bool folderHolds(const FolderTerm& t, uint32_t slot);
  std::string_view parentOf(std::string_view path) const;

  std::vector<std::string> keywords_;
  uint64_t need_ = 0;
  std::vector<std::string> ordered_;
  std::vector<std::vector<uint64_t>> anyMasks_;
  // The top-level type, size and time filters, intersected.
  struct Columns {
    bool used = false;
    int wantDir = -1;    // -1 either, 0 files, 1 folders, 2 neither (contradictory filters)
    bool sized = false;  // folders never match a size filter
    int64_t sizeLo = std::numeric_limits<int64_t>::min(), sizeHi = std::numeric_limits<int64_t>::max(),
            modLo = std::numeric_limits<int64_t>::min(), modHi = std::numeric_limits<int64_t>::max();
  };
  Columns columns_;
  uint64_t lack_ = 0;
  bool folderTest_ = false;
  std::vector<std::unique_ptr<Node>> rest_;
  std::vector<FolderTerm> folderTerms_;
  std::vector<FolderPlace> folderTable_;  // depth: every folder path of the snapshot
  std::vector<std::pair<const IndexBase*, std::unique_ptr<Folders>>> folders_;
  PathStyle style_;
  bool pinyin_;
  FoldMode fold_;
};

// Where a name holds an extension: the text after its last dot ("" when it
// has none).
std::string_view extensionOf(std::string_view name);

// The code points of a path keyword up to its last separator, that one
// included.
size_t headOf(std::string_view key, PathStyle style);

// The folder's path as it leads to its entries' names: with a separator
// after it unless it ends in one.
std::string folderPrefix(PathStyle style, std::string_view dir);

// How many code points of `key` (from `from` on) can be placed in order in
// `text`, each at the first occurrence after the one before: the new `from`.
// A path keyword holds on an entry when its code points can be placed so in
// the folder's path with a separator after it ("/home/me/", "C:\\") and
// then the name, its last separator falling in the folder's part (as every
// separator of a full path does, names holding none).
size_t placeInOrder(std::u32string_view key, size_t from, std::string_view text);

}  // namespace skimdex
