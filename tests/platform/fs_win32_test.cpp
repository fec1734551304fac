// The Windows backend on real temporary folders (under Wine in CI). The
// fixtures are made with the wide Win32 calls directly, so a name or a path
// the backend gets wrong cannot be hidden by the same mistake on both sides.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "base/utf8.h"
#include "index/scanner.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "support/fixture_tree.h"

namespace skimdex {
namespace {

using test::TempDir;

FileSystem& realFs() { return realFileSystem(); }

// Copies the UTF-16 units one for one, which is right because wchar_t is 16 bits wide on Windows;
// a surrogate pair stays two units.
std::wstring wide(const std::string& s) {
  const std::u16string u = utf8::toUtf16(s);
  return std::wstring(u.begin(), u.end());
}

// A path for the wide calls that is not limited to 260 characters.
std::wstring longW(const std::string& absolute) { return L"\\\\?\\" + wide(absolute); }

// The system's own text for an error code, as the backend must report it.
std::string message(DWORD code) {
  // A code without a system text makes FormatMessageW return 0, so the result is then an empty
  // string.
  wchar_t buf[1024];
  // The texts may hold inserts such as %1. No arguments are passed here, so the flag makes the
  // call leave them as they are.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                           DWORD(std::size(buf)), nullptr);
  while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ')) --n;
  return utf8::fromUtf16(std::u16string(buf, buf + n));
}

// CREATE_ALWAYS makes the file or empties an existing one, so this also serves to replace
// contents. The path goes to the system as given; callers pass it through longW first.
bool writeFileW(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD wrote = 0;
  // A successful call must also have taken every byte. The length is passed as a DWORD, so `bytes`
  // has to stay below 4 GiB.
  const bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &wrote, nullptr) && wrote == bytes.size();
  // CloseHandle stands first in the condition so that the handle is closed even when the write
  // failed.
  return CloseHandle(h) && ok;
}

// 100-ns ticks since 1601 for a Unix time plus a fraction of a second.
FILETIME fileTime(int64_t unixSec, uint32_t extraTicks) {
  // 11644473600 is the number of seconds from 1601 to 1970. The sum is made while still signed, so
  // times before 1970 work: -2 gives 11644473598 seconds, and 5,000,000 extra ticks then make it
  // -1.5 s.
  const uint64_t ticks = uint64_t(unixSec + 11644473600) * 10000000 + extraTicks;
  // The cast keeps the low 32 bits and the shift gives the high ones.
  return FILETIME{DWORD(ticks), DWORD(ticks >> 32)};
}

// Sets the last write time of a file or folder; false when the system does
// not keep it exactly.
bool setWriteTime(const std::wstring& path, int64_t unixSec, uint32_t extraTicks) {
  // A folder can only be opened with FILE_FLAG_BACKUP_SEMANTICS. The read right is there for
  // GetFileTime below.
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const FILETIME want = fileTime(unixSec, extraTicks);
  FILETIME got{};
  // The time is read back and compared because a file system may accept a time and store it more
  // coarsely.
  const bool ok = SetFileTime(h, nullptr, nullptr, &want) && GetFileTime(h, nullptr, nullptr, &got) &&
                  got.dwLowDateTime == want.dwLowDateTime && got.dwHighDateTime == want.dwHighDateTime;
  CloseHandle(h);
  return ok;
}

// Lists `dir` through the backend, keyed by the exact name bytes; the order of the listing is
// lost. A failed listing is recorded as a test failure and gives an empty map, because ASSERT_
// macros cannot be used in a function that returns a value.
std::map<std::string, DirItem> listByName(const std::string& dir) {
  auto items = realFs().list(dir);
  EXPECT_TRUE(items.ok()) << dir << ": " << (items.ok() ? "" : items.error().text);
  std::map<std::string, DirItem> out;
  if (items.ok())
    for (auto& it : *items) out.emplace(it.name, it);
  return out;
}

// Gives the full paths in index order, with " dir" added to folders, so that one comparison covers
// path, order and kind.
std::vector<std::string> scannedPaths(const FileIndex& idx) {
  std::vector<std::string> out;
  for (size_t i = 0; i < idx.entryCount(); ++i) out.push_back(fullPath(idx, i) + (idx.isDir(i) ? " dir" : ""));
  return out;
}

// Makes all the items first and lists the folder once, then compares each item's listing with the
// table and with its own lstat and stat.
TEST(FsWin32Test, ListingGivesKindsSizesAndFlooredTimes) {
  TempDir tmp;
  struct Case {
    const char* name;
    bool folder;
    int64_t size;
    int64_t sec;
    uint32_t ticks;  // 100 ns units past `sec`
    // Whole Unix seconds, rounded down and not towards zero: -2 s plus 5,000,000 ticks is -1.5 s
    // and must give -2, where cutting off the fraction would give -1.
    int64_t want;
  };
  // The size of 4 GiB + 3 needs more than 32 bits; a backend that used only the low half would
  // report 3.
  const Case cases[] = {
      {"whole.txt", false, 5, 1'700'000'000, 0, 1'700'000'000},
      {"fraction.txt", false, 0, 1'700'000'000, 9'999'999, 1'700'000'000},
      {"before 1970.txt", false, 1, -2, 5'000'000, -2},  // -1.5 s
      {"epoch.txt", false, 2, 0, 0, 0},
      {"past 4 GiB.bin", false, (int64_t(1) << 32) + 3, 1'600'000'000, 1, 1'600'000'000},
      {"folder", true, 0, 1'500'000'000, 1'234'567, 1'500'000'000},
  };
  // Items whose size or time the file system did not take. They are left out of the detailed
  // checks but still exist, so they count in the listing.
  std::set<std::string> unsupported;
  for (const Case& c : cases) {
    const std::wstring p = longW(tmp / c.name);
    if (c.folder) {
      ASSERT_TRUE(CreateDirectoryW(p.c_str(), nullptr));
      // This must come before the time is set, since making an entry in a folder changes the
      // folder's own last write time.
      ASSERT_TRUE(writeFileW(p + L"\\inside.txt", "x"));
    } else if (c.size > 1000) {
      // Sparse where the file system allows it: only the size matters.
      HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      // Moving the file pointer and ending the file there sets the size without writing 4 GiB of
      // data.
      LARGE_INTEGER at;
      at.QuadPart = c.size;
      const bool sized = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
      CloseHandle(h);
      if (!sized) unsupported.insert(c.name);
    } else {
      ASSERT_TRUE(writeFileW(p, std::string(size_t(c.size), 'x')));
    }
    // Comes after the contents, because writing them would move the time again.
    if (!setWriteTime(p, c.sec, c.ticks)) unsupported.insert(c.name);
  }

  const auto items = listByName(tmp.path());
  EXPECT_EQ(items.size(), std::size(cases)) << "'.' and '..' are not items";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (unsupported.count(c.name)) {
      std::printf("skipped %s: this file system does not keep its size or time\n", c.name);
      continue;
    }
    ASSERT_TRUE(items.count(c.name));
    const ItemInfo& info = items.at(c.name).info;
    EXPECT_EQ(info.kind, c.folder ? ItemKind::folder : ItemKind::file);
    EXPECT_TRUE(info.enter);
    EXPECT_TRUE(info.detailsOk);
    // The table gives the folder size 0, so a folder must report no size of its own, though it
    // holds a file.
    EXPECT_EQ(info.size, c.size);
    EXPECT_EQ(info.mod, c.want);
    // The path's own status agrees with its listing, with and without following.
    for (const auto& st : {realFs().lstat(tmp / c.name), realFs().stat(tmp / c.name)}) {
      ASSERT_TRUE(st.ok()) << st.error().text;
      EXPECT_EQ(st->kind, info.kind);
      EXPECT_TRUE(st->enter);
      EXPECT_EQ(st->size, c.size);
      EXPECT_EQ(st->mod, c.want);
    }
  }
  EXPECT_EQ(listByName(tmp / "folder").count("inside.txt"), 1u);
}

