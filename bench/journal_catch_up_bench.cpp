// Times a start-up catch-up from a change journal on a synthetic tree of
// millions of entries, beside the full scan it replaces.
//
// usage: journal_catch_up_bench [--entries N] [--records R] [--folders F]
//
// The tree is bench/synth_fs.h's. While "no program ran", R/3 files were
// made in F folders spread over the tree, each leaving three records
// (created, written, closed), written as the volume hands them out: 64 KiB
// pages of USN_RECORD_V2. The catch-up is what the live service does at
// start: read the pages and turn their records into hints through a
// resolver of folder references (a hash map here, as the file table gives
// one), make the path of every recorded folder (what it hands the new
// watcher), adopt the stored index, and apply the hints as one batch. Each
// stage's wall clock and processor time, and the result checked entry for
// entry against a fresh scan.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_common.h"
#include "index/journal_catch_up.h"
#include "index/live_index.h"
#include "index/scanner.h"
#include "index/snapshot.h"
#include "support/usn_page.h"
#include "synth_fs.h"

using namespace skimdex;
using skimdex::bench::cpuMsSince;
using skimdex::bench::msSince;
using skimdex::bench::sameIndex;

namespace {

class MapResolver final : public FolderResolver {
 public:
  std::optional<std::string> folderPath(uint64_t ref) override {
    auto it = folders.find(ref);
    return it == folders.end() ? std::nullopt : std::optional(it->second);
  }
  std::unordered_map<uint64_t, std::string> folders;
};

struct Stage {
  double ms, cpu;
};

template <class F>
Stage timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::clock_t c0 = std::clock();
  f();
  return {msSince(t0), cpuMsSince(c0)};
}

}  // namespace

int main(int argc, char** argv) {
  size_t entries = 1'000'000, records = 100'000, folderCount = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const size_t v = size_t(std::strtoull(argv[i + 1], nullptr, 10));
    if (std::strcmp(argv[i], "--entries") == 0) entries = v;
    else if (std::strcmp(argv[i], "--records") == 0) records = v;
    else if (std::strcmp(argv[i], "--folders") == 0) folderCount = std::max<size_t>(1, v);
    else {
      std::fprintf(stderr, "usage: journal_catch_up_bench [--entries N] [--records R] [--folders F]\n");
      return 2;
    }
  }
  const bench::SynthShape shape = bench::synthShape(entries);
  bench::SynthFs fs(shape.fan, shape.depth, shape.files);
  const std::vector<std::string> roots = {bench::SynthFs::kRoot};

  FileIndex scanned;
  const Stage scan = timed([&] { scanned = scanFolders(fs, roots); });
  std::shared_ptr<const IndexSnapshot> stored;
  const Stage table = timed([&] { stored = IndexSnapshot::make(std::move(scanned)); });

  // Every folder gets a reference, as the file table gives them.
  MapResolver resolver;
  std::vector<uint64_t> refs;
  {
    const FileIndex& idx = stored->whole()->index();
    resolver.folders[test::fileRef(5, 5)] = roots[0];
    for (size_t i = 0; i < idx.entryCount(); ++i)
      if (idx.isDir(i)) {
        refs.push_back(test::fileRef(100 + refs.size()));
        resolver.folders[refs.back()] = fullPath(idx, i, PathStyle::posix);
      }
  }
  folderCount = std::min(folderCount, refs.size());

  // The journal since the store: pages of 64 KiB, as a read hands them out.
  std::vector<std::vector<uint8_t>> pages;
  test::UsnPageWriter page;
  int64_t usn = 1 << 20;
  const uint32_t reasons[] = {usn_reason::kFileCreate, usn_reason::kFileCreate | usn_reason::kDataExtend,
                              usn_reason::kFileCreate | usn_reason::kDataExtend | usn_reason::kClose};
  for (size_t i = 0; i < records; ++i) {
    const size_t file = i / 3, folder = (file % folderCount) * refs.size() / folderCount;
    UsnRecord r;
    r.file = test::fileRef(10'000'000 + file);
    r.parent = refs[folder];
    r.usn = usn;
    r.reason = reasons[i % 3];
    r.attributes = 0x20;
    r.name = "journal-bench-" + std::to_string(file) + ".tmp";
    if (i % 3 == 0) fs.addFile(resolver.folders[r.parent], r.name, int64_t(file));
    if (page.bytes().size() + 128 > JournalCatchUp::kPageBytes) {
      page.patch(0, 8, uint64_t(usn));
      pages.push_back(std::move(page.bytes()));
      page = test::UsnPageWriter();
    }
    page.add(r);
    usn += 96;
  }
  page.patch(0, 8, uint64_t(usn));
  pages.push_back(std::move(page.bytes()));

  ChangeSet changes(PathStyle::posix);
  bool read = true;
  const Stage hints = timed([&] {
    for (const std::vector<uint8_t>& p : pages) {
      auto parsed = parseUsnPage(p);
      read = read && parsed.ok() && addJournalHints(parsed->records, resolver, changes).ok();
    }
  });
  // The service hands every recorded folder to the new watcher first (a
  // subtree watch on Windows makes each call below the root cost nothing).
  size_t handed = 0;
  const Stage watch = timed([&] {
    for (size_t i = 0; i < stored->entryCount(); ++i)
      if (stored->entry(i).IsDir) handed += stored->fullPath(i, PathStyle::posix).size() != 0;
  });
  LiveIndex live(fs, roots, nullptr);
  const Stage adopt = timed([&] { live.adopt(stored); });
  const size_t listsBefore = fs.listCalls();
  LiveIndex::Batch batch;
  const Stage apply = timed([&] { batch = live.apply(changes); });
  const size_t lists = fs.listCalls() - listsBefore;
  const bool same = read && sameIndex(live.index(), scanFolders(fs, roots));

  const double total = watch.ms + hints.ms + adopt.ms + apply.ms;
  const double totalCpu = watch.cpu + hints.cpu + adopt.cpu + apply.cpu;
  std::printf("entries %zu, folders %zu; journal: %zu records in %zu pages, new files in %zu folders (%zu read)\n",
              stored->entryCount(), refs.size(), records, pages.size(), folderCount, lists);
  std::printf("full scan of the same tree (in memory)  %8.1f ms (cpu %.1f), + lowercase table %.1f ms (cpu %.1f)\n",
              scan.ms, scan.cpu, table.ms, table.cpu);
  std::printf("every recorded folder's path (%zu)      %8.1f ms (cpu %.1f)\n", handed, watch.ms, watch.cpu);
  std::printf("pages -> hints                          %8.1f ms (cpu %.1f)\n", hints.ms, hints.cpu);
  std::printf("adopt the stored index                  %8.1f ms (cpu %.1f)\n", adopt.ms, adopt.cpu);
  std::printf("apply the hints (one batch)             %8.1f ms (cpu %.1f), %lld added\n", apply.ms, apply.cpu,
              static_cast<long long>(batch.counts.added));
  std::printf("catch-up in all                         %8.1f ms (cpu %.1f), %.1fx faster than the scan\n", total,
              totalCpu, scan.ms / total);
  std::printf("result equals a fresh scan: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}
