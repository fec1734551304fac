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
// The answer is exactly what one plain pass would give (the tests hold it to
// a reference written straight from the rules); it is reached faster by
// rejecting most names before reading them:
//
//   1. byte masks   the table's byte-class slices (index/file_index.h), one
//                   64-bit word per class and 64 entries: the AND of the
//                   words of the classes the keywords' bytes need has a bit
//                   set exactly for the entries holding them all;
//   2. order test   the table's position words: each keyword of two classes
//                   or more must be able to put its bytes' classes into the
//                   four parts of the name in order (`inOrder`). It rejects
//                   only names that cannot match, since every match has its
//                   bytes in order, and catches names whose bytes are all
//                   there in another order ("tnemucod" in "document.pdf");
//   3. matcher      the bytes of the names left (search/matcher.h), one call
//                   an entry, in index order, after the type filter.
//
// Example: "Qk 中" needs class q, class k and the classes of the bytes
// E4 B8 AD (keywords sharing a class need it once), so five words are read
// per 64 entries -- 5 bits an entry, where whole masks would cost 64 -- and
// a batch of 256 entries none of which holds all five yields no candidate
// and costs nothing more.
//
// The candidates of consecutive batches are gathered until there are 64 (or
// the block ends), then their names are looked up with offsets, first and
// last bytes prefetched together: a name that passes is usually a cache
// miss, and misses issued together overlap, even when a skip or scan query
// leaves only two or three candidates a batch. The slice words are likewise
// loaded some batches ahead of their use, as a chunk's streams are too short
// for the processor to keep up with alone. A block that starts or ends
// inside a slice word has the other entries' bits cleared.
//
// The entries are cut into chunks that several threads take in order; a
// chunk's matches count only after all chunks before it, and are ranked
// then, so later chunks keep only matches that could still be shown. Only
// the shown results get their path joined, by the pass's threads together
// once the last chunk that counts is in.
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
// With `SearchOptions::variants` or `fold`, keywords also match through the
// code point maps of index/fold.h (search/fold_match.h), with the same
// ranking rule: the literal pass runs over the folded keywords, which on a
// name folding does not change is all that can match, and the names folding
// changes (IndexBase::foldNames, built on the first search with that mode)
// are walked beside each batch and scored by the fold matcher in full.
// Pinyin composes: a keyword that matches neither literally nor folded may
// match by pinyin.
//
// The pass walks the snapshot's blocks (index/snapshot.h) in order, so a
// snapshot a live batch made of many blocks answers exactly as the same
// entries in one flat index would.
//
// Sorting (`SearchOptions::sort` other than relevance) changes the collect
// step, not which entries match or their scores: every match counts (no
// collection cap, `collected` is the count of all), and the shown results
// are the first `show` of all matches in the sort's order, defined exactly
// in search/sort_order.h (name and path A to Z by the lowercase table's
// bytes, then the stored bytes; size largest first, folders counting as
// smaller than every file; date newest first; `reverse` turns the key round;
// ties in index order). Each runner keeps its own first `show` of the chunks
// it took, and the last to finish merges them, so the pass reads every
// entry but stores no more than that a thread. `all` lifts the collection
// cap without a sort too: every match counts and the first `show` are
// shown in index order; with `collected` no more than that, the answer is
// every match (programs that print them all ask so first, then use
// searchEach; not for the windows).
//
// Nothing to search — no snapshot, or an empty query without a sort — gives
// an empty answer with a collected count of 0; an empty query with a sort
// matches every entry of the wanted type (the whole index in that order),
// and a query of filters alone (`ext:pdf`) every entry they let through.
// Every base must be valid() (every Dir a position in its Dirs).
//
// Threading: `search` only reads the index and the table; any number of calls
// may run at once. A call shares its pass with helper threads that outlive it
// (search/helper_pool.h) and returns once they have left it; with none to be
// had it does all the work itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "index/file_index.h"
#include "index/snapshot.h"
#include "search/query_syntax.h"