// No path here ends in a link, so lstat and stat must give the same answer for each case.
TEST(FsWin32Test, StatOfPathsAndTheirErrors) {
  TempDir tmp;
  ASSERT_TRUE(writeFileW(longW(tmp / "file"), "abc"));
  ASSERT_TRUE(CreateDirectoryW(longW(tmp / "dir").c_str(), nullptr));
  struct Case {
    const char* name;
    std::string path;
    bool ok;
    ItemKind kind;
    DWORD error;  // when not ok
  };
  // Takes the first three characters, which needs a temporary folder on a drive letter, not on a
  // network share.
  const std::string root = tmp.path().substr(0, 3);  // "C:\"
  // A missing last name and a missing parent have different codes. The NUL case gives its length
  // of 5, since a plain literal would end at "fi"; the backend must refuse the whole name and not
  // look up the part before the NUL.
  const Case cases[] = {
      {"file", tmp / "file", true, ItemKind::file, 0},
      {"folder", tmp / "dir", true, ItemKind::folder, 0},
      {"folder with a final separator", tmp / "dir\\", true, ItemKind::folder, 0},
      {"forward slashes and dots", tmp.path() + "/dir/../dir/./", true, ItemKind::folder, 0},
      {"in its extended form", "\\\\?\\" + (tmp / "file"), true, ItemKind::file, 0},
      {"drive root", root, true, ItemKind::folder, 0},
      {"missing", tmp / "missing", false, ItemKind::file, ERROR_FILE_NOT_FOUND},
      {"in a missing folder", tmp / "missing\\x", false, ItemKind::file, ERROR_PATH_NOT_FOUND},
      {"an embedded NUL", tmp / std::string("fi\0le", 5), false, ItemKind::file, ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool follow : {false, true}) {
      SCOPED_TRACE(follow ? "stat" : "lstat");
      auto st = follow ? realFs().stat(c.path) : realFs().lstat(c.path);
      ASSERT_EQ(st.ok(), c.ok) << (st.ok() ? "" : st.error().text);
      if (c.ok) {
        EXPECT_EQ(st->kind, c.kind);
      } else {
        // The whole text must be equal, so a path or prefix added by the backend would fail here.
        EXPECT_EQ(st.error().text, message(c.error));
      }
    }
  }
  EXPECT_EQ(realFs().stat(tmp / "file")->size, 3);
}

