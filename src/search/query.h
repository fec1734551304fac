// Query execution and ranking: one query over the whole index.
//
// `search` lower-cases the query (index/lowercase.h), splits it into keywords
// at runs of Unicode White_Space (U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000; not U+200B),
// and scores the entries of the wanted type by the rules of search/score.h
// against the lowercase name table. Two caps shape the answer:
//
//   collection  the first 20,000 matches in index order are collected; later
//               entries are never looked at, whatever they would score;
//   display     the collected matches are ranked (score descending, compared
//               exactly; then the shorter stored name in bytes; then index
//               order) and the best 300 are returned. The last key makes the
//               order total, so a query always shows its rows in one order.
//
// The answer is exactly what one plain pass would give (proven by the tests
// against a reference written straight from the rules); it is reached faster:
// names lacking a byte of a keyword are dropped by the table's byte-class
// slices, 64 entries to an AND, the rest are matched on bytes (search/matcher.h), the entries are
// cut into chunks that several threads take in order (a chunk's matches count
// only after all of the chunks before it, and are ranked then, so that later
// chunks keep only matches that could still be shown), and only the shown
// results get their path joined, by the pass's threads together once the
// last chunk that counts is in.
//
// Within a chunk, 256 entries at a time (batches start at multiples of 256
// of the block's base): the candidates are found in the table's bit slices
// (index/file_index.h), one 64-bit word per class and 64 entries. The query
// needs the classes of its keywords' bytes; the AND of their words has a bit
// set exactly for the entries whose mask holds them all, and the set bits
// left by the order test below, taken lowest first, are the batch's
// candidate list. Example: "Qk 中" needs
// class q, class k and the classes of the three bytes E4 B8 AD (keywords
// that share a class need it once), so five words are read per 64 entries
// -- 5 bits an entry, where whole masks would cost 64 -- and a batch none of
// whose 256 entries holds all five yields an empty list and costs nothing
// more. A block that starts or ends inside a word has the other entries' bits
// cleared. The lists of consecutive batches are gathered until they hold 64
// candidates (or the block ends); then the names on them are looked up and
// their offsets, first and last bytes prefetched together (a name that
// passes is usually a cache miss, often two lines, and misses issued
// together overlap), then the type filter and the matcher run over the list
// in index order, one matcher call an entry. Gathering is what makes the
// overlap work for sparse candidates: a skip or scan query on millions of
// names leaves two or three a batch. Over the bench queries at 5M names with
// caches emptied before each run, the median query took 11% less (15
// threads); on one thread at 1M, usrctl 30%, redael 45%. Queries whose
// batches fill the list alone are matched batch by batch as before. The last
// byte's line took another 22-26% off skip and scan queries at 5M on one
// thread with caches emptied, 5-16% on 15 threads: the matcher had waited
// for it while doing little else, where a loop that only reads names keeps
// many such misses in flight. The slice words themselves are loaded some
// batches ahead of their use, each scan starting its first lines at once:
// a chunk's streams are short, and the processor did not keep up with them.
//
// Between the masks and the matcher sits an order test on the table's
// position words (index/file_index.h): each keyword of two classes or more
// must have a way to put its bytes' classes into the four parts of the name
// in order, found for 64 entries at a time with four words per class (see
// `inOrder`). It only rejects names that cannot match, as every match has
// its bytes in order. On 7.9M real names it
// passes 18-51% of the names that pass the masks for queries such as
// "tnemucod", "rprt" and "controller", which took a skip or scan query on
// one thread from 20-31 ms to 7-15 ms; queries whose candidates nearly all
// match pay about 0.05 ms. An earlier word of "some byte of class a before
// some of class b" bits was dropped: names of 20 to 30 bytes hold over a
// hundred such pairs, so 64 bits saturate (54 set on average) and it let
// 87-98% through (bench/README.md, "Search").
//
// An earlier pass that made the next batch's list and prefetched its names
// before matching this one, without the mask load for the matcher's ASCII
// hint, together with the matcher change noted in search/matcher.h, took
// 10-37% off skip and scan queries but made one-letter and capped queries
// 10-15% slower; measured and dropped (bench/README.md, "A batch-ahead
// pass"). Gathering the lists leaves dense batches as they were, and the
// letter and cap classes stayed level.
//
// With `SearchOptions::pinyin`, keywords of ASCII letters also match Han
// characters by their readings (search/pinyin_match.h): a name that matches
// literally keeps its score, one that matches only through pinyin scores
// below every literal match, and both caps apply to the union in index order.
// The pass consults the pinyin matcher only for names the literal one
// rejected and only for names with readings (IndexBase::pinyinNames, built
// on the first such search): their list is tested beside each batch and
// merged into the literal one in entry order, so other names cost what they
// cost with the option off; the literal pass is compiled apart and stays as
// it is when the option is off.
//
// The pass walks the snapshot's blocks (index/snapshot.h) in order, so a
// snapshot a live batch made of many blocks answers exactly as the same
// entries in one flat index would.
//
// Nothing to search — no snapshot or an empty query — gives an empty answer
// with a collected count of 0. Every base must be valid() (every Dir a
// position in its Dirs).
//
// Threading: `search` only reads the index and the table; any number of calls
// may run at once. A call shares its pass with helper threads that outlive it
// (search/helper_pool.h) and returns once they have left it; with none to be
// had it does all the work itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "index/file_index.h"
#include "index/snapshot.h"

