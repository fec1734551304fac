#include "search/query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "reference.h"
#include "support/blocks.h"
#include "support/time_zone.h"

namespace skimdex {
namespace {

struct Item {
  std::string dir;
  std::string name;
  bool isDir = false;
  int64_t size = 0;
  int64_t mod = 0;
};

using Items = std::vector<Item>;

// Helpers woken whatever the work: otherwise these small indexes would
// mostly be searched by the caller alone.
constexpr std::chrono::microseconds kAlways{0};

FileIndex makeIndex(const Items& items) {
  FileIndex idx;
  std::map<std::string, uint32_t> dirs;
  for (const Item& it : items) {
    auto [pos, added] = dirs.emplace(it.dir, 0);
    if (added) pos->second = idx.addDir(it.dir);
    idx.addEntry(pos->second, it.name, it.isDir ? 0 : it.size, it.mod, it.isDir);
  }
  return idx;
}

// An index with its lowercase table, as the controller installs them.
struct Installed {
  explicit Installed(const Items& items) : snap(IndexSnapshot::make(makeIndex(items))), idx(snap->whole()->index()) {}
  SearchResult run(std::string_view query, TypeFilter filter = TypeFilter::all,
                   const ScanPlan& plan = ScanPlan{}) const {
    return search(snap.get(), query, filter, PathStyle::posix, plan);
  }
  std::shared_ptr<const IndexSnapshot> snap;
  const FileIndex& idx;
};

const char* filterName(TypeFilter f) {
  return f == TypeFilter::files ? "files" : f == TypeFilter::folders ? "folders" : "all";
}

std::vector<std::string> shownNames(const SearchResult& r) {
  std::vector<std::string> out;
  for (const auto& x : r.shown) out.push_back(x.E.Name);
  return out;
}

// Everything a result carries, to compare results as multisets.
using Record = std::tuple<double, size_t, std::string, std::string, uint32_t, int64_t, int64_t, bool>;

Record record(const Result& r) {
  return {r.Score, r.E.Name.size(), r.Path, r.E.Name, r.E.Dir, r.E.Size, r.E.Mod, r.E.IsDir};
}

Record record(const FileIndex& idx, const ref::Hit& h) {
  const Entry e = idx.Entries()[h.entry];
  return {h.score, e.Name.size(), fullPath(idx, h.entry, PathStyle::posix), std::string(e.Name), e.Dir, e.Size,
          e.Mod,   e.IsDir};
}

// The answer must be the plain algorithm's, result for result: the same
// count and, at every shown position, the same entry with the same score
// (ties in both keys go by index order, so the order is fixed).
void expectSameAnswer(const FileIndex& idx, const SearchResult& got, const ref::Answer& want, size_t show = kShowCap) {
  ASSERT_EQ(got.collected, want.collected);
  const size_t shown = std::min<size_t>(want.ranked.size(), show);
  ASSERT_EQ(got.shown.size(), shown);
  for (size_t k = 0; k < shown; ++k) ASSERT_EQ(record(got.shown[k]), record(idx, want.ranked[k])) << "at " << k;
}

TEST(Search, NothingToSearch) {
  const Installed a(Items{{"/d", "a.txt"}, {"/d", "b.txt"}});
  struct Case {
    const char* name;
    const IndexSnapshot* snap;
    std::string query;
  };
  const Case cases[] = {
      {"no index", nullptr, "a"},
      {"empty query", a.snap.get(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SearchResult r = search(c.snap, c.query, TypeFilter::all);
    EXPECT_TRUE(r.shown.empty());
    EXPECT_EQ(r.collected, 0);
  }
}

TEST(Search, WhiteSpaceOnlyQueryMatchesEveryEntryWithZero) {
  std::vector<Item> items;
  for (int i = 0; i < 400; ++i) items.push_back({"/d", std::string(size_t(1 + i % 7), 'n') + std::to_string(i)});
  std::vector<size_t> lengths;
  for (const auto& it : items) lengths.push_back(it.name.size());
  std::sort(lengths.begin(), lengths.end());
  lengths.resize(kShowCap);
  const Installed in(items);
  for (const char* q : {" ", "\t \xE3\x80\x80"}) {
    const SearchResult r = in.run(q);
    EXPECT_EQ(r.collected, 400);
    std::vector<size_t> got;
    for (const auto& x : r.shown) {
      EXPECT_EQ(x.Score, 0.0);
      got.push_back(x.E.Name.size());
    }
    EXPECT_EQ(got, lengths);  // the 300 shortest names, shortest first
  }
}

TEST(Search, MatchingIgnoresLetterCase) {
  const Installed in(Items{{"/d", "Report.PDF"}, {"/d", "notes.txt"}, {"/d", "ÄRGER.md"}});
  for (const char* q : {"pdf", "PDF", "PdF"}) {
    SCOPED_TRACE(q);
    const SearchResult r = in.run(q);
    ASSERT_EQ(r.shown.size(), 1u);
    EXPECT_EQ(r.shown[0].E.Name, "Report.PDF");
    EXPECT_EQ(r.shown[0].Score, 1000.0 / 8.0 + 6.0);
  }
  EXPECT_EQ(shownNames(in.run("ärger")), std::vector<std::string>{"ÄRGER.md"});
  EXPECT_EQ(shownNames(in.run("äRGER")), std::vector<std::string>{"ÄRGER.md"});
}

TEST(Search, RanksByScoreThenShorterStoredName) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    const char* query;
    std::vector<std::string> want;
  };
  // Laid out by hand: clang-format would give each part of a string cut after
  // a \x escape (so that the letter after it is no hex digit) a line of its own.
  // clang-format off
  const Case cases[] = {
      {"equal scores: fewer bytes first, not fewer characters",
       {{"/d", "x报告"}, {"/d", "xabcd"}},
       "x",
       {"xabcd", "x报告"}},
      {"equal scores: shorter name first", {{"/d", "abc.txt"}, {"/d", "ab.txt"}}, "ab", {"ab.txt", "abc.txt"}},
      {"higher score first", {{"/d", "zzzab"}, {"/d", "a_b"}, {"/d", "ab"}}, "ab", {"ab", "zzzab", "a_b"}},
      // KELVIN SIGN (3 bytes) lower-cases to k (1 byte): "Ka" is longer stored, shorter lower-cased.
      {"stored length, not lower-cased length", {{"/d", "\xE2\x84\xAA" "a"}, {"/d", "ωa"}}, "a",
       {"ωa", "\xE2\x84\xAA" "a"}},
      {"equal in both keys: index order, with any number of threads",
       {{"/d", "report_7"}, {"/d", "report_3"}, {"/d", "report_6"}, {"/d", "report_1"}},
       "report",
       {"report_7", "report_3", "report_6", "report_1"}},
      {"several keywords add up", {{"/d", "2024 报告.doc"}, {"/d", "报告.doc"}}, "报告\xE3\x80\x80" "doc",
       {"报告.doc", "2024 报告.doc"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Installed in(c.items);
    EXPECT_EQ(shownNames(in.run(c.query)), c.want);
    EXPECT_EQ(shownNames(in.run(c.query, TypeFilter::all, ScanPlan{4, 1, kAlways})), c.want);
  }
}

TEST(Search, TypeFilter) {
  const Installed in(Items{{"/d", "docs", true}, {"/d", "doc.txt", false}});
  struct Case {
    TypeFilter filter;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {TypeFilter::all, {"docs", "doc.txt"}}, {TypeFilter::files, {"doc.txt"}}, {TypeFilter::folders, {"docs"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(filterName(c.filter));
    const SearchResult r = in.run("doc", c.filter);
    EXPECT_EQ(shownNames(r), c.want);
    EXPECT_EQ(r.collected, int64_t(c.want.size()));
  }
}

TEST(Search, ResultCarriesTheEntryAndItsPath) {
  FileIndex idx;
  const uint32_t root = idx.addDir("C:\\");
  const uint32_t share = idx.addDir("\\\\server\\share\\");
  const uint32_t docs = idx.addDir("C:\\Users\\me\\Documents");
  idx.addEntry(root, "a.txt", 12, 1700000000, false);
  idx.addEntry(share, "bb.txt", 0, 0, false);
  idx.addEntry(docs, "ccc.txt", 7, -5, false);
  const auto snap = IndexSnapshot::make(std::move(idx));
  const SearchResult r = search(snap.get(), "txt", TypeFilter::all, PathStyle::windows);
  ASSERT_EQ(r.shown.size(), 3u);
  EXPECT_EQ(r.shown[0].Path, "C:\\a.txt");
  EXPECT_EQ(r.shown[1].Path, "\\\\server\\share\\bb.txt");
  EXPECT_EQ(r.shown[2].Path, "C:\\Users\\me\\Documents\\ccc.txt");
  EXPECT_EQ(r.shown[0].E.Dir, root);
  EXPECT_EQ(r.shown[0].E.Size, 12);
  EXPECT_EQ(r.shown[0].E.Mod, 1700000000);
  EXPECT_FALSE(r.shown[0].E.IsDir);
  EXPECT_EQ(r.shown[2].E.Mod, -5);
}

TEST(Search, ResultsOutliveTheIndex) {
  auto in = std::make_unique<Installed>(Items{{"/home/me", "Letter.odt", false, 99, 5}});
  const SearchResult r = in->run("letter");
  in.reset();  // a rescan replaced and dropped the index
  ASSERT_EQ(r.shown.size(), 1u);
  EXPECT_EQ(r.shown[0].E.Name, "Letter.odt");
  EXPECT_EQ(r.shown[0].Path, "/home/me/Letter.odt");
}

const ScanPlan kPlans[] = {
    {1, 16384},  // one pass on the calling thread
    {0, 16384},  // the default
    {2, 1000, kAlways},
    {4, 7, kAlways},  // many small chunks finishing out of order
};

TEST(Search, DisplayCapKeepsTheCollectedCount) {
  std::vector<Item> items;
  for (int i = 0; i < 301; ++i) items.push_back({"/d", "match" + std::to_string(i)});
  items.push_back({"/d", "other"});
  const Installed in(items);
  for (const auto& plan : kPlans) {
    const SearchResult r = in.run("match", TypeFilter::all, plan);
    EXPECT_EQ(r.collected, 301);
    EXPECT_EQ(r.shown.size(), 300u);
  }
}

// The collection cap acts before ranking: the best match is lost when it
// comes after the first 20,000 in index order.
TEST(Search, CollectionCapTakesTheFirstMatchesInIndexOrder) {
  struct Case {
    const char* name;
    int before;  // weak matches before the strong one
    int after;   // and after it
    int64_t collected;
    bool strongShown;
  };
  const Case cases[] = {
      {"strong match is the 20,000th", 19999, 0, 20000, true},
      {"strong match is the 20,001st", 20000, 0, 20000, false},
      {"many more after it", 20000, 5000, 20000, false},
      {"fewer than the cap", 100, 50, 151, true},
  };
  for (const auto& c : cases) {
    std::vector<Item> items;
    for (int i = 0; i < c.before; ++i) {
      items.push_back({"/d", "abc_x" + std::to_string(i)});
      if (i % 3 == 0) items.push_back({"/d", "nothing"});
    }
    items.push_back({"/d", "x"});
    for (int i = 0; i < c.after; ++i) items.push_back({"/d", "x" + std::to_string(i)});
    const Installed in(items);
    for (const auto& plan : kPlans) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(plan.threads) + ", chunk " +
                   std::to_string(plan.chunkEntries));
      const SearchResult r = in.run("x", TypeFilter::all, plan);
      EXPECT_EQ(r.collected, c.collected);
      ASSERT_FALSE(r.shown.empty());
      EXPECT_EQ(r.shown[0].E.Name == "x", c.strongShown);
    }
  }
}

// "" and every string of 1 to maxLen pieces of the alphabet, shortest first.
std::vector<std::string> allStrings(const std::vector<std::string>& alphabet, size_t maxLen) {
  std::vector<std::string> out = {""};
  for (size_t len = 1, begin = 0; len <= maxLen; ++len) {
    const size_t end = out.size();
    for (size_t i = begin; i < end; ++i)
      for (const auto& a : alphabet) out.push_back(out[i] + a);
    begin = end;
  }
  return out;
}

// The names (all but the empty first) spread over 13 folders, every fifth a folder.
std::vector<Item> exhaustiveItems(const std::vector<std::string>& names) {
  std::vector<Item> items;
  for (size_t i = 1; i < names.size(); ++i)
    items.push_back({"/d" + std::to_string(i % 13), names[i], i % 5 == 0, int64_t(i), int64_t(i)});
  return items;
}

// Every short name and query over an alphabet with both letter cases, a
// two-byte letter and its capital, a CJK character, and both kinds of space.
TEST(SearchExhaustive, EqualsTheReference) {
  const std::vector<std::string> nameAlphabet = {"a", "A", "b", "Ä", "ä", "中", " "};
  const std::vector<std::string> queryAlphabet = {"a", "B", "ä", "Ä", "中", " ", "\xE3\x80\x80"};
  const std::vector<std::string> names = allStrings(nameAlphabet, 4), queries = allStrings(queryAlphabet, 3);
  const std::vector<Item> items = exhaustiveItems(names);
  const Installed in(items);
  const ref::Names plain(in.idx);
  const ScanPlan plans[] = {{1, 16384}, {3, 50, kAlways}};
  for (const auto& q : queries) {
    const TypeFilter filter = TypeFilter(q.size() % 3);
    const ref::Answer want = ref::search(plain, q, filter);
    for (const auto& plan : plans) {
      SCOPED_TRACE("query [" + q + "] filter " + filterName(filter) + " threads " + std::to_string(plan.threads));
      expectSameAnswer(in.idx, in.run(q, filter, plan), want);
      if (HasFatalFailure()) return;
    }
  }
}

// Realistic names and queries, large enough to hit both caps and to spread
// over threads, with many ties in both ranking keys.
const std::vector<std::string> kParts = {"report", "Report", "IMG_", "2024", "final", "报告", "文件", "ä",
                                         "Ärger",  "notes",  " ",    "_",    ".",     "-",    "v2",   "a",
                                         "b",      "x",      "pdf",  "PDF",  "txt",   "資料", "Σ",    "ß"};

Items randomItems(std::mt19937& rng) {
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  const std::vector<std::string> exts = {"", ".txt", ".pdf", ".jpg", ".docx", ".Md"};
  std::vector<Item> items;
  for (int i = 0; i < 60000; ++i) {
    std::string name;
    const int n = 1 + int(rng() % 4);
    for (int k = 0; k < n; ++k) name += pick(kParts);
    name += pick(exts);
    items.push_back({"/r/" + std::to_string(rng() % 50), name, rng() % 5 == 0, int64_t(rng() % 100000),
                     int64_t(rng() % 2000000000)});
  }
  return items;
}

// The q-th query of a run: common letters first, so that some queries stop
// at the collection cap.
std::pair<std::string, TypeFilter> randomQuery(std::mt19937& rng, int q) {
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  const std::vector<std::string> letters = {"a", "e", "r", "p", "t", "x", "2", "报", "告", "ä", "Ä", "σ", "_", "."};
  const std::vector<std::string> separators = {" ", "  ", "\t", "\xE3\x80\x80"};
  const std::vector<std::string> common = {"r", "e", "t", "p", " "};
  std::string query;
  const int keys = q < int(common.size()) ? 0 : 1 + int(rng() % 3);
  if (keys == 0) query = common[size_t(q)];
  for (int k = 0; k < keys; ++k) {
    if (k) query += pick(separators);
    if (rng() % 2) {
      const std::string p = pick(kParts);  // a piece of a part, maybe re-cased
      query += rng() % 2 ? toLower(p) : p;
    } else {
      const int len = 1 + int(rng() % 3);
      for (int j = 0; j < len; ++j) query += pick(letters);
    }
  }
  const TypeFilter filter = keys == 0 ? TypeFilter(q % 2) : TypeFilter(rng() % 3);
  return {query, filter};
}

TEST(SearchRandom, EqualsTheReference) {
  std::mt19937 rng(20240305);
  const Installed in(randomItems(rng));
  const ref::Names plain(in.idx);
  int capped = 0;
  for (int q = 0; q < 60; ++q) {
    const auto [query, filter] = randomQuery(rng, q);
    const ref::Answer want = ref::search(plain, query, filter);
    capped += want.collected == int64_t(kCollectCap);
    for (const auto& plan : kPlans) {
      SCOPED_TRACE("query [" + query + "] filter " + filterName(filter) + " threads " + std::to_string(plan.threads) +
                   " chunk " + std::to_string(plan.chunkEntries));
      expectSameAnswer(in.idx, in.run(query, filter, plan), want);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GE(capped, 3) << "the cases should exercise the collection cap";
}

// A snapshot of many blocks, views of one base and copies with Dirs of their
// own, some shorter than a chunk and some spanning several, answers as the
// flat index of the same entries: same matches, scores, paths and order
// (ties go by index order across blocks). Dir is left out: it numbers
// folders within each block's base.
TEST(SearchBlocks, ManyBlocksAnswerAsTheFlatIndex) {
  std::mt19937 rng(20261216);
  const Installed in(randomItems(rng));
  const std::vector<size_t> cuts = {1, 2, 50, 51, 700, 9000, 9001, 20000, 33333, 40000, 59999};
  const auto blocked = test::cutIntoBlocks(in.idx, cuts);
  ASSERT_EQ(blocked->entryCount(), in.idx.entryCount());
  ASSERT_EQ(blocked->whole(), nullptr);
  auto rows = [](const SearchResult& r) {
    std::vector<std::tuple<double, std::string, std::string, int64_t, int64_t, bool>> out;
    for (const Result& x : r.shown) out.emplace_back(x.Score, x.Path, x.E.Name, x.E.Size, x.E.Mod, x.E.IsDir);
    return out;
  };
  for (int q = 0; q < 40; ++q) {
    const auto [query, filter] = randomQuery(rng, q);
    const SearchResult want = in.run(query, filter, ScanPlan{1, 16384});
    for (const auto& plan : kPlans) {
      SCOPED_TRACE("query [" + query + "] filter " + filterName(filter) + " threads " + std::to_string(plan.threads) +
                   " chunk " + std::to_string(plan.chunkEntries));
      const SearchResult got = search(blocked.get(), query, filter, PathStyle::posix, plan);
      EXPECT_EQ(got.collected, want.collected);
      ASSERT_EQ(rows(got), rows(want));
    }
  }
}

// Every sort in both directions, every match in index order (what the
// CLI's --all asks for without a sort), and relevance (with more shown).
std::vector<ref::Order> everyOrder() {
  std::vector<ref::Order> out = {{SortKey::relevance, false, true}, {SortKey::relevance, false, false}};
  for (const SortKey key : {SortKey::name, SortKey::path, SortKey::size, SortKey::date})
    for (const bool reverse : {false, true}) out.push_back({key, reverse, false});
  return out;
}

std::string orderName(const ref::Order& o) {
  static const char* const kKeys[] = {"relevance", "name", "path", "size", "date"};
  return std::string(kKeys[size_t(o.sort)]) + (o.reverse ? " reversed" : "") + (o.all ? " all" : "");
}

SearchResult runSorted(const IndexSnapshot* snap, std::string_view query, TypeFilter filter, const ScanPlan& plan,
                       const ref::Order& order, size_t show) {
  SearchOptions options;
  options.sort = order.sort;
  options.reverse = order.reverse;
  options.all = order.all;
  options.show = show;
  return search(snap, query, filter, PathStyle::posix, plan, options);
}

// Names that differ only in case, by a two-byte letter's case and by
// spaces; folders whose paths differ in case and by '-' against '/'; sizes
// and times with many ties, so the index-order tie-break shows.
Items sortItems(const std::vector<std::string>& names) {
  const std::vector<std::string> dirs = {"/d", "/D", "/d-x", "/d/x", "/Ä", "/ä", "/d/x/y"};
  Items items;
  for (size_t i = 1; i < names.size(); ++i)
    items.push_back({dirs[i % dirs.size()], names[i], i % 5 == 0, int64_t(i % 7) * 100, int64_t((i * 7919) % 13)});
  return items;
}

TEST(SearchSortedExhaustive, EqualsTheReference) {
  const std::vector<std::string> nameAlphabet = {"a", "A", "b", "Ä", "ä", " "};
  const std::vector<std::string> queryAlphabet = {"a", "B", "ä", " "};
  const std::vector<std::string> names = allStrings(nameAlphabet, 4), queries = allStrings(queryAlphabet, 2);
  const Installed in(sortItems(names));
  const ref::Names plain(in.idx);
  const ScanPlan plans[] = {{1, 16384}, {3, 50, kAlways}};
  for (const auto& order : everyOrder()) {
    for (const auto& q : queries) {
      const TypeFilter filter = TypeFilter(q.size() % 3);
      const ref::Answer want = ref::search(plain, q, filter, {.order = order});
      for (const auto& plan : plans) {
        SCOPED_TRACE(orderName(order) + " query [" + q + "] filter " + filterName(filter) + " threads " +
                     std::to_string(plan.threads));
        const size_t show = order.all ? std::numeric_limits<size_t>::max() : kShowCap;
        expectSameAnswer(in.idx, runSorted(in.snap.get(), q, filter, plan, order, show), want, show);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Past the collection cap, with more shown than the windows show, over one
// base and over many blocks (whose folders are compared by path across
// bases): the answer is the reference's, and every match counts.
TEST(SearchSortedRandom, EqualsTheReference) {
  std::mt19937 rng(20270104);
  const Installed in(randomItems(rng));
  const auto blocked = test::cutIntoBlocks(in.idx, {1, 50, 51, 9000, 20000, 33333, 59999});
  const ref::Names plain(in.idx);
  int uncapped = 0;
  for (int q = 0; q < 14; ++q) {
    auto [query, filter] = randomQuery(rng, q);
    if (q == 13) query.clear();  // blank: the whole index in order
    for (const auto& order : everyOrder()) {
      const ref::Answer want = ref::search(plain, query, filter, {.order = order});
      uncapped += want.collected > int64_t(kCollectCap);
      const size_t show = order.all ? std::numeric_limits<size_t>::max() : q % 2 ? 1000 : kShowCap;
      for (const auto& plan : kPlans) {
        SCOPED_TRACE(orderName(order) + " query [" + query + "] filter " + filterName(filter) + " threads " +
                     std::to_string(plan.threads) + " chunk " + std::to_string(plan.chunkEntries));
        expectSameAnswer(in.idx, runSorted(in.snap.get(), query, filter, plan, order, show), want, show);
        const SearchResult got = runSorted(blocked.get(), query, filter, plan, order, show);
        ASSERT_EQ(got.collected, want.collected);
        ASSERT_EQ(got.shown.size(), std::min(want.ranked.size(), show));
        for (size_t k = 0; k < got.shown.size(); ++k)
          ASSERT_EQ(got.shown[k].Path, fullPath(in.idx, want.ranked[k].entry, PathStyle::posix)) << "blocked, at " << k;
        if (HasFatalFailure()) return;
      }
      // Every match, in slices, as a program printing them all takes them.
      if (!order.everyMatch()) continue;
      std::vector<std::string> each;
      const int64_t count = searchEach(in.snap.get(), query, filter, PathStyle::posix, ScanPlan{},
                                       SearchOptions{.sort = order.sort, .reverse = order.reverse},
                                       [&](int64_t, std::vector<Result>& slice) {
                                         for (const Result& r : slice) each.push_back(r.Path);
                                       })
                                .collected;
      EXPECT_EQ(count, want.collected);
      ASSERT_EQ(each.size(), want.ranked.size());
      for (size_t k = 0; k < each.size(); ++k)
        ASSERT_EQ(each[k], fullPath(in.idx, want.ranked[k].entry, PathStyle::posix)) << "each, at " << k;
    }
  }
  EXPECT_GE(uncapped, 10) << "the cases should go past the collection cap";
}

// A blank query shows nothing by relevance, as before, and the whole index
// with a sort: with the date newest first, what changed last.
TEST(SearchSorted, BlankQueryWithASortListsTheIndex) {
  Items items;
  for (int i = 0; i < 500; ++i) items.push_back({"/d", "n" + std::to_string(i), false, 0, int64_t((i * 37) % 500)});
  const Installed in(items);
  EXPECT_EQ(
      runSorted(in.snap.get(), "", TypeFilter::all, ScanPlan{}, {SortKey::relevance, false, false}, kShowCap).collected,
      0);
  const SearchResult r = runSorted(in.snap.get(), "", TypeFilter::all, ScanPlan{}, {SortKey::date}, kShowCap);
  EXPECT_EQ(r.collected, 500);
  ASSERT_EQ(r.shown.size(), kShowCap);
  for (size_t k = 0; k < r.shown.size(); ++k) EXPECT_EQ(r.shown[k].E.Mod, int64_t(499 - k));
}

// Candidates are found a slice word (64 entries) and a batch (256) at a
// time: matches sitting on the first and last entry of a word and of a batch,
// in indexes whose size is no multiple of either, and in blocks that start
// and end inside words, must all be found, and nothing past a block's end.
// The queries need one class, classes shared between keywords, classes of
// multi-byte characters, and none at all.
TEST(SearchSlices, MatchesAtWordAndBatchEdges) {
  const std::vector<std::string> queries = {"q", "qk", "kq qk", "q q q", "中", "中q 文", "Ä", "äq", " ", "zzzz", "k中"};
  for (const size_t n : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(255), size_t(257), size_t(700)}) {
    Items items;
    for (size_t i = 0; i < n; ++i) items.push_back({"/d", "zz" + std::to_string(i % 10), i % 3 == 0});
    // Every edge of a word and a batch inside the index, and its last entry.
    for (const size_t at :
         {size_t(0), size_t(63), size_t(64), size_t(127), size_t(255), size_t(256), size_t(511), size_t(512), n - 1}) {
      if (at < n) items[at].name = "x" + std::to_string(at % 7) + (at % 2 ? "Qk中文" : "äQK");
    }
    const Installed in(items);
    const ref::Names plain(in.idx);
    const std::vector<size_t> cuts = {1, 3, 63, 65, 66, 130, 257, 600};
    std::vector<size_t> inside;
    for (size_t c : cuts)
      if (c < n) inside.push_back(c);
    const auto blocked = test::cutIntoBlocks(in.idx, inside);
    for (const auto& q : queries) {
      for (const auto filter : {TypeFilter::all, TypeFilter::folders}) {
        SCOPED_TRACE("entries " + std::to_string(n) + " query [" + q + "] filter " + filterName(filter));
        const ref::Answer want = ref::search(plain, q, filter);
        for (const auto& plan : kPlans) {
          expectSameAnswer(in.idx, in.run(q, filter, plan), want);
          const SearchResult got = search(blocked.get(), q, filter, PathStyle::posix, plan);
          ASSERT_EQ(got.collected, want.collected);
          ASSERT_EQ(shownNames(got).size(), std::min<size_t>(want.ranked.size(), kShowCap));
          for (size_t k = 0; k < got.shown.size(); ++k)
            ASSERT_EQ(got.shown[k].E.Name, in.idx.name(want.ranked[k].entry)) << "blocked, at " << k;
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// Pinyin matching is an addition: off, a query answers as it always did; on,
// the names matching only through pinyin follow every literal match.
TEST(SearchPinyin, RanksBelowLiteralMatches) {
  const Installed in(Items{{"/d", "季度报告.docx"},
                           {"/d", "zzz"},
                           {"/d", "big_long_name_with_gaps.txt"},
                           {"/d", "报告"},
                           {"/d", "b___________________________g"},
                           {"/d", "bg.txt"}});
  const SearchResult off = in.run("bg");
  EXPECT_EQ(shownNames(off),
            (std::vector<std::string>{"bg.txt", "big_long_name_with_gaps.txt", "b___________________________g"}));
  const SearchResult defaulted = search(in.snap.get(), "bg", TypeFilter::all, PathStyle::posix, ScanPlan{},
                                        SearchOptions{});
  EXPECT_EQ(shownNames(defaulted), shownNames(off));
  const SearchResult on = search(in.snap.get(), "bg", TypeFilter::all, PathStyle::posix, ScanPlan{},
                                 SearchOptions{true});
  EXPECT_EQ(shownNames(on), (std::vector<std::string>{"bg.txt", "big_long_name_with_gaps.txt",
                                                      "b___________________________g", "报告", "季度报告.docx"}));
  EXPECT_EQ(on.collected, 5);
  for (size_t k = 0; k < off.shown.size(); ++k) EXPECT_EQ(on.shown[k].Score, off.shown[k].Score);
}

void expectPinyinAnswers(const Installed& in, const ref::Names& plain, const std::string& q, TypeFilter filter) {
  const ref::Answer want = ref::search(plain, q, filter, {.pinyin = true});
  for (const auto& plan : kPlans) {
    SCOPED_TRACE("query [" + q + "] filter " + filterName(filter) + " threads " + std::to_string(plan.threads) +
                 " chunk " + std::to_string(plan.chunkEntries));
    expectSameAnswer(in.idx, search(in.snap.get(), q, filter, PathStyle::posix, plan, SearchOptions{true}), want);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Every short name over polyphones, Han without a reading the keywords use,
// Latin of both cases and a space, against every short query of letters their
// readings use, a digit and a Han keyword.
TEST(SearchPinyinExhaustive, EqualsTheReference) {
  const std::vector<std::string> nameAlphabet = {"行", "报", "告", "a", "H", "g", "2", " "};
  const std::vector<std::string> queryAlphabet = {"h", "x", "b", "a", "g", "2", " ", "报"};
  const std::vector<std::string> names = allStrings(nameAlphabet, 4), queries = allStrings(queryAlphabet, 3);
  const std::vector<Item> items = exhaustiveItems(names);
  const Installed in(items);
  const ref::Names plain(in.idx);
  for (const auto& q : queries) {
    expectPinyinAnswers(in, plain, q, TypeFilter(q.size() % 3));
    if (HasFatalFailure()) return;
  }
}

// The pass places keywords on each name's precomputed tokens, which leave
// out code points without readings and bad bytes: placing must skip them as
// gaps, exactly as the reference does on the decoded name.
TEST(SearchPinyin, CodePointsWithoutReadingsAreGaps) {
  const Installed in(Items{{"/d", "报é告"},
                           {"/d", "报\xFF告.txt"},
                           {"/d", "あ报x告"},
                           {"/d", "bég"},
                           {"/d", "é报"},
                           {"/d", "报告"},
                           {"/d", "é"}});
  const ref::Names plain(in.idx);
  for (const char* q : {"bg", "baogao", "bxg", "xg", "eb", "b", "bg.txt", "bao gao", "baoxgao"})
    expectPinyinAnswers(in, plain, q, TypeFilter::all);
}

// Realistic names (a third hold Han characters) and queries mixing pinyin,
// Latin and Han keywords, on one block and on many.
TEST(SearchPinyinRandom, EqualsTheReference) {
  std::mt19937 rng(20261217);
  const Installed in(randomItems(rng));
  const ref::Names plain(in.idx);
  const auto blocked = test::cutIntoBlocks(in.idx, {1, 50, 9001, 20000, 40000, 59999});
  const std::vector<std::string> pieces = {"bg",     "baogao", "bgao", "wj",     "wenjian", "zl",
                                           "ziliao", "2024bg", "rep",  "report", "b",       "g",
                                           "x",      "报告",   "2024", "pdf",    "wjbg"};
  int capped = 0;
  for (int q = 0; q < 30; ++q) {
    std::string query = q == 0 ? "e" : q == 1 ? "t" : "";  // enough matches to stop at the cap
    const int keys = q < 2 ? 0 : 1 + int(rng() % 3);
    for (int k = 0; k < keys; ++k) query += (k ? " " : "") + pieces[rng() % pieces.size()];
    const TypeFilter filter = TypeFilter(rng() % 3);
    const ref::Answer want = ref::search(plain, query, filter, {.pinyin = true});
    capped += want.collected == int64_t(kCollectCap);
    expectPinyinAnswers(in, plain, query, filter);
    if (HasFatalFailure()) return;
    SCOPED_TRACE("blocks, query [" + query + "]");
    const SearchResult got = search(blocked.get(), query, filter, PathStyle::posix, ScanPlan{2, 700, kAlways},
                                    SearchOptions{true});
    ASSERT_EQ(got.collected, want.collected);
    for (size_t k = 0; k < got.shown.size(); ++k) ASSERT_EQ(got.shown[k].Score, want.ranked[k].score) << k;
  }
  EXPECT_GE(capped, 1) << "the cases should exercise the collection cap";
}

// The fold modes with pinyin off and on, as the exhaustive and random
// checks below run them.
struct FoldCase {
  const char* name;
  SearchOptions options;
};
const FoldCase kFoldCases[] = {
    {"variants", {.variants = true}},
    {"fold", {.fold = true}},
    {"both", {.variants = true, .fold = true}},
    {"all three", {.pinyin = true, .variants = true, .fold = true}},
    {"fold and pinyin", {.pinyin = true, .fold = true}},
};

void expectFoldAnswers(const Installed& in, const ref::Names& plain, const std::string& q, TypeFilter filter,
                       const FoldCase& c) {
  const ref::Answer want = ref::search(
      plain, q, filter, {.pinyin = c.options.pinyin, .mode = foldMode(c.options.variants, c.options.fold)});
  for (const auto& plan : kPlans) {
    SCOPED_TRACE(std::string(c.name) + " query [" + q + "] filter " + filterName(filter) + " threads " +
                 std::to_string(plan.threads) + " chunk " + std::to_string(plan.chunkEntries));
    expectSameAnswer(in.idx, search(in.snap.get(), q, filter, PathStyle::posix, plan, c.options), want);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Folding adds matches after the literal ones and leaves those as they
// were: names found only through a variant, an accent or a full-width form
// follow, in both directions, and a keyword folding cannot reach finds nothing.
TEST(SearchFold, AddsMatchesBelowTheLiteralOnes) {
  const Installed in(Items{{"/d", "報告.pdf"},
                           {"/d", "报告.docx"},
                           {"/d", "报告与報告"},
                           {"/d", "café.txt"},
                           {"/d", "cafe\xCC\x81 menu"},
                           {"/d", "cafe.md"},
                           {"/d", "ＡＢＣ１２.txt"},
                           {"/d", "abc12"},
                           {"/d", "頭髮.jpg"},
                           {"/d", "发票"}});
  struct Case {
    const char* name;
    std::string query;
    SearchOptions options;
    std::vector<std::string> want;
  };
  const SearchOptions variants{.variants = true}, fold{.fold = true};
  const Case cases[] = {
      {"off: literal only", "报告", {}, {"报告.docx", "报告与報告"}},
      {"simplified finds traditional", "报告", variants, {"报告.docx", "报告与報告", "報告.pdf"}},
      {"traditional finds simplified", "報告", variants, {"報告.pdf", "报告与報告", "报告.docx"}},
      {"one of many: 发 finds 髮", "发", variants, {"发票", "頭髮.jpg"}},
      {"髮 finds 发", "髮", variants, {"頭髮.jpg", "发票"}},
      {"variants do not fold accents", "cafe", variants, {"cafe.md", "cafe\xCC\x81 menu"}},
      {"plain finds accented", "cafe", fold, {"cafe.md", "cafe\xCC\x81 menu", "café.txt"}},
      {"accented finds plain and decomposed", "café", fold, {"café.txt", "cafe.md", "cafe\xCC\x81 menu"}},
      {"ascii finds full-width", "abc12", fold, {"abc12", "ＡＢＣ１２.txt"}},
      {"full-width finds ascii", "ＡＢＣ１２", fold, {"ＡＢＣ１２.txt", "abc12"}},
      {"fold does not merge scripts", "报告", fold, {"报告.docx", "报告与報告"}},
      {"nothing to fold to", "cafz", fold, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SearchResult off = in.run(c.query);
    const SearchResult on = search(in.snap.get(), c.query, TypeFilter::all, PathStyle::posix, ScanPlan{}, c.options);
    EXPECT_EQ(shownNames(on), c.want);
    for (size_t k = 0; k < off.shown.size(); ++k) EXPECT_EQ(on.shown[k].Score, off.shown[k].Score);
  }
}

// Every short name over a Simplified/Traditional pair, an accented letter
// with its plain and full-width forms, a lone combining accent and a space,
// against every short query over the same and a pinyin letter.
TEST(SearchFoldExhaustive, EqualsTheReference) {
  const std::vector<std::string> nameAlphabet = {"报", "報", "告", "é", "e", "Ａ", "a", "\xCC\x81", " "};
  const std::vector<std::string> queryAlphabet = {"报", "報", "e", "é", "ａ", "b", " ", "\xCC\x81", "|", "!", "*"};
  const std::vector<std::string> names = allStrings(nameAlphabet, 3), queries = allStrings(queryAlphabet, 3);
  const Installed in(exhaustiveItems(names));
  const ref::Names plain(in.idx);
  for (const FoldCase& c : kFoldCases)
    for (const auto& q : queries) {
      expectFoldAnswers(in, plain, q, TypeFilter(q.size() % 3), c);
      if (HasFatalFailure()) return;
    }
}

// Realistic names (Han in both scripts, accented and full-width Latin) on one
// block and on many, with queries that reach the caps.
TEST(SearchFoldRandom, EqualsTheReference) {
  std::mt19937 rng(20270104);
  Items items = randomItems(rng);
  const std::vector<std::string> extra = {"资料", "報告", "résumé", "ＲＥＰＯＲＴ", "naïve", "後記", "后记", "發"};
  for (size_t i = 0; i < items.size(); i += 3) items[i].name = extra[rng() % extra.size()] + items[i].name;
  const Installed in(items);
  const ref::Names plain(in.idx);
  const auto blocked = test::cutIntoBlocks(in.idx, {1, 50, 9001, 20000, 40000, 59999});
  const std::vector<std::string> pieces = {"资料",   "資料",   "报告",  "報告",  "resume", "résumé",
                                           "report", "ｒｅｐ", "naive", "后",    "後",     "发",
                                           "a",      "e",      "bg",    "ärger", "arger",  "2024"};
  int capped = 0;
  for (int q = 0; q < 30; ++q) {
    std::string query = q == 0 ? "e" : q == 1 ? "ｅ" : "";  // enough matches to stop at the cap
    const int keys = q < 2 ? 0 : 1 + int(rng() % 3);
    for (int k = 0; k < keys; ++k) query += (k ? " " : "") + pieces[rng() % pieces.size()];
    const TypeFilter filter = TypeFilter(rng() % 3);
    const FoldCase& c = kFoldCases[size_t(q) % std::size(kFoldCases)];
    const ref::Answer want = ref::search(
        plain, query, filter, {.pinyin = c.options.pinyin, .mode = foldMode(c.options.variants, c.options.fold)});
    capped += want.collected == int64_t(kCollectCap);
    expectFoldAnswers(in, plain, query, filter, c);
    if (HasFatalFailure()) return;
    SCOPED_TRACE(std::string("blocks, ") + c.name + ", query [" + query + "]");
    const SearchResult got = search(blocked.get(), query, filter, PathStyle::posix, ScanPlan{2, 700, kAlways},
                                    c.options);
    ASSERT_EQ(got.collected, want.collected);
    for (size_t k = 0; k < got.shown.size(); ++k) ASSERT_EQ(got.shown[k].Score, want.ranked[k].score) << k;
  }
  EXPECT_GE(capped, 1) << "the cases should exercise the collection cap";
}

TEST(QueryText, Keywords) {
  struct Case {
    const char* name;
    std::string query;
    std::vector<std::string> want;
  };
  // Laid out by hand: clang-format would give each part of a string cut after
  // a \x escape (so that the letter after it is no hex digit) a line of its own.
  // clang-format off
  const Case cases[] = {
      {"ideographic space separates", "报告\xE3\x80\x80" "2024", {"报告", "2024"}},
      {"runs of white space, both ends", " \t a  B\n", {"a", "b"}},
      {"zero width space is not white space", "a\xE2\x80\x8B" "b", {"a\xE2\x80\x8B" "b"}},
      {"no-break and narrow no-break spaces", "a\xC2\xA0" "b\xE2\x80\xAF" "c", {"a", "b", "c"}},
      {"next line, ogham, en quad, hair space", "a\xC2\x85" "b\xE1\x9A\x80" "c\xE2\x80\x80" "d\xE2\x80\x8A" "e",
       {"a", "b", "c", "d", "e"}},
      {"line and paragraph separators, math space", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xE2\x81\x9F" "d",
       {"a", "b", "c", "d"}},
      {"vertical tab, form feed, carriage return", "a\vb\fc\rd", {"a", "b", "c", "d"}},
      {"lower-cased per code point", "ÄBC İ Σ", {"äbc", "i", "σ"}},
      {"a bad byte becomes U+FFFD", "a\xFF" "b", {"a\xEF\xBF\xBD" "b"}},
      {"only white space", " \xE3\x80\x80 ", {}},
      {"empty", "", {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(queryKeywords(c.query), c.want);
  }
}

TEST(QueryText, Trim) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // Laid out by hand: clang-format would give each part of a string cut after
  // a \x escape (so that the letter after it is no hex digit) a line of its own.
  // clang-format off
  const Case cases[] = {
      {"ASCII spaces", "  a b  ", "a b"},
      {"ideographic spaces", "\xE3\x80\x80" "报告\xE3\x80\x80", "报告"},
      {"inner spaces stay", "a \xE3\x80\x80 b", "a \xE3\x80\x80 b"},
      {"zero width space stays", "\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},
      {"only white space", "\t\r\n \xC2\xA0", ""},
      {"bad bytes are not white space", " \xFF ", "\xFF"},
      {"nothing to trim", "abc", "abc"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trimQuery(c.text), c.want);
  }
}

// ---------------------------------------------------------------- the query language

// 2024-03-06 10:00 in UTC+8, a Wednesday.
constexpr int64_t kLanguageNow = 1709690400;

// `matching`: the pinyin, variants and fold switches.
SearchResult runLanguage(const IndexSnapshot* snap, std::string_view query, TypeFilter filter, const ScanPlan& plan,
                         const SearchOptions& matching = {}, const ref::Order& order = {}, size_t show = kShowCap) {
  SearchOptions options = matching;
  options.now = kLanguageNow;
  options.sort = order.sort;
  options.reverse = order.reverse;
  options.all = order.all;
  options.show = show;
  return search(snap, query, filter, PathStyle::posix, plan, options);
}

// Every short query over the syntax characters, letters and a separator, on
// every short name over letters, a dot and a CJK character in nested folders:
// operators in every place, wildcards against the whole name, path keywords
// straddling the folder and the name, and the malformed queries (which must
// give an error and nothing else).
TEST(SearchLanguageExhaustive, EqualsTheReference) {
  const std::vector<std::string> nameAlphabet = {"a", "B", ".", "中"};
  const std::vector<std::string> queryAlphabet = {"a", "b", "*", "?", "|", "!", "<", ">", "\"", " ", "/", "."};
  const std::vector<std::string> names = allStrings(nameAlphabet, 3), queries = allStrings(queryAlphabet, 4);
  std::vector<Item> items;
  const char* dirs[] = {"/a", "/a/b", "/a/b/a.b", "/b"};
  for (size_t i = 1; i < names.size(); ++i)
    items.push_back({dirs[i % 4], names[i], i % 5 == 0, int64_t(i), int64_t(i)});
  const Installed in(items);
  const ref::Names plain(in.idx);
  const ScanPlan plans[] = {{1, 16384}, {3, 50, kAlways}};
  // Each query by relevance and in one of the other orders, taken in turn.
  const std::vector<ref::Order> orders = everyOrder();
  size_t errors = 0, turn = 0;
  for (const auto& q : queries) {
    const TypeFilter filter = TypeFilter(q.size() % 3);
    const bool malformed = !parseQuery(q, PathStyle::posix, kLanguageNow).ok();
    errors += malformed;
    for (const ref::Order& order : {ref::Order{}, orders[turn++ % orders.size()]}) {
      const ref::Answer want = ref::search(plain, q, filter, {.order = order, .now = kLanguageNow});
      for (const auto& plan : plans) {
        SCOPED_TRACE(orderName(order) + " query [" + q + "] filter " + filterName(filter) + " threads " +
                     std::to_string(plan.threads));
        const SearchResult got = runLanguage(in.snap.get(), q, filter, plan, {}, order);
        EXPECT_EQ(got.error.has_value(), malformed);
        expectSameAnswer(in.idx, got, want);
        if (HasFatalFailure()) return;
      }
    }
  }
  EXPECT_GT(errors, 100u) << "the cases should hold malformed queries";
}

// Realistic names with sizes, times and nested folders, and queries that mix
// keywords, operators and every filter; in one flat index and cut into
// blocks (the folder terms are worked out per block's base), with pinyin on
// for some.
Items languageItems(std::mt19937& rng) {
  Items items = randomItems(rng);
  for (Item& it : items)
    if (rng() % 3 == 0) it.dir += "/sub";
  items.push_back({"/r", "sub", true});  // so /r/sub's parent /r is a folder of the index
  return items;
}

std::string languageQuery(std::mt19937& rng) {
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  const std::vector<std::string> terms = {"report",      "pdf",        "2024",        "报告",        "bg",
                                          "a",           "x",          "ärger",       "*.pdf",       "*2024*",
                                          "?eport*",     "*.md",       "re*t",        "\"final.\"",  "ext:pdf",
                                          "ext:txt;md",  "ext:jpg",    "size:>50000", "size:<1000",  "size:100..5000",
                                          "size:empty",  "dm:>2001",   "dm:2020",     "dm:<1990-06", "dm:thisyear",
                                          "file:",       "folder:",    "folder:a",    "path:/r/1",   "/r/2",
                                          "r/3/rep",     "1/sub/",     "sub/*.txt",   "parent:/r/7", "parent:/r/7/sub",
                                          "depth:2",     "depth:<2",   "PDF",         "notes",       "v2",
                                          "*/sub/*.txt", "*/1*/*.pdf", "arger",       "资料",        "ｐｄｆ"};
  std::string q;
  const int n = 1 + int(rng() % 3);
  for (int k = 0; k < n; ++k) {
    if (k) q += " ";
    std::string t = pick(terms);
    switch (rng() % 6) {
      case 0: t = "!" + t; break;
      case 1: t += "|" + pick(terms); break;
      case 2: t = "!<" + t + "|" + pick(terms) + ">"; break;
      case 3: t = "<" + t + " " + pick(terms) + ">|" + pick(terms); break;
      default: break;
    }
    q += t;
  }
  return q;
}

TEST(SearchLanguageRandom, EqualsTheReference) {
  const test::ScopedTimeZone zone("XST-8");
  std::mt19937 rng(20240306);
  const Installed in(languageItems(rng));
  const ref::Names plain(in.idx);
  const std::vector<size_t> cuts = {1, 700, 9001, 20000, 33333, 59999};
  const auto blocked = test::cutIntoBlocks(in.idx, cuts);
  // Every other query in one of the other orders, taken in turn, some with
  // more shown than the windows show.
  const std::vector<ref::Order> orders = everyOrder();
  int capped = 0, empty = 0, uncapped = 0;
  for (int q = 0; q < 80; ++q) {
    const std::string query = languageQuery(rng);
    const TypeFilter filter = TypeFilter(rng() % 3);
    const SearchOptions matching{.pinyin = q % 4 == 0, .variants = q % 3 == 1, .fold = q % 5 >= 3};
    const ref::Order order = q % 2 ? orders[size_t(q / 2) % orders.size()] : ref::Order{};
    const size_t show = order.all ? std::numeric_limits<size_t>::max() : q % 3 == 1 ? 1000 : kShowCap;
    const ref::Answer want = ref::search(plain, query, filter,
                                         {.pinyin = matching.pinyin,
                                          .order = order,
                                          .now = kLanguageNow,
                                          .mode = foldMode(matching.variants, matching.fold)});
    capped += !order.everyMatch() && want.collected == int64_t(kCollectCap);
    uncapped += order.everyMatch() && want.collected > int64_t(kCollectCap);
    empty += want.collected == 0;
    for (const auto& plan : kPlans) {
      SCOPED_TRACE(orderName(order) + " query [" + query + "] filter " + filterName(filter) + " pinyin " +
                   std::to_string(matching.pinyin) + " variants " + std::to_string(matching.variants) + " fold " +
                   std::to_string(matching.fold) + " threads " + std::to_string(plan.threads) + " chunk " +
                   std::to_string(plan.chunkEntries));
      const SearchResult got = runLanguage(in.snap.get(), query, filter, plan, matching, order, show);
      ASSERT_FALSE(got.error) << describeQueryError(*got.error);
      expectSameAnswer(in.idx, got, want, show);
      const SearchResult split = runLanguage(blocked.get(), query, filter, plan, matching, order, show);
      ASSERT_EQ(split.collected, got.collected);
      ASSERT_EQ(split.shown.size(), got.shown.size());
      for (size_t k = 0; k < got.shown.size(); ++k) {
        ASSERT_EQ(split.shown[k].Path, got.shown[k].Path) << "blocked, at " << k;
        ASSERT_EQ(split.shown[k].Score, got.shown[k].Score) << "blocked, at " << k;
      }
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GE(capped, 2) << "the cases should exercise the collection cap";
  EXPECT_GE(uncapped, 1) << "the sorted cases should go past the collection cap";
  EXPECT_LE(empty, 60) << "the cases should mostly find something";
}

// A query of filters alone sorted, in the sort's order rather than the
// ranking's (index order for these equal scores); a malformed query sorted
// or taken whole is its error and nothing else.
TEST(SearchLanguageSorted, FiltersInTheSortsOrderAndErrors) {
  const Installed in(Items{{"/d", "a.pdf", false, 5, 3},
                           {"/d", "b.txt", false, 9, 9},
                           {"/d", "c.pdf", false, 1, 7},
                           {"/d", "d.pdf", false, 7, 1},
                           {"/d", "e.pdf", true, 0, 10}});
  const auto names = [](const SearchResult& r) {
    std::vector<std::string> out;
    for (const Result& x : r.shown) out.push_back(x.E.Name);
    return out;
  };
  struct Case {
    const char* name;
    std::string query;
    ref::Order order;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"by date", "ext:pdf", {SortKey::date}, {"c.pdf", "a.pdf", "d.pdf"}},
      {"by date reversed", "ext:pdf", {SortKey::date, true}, {"d.pdf", "a.pdf", "c.pdf"}},
      {"by size, folders last", "pdf", {SortKey::size}, {"d.pdf", "a.pdf", "c.pdf", "e.pdf"}},
      {"every match in index order", "!txt", {SortKey::relevance, false, true}, {"a.pdf", "c.pdf", "d.pdf", "e.pdf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SearchResult r = runLanguage(in.snap.get(), c.query, TypeFilter::all, ScanPlan{}, {}, c.order);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.collected, int64_t(c.want.size()));
    EXPECT_EQ(names(r), c.want);
  }
  for (const ref::Order& order : everyOrder()) {
    SCOPED_TRACE(orderName(order));
    const SearchResult r = runLanguage(in.snap.get(), "pdf \"x", TypeFilter::all, ScanPlan{}, {}, order);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind, QueryErrorKind::unclosedQuote);
    EXPECT_TRUE(r.shown.empty());
    EXPECT_EQ(r.collected, 0);
    bool called = false;
    const SearchResult each = searchEach(in.snap.get(), "size:big", TypeFilter::all, PathStyle::posix, ScanPlan{},
                                         SearchOptions{.sort = order.sort, .reverse = order.reverse},
                                         [&](int64_t, std::vector<Result>&) { called = true; });
    ASSERT_TRUE(each.error);
    EXPECT_EQ(each.error->kind, QueryErrorKind::badValue);
    EXPECT_EQ(each.collected, 0);
    EXPECT_FALSE(called);
  }
}

// Variants and folding reach a keyword wherever it stands but under `!`,
// and the filters still hold for the names folding changes, which the pass
// takes apart from the others.
TEST(SearchLanguageFold, KeywordsFoldWhereverTheyStand) {
  const Installed in(Items{{"/d", "café.txt", false, 3, 5},
                           {"/d", "cafe.md", false, 10, 1},
                           {"/d", "報告.pdf", false, 7, 9},
                           {"/d", "报告.doc", false, 1, 4}});
  const SearchOptions fold{.fold = true}, variants{.variants = true};
  struct Case {
    const char* name;
    std::string query;
    SearchOptions options;
    ref::Order order;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a column filter holds for a folded match", "cafe size:>5", fold, {}, {"cafe.md"}},
      {"and lets it through", "cafe size:<5", fold, {}, {"café.txt"}},
      {"an alternative folds, literal first", "cafe|zzz", fold, {}, {"cafe.md", "café.txt"}},
      {"under ! only the literal run", "!café", fold, {}, {"cafe.md", "報告.pdf", "报告.doc"}},
      {"variants beside a filter", "报告 ext:pdf", variants, {}, {"報告.pdf"}},
      {"variants in a group, sorted", "<报告|zzz> file:", variants, {SortKey::date}, {"報告.pdf", "报告.doc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& plan : kPlans) {
      const SearchResult r = runLanguage(in.snap.get(), c.query, TypeFilter::all, plan, c.options, c.order);
      EXPECT_EQ(shownNames(r), c.want);
    }
  }
}

// The worked examples of search/query_plan.h, and the rules a user sees.
TEST(SearchLanguage, ScoresAndMatches) {
  const test::ScopedTimeZone zone("XST-8");
  const Installed in(Items{{"/home/me/docs", "report.docx", false, 2000, kLanguageNow - 3600},
                           {"/home/me/docs", "report.pdf", false, 5 << 20, kLanguageNow - 2 * 86400},  // Monday
                           {"/home/me/docs", "template.txt", false, 0, 1704038400},
                           {"/home/me", "docs", true, 0, kLanguageNow},
                           {"/home/me/src", "main.cpp", false, 100, 1600000000},
                           {"/home/me/src/old", "tmp.bak", false, 100, 1600000000}});
  struct Case {
    const char* query;
    std::vector<std::string> names;  // best first
    std::vector<double> scores;      // of the first ones
  };
  const Case cases[] = {
      {"report pdf|docx", {"report.docx", "report.pdf"}, {1012 + 1000.0 / 8 + 8, 1012 + 1000.0 / 8 + 6}},
      {"*.pdf report", {"report.pdf"}, {1012}},
      {"report !pdf", {"report.docx"}, {1012}},
      {"!tmp", {"docs", "main.cpp", "report.pdf", "report.docx", "template.txt"}, {0}},  // no skip under !
      {"ext:pdf;txt", {"report.pdf", "template.txt"}, {0, 0}},
      {"size:>1mb", {"report.pdf"}, {}},
      {"size:empty", {"template.txt"}, {}},  // folders never match a size
      {"dm:today", {"docs", "report.docx"}, {}},
      {"dm:thisweek", {"docs", "report.pdf", "report.docx"}, {}},
      {"dm:2024-01-01", {"template.txt"}, {}},
      {"folder:", {"docs"}, {}},
      {"me/docs/rep", {"report.pdf", "report.docx"}, {}},
      {"src/main", {"main.cpp"}, {}},
      {"parent:/HOME/me/src/", {"main.cpp"}, {}},
      {"depth:1", {"docs"}, {}},
      {"depth:3", {"tmp.bak"}, {}},
      {"<tmp | bak> !ext:bak", {"template.txt"}, {}},  // t..m..p
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const SearchResult r = runLanguage(in.snap.get(), c.query, TypeFilter::all, ScanPlan{1, 16384});
    ASSERT_FALSE(r.error);
    EXPECT_EQ(shownNames(r), c.names);
    for (size_t k = 0; k < c.scores.size() && k < r.shown.size(); ++k) EXPECT_EQ(r.shown[k].Score, c.scores[k]);
  }
  // Pinyin applies to keywords anywhere, an OR's alternatives too, whose
  // bytes a pinyin match need not hold.
  const Installed han(Items{{"/d", "季度报告.docx"}, {"/d", "bg.txt"}, {"/d", "zzz"}});
  const SearchResult pinyin = runLanguage(han.snap.get(), "bg|qq !txt", TypeFilter::all, ScanPlan{1, 16384},
                                          {.pinyin = true});
  EXPECT_EQ(shownNames(pinyin), std::vector<std::string>{"季度报告.docx"});
  const SearchResult bad = runLanguage(in.snap.get(), "report size:big", TypeFilter::all, ScanPlan{});
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->kind, QueryErrorKind::badValue);
  EXPECT_TRUE(bad.shown.empty());
  EXPECT_EQ(bad.collected, 0);
}

}  // namespace
}  // namespace skimdex