// One name in both forms. Both are spelled out in the tables, so the expected bytes do not come
// from the converter under test.
struct NameCase {
  std::wstring created;
  // Also written into the file as its contents, which ties each file to its name.
  std::string listed;  // the exact bytes
};

// Makes each name as a file (holding its own listed bytes) and `folder`
// with `inner` in it through the wide calls, then checks that the listing,
// lstat, readFile, list and a scan all give and take the exact bytes.
void checkNames(const std::vector<NameCase>& files, const NameCase& folder, const NameCase& inner) {
  TempDir tmp;
  const std::wstring base = longW(tmp.path()) + L"\\";
  // The runtime's clean-up uses plain paths, which cannot reach every name
  // here; these go first, by their extended-length paths.
  struct Cleanup {
    std::vector<std::wstring> files, folders;
    ~Cleanup() {
      for (const auto& f : files) DeleteFileW(f.c_str());
      for (const auto& f : folders) RemoveDirectoryW(f.c_str());
    }
  } cleanup;
  cleanup.files.push_back(base + folder.created + L"\\" + inner.created);
  cleanup.folders = {base + folder.created, base + L"made " + folder.created};
  for (const NameCase& c : files) {
    cleanup.files.push_back(base + c.created);
    ASSERT_TRUE(writeFileW(base + c.created, c.listed)) << GetLastError();
  }
  ASSERT_TRUE(CreateDirectoryW((base + folder.created).c_str(), nullptr));
  ASSERT_TRUE(writeFileW(base + folder.created + L"\\" + inner.created, "inner"));

  const auto items = listByName(tmp.path());
  ASSERT_EQ(items.size(), files.size() + 1);
  for (const NameCase& c : files) {
    SCOPED_TRACE(c.listed);
    ASSERT_TRUE(items.count(c.listed));
    EXPECT_EQ(items.at(c.listed).info.size, int64_t(c.listed.size()));
    // The name as listed opens the same file again.
    auto st = realFs().lstat(tmp / c.listed);
    ASSERT_TRUE(st.ok()) << st.error().text;
    EXPECT_EQ(st->size, int64_t(c.listed.size()));
    EXPECT_EQ(*realFs().readFile(tmp / c.listed), c.listed);
  }
  ASSERT_TRUE(items.count(folder.listed));
  EXPECT_EQ(items.at(folder.listed).info.kind, ItemKind::folder);
  const auto inside = listByName(tmp / folder.listed);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside.begin()->first, inner.listed);
  EXPECT_EQ(*realFs().readFile(tmp / (folder.listed + "\\" + inner.listed)), "inner");

  // A scan records the same bytes and enters the folder by its own path.
  const std::vector<std::string> scanned = scannedPaths(scanFolders(realFs(), {tmp.path()}));
  const std::set<std::string> got(scanned.begin(), scanned.end());
  std::set<std::string> want = {tmp / folder.listed + " dir", tmp / (folder.listed + "\\" + inner.listed)};
  for (const NameCase& c : files) want.insert(tmp / c.listed);
  EXPECT_EQ(got, want);

  // The other way: made through the backend, found through the wide calls.
  ASSERT_TRUE(realFs().makeDirs(tmp / ("made " + folder.listed)).ok());
  const DWORD attrs = GetFileAttributesW((base + L"made " + folder.created).c_str());
  ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(FsWin32Test, NamesComeBackAsUtf8Exactly) {
  // The first name is four UTF-16 units and twelve UTF-8 bytes before its extension. The double
  // space in the second must not be folded into one.
  checkNames(
      {
          {L"\x9879\x76EE\x8BA1\x5212.xlsx", "项目计划.xlsx"},
          {L"Tom & Jerry  2024.txt", "Tom & Jerry  2024.txt"},
          {L"\xD83D\xDE00 pair", "\xF0\x9F\x98\x80 pair"},  // outside the BMP: one four-byte sequence
          {L"caf\xE9", "caf\xC3\xA9"},
          // Only whole extended-length paths keep these; plain ones lose the end.
          {L"trailing dot.", "trailing dot."},
          {L"trailing space ", "trailing space "},
      },
      {L"\x7167\x7247 & more", "照片 & more"}, {L"IMG 0001.JPG", "IMG 0001.JPG"});
}

