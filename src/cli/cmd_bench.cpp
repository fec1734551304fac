// skimdex-cli bench: query latency over an index file, beside the floor of a
// pass (streaming every name byte once with memchr).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/cli.h"
#include "index/file_index.h"
#include "index/index_file.h"
#include "search/format.h"
#include "search/query.h"

namespace skimdex::cli {
namespace {

// Declared ahead because the table entry holds its address, while its body needs the table entry
// for the parser.
int run(const Args& args, Io& io);
const Command kBench{
    "bench",
    "bench [--index FILE] --queries FILE [--runs N] [--threads N] [--pinyin] [--variants] [--fold] [--cold] "
    "[--json]",
    "time queries over an index",
    "Times each query of the file N times and prints the median and 95th percentile beside the floor of a pass "
    "(streaming every name byte once with memchr).",
    {kIndexOption,
     {"--queries", nullptr, "FILE",
      "The queries, one a line or LABEL<TAB>QUERY, a label CLASS@SORT searching with --sort SORT (name, path, size, "
      "date); # starts a comment"},
     {"--runs", nullptr, "N", "Times each query N times (default 20)"},
     {"--threads", nullptr, "N", "Searches with N threads (default 0: one per core)"},
     {"--pinyin", nullptr, nullptr, "Searches with pinyin matching on, after building the data it needs (timed)"},
     {"--variants", nullptr, nullptr,
      "Searches with Simplified and Traditional characters as one, after building the data it needs (timed)"},
     {"--fold", nullptr, nullptr, "Searches with accents and full-width forms folded, likewise"},
     {"--cold", nullptr, nullptr,
      "Reads through 256 MiB of other memory before each timed search, so that it finds its data in memory rather "
      "than in the processor's caches, as a served search after a pause does"},
     {"--json", nullptr, nullptr, "Prints the figures as JSON"}},
    {{"Time the bundled queries over an index file", "skimdex-cli bench --index I.gob --queries bench/queries.txt"},
     {"The same on one thread, with cold caches",
      "skimdex-cli bench --index I.gob --queries bench/queries.txt --threads 1 --cold"}},
    run};
// Must stay below kBench: statics of one source file are initialised in order, and the Registrar
// copies the entry.
const Registrar reg(kBench);

using Clock = std::chrono::steady_clock;

// Takes a steady_clock time, so a change of the system time during a run cannot distort a sample.
double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Nearest-rank percentile of sorted samples.
double percentile(const std::vector<double>& sorted, int p) {
  // Adding 99 rounds the rank up: for 20 samples, p = 95 gives 1999 / 100 = 19, the 19th smallest,
  // and p = 50 gives the 10th. The samples must be sorted and not empty; max keeps p = 0 from
  // indexing before the first.
  size_t rank = (sorted.size() * size_t(p) + 99) / 100;
  return sorted[std::max<size_t>(rank, 1) - 1];
}

// Counts the NUL bytes, restarting just past each hit, so each byte is scanned once however many
// hits there are. The count itself matters little; returning it gives the caller something to use,
// so the scan cannot be dropped as dead work.
size_t streamWithMemchr(std::string_view bytes) {
  size_t found = 0;
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    const void* hit = std::memchr(p, 0, size_t(end - p));
    if (!hit) break;
    ++found;
    p = static_cast<const char*>(hit) + 1;
  }
  return found;
}

bool parseCount(const std::string& text, size_t& out) {
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, out);
  // The whole text must be a number: "20x" stops early, and an empty text, a minus sign or an
  // overflow sets an error. `out` may have been written even when this is false ("20x" leaves 20),
  // so callers must test the result first.
  return r.ec == std::errc() && r.ptr == end;
}

