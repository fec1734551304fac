// Times the index file paths on a real index: load (read + decode), load
// with the lowercase table (what a program does before it can search: the
// table built on a second thread alongside the decode, batch by batch on
// the decoder's thread, and for comparison after the decode),
// decode alone, encode, save (encode + write + rename), the lowercase table
// build, and reports memory per entry once loaded. On a shared machine the
// processor time of a load (cpu) is steadier than its wall time.
//
// usage: index_file_bench INDEX.gob [RUNS]
// Make an index with `skimdex-cli index --from-list` (bench/gen_names.py
// writes realistic listings) or `skimdex-cli scan`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "index/file_index.h"
#include "index/index_file.h"
#include "platform/fs.h"

using namespace skimdex;

namespace {

double cpuMsNow() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

template <class F>
double medianCpuMs(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const double a = cpuMsNow();
    f();
    t.push_back(cpuMsNow() - a);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

template <class F>
double medianMs(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    const auto b = std::chrono::steady_clock::now();
    t.push_back(std::chrono::duration<double, std::milli>(b - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: index_file_bench INDEX.gob [RUNS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  FileSystem& fs = realFileSystem();
  auto bytes = fs.readFile(path);
  if (!bytes) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), bytes.error().text.c_str());
    return 2;
  }
  const double mb = double(bytes->size()) / 1e6;

  auto first = loadIndex(fs, path);
  if (!first) {
    std::fprintf(stderr, "%s\n", first.error().text.c_str());
    return 2;
  }
  const FileIndex& idx = *first;
  const size_t n = idx.entryCount();

  const double loadMs = medianMs(runs, [&] { auto r = loadIndex(fs, path); });
  auto loadWithTable = [&] { auto r = loadIndexWithLowers(fs, path); };
  auto loadThenTable = [&] {
    auto r = loadIndex(fs, path);
    LowerNames l = buildLowers(*r);
  };
  const double tableLoadMs = medianMs(runs, loadWithTable);
  const double tableLoadCpuMs = medianCpuMs(runs, loadWithTable);
  auto loadWithTableHere = [&] { auto r = loadIndexWithLowers(fs, path, TableBuild::decoderThread); };
  const double hereLoadMs = medianMs(runs, loadWithTableHere);
  const double hereLoadCpuMs = medianCpuMs(runs, loadWithTableHere);
  const double seqLoadMs = medianMs(runs, loadThenTable);
  const double seqLoadCpuMs = medianCpuMs(runs, loadThenTable);
  const double decodeMs = medianMs(runs, [&] { auto r = decodeIndex(*bytes); });
  const double encodeMs = medianMs(runs, [&] { auto r = encodeIndex(idx); });
  const std::string out = path + ".bench-copy";
  const double saveMs = medianMs(runs, [&] { (void)saveIndex(fs, idx, out); });
  (void)fs.remove(out);
  LowerNames lowers;
  const double lowersMs = medianMs(runs, [&] { lowers = buildLowers(idx); });

  const size_t nameBytes = idx.names().byteSize();
  const size_t memory = idx.memoryBytes() + lowers.memoryBytes();
  const double perEntry = (double(memory) - double(nameBytes) - double(lowers.ownBytes())) / double(n ? n : 1);
  std::printf("index: %s, %zu entries, %zu folders, %.1f MB\n", path.c_str(), n, idx.Dirs().size(), mb);
  std::printf("load   (read+decode) %8.1f ms  %7.0f MB/s\n", loadMs, mb / (loadMs / 1e3));
  std::printf("load+table           %8.1f ms  %7.0f MB/s  (cpu %.1f ms, %.0f MB/s)\n", tableLoadMs,
              mb / (tableLoadMs / 1e3), tableLoadCpuMs, mb / (tableLoadCpuMs / 1e3));
  std::printf("load+table, 1 thread %8.1f ms  %7.0f MB/s  (cpu %.1f ms, %.0f MB/s)\n", hereLoadMs,
              mb / (hereLoadMs / 1e3), hereLoadCpuMs, mb / (hereLoadCpuMs / 1e3));
  std::printf("load, then table     %8.1f ms  %7.0f MB/s  (cpu %.1f ms, %.0f MB/s)\n", seqLoadMs,
              mb / (seqLoadMs / 1e3), seqLoadCpuMs, mb / (seqLoadCpuMs / 1e3));
  std::printf("decode               %8.1f ms  %7.0f MB/s\n", decodeMs, mb / (decodeMs / 1e3));
  std::printf("encode               %8.1f ms  %7.0f MB/s\n", encodeMs, mb / (encodeMs / 1e3));
  std::printf("save  (encode+write) %8.1f ms  %7.0f MB/s\n", saveMs, mb / (saveMs / 1e3));
  std::printf("buildLowers          %8.1f ms\n", lowersMs);
  std::printf("memory %.1f MB: %.1f bytes per entry beyond name bytes (names %.1f MB, own lowercase %.1f MB)\n",
              double(memory) / 1e6, perEntry, double(nameBytes) / 1e6, double(lowers.ownBytes()) / 1e6);
  return 0;
}
