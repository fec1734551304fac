/*
 * Builds one fixed tree from a single item table, either in a MemFs or on disk, so tests of both
 * meet the same names, sizes and times. Table paths use '/', and each builder turns them into its
 * own form before use. The expected scan order is a second table kept by hand, so a change to the
 * items needs a matching change there. On disk a TempDir supplies the root; the items are made
 * first and the folder times set in a second pass.
 */
#include "support/fixture_tree.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "support/wine.h"

namespace skimdex::test {

namespace stdfs = std::filesystem;

namespace {

using Kind = FixtureItem::Kind;
// Seconds since 1970. The folders and files add 1 to 14 to it, so no two of them share a time.
constexpr int64_t kBase = 1'700'000'000;

std::string toStyle(PathStyle style, std::string rel) {
  if (style == PathStyle::windows)
    for (char& c : rel)
      if (c == '/') c = '\\';
  return rel;
}

void setTime(const stdfs::path& p, int64_t mod) {
#ifdef _WIN32
  // The runtime's own call cannot open a folder to set its time.
  HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // For mod = 1'700'000'001 the sum is 13'344'473'601 seconds and ticks is
  // 133'444'736'010'000'000, which FILETIME takes as two 32-bit halves, the low one first.
  const uint64_t ticks = uint64_t(mod + 11644473600) * 10000000;  // since 1601, in 100 ns
  const FILETIME t{DWORD(ticks), DWORD(ticks >> 32)};
  const bool ok = h != INVALID_HANDLE_VALUE && SetFileTime(h, nullptr, nullptr, &t);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot set a time in the fixture tree");
#else
  using namespace std::chrono;
  const auto sys = system_clock::time_point(seconds(mod));
  stdfs::last_write_time(p, file_clock::from_sys(sys));
#endif
}

}  // namespace

stdfs::path u8path(const std::string& s) { return stdfs::path(std::u8string(s.begin(), s.end())); }

const std::vector<FixtureItem>& fixtureItems() {
  static const std::vector<FixtureItem> items = {
      {"Zeta", Kind::folder, 0, kBase + 1},
      {"a.txt", Kind::file, 5, kBase + 2},
      {"B.txt", Kind::file, 1, kBase + 3},
      {"Documents", Kind::folder, 0, kBase + 4},
      {"Documents/notes.txt", Kind::file, 42, kBase + 5},
      {"Documents/项目计划.xlsx", Kind::file, 2048, kBase + 6},
      {"Documents/Report 2024.docx", Kind::file, 1234, kBase + 7},
      {"Documents/照片", Kind::folder, 0, kBase + 8},
      {"Documents/照片/IMG_0001.JPG", Kind::file, 300, kBase + 9},
      {"Empty Folder", Kind::folder, 0, kBase + 10},
      {"$RECYCLE.BIN", Kind::folder, 0, kBase + 11},
      {"$RECYCLE.BIN/deleted.txt", Kind::file, 7, kBase + 12},
      {"link to Documents", Kind::link, 0, 0, "Documents"},
      {"Music", Kind::folder, 0, kBase + 13},
      {"Music/Track One.MP3", Kind::file, 4000, kBase + 14},
  };
  return items;
}

// Each folder is followed at once by its contents, and siblings go by raw bytes: 'R' (0x52) puts
// the report before the notes, as 'n' is 0x6E.
const std::vector<ScannedItem>& fixtureScanOrder() {
  static const std::vector<ScannedItem> order = {
      {"B.txt", false},
      {"Documents", true},
      {"Documents/Report 2024.docx", false},
      {"Documents/notes.txt", false},
      {"Documents/照片", true},  // E7 85 A7 sorts before E9 A1 B9
      {"Documents/照片/IMG_0001.JPG", false},
      {"Documents/项目计划.xlsx", false},
      {"Empty Folder", true},
      {"Music", true},
      {"Music/Track One.MP3", false},
      {"Zeta", true},
      {"a.txt", false},
      {"link to Documents", false},
  };
  return order;
}

void addFixtureTree(MemFs& fs, const std::string& root) {
  const PathStyle style = fs.style();
  fs.addFolder(root);
  for (const FixtureItem& it : fixtureItems()) {
    const std::string p = paths::join(style, root, toStyle(style, it.path));
    switch (it.kind) {
      case Kind::folder: fs.addFolder(p, it.mod); break;
      case Kind::file: fs.addFile(p, it.size, it.mod); break;
      case Kind::link: fs.addLink(p, toStyle(style, it.target)); break;
    }
  }
}

TempDir::TempDir(Keep keep) : kept_(keep == kKeptUnderWine && runningUnderWine()) {
  static std::atomic<unsigned> serial{0};
  std::random_device rd;
  const stdfs::path base = stdfs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The random number keeps processes apart, the serial the folders of one process.
    // create_directory returns false for a name that exists, so a clash moves on to the next
    // attempt instead of sharing a folder.
    const stdfs::path p = base / ("skimdex-test-" + std::to_string(rd()) + "-" + std::to_string(serial.fetch_add(1)));
    std::error_code ec;
    if (stdfs::create_directory(p, ec) && !ec) {
      const std::u8string s = stdfs::canonical(p).u8string();
      path_.assign(s.begin(), s.end());
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder in " + base.string());
}

TempDir::~TempDir() {
  if (kept_) return;
  std::error_code ec;
  // Errors are dropped, since a destructor must not throw. remove_all deletes a symbolic link
  // itself and leaves its target alone.
  stdfs::remove_all(u8path(path_), ec);
}

std::string TempDir::operator/(const std::string& rel) const {
  return paths::join(PathStyle::native, path_, toStyle(PathStyle::native, rel));
}

TempFixtureTree::TempFixtureTree() {
  const stdfs::path root = u8path(dir_.path());
  for (const FixtureItem& it : fixtureItems()) {
    const stdfs::path p = root / u8path(it.path);
    switch (it.kind) {
      // Makes one level only, so the table must list a folder before what is in it.
      case Kind::folder: stdfs::create_directory(p); break;
      case Kind::file: {
        // The stream is a temporary that closes at the end of this statement; a flush after
        // setTime would change the time again.
        std::ofstream(p, std::ios::binary) << std::string(size_t(it.size), 'x');
        setTime(p, it.mod);
        break;
      }
      case Kind::link: {
        std::error_code ec;
        stdfs::create_directory_symlink(u8path(it.target), p, ec);
        hasLink_ = !ec;
        break;
      }
    }
  }
  // Folder times last: filling a folder changes its time.
  for (const FixtureItem& it : fixtureItems())
    if (it.kind == Kind::folder) setTime(root / u8path(it.path), it.mod);
}

}  // namespace skimdex::test