TEST(FsWin32Test, UnpairedSurrogatesSurviveTheRoundTrip) {
  {
    // Windows allows such names; Wine, which stores names as UTF-8 on the
    // host, refuses them.
    TempDir probe;
    if (!writeFileW(longW(probe.path()) + L"\\probe \xD800", ""))
      GTEST_SKIP() << "this system cannot make a name with an unpaired surrogate (error " << GetLastError() << ")";
  }
  checkNames(
      {
          {L"a\xD800"
           L"b",
           "a\xED\xA0\x80"
           "b"},                                                      // a lone high surrogate
          {L"\xDC00 low", "\xED\xB0\x80 low"},                        // a lone low surrogate
          {L"\xDBFF\xDBFF twice", "\xED\xAF\xBF\xED\xAF\xBF twice"},  // two highs are no pair
      },
      {L"dir \xD800", "dir \xED\xA0\x80"}, {L"inner \xDFFF.txt", "inner \xED\xBF\xBF.txt"});
}

TEST(FsWin32Test, TreesDeeperThan260CharactersListAndScan) {
  TempDir tmp;
  const std::string level(40, 'd');
  constexpr int kDepth = 8;  // 8 x 41 characters beyond the temporary folder
  std::vector<std::string> chain;
  std::string path = tmp.path();
  for (int i = 0; i < kDepth; ++i) {
    path += "\\" + level + std::to_string(i);
    chain.push_back(path);
    ASSERT_TRUE(CreateDirectoryW(longW(path).c_str(), nullptr)) << GetLastError();
  }
  ASSERT_GT(path.size(), 300u);
  const std::string bottom = path + "\\bottom.txt";
  ASSERT_TRUE(writeFileW(longW(bottom), "deep"));

  for (int i = 0; i + 1 < kDepth; ++i) {
    SCOPED_TRACE(i);
    const auto items = listByName(chain[size_t(i)]);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.begin()->second.info.kind, ItemKind::folder);
  }
  EXPECT_EQ(listByName(path).count("bottom.txt"), 1u);
  EXPECT_EQ(realFs().stat(bottom)->size, 4);
  EXPECT_EQ(realFs().lstat(bottom)->size, 4);
  EXPECT_EQ(*realFs().readFile(bottom), "deep");

  std::vector<std::string> want;
  for (const auto& p : chain) want.push_back(p + " dir");
  want.push_back(bottom);
  const FileIndex idx = scanFolders(realFs(), {tmp.path()});
  EXPECT_EQ(scannedPaths(idx), want);

  // Writing at that depth: folders, a file, a replacing rename, removal.
  const std::string other = tmp / (level + "x\\" + level + "y\\" + level + "z\\" + level + "w\\" + level + "v\\" +
                                   level + "u\\" + level + "t");
  ASSERT_GT(other.size(), 300u);
  ASSERT_TRUE(realFs().makeDirs(other).ok());
  {
    auto f = realFs().create(other + "\\new.tmp");
    ASSERT_TRUE(f.ok()) << f.error().text;
    EXPECT_TRUE((*f)->write("moved").ok());
    EXPECT_TRUE((*f)->close().ok());
  }
  EXPECT_TRUE(realFs().rename(other + "\\new.tmp", bottom).ok());
  EXPECT_EQ(*realFs().readFile(bottom), "moved");
  EXPECT_TRUE(realFs().remove(bottom).ok());
  EXPECT_FALSE(realFs().stat(bottom).ok());
}

