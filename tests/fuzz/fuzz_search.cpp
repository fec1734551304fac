// Fuzzes the query pass against the plain reference (tests/search/
// reference.h) on names and queries of any bytes: bad UTF-8, lone
// continuation bytes, long names that take the matcher's other path,
// characters whose lower-cased form is longer or shorter. Whatever the
// input, the pass must neither crash nor read outside a name, and its answer
// must be the reference's, result for result, on one thread and on several,
// and the ranges each shown name highlights must lie in order inside it.
//
// Input: one byte of settings (bits 0-1 the type filter, 3 meaning all; bit
// 2 pinyin matching, bit 3 variants, bit 4 folding), then the query up to the first newline, then one name
// a line (at most 2,000; empty lines are no names). Every fourth name is a
// folder; they sit in three folders.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "index/snapshot.h"
#include "search/highlight.h"
#include "search/query.h"
#include "search/reference.h"

using namespace skimdex;

namespace {

[[noreturn]] void fail(std::string_view what, std::string_view query) {
  std::fprintf(stderr, "%.*s, query [%.*s]\n", int(what.size()), what.data(), int(query.size()), query.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const unsigned settings = static_cast<unsigned char>(in[0]);
  const TypeFilter filter = (settings & 3) == 3 ? TypeFilter::all : TypeFilter(settings & 3);
  const bool pinyin = (settings & 4) != 0;
  const SearchOptions options{.pinyin = pinyin, .variants = (settings & 8) != 0, .fold = (settings & 16) != 0};
  const FoldMode mode = foldMode(options.variants, options.fold);
  in.remove_prefix(1);
  const size_t end = in.find('\n');
  if (end == std::string_view::npos) return 0;
  const std::string query(in.substr(0, end));
  in.remove_prefix(end + 1);

  FileIndex idx;
  const uint32_t dirs[] = {idx.addDir("/a"), idx.addDir("/a/b"), idx.addDir("/c")};
  size_t n = 0;
  while (!in.empty() && n < 2000) {
    const size_t cut = std::min(in.find('\n'), in.size());
    const std::string_view name = in.substr(0, cut);
    in.remove_prefix(std::min(cut + 1, in.size()));
    if (name.empty()) continue;
    idx.addEntry(dirs[n % 3], name, int64_t(n), int64_t(n), n % 4 == 0);
    ++n;
  }
  const auto snap = IndexSnapshot::make(std::move(idx));
  const FileIndex& index = snap->whole()->index();
  const ref::Names plain(index);
  const ref::Answer want = ref::search(plain, query, filter, pinyin, mode);
  const size_t shown = std::min<size_t>(want.ranked.size(), kShowCap);

  const ScanPlan plans[] = {{1, 16384}, {3, 7, std::chrono::microseconds(0)}};
  for (const ScanPlan& plan : plans) {
    const SearchResult got = search(snap.get(), query, filter, PathStyle::posix, plan, options);
    if (got.collected != want.collected) fail("collected count differs from the reference", query);
    if (got.shown.size() != shown) fail("shown count differs from the reference", query);
    for (size_t k = 0; k < shown; ++k) {
      const size_t i = want.ranked[k].entry;
      const Result& r = got.shown[k];
      if (r.Score != want.ranked[k].score) fail("a score differs from the reference", query);
      if (r.E.Name != index.name(i) || r.Path != fullPath(index, i, PathStyle::posix))
        fail("an entry differs from the reference", query);
    }
  }
  // The matched code points a row highlights: in order, merged, inside the
  // name (the rows split the drawn name at them), and some whenever the
  // query has keywords.
  const size_t keywords = queryKeywords(query).size();
  for (size_t k = 0; k < shown; ++k) {
    const std::string_view name = index.name(want.ranked[k].entry);
    const std::vector<MatchRange> ranges = matchRanges(name, query, pinyin, mode);
    const size_t points = utf8::countCodePoints(name);
    if (keywords && ranges.empty()) fail("a shown name highlights nothing", query);
    for (size_t j = 0; j < ranges.size(); ++j)
      if (ranges[j].begin >= ranges[j].end || ranges[j].end > points || (j && ranges[j - 1].end >= ranges[j].begin))
        fail("highlighted ranges out of order or outside the name", query);
  }
  return 0;
}
