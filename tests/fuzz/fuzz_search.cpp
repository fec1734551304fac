// Fuzzes the query pass against the plain reference (tests/search/
// reference.h) on names and queries of any bytes, the query language's
// syntax included: bad UTF-8, lone
// continuation bytes, long names that take the matcher's other path,
// characters whose lower-cased form is longer or shorter. Whatever the
// input, the pass must neither crash nor read outside a name, and its answer
// must be the reference's, result for result, on one thread and on several,
// and the ranges each shown name highlights must lie in order inside it.
//
// Input: one byte of settings (bits 0-1 the type filter, 3 meaning all; bit
// Input: two bytes of settings (the first: bits 0-1 the type filter, 3
// meaning all; bit 2 pinyin matching; bits 3-5 the sort, SortKey by its
// value modulo 5; bit 6 reversed; bit 7 every match; the second: bit 0
// variants, bit 1 folding), then the query up to the first newline, then
// one name a line (at most 2,000; empty lines are no names). Every third
// name is a folder; they sit in four folders, two of them differing only in
// case; sizes and times repeat, so sorted answers have ties.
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
  if (size < 3) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const unsigned settings = static_cast<unsigned char>(in[0]);
  const TypeFilter filter = (settings & 3) == 3 ? TypeFilter::all : TypeFilter(settings & 3);
  const bool pinyin = (settings & 4) != 0;
  const ref::Order order{SortKey(((settings >> 3) & 7) % 5), (settings & 0x40) != 0, (settings & 0x80) != 0};
  const unsigned matching = static_cast<unsigned char>(in[1]);
  SearchOptions options{.pinyin = pinyin, .variants = (matching & 1) != 0, .fold = (matching & 2) != 0};
  const FoldMode mode = foldMode(options.variants, options.fold);
  options.sort = order.sort;
  options.reverse = order.reverse;
  options.all = order.all;
  if (order.all) options.show = kMaxShow;
  in.remove_prefix(2);
  const size_t end = in.find('\n');
  if (end == std::string_view::npos) return 0;
  const std::string query(in.substr(0, end));
  in.remove_prefix(end + 1);

  FileIndex idx;
  const uint32_t dirs[] = {idx.addDir("/a"), idx.addDir("/a/b"), idx.addDir("/c"), idx.addDir("/A")};
  size_t n = 0;
  while (!in.empty() && n < 2000) {
    const size_t cut = std::min(in.find('\n'), in.size());
    const std::string_view name = in.substr(0, cut);
    in.remove_prefix(std::min(cut + 1, in.size()));
    if (name.empty()) continue;
    idx.addEntry(dirs[n % 4], name, int64_t(n % 5), int64_t((n * 7) % 11), n % 3 == 0);
    ++n;
  }
  const auto snap = IndexSnapshot::make(std::move(idx));
  const FileIndex& index = snap->whole()->index();
  const ref::Names plain(index);
  // A fixed now, so the relative dates (dm:today) agree.
  constexpr int64_t kNow = 1709690400;
  options.now = kNow;
  const ref::Answer want = ref::search(plain, query, filter,
                                       {.pinyin = pinyin, .order = order, .now = kNow, .mode = mode});
  const size_t shown = order.all ? want.ranked.size() : std::min<size_t>(want.ranked.size(), kShowCap);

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
  // name (the rows split the drawn name at them), and some whenever a
  // plain query has keywords.
  const ParsedQuery parsed = parseQuery(query, PathStyle::posix, kNow);
  const size_t keywords = parsed.ok() && parsed.query.plain() ? parsed.query.keywords().size() : 0;
  for (size_t k = 0; k < shown; ++k) {
    const std::string_view name = index.name(want.ranked[k].entry);
    const std::vector<MatchRange> ranges = matchRanges(name, query, pinyin, PathStyle::posix, mode);
    const size_t points = utf8::countCodePoints(name);
    if (keywords && ranges.empty()) fail("a shown name highlights nothing", query);
    for (size_t j = 0; j < ranges.size(); ++j)
      if (ranges[j].begin >= ranges[j].end || ranges[j].end > points || (j && ranges[j - 1].end >= ranges[j].begin))
        fail("highlighted ranges out of order or outside the name", query);
  }
  return 0;
}