// The layout of a mount point's reparse data (ntifs.h is not part of the
// user-mode headers).
struct MountPointData {
  DWORD tag;
  // Counts the bytes after the first eight, which are the tag, this field and `reserved`.
  WORD dataLength;
  WORD reserved;
  // All four are in bytes, not characters. Offsets count from the start of `buffer`, and lengths
  // leave out the closing zero.
  WORD substituteOffset, substituteLength, printOffset, printLength;
  // Holds both strings with their zeros. For a target of n characters that is 2n + 6 units, so n
  // may be at most 1021.
  wchar_t buffer[2048];
};

// Turns the empty folder `link` into a junction to the absolute `target`.
bool makeJunction(const std::wstring& link, const std::string& target) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens the folder itself and not what it may point to; the backup
  // flag is what allows opening a folder at all.
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring print = wide(target), sub = L"\\??\\" + print;
  MountPointData d{};
  d.tag = IO_REPARSE_TAG_MOUNT_POINT;
  d.substituteOffset = 0;
  d.substituteLength = WORD(sub.size() * 2);
  // Two bytes further than the substitute name, to step over its closing zero. For the target C:\t
  // the substitute name is 16 bytes long, so this is 18.
  d.printOffset = WORD(d.substituteLength + 2);
  d.printLength = WORD(print.size() * 2);
  std::memcpy(d.buffer, sub.c_str(), (sub.size() + 1) * 2);
  // The same place as printOffset, counted in characters: for C:\t it is 9.
  std::memcpy(d.buffer + sub.size() + 1, print.c_str(), (print.size() + 1) * 2);
  // The first 8 are the four offset and length fields, and the last 2 the closing zero. For C:\t
  // that is 8 + 18 + 8 + 2 = 36.
  d.dataLength = WORD(8 + d.printOffset + d.printLength + 2);
  DWORD got = 0;
  // The call wants the size of the whole block, so the eight bytes that dataLength leaves out are
  // added again.
  const bool ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &d, DWORD(d.dataLength + 8), nullptr, 0, &got, nullptr);
  CloseHandle(h);
  return ok;
}