std::string fixed3(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

struct Query {
  std::string label;
  std::string text;
  SortKey sort = SortKey::relevance;
};

// The sort a label ends in ("cap@date"), relevance for none or another word.
SortKey labelSort(std::string_view label) {
  // The last '@' counts, so "a@b@date" sorts by date.
  const size_t at = label.rfind('@');
  if (at == std::string_view::npos) return SortKey::relevance;
  const std::string_view word = label.substr(at + 1);
  const std::pair<std::string_view, SortKey> sorts[] = {
      {"name", SortKey::name}, {"path", SortKey::path}, {"size", SortKey::size}, {"date", SortKey::date}};
  for (const auto& [name, key] : sorts)
    if (word == name) return key;
  return SortKey::relevance;
}

// Turns the query file into queries in file order. The line "cap@date<TAB>foo bar" becomes the
// label "cap@date", the text "foo bar" and a sort by date.
std::vector<Query> parseQueries(const std::string& text) {
  std::vector<Query> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    // A last line without a line break ends at the end of the text; pos then passes the size and
    // the loop stops.
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only a '#' in the first column starts a comment, so an indented one is a query, and a label
    // cannot begin with '#'.
    if (line.empty() || line[0] == '#') continue;
    Query q;
    // Split at the first tab; later tabs stay in the query. A label with nothing after its tab
    // still adds an empty query.
    if (const size_t tab = line.find('\t'); tab != std::string::npos) {
      q.label = line.substr(0, tab);
      line.erase(0, tab + 1);
    }
    q.text = line;
    q.sort = labelSort(q.label);
    out.push_back(std::move(q));
  }
  return out;
}