namespace skimdex {

inline constexpr size_t kCollectCap = 20000;
inline constexpr size_t kShowCap = 300;

// Which entries a query looks at.
enum class TypeFilter : uint8_t { all, files, folders };

// An entry copied out of the index, so results outlive a rescan that replaces it.
// `Dir` is the folder's position in the Dirs of the base the entry lives in:
// for a snapshot of one whole index (a scan, a loaded file) that is its
// position in that index's Dirs; after live batches it numbers folders only
// within their block's base and means nothing outside this process.
struct OwnedEntry {
  uint32_t Dir = 0;
  std::string Name;
  int64_t Size = 0;
  int64_t Mod = 0;
  bool IsDir = false;
};

struct Result {
  OwnedEntry E;
  std::string Path;
  double Score = 0.0;
};

struct SearchResult {
  std::vector<Result> shown;  // best first, at most kShowCap
  int64_t collected = 0;      // matches collected, at most kCollectCap
};

// How the pass is spread over threads; the answer does not depend on it.
// The caller scans the first chunk alone and wakes helpers by what it saw:
// none when the cap is about to fill, and one per `helperWork` of the work
// the rest would be on one thread (waking one costs tens of microseconds).
struct ScanPlan {
  unsigned threads = 0;         // 0: one per hardware thread, at most 16; the caller is one
  size_t chunkEntries = 16384;  // entries per unit of work (at least 1)
  std::chrono::microseconds helperWork{100};  // 0: wake helpers whatever the work
};

// What a query matches beyond the literal rules; the default is none.
struct SearchOptions {
  bool pinyin = false;
};

SearchResult search(const IndexSnapshot* snap, std::string_view query, TypeFilter filter,
                    PathStyle style = PathStyle::native);
SearchResult search(const IndexSnapshot* snap, std::string_view query, TypeFilter filter, PathStyle style,
                    const ScanPlan& plan);
SearchResult search(const IndexSnapshot* snap, std::string_view query, TypeFilter filter, PathStyle style,
                    const ScanPlan& plan, const SearchOptions& options);

bool isWhiteSpace(char32_t cp);

// The text without leading and trailing white space (bad bytes are not white
// space and stay).
std::string trimQuery(std::string_view text);

// The keywords of a query: lower-cased, split at runs of white space, empty
// pieces dropped, in order.
std::vector<std::string> queryKeywords(std::string_view query);

}  // namespace skimdex