bool isReparsePoint(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  // The failure value has every bit set and would pass the attribute test, so it is ruled out
  // first.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Makes the links the system allows, all to the same folder, and expects each to be listed as a
// link while the file behind it appears in the scan only once, under its real folder.
TEST(FsWin32Test, LinksAndJunctionsAreRecordedButNeverEntered) {
  TempDir tmp;
  ASSERT_TRUE(CreateDirectoryW(longW(tmp / "target").c_str(), nullptr));
  ASSERT_TRUE(writeFileW(longW(tmp / "target\\inside.txt"), "x"));

  // Whatever kinds of link this system lets us make.
  std::vector<std::string> links;
  std::string refused;
  const std::wstring sym = longW(tmp / "symlink");
  if (CreateSymbolicLinkW(sym.c_str(), wide(tmp / "target").c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      isReparsePoint(sym)) {
    links.push_back("symlink");
  } else {
    // Some systems report success and make nothing.
    refused += "symbolic link: error " + std::to_string(GetLastError()) + "; ";
    // Anything left under this name would be one more item in the scan and upset the comparison
    // below. The error code is read before this call, which may change it.
    RemoveDirectoryW(sym.c_str());
  }
  // A junction is made from an empty folder that already exists, so the folder comes first and its
  // reparse data second.
  const std::wstring junction = longW(tmp / "junction");
  if (CreateDirectoryW(junction.c_str(), nullptr) && makeJunction(junction, tmp / "target") &&
      isReparsePoint(junction)) {
    links.push_back("junction");
  } else {
    refused += "junction: error " + std::to_string(GetLastError());
    RemoveDirectoryW(junction.c_str());
  }
  // Skips only when no kind of link could be made; with one of the two, the test goes on and
  // prints what was left out.
  if (links.empty()) GTEST_SKIP() << "this system makes no links: " << refused;
  if (!refused.empty()) std::printf("not tested: %s\n", refused.c_str());

  const auto items = listByName(tmp.path());
  // "target dir" is the folder `target` with the mark that scannedPaths adds, not a folder of that
  // name.
  std::vector<std::string> want = {tmp / "target dir", tmp / "target\\inside.txt"};
  for (const std::string& name : links) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(items.count(name));
    EXPECT_EQ(items.at(name).info.kind, ItemKind::link);
    EXPECT_EQ(realFs().lstat(tmp / name)->kind, ItemKind::link);
    EXPECT_EQ(realFs().stat(tmp / name)->kind, ItemKind::folder) << "stat follows the link";
    // Without the " dir" mark and without children: entering the junction would add
    // junction\inside.txt and fail the comparison.
    want.push_back(tmp / name);
  }
  std::sort(want.begin(), want.end());
  std::vector<std::string> got = scannedPaths(scanFolders(realFs(), {tmp.path()}));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  // Configured directly, a link contributes nothing.
  for (const std::string& name : links) EXPECT_EQ(scanFolders(realFs(), {tmp / name}).entryCount(), 0u) << name;
}

TEST(FsWin32Test, ScansTheFixtureTreeOnDisk) {
  test::TempFixtureTree tree;
  FileIndex idx = scanFolders(realFs(), {tree.root() + "\\"});
  std::vector<std::string> got, want;
  for (size_t i = 0; i < idx.entryCount(); ++i) {
    const Entry e = idx.Entries()[i];
    got.push_back(fullPath(idx, i) + (e.IsDir ? " dir " : " ") + std::to_string(e.Size) + " " + std::to_string(e.Mod));
  }
  for (const auto& s : test::fixtureScanOrder()) {
    if (s.path == "link to Documents" && !tree.hasLink()) continue;
    std::string rel = s.path;
    std::replace(rel.begin(), rel.end(), '/', '\\');
    int64_t size = 0, mod = 0;
    for (const auto& it : test::fixtureItems())
      if (it.path == s.path) size = it.size, mod = it.mod;
    if (s.path == "link to Documents") {
      WIN32_FILE_ATTRIBUTE_DATA a;
      ASSERT_TRUE(GetFileAttributesExW(longW(tree.root() + "\\" + rel).c_str(), GetFileExInfoStandard, &a));
      const uint64_t ticks = (uint64_t(a.ftLastWriteTime.dwHighDateTime) << 32) | a.ftLastWriteTime.dwLowDateTime;
      size = 0, mod = int64_t(ticks / 10000000) - 11644473600;  // a link's own details
    }
    want.push_back(tree.root() + "\\" + rel + (s.isDir ? " dir " : " ") + std::to_string(size) + " " +
                   std::to_string(mod));
  }
  EXPECT_EQ(got, want);
  ASSERT_FALSE(idx.Dirs().empty());
  EXPECT_EQ(idx.Dirs()[0], tree.root());
}

// Another program reading the target at that moment (the index, the
// settings) can make a replacing move fail until it lets go (under Wine
// whatever sharing it asked for); the rename waits for it rather than losing
// the save. A target that stays open either is replaced or, in the end,
// fails with the system's message and is left as it was.
TEST(FsWin32Test, RenameWaitsForABriefReaderOfTheTarget) {
  TempDir tmp;
  FileSystem& fs = realFs();
  const std::string from = tmp / "new.tmp", to = tmp / "settings.json";
  const auto reader = [&] {
    return CreateFileW(longW(to).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  ASSERT_TRUE(writeFileW(longW(to), "old"));
  ASSERT_TRUE(writeFileW(longW(from), "new"));
  HANDLE held = reader();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread release([held] {
    Sleep(100);
    CloseHandle(held);
  });
  const Status moved = fs.rename(from, to);
  release.join();
  EXPECT_TRUE(moved.ok()) << moved.error().text;
  EXPECT_EQ(*fs.readFile(to), "new");

  ASSERT_TRUE(writeFileW(longW(from), "newer"));
  held = reader();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Status refused = fs.rename(from, to);
  CloseHandle(held);
  if (!refused.ok()) {
    EXPECT_EQ(refused.error().text, message(ERROR_ACCESS_DENIED));
    EXPECT_EQ(*fs.readFile(to), "new");
  } else {
    EXPECT_EQ(*fs.readFile(to), "newer");
  }
}

TEST(FsWin32Test, FileOperations) {
  TempDir tmp;
  FileSystem& fs = realFs();
  const std::string a = tmp / "a.txt", b = tmp / "b.txt";
  // Several of the backend's read chunks, and a byte more.
  std::string big(3 << 20, 'x');
  big += 'y';
  {
    auto f = fs.create(a);
    ASSERT_TRUE(f.ok()) << f.error().text;
    EXPECT_TRUE((*f)->write("hello ").ok());
    EXPECT_TRUE((*f)->write(big).ok());
    EXPECT_TRUE((*f)->close().ok());
  }
  EXPECT_EQ(*fs.readFile(a), "hello " + big);

  // Create makes only new files; a read-only file fails the read-write
  // check; rename replaces an existing file; remove deletes.
  ASSERT_TRUE(writeFileW(longW(b), "old contents"));
  auto again = fs.create(b);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text, message(ERROR_FILE_EXISTS));
  EXPECT_EQ(*fs.readFile(b), "old contents");
  EXPECT_TRUE(fs.checkReadWrite(b).ok());
  ASSERT_TRUE(SetFileAttributesW(longW(b).c_str(), FILE_ATTRIBUTE_READONLY));
  const Status readOnly = fs.checkReadWrite(b);
  // Windows refuses the write; Wine run as root maps the attribute to file
  // modes that root ignores. Either way the check answers as a write would.
  HANDLE direct = CreateFileW(longW(b).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  const bool writable = direct != INVALID_HANDLE_VALUE;
  if (writable) CloseHandle(direct);
  ASSERT_TRUE(SetFileAttributesW(longW(b).c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(readOnly.ok(), writable);
  if (!readOnly.ok()) {
    EXPECT_EQ(readOnly.error().text, message(ERROR_ACCESS_DENIED));
  }
  // The final path is in the program's own form, not the extended one.
  const auto real = fs.realPath(b);
  ASSERT_TRUE(real.ok()) << real.error().text;
  EXPECT_NE(real->rfind("\\\\?\\", 0), 0u) << *real;
  EXPECT_EQ(*fs.readFile(*real), "old contents");
  ASSERT_TRUE(writeFileW(longW(b), "new"));
  EXPECT_TRUE(fs.rename(b, a).ok());
  EXPECT_EQ(*fs.readFile(a), "new");
  EXPECT_EQ(GetFileAttributesW(longW(b).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(fs.readFile(tmp / "missing").ok(), false);
  EXPECT_TRUE(fs.remove(a).ok());
  EXPECT_EQ(GetFileAttributesW(longW(a).c_str()), INVALID_FILE_ATTRIBUTES);

  // An empty file reads as empty.
  ASSERT_TRUE(writeFileW(longW(tmp / "empty"), ""));
  auto empty = fs.readFile(tmp / "empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
}

TEST(FsWin32Test, ErrorTextsAreTheSystemMessages) {
  TempDir tmp;
  FileSystem& fs = realFs();
  ASSERT_TRUE(writeFileW(longW(tmp / "file"), "x"));
  ASSERT_TRUE(CreateDirectoryW(longW(tmp / "dir").c_str(), nullptr));
  auto err = [](const auto& r) -> std::optional<Error> {
    return r.ok() ? std::nullopt : std::optional<Error>(r.error());
  };
  struct Case {
    const char* name;
    std::function<std::optional<Error>()> op;
    DWORD error;
  };
  const Case cases[] = {
      {"read missing", [&] { return err(fs.readFile(tmp / "missing")); }, ERROR_FILE_NOT_FOUND},
      {"read a folder", [&] { return err(fs.readFile(tmp / "dir")); }, ERROR_ACCESS_DENIED},
      {"create in a missing folder", [&] { return err(fs.create(tmp / "no\\x")); }, ERROR_PATH_NOT_FOUND},
      {"create over a file", [&] { return err(fs.create(tmp / "file")); }, ERROR_FILE_EXISTS},
      {"read-write check of a missing file", [&] { return err(fs.checkReadWrite(tmp / "missing")); },
       ERROR_FILE_NOT_FOUND},
      {"real path of a missing file", [&] { return err(fs.realPath(tmp / "missing")); }, ERROR_FILE_NOT_FOUND},
      {"rename missing", [&] { return err(fs.rename(tmp / "missing", tmp / "x")); }, ERROR_FILE_NOT_FOUND},
      {"rename over a folder", [&] { return err(fs.rename(tmp / "file", tmp / "dir")); }, ERROR_ACCESS_DENIED},
      {"remove missing", [&] { return err(fs.remove(tmp / "missing")); }, ERROR_FILE_NOT_FOUND},
      {"remove a folder", [&] { return err(fs.remove(tmp / "dir")); }, ERROR_ACCESS_DENIED},
      {"list missing", [&] { return err(fs.list(tmp / "missing")); }, ERROR_PATH_NOT_FOUND},
      {"makeDirs over a file", [&] { return err(fs.makeDirs(tmp / "file")); }, ERROR_ALREADY_EXISTS},
      {"makeDirs through a file", [&] { return err(fs.makeDirs(tmp / "file\\a\\b")); }, ERROR_ALREADY_EXISTS},
      {"an embedded NUL", [&] { return err(fs.create(tmp / std::string("a\0b", 3))); }, ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = c.op();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->text, message(c.error));
  }
  // Listing a file fails; the code differs between Windows versions (and Wine).
  auto l = fs.list(tmp / "file");
  ASSERT_FALSE(l.ok());
  EXPECT_TRUE(l.error().text == message(ERROR_DIRECTORY) || l.error().text == message(ERROR_PATH_NOT_FOUND) ||
              l.error().text == message(ERROR_FILE_NOT_FOUND) || l.error().text == message(ERROR_INVALID_NAME))
      << l.error().text;
  EXPECT_EQ(GetFileAttributesW(longW(tmp / "x").c_str()), INVALID_FILE_ATTRIBUTES) << "nothing made by a failure";
  EXPECT_EQ(*fs.readFile(tmp / "file"), "x");
}

TEST(FsWin32Test, MakeDirsCreatesMissingParents) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::string path;
    std::string made;
  };
  const std::string root = tmp.path().substr(0, 3);
  const Case cases[] = {
      {"nested", tmp / "a\\b\\c", tmp / "a\\b\\c"},
      {"existing", tmp / "a\\b", tmp / "a\\b"},
      {"forward slashes, dots and a final separator", tmp.path() + "/x/./y/../z/", tmp / "x\\z"},
      {"Chinese names", tmp / "资料\\二〇二四", tmp / "资料\\二〇二四"},
      {"the drive root", root, root},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(realFs().makeDirs(c.path).ok());
    const DWORD attrs = GetFileAttributesW(longW(c.made).c_str());
    ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY);
  }
  EXPECT_EQ(GetFileAttributesW(longW(tmp / "x\\y").c_str()), INVALID_FILE_ATTRIBUTES) << "'..' cleaned away first";
}

TEST(FsWin32Test, EnvironmentFollowsWindowsRules) {
  const std::wstring name = L"SKIMDEX_FS_WIN32_TEST";
  // Declared outside the table, which keeps only a pointer to its characters.
  const std::wstring longValue(3000, L'v');
  struct Case {
    const char* name;
    const wchar_t* value;  // nullptr: unset
    const char* asked;
    std::optional<std::string> want;
  };
  // Names are found in any letter case, and a variable set to nothing counts as unset. The
  // surrogate row expects the same three-byte form as file names have.
  const Case cases[] = {
      {"same case", L"C:\\Data", "SKIMDEX_FS_WIN32_TEST", "C:\\Data"},
      {"other case", L"C:\\Data", "skimdex_Fs_win32_test", "C:\\Data"},
      {"empty is unset", L"", "SKIMDEX_FS_WIN32_TEST", std::nullopt},
      {"unset", nullptr, "skimdex_fs_win32_test", std::nullopt},
      {"Chinese", L"D:\\\x8D44\x6599", "SKIMDEX_FS_WIN32_TEST", "D:\\资料"},
      {"an unpaired surrogate", L"x\xD800y", "SKIMDEX_FS_WIN32_TEST", "x\xED\xA0\x80y"},
      {"longer than the first buffer", longValue.c_str(), "SKIMDEX_FS_WIN32_TEST", std::string(3000, 'v')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows reuse one variable, so each value replaces the one before; nullptr removes it.
    ASSERT_TRUE(SetEnvironmentVariableW(name.c_str(), c.value));
    EXPECT_EQ(realEnvironment().get(c.asked), c.want);
  }
  // The environment belongs to the whole process, so the variable is removed for the tests that
  // follow.
  SetEnvironmentVariableW(name.c_str(), nullptr);
}

}  // namespace
}  // namespace skimdex