int run(const Args& args, Io& io) {
  ArgParser p(args, kBench, io);
  if (!p.parse()) return 2;
  if (p.helpRequested()) return p.printHelp();
  if (!p.operands().empty()) return p.usageError("unexpected argument " + p.operands()[0]);
  const auto queriesFile = p.value("--queries");
  if (!queriesFile) return p.usageError("--queries FILE is required");
  size_t runs = 20;
  // Without the option the default of 20 stays. Zero is refused because percentile needs at least
  // one sample.
  if (auto r = p.value("--runs"); r && (!parseCount(*r, runs) || runs == 0 || runs > 100000))
    return p.usageError("--runs takes a whole number from 1 to 100000");
  ScanPlan plan;
  size_t threads = 0;
  if (auto t = p.value("--threads"); t && (!parseCount(*t, threads) || threads > 64))
    return p.usageError("--threads takes a whole number from 0 (one per core) to 64");
  plan.threads = unsigned(threads);

  // The query file is read and checked before the index, so a mistake in it shows up without
  // waiting for the load.
  auto queryText = io.fs.readFile(*queriesFile);
  if (!queryText) return fail(io, "bench", "cannot read " + *queriesFile + ": " + queryText.error().text);
  const std::vector<Query> queries = parseQueries(*queryText);
  if (queries.empty()) return fail(io, "bench", *queriesFile + " holds no queries");

  const std::string path = indexPathOption(p, io);
  auto start = Clock::now();
  auto loaded = loadIndex(io.fs, path);
  if (!loaded) return failToRead(io, "bench", path, loaded.error());
  const double loadMs = msSince(start);
  start = Clock::now();
  // The loaded index is moved into the snapshot, so `loaded` must not be used below. The clock was
  // restarted just before, which keeps this step out of the load time.
  const auto snap = IndexSnapshot::make(std::move(*loaded));
  const double lowersMs = msSince(start);
  const FileIndex& idx = snap->whole()->index();  // made from one index: one whole base
  const LowerNames& lowers = snap->whole()->lowers();
  SearchOptions options{.pinyin = p.flag("--pinyin"), .variants = p.flag("--variants"), .fold = p.flag("--fold")};
  double pinyinMs = 0;
  size_t pinyinBytes = 0;
  // Asked for before any search is timed, so the cost of building the names is reported on its own
  // and not as part of the first query's samples.
  if (options.pinyin) {
    start = Clock::now();
    pinyinBytes = snap->whole()->pinyinNames().memoryBytes();
    pinyinMs = msSince(start);
  }
  const FoldMode mode = foldMode(options.variants, options.fold);
  double foldMs = 0;
  // Stays null when neither --variants nor --fold is given; the report below uses that to leave
  // out the fold names.
  const FoldNames* changed = nullptr;
  if (mode != FoldMode::none) {
    start = Clock::now();
    changed = &snap->whole()->foldNames(mode);
    foldMs = msSince(start);
  }

  std::vector<double> floorSamples;
  size_t sink = 0;
  for (size_t r = 0; r < runs; ++r) {
    start = Clock::now();
    // The floor covers both arenas, the names as stored and the lowercase table's own bytes. The
    // counts go into `sink`, which is tested at the end, so the compiler must keep the scans.
    sink += streamWithMemchr(idx.names().arena()) + streamWithMemchr(lowers.ownArena());
    floorSamples.push_back(msSince(start));
  }
  std::sort(floorSamples.begin(), floorSamples.end());
  const double floorMs = percentile(floorSamples, 50);

  struct Timing {
    int64_t collected = 0;
    double p50 = 0, p95 = 0;
  };
  // Runs parallel to `queries`: the report pairs them by index, so each query must add exactly one
  // entry, in order.
  std::vector<Timing> timings;
  // Repeated runs of one query find most of its data in the caches of the
  // run before, which a one-shot search does not: on a 15-core VM at 5M
  // entries, gapped queries took 20-80% longer with caches emptied between
  // runs, as after 5 ms of idle.
  std::vector<uint64_t> evict(p.flag("--cold") ? (size_t(256) << 20) / sizeof(uint64_t) : 0);
  for (const Query& q : queries) {
    // Trimmed once, outside the timed part; the report prints the query as the file has it.
    const std::string trimmed = trimQuery(q.text);
    std::vector<double> samples;
    Timing t;
    // The options object is shared by all the queries, so the sort must be set for each one or it
    // would carry over from the query before.
    options.sort = q.sort;
    for (size_t r = 0; r < runs; ++r) {
      // Eight uint64_t make 64 bytes, so 256 MiB takes 4,194,304 writes. This comes before the
      // clock starts and is not part of the sample; without --cold the vector is empty and the
      // loop does nothing.
      for (size_t k = 0; k < evict.size(); k += 8) evict[k] += r;  // a write per cache line
      start = Clock::now();
      const SearchResult res = search(snap.get(), trimmed, TypeFilter::all, PathStyle::native, plan, options);
      // Taken while `res` is still alive, so freeing the result is not counted.
      samples.push_back(msSince(start));
      // Overwritten by each run, so the last run's count is the one reported.
      t.collected = res.collected;
      sink += res.shown.size();
    }
    std::sort(samples.begin(), samples.end());
    t.p50 = percentile(samples, 50);
    t.p95 = percentile(samples, 95);
    timings.push_back(t);
  }

  auto& out = io.out;
  if (p.flag("--json")) {
    out << "{\"entries\":" << idx.entryCount() << ",\"floor_ms\":" << fixed3(floorMs) << ",\"queries\":[";
    for (size_t k = 0; k < queries.size(); ++k) {
      // The comma goes before every object but the first, which keeps the array valid for any
      // number of queries.
      out << (k ? ",{" : "{");
      if (!queries[k].label.empty()) {
        out << "\"label\":";
        writeJsonString(out, queries[k].label);
        out << ',';
      }
      out << "\"query\":";
      writeJsonString(out, queries[k].text);
      out << ",\"collected\":" << timings[k].collected << ",\"p50_ms\":" << fixed3(timings[k].p50)
          << ",\"p95_ms\":" << fixed3(timings[k].p95) << '}';
    }
    out << "]}\n";
  } else {
    out << "entries " << formatCount(int64_t(idx.entryCount())) << ", name bytes "
        << formatCount(int64_t(idx.names().byteSize() + lowers.ownBytes())) << "; load " << fixed3(loadMs)
        << " ms, lowercase table " << fixed3(lowersMs) << " ms";
    if (options.pinyin)
      out << ", pinyin names " << fixed3(pinyinMs) << " ms (" << formatCount(int64_t(pinyinBytes)) << " bytes)";
    if (changed)
      out << ", fold names " << fixed3(foldMs) << " ms (" << formatCount(int64_t(changed->entries.size())) << " names, "
          << formatCount(int64_t(changed->memoryBytes())) << " bytes)";
    out << "; memchr floor " << fixed3(floorMs) << " ms; " << runs << " runs per query\n";
    out << "p50_ms\tp95_ms\tp95/floor\tcollected\tlabel\tquery\n";
    for (size_t k = 0; k < queries.size(); ++k) {
      const Timing& t = timings[k];
      // The ratio sets the query's 95th percentile against the median floor: 3 ms over 1.5 ms
      // prints 2.000. A floor too short for the clock to measure prints 0 instead of dividing by
      // zero.
      out << fixed3(t.p50) << '\t' << fixed3(t.p95) << '\t' << fixed3(floorMs > 0 ? t.p95 / floorMs : 0) << '\t'
          << t.collected << '\t' << queries[k].label << '\t' << queries[k].text << '\n';
    }
  }
  // Uses one value of the eviction buffer, so that its writes, too, have a reader.
  if (!evict.empty()) sink += size_t(evict[0]);
  if (sink == size_t(-1)) out << '\n';  // keeps the timed work observable
  return 0;
}

}  // namespace
}  // namespace skimdex::cli