namespace skimdex {

inline constexpr size_t kCollectCap = 20000;
inline constexpr size_t kShowCap = 300;
// The most results an answer may be asked to show (SearchOptions::show):
// each of the pass's threads may keep that many of its own with a sort.
inline constexpr size_t kMaxShow = 100000;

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

// A hit. It and OwnedEntry keep the PascalCase of the stored record they
// copy (`Entry`); the other structs here are the pass's own, lowerCamelCase.
struct Result {
  OwnedEntry E;
  std::string Path;
  double Score = 0.0;
};

struct SearchResult {
  std::vector<Result> shown;  // best first, at most SearchOptions::show
  int64_t collected = 0;      // matches collected: at most kCollectCap by relevance, all of them sorted
  // A malformed query (search/query_syntax.h): nothing shown, 0 collected.
  std::optional<QueryError> error;
};

// How the pass is spread over threads; the answer does not depend on it.
// The caller scans the first chunk alone and wakes helpers by what it saw:
// none when the cap is about to fill, and one per `helperWork` of the work
// the rest would be on one thread (waking one costs tens of microseconds).
struct ScanPlan {
  unsigned threads = 0;                       // 0: one per hardware thread, at most 16; the caller is one
  size_t chunkEntries = 16384;                // entries per unit of work (at least 1)
  std::chrono::microseconds helperWork{100};  // 0: wake helpers whatever the work
};

// The order of the shown results. `relevance` is the ranking above; the
// others order every match by one column, in the first direction a file
// manager uses (names and paths A to Z, sizes largest first, times newest
// first), `reverse` turning it round.
enum class SortKey : uint8_t { relevance, name, path, size, date };

// What a query matches beyond the literal rules, and how the answer is
// ordered; the default is none and relevance.
struct SearchOptions {
  bool pinyin = false;
  bool variants = false;  // Simplified and Traditional characters as one
  bool fold = false;      // accents and full-width forms folded
  SortKey sort = SortKey::relevance;
  bool reverse = false;
  size_t show = kShowCap;  // results shown, 1 to kMaxShow (clamped)
  bool all = false;        // every match counts, in index order without a sort (see above)
  // The moment relative dates (dm:today) count from, in seconds since 1970;
  // 0: the system clock's now. Not carried by the protocol: a server uses
  // its own clock.
  int64_t now = 0;
};

SearchResult search(const IndexSnapshot* snap, std::string_view query, TypeFilter filter,
                    PathStyle style = PathStyle::native);
SearchResult search(const IndexSnapshot* snap, std::string_view query, TypeFilter filter, PathStyle style,
                    const ScanPlan& plan);
SearchResult search(const IndexSnapshot* snap, std::string_view query, TypeFilter filter, PathStyle style,
                    const ScanPlan& plan, const SearchOptions& options);

// Every match, as `all` asks whatever options.all says (options.show is
// not read), in the sort's order or index order, handed to `sink` a slice
// of a few thousand at a time, in order, with the count of matches (no call
// when nothing matches): a program printing millions of
// paths holds their hits (24 bytes a match, 40 a thread while sorting) but
// never all their results at once. Returns the count of matches in
// `collected` (nothing in `shown`), or a malformed query's reason.
SearchResult searchEach(const IndexSnapshot* snap, std::string_view query, TypeFilter filter, PathStyle style,
                        const ScanPlan& plan, const SearchOptions& options,
                        const std::function<void(int64_t count, std::vector<Result>& slice)>& sink);

bool isWhiteSpace(char32_t cp);

// The text without leading and trailing white space (bad bytes are not white
// space and stay).
std::string trimQuery(std::string_view text);

// The keywords of a query: lower-cased, split at runs of white space, empty
// pieces dropped, in order.
std::vector<std::string> queryKeywords(std::string_view query);

}  // namespace skimdex
