// The file system on Windows, through the wide-character Win32 calls.
//
// Every path goes to the system in its extended-length form ("\\?\C:\…",
// "\\?\UNC\server\share\…"), so trees deeper than 260 characters list and
// open like any other. Such paths skip the system's own clean-up, so an
// absolute path is cleaned by our Windows path rules first; a relative one is
// made absolute by GetFullPathNameW (which also applies its usual trimming of
// trailing dots and spaces, as any relative path is treated on Windows).
//
// Names come back as WTF-8 (an unpaired surrogate in a name survives the
// round trip), and the listing's find data alone gives kind, size and time.
// Errors carry the system's own message text, in the system's language.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <new>
#include <string_view>
#include <utility>

#include "platform/fs.h"
#include "platform/win32_text.h"

namespace skimdex {

namespace {

constexpr PathStyle kStyle = PathStyle::windows;

Error systemError(DWORD code) { return Error{systemMessage(code)}; }

Error lastError() { return systemError(GetLastError()); }

bool hasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (ok()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = INVALID_HANDLE_VALUE; }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  // Closes now and reports the outcome; the destructor then does nothing.
  bool close() {
    const bool closed = CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE h_;
};

class FindHandle {
 public:
  explicit FindHandle(HANDLE h) : h_(h) {}
  ~FindHandle() {
    if (ok()) FindClose(h_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

HANDLE findFirst(const std::wstring& pattern, WIN32_FIND_DATAW& data) {
  return FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                          FIND_FIRST_EX_LARGE_FETCH);
}

int64_t combine(DWORD high, DWORD low) { return int64_t((uint64_t(high) << 32) | low); }

// 100-nanosecond ticks since 1601-01-01 UTC to whole seconds since 1970,
// rounded down. The ticks are unsigned, so the division already floors, and
// the epochs lie a whole number of seconds apart: a time before 1970 floors
// too.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
int64_t unixSeconds(const FILETIME& t) {
  const uint64_t ticks = (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return int64_t(ticks / 10000000) - kSecondsFrom1601To1970;
}

ItemInfo infoFromFind(const WIN32_FIND_DATAW& d) {
  ItemInfo info;
  const bool link = (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                    (d.dwReserved0 == IO_REPARSE_TAG_SYMLINK || d.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
  if (link) {
    info.kind = ItemKind::link;
  } else if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = ItemKind::folder;
  }
  info.size = combine(d.nFileSizeHigh, d.nFileSizeLow);
  info.mod = unixSeconds(d.ftLastWriteTime);
  return info;
}

bool isDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Besides the handle it writes through, the writer keeps a second one that
// reads and shares everything, deletion included, until it is destroyed:
// the file can be renamed after the close, yet an exclusive open (what
// `removeUnowned` asks for) fails until then.
class Win32File final : public WritableFile {
 public:
  Win32File(HANDLE h, HANDLE keep) : h_(h), keep_(keep) {}

  Status write(std::string_view bytes) override {
    if (!h_.ok()) return systemError(ERROR_INVALID_HANDLE);
    // WriteFile takes a 32-bit count; anything bigger goes in slices.
    constexpr size_t kMaxSlice = size_t(1) << 30;
    while (!bytes.empty()) {
      const DWORD want = DWORD(std::min(bytes.size(), kMaxSlice));
      DWORD wrote = 0;
      if (!WriteFile(h_.get(), bytes.data(), want, &wrote, nullptr)) return lastError();
      if (wrote == 0) return systemError(ERROR_WRITE_FAULT);
      bytes.remove_prefix(wrote);
    }
    return {};
  }

  Status sync() override {
    if (!h_.ok()) return systemError(ERROR_INVALID_HANDLE);
    if (!FlushFileBuffers(h_.get())) return lastError();
    return {};
  }

  Status close() override {
    if (!h_.ok()) return {};
    if (!h_.close()) return lastError();
    return {};
  }

 private:
  Handle h_, keep_;
};

// Reads to the real end: the size is only a hint for the first allocation
// (the file may change meanwhile).
Expected<std::string> readToEnd(HANDLE h, uint64_t sizeHint) {
  std::string out;
  out.reserve(size_t(sizeHint));
  constexpr DWORD kChunk = 1 << 20;
  for (;;) {
    const size_t at = out.size();
    out.resize(at + kChunk);
    DWORD got = 0;
    if (!ReadFile(h, out.data() + at, kChunk, &got, nullptr)) return lastError();
    out.resize(at + got);
    if (got == 0) break;
  }
  return out;
}

// Opens a regular file for reading, with the refusals `readFile` documents;
// size is its size as opened.
Expected<Handle> openRegular(const std::string& path, uint64_t& size) {
  auto sys = systemPath(path);
  if (!sys) return sys.error();
  // Sharing delete lets a save replace the file while it is being read.
  Handle h(CreateFileW(sys->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h.ok()) return lastError();
  // Devices, pipes and consoles may never end or block.
  if (GetFileType(h.get()) != FILE_TYPE_DISK) return Error{"not a regular file"};
  BY_HANDLE_FILE_INFORMATION fi;
  if (!GetFileInformationByHandle(h.get(), &fi)) return lastError();
  // A file larger than the machine's memory cannot be held, however it
  // reads; a sparse one would otherwise be read as zeros until memory ran out.
  size = uint64_t(combine(fi.nFileSizeHigh, fi.nFileSizeLow));
  MEMORYSTATUSEX mem;
  mem.dwLength = sizeof mem;
  if (GlobalMemoryStatusEx(&mem) && size > mem.ullTotalPhys) return systemError(ERROR_FILE_TOO_LARGE);
  return h;
}

class Win32Reader final : public ReadableFile {
 public:
  Win32Reader(Handle h, uint64_t size) : h_(std::move(h)), size_(size) {}
  uint64_t size() const override { return size_; }
  Expected<size_t> read(char* buf, size_t n) override {
    DWORD got = 0;
    const DWORD want = DWORD(std::min<size_t>(n, 1u << 30));
    if (!ReadFile(h_.get(), buf, want, &got, nullptr)) return lastError();
    return size_t(got);
  }

 private:
  Handle h_;
  uint64_t size_;
};

class Win32FileSystem final : public FileSystem {
 public:
  PathStyle style() const override { return kStyle; }

  Expected<ItemInfo> stat(const std::string& path) override {
    auto sys = systemPath(path);
    if (!sys) return sys.error();
    // Opening with no access rights follows every link on the way and still
    // works on folders (backup semantics) and on files others hold open.
    Handle h(CreateFileW(sys->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.ok()) return lastError();
    BY_HANDLE_FILE_INFORMATION fi;
    if (!GetFileInformationByHandle(h.get(), &fi)) return lastError();
    ItemInfo info;
    if (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) info.kind = ItemKind::folder;
    info.size = combine(fi.nFileSizeHigh, fi.nFileSizeLow);
    info.mod = unixSeconds(fi.ftLastWriteTime);
    return info;
  }

  Expected<ItemInfo> lstat(const std::string& path) override {
    // A root has no entry in any listing to find (and is never a link
    // itself), so its status is that of the folder it opens.
    if (!hasPrefix(path, "\\\\?\\") && paths::isRoot(kStyle, paths::clean(kStyle, path))) return stat(path);
    auto sys = systemPath(path);
    if (!sys) return sys.error();
    WIN32_FIND_DATAW data;
    FindHandle f(findFirst(*sys, data));
    if (!f.ok()) return lastError();
    return infoFromFind(data);
  }

  Expected<std::vector<DirItem>> list(const std::string& path) override {
    auto sys = systemPath(path);
    if (!sys) return sys.error();
    std::wstring pattern = *sys;
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    FindHandle f(findFirst(pattern, data));
    std::vector<DirItem> items;
    if (!f.ok()) {
      const DWORD err = GetLastError();
      // An empty drive root has not even "." and ".." to match.
      if (err == ERROR_FILE_NOT_FOUND) {
        const DWORD attrs = GetFileAttributesW(sys->c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return items;
      }
      return systemError(err);
    }
    do {
      if (isDotOrDotDot(data.cFileName)) continue;
      const size_t len = wcsnlen(data.cFileName, MAX_PATH);
      items.push_back(DirItem{narrow(std::wstring_view(data.cFileName, len)), infoFromFind(data)});
    } while (FindNextFileW(f.get(), &data));
    const DWORD err = GetLastError();
    if (err != ERROR_NO_MORE_FILES) return systemError(err);
    return items;
  }

  Expected<std::string> readFile(const std::string& path) override {
    uint64_t size = 0;
    auto h = openRegular(path, size);
    if (!h) return h.error();
    try {
      return readToEnd(h->get(), size);
    } catch (const std::bad_alloc&) {
      return systemError(ERROR_NOT_ENOUGH_MEMORY);
    }
  }

  Expected<std::unique_ptr<ReadableFile>> openRead(const std::string& path) override {
    uint64_t size = 0;
    auto h = openRegular(path, size);
    if (!h) return h.error();
    return std::unique_ptr<ReadableFile>(std::make_unique<Win32Reader>(std::move(*h), size));
  }

  Expected<std::unique_ptr<WritableFile>> create(const std::string& path) override {
    auto sys = systemPath(path);
    if (!sys) return sys.error();
    // CREATE_NEW fails on anything at the path, a symbolic link included.
    Handle h(CreateFileW(sys->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.ok()) return lastError();
    Handle keep(CreateFileW(sys->c_str(), FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!keep.ok()) {
      const DWORD err = GetLastError();
      h.close();
      DeleteFileW(sys->c_str());
      return systemError(err);
    }
    return std::unique_ptr<WritableFile>(std::make_unique<Win32File>(h.release(), keep.release()));
  }

  Status checkReadWrite(const std::string& path) override {
    auto sys = systemPath(path);
    if (!sys) return sys.error();
    // Opening for update answers for the read-only attribute and the access
    // list alike; sharing everything keeps the check from disturbing others.
    Handle h(CreateFileW(sys->c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.ok()) return lastError();
    return {};
  }

  Expected<std::string> realPath(const std::string& path) override {
    auto sys = systemPath(path);
    if (!sys) return sys.error();
    // No access rights are needed to ask a handle for its final path;
    // FILE_FLAG_BACKUP_SEMANTICS lets the same call open a folder.
    Handle h(CreateFileW(sys->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.ok()) return lastError();
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = GetFinalPathNameByHandleW(h.get(), full.data(), DWORD(full.size()), FILE_NAME_NORMALIZED);
      if (n == 0) return lastError();
      if (n < full.size()) {
        full.resize(n);
        break;
      }
      full.resize(n);  // too small: n counts the terminating zero
    }
    // Back from the extended form to the one the rest of the program uses.
    std::string out = narrow(full);
    if (hasPrefix(out, "\\\\?\\UNC\\")) return "\\\\" + out.substr(8);
    if (hasPrefix(out, "\\\\?\\")) return out.substr(4);
    return out;
  }

  Status rename(const std::string& from, const std::string& to) override {
    auto f = systemPath(from);
    if (!f) return f.error();
    auto t = systemPath(to);
    if (!t) return t.error();
    // No copy fallback: a move within the volume is one step, which is what
    // makes replacing the index file safe. A target another program has
    // open can fail the move with access denied (under Wine whatever the
    // sharing it asked for) until it is closed; such opens are brief, so the
    // move is tried again a few times.
    for (DWORD wait = 5;; wait *= 2) {
      if (MoveFileExW(f->c_str(), t->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
      const DWORD err = GetLastError();
      if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) || wait > 320) return systemError(err);
      Sleep(wait);
    }
  }

  Status remove(const std::string& path) override {
    auto sys = systemPath(path);
    if (!sys) return sys.error();
    if (!DeleteFileW(sys->c_str())) return lastError();
    return {};
  }

  // An open that shares nothing fails with a sharing violation while a
  // writer's handles live; one that succeeds deletes the file as it closes.
  Status removeUnowned(const std::string& path) override {
    auto sys = systemPath(path);
    if (!sys) return sys.error();
    Handle h(CreateFileW(sys->c_str(), DELETE | FILE_READ_DATA, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.ok()) return lastError();
    if (!h.close()) return lastError();
    return {};
  }

  // The folder inherits the access list of the user's profile, which other
  // users cannot read; setting one of its own would only lose what an
  // administrator added there.
  Status makePrivateFolder(const std::string& path) override { return makeDirs(path); }

  // Renames are made with MOVEFILE_WRITE_THROUGH, which returns only once
  // the folder's change is on the disk.
  Status syncFolder(const std::string&) override { return {}; }

  Status makeDirs(const std::string& path) override {
    if (path.find('\0') != std::string::npos) return systemError(ERROR_INVALID_NAME);
    return makeDirsFrom(hasPrefix(path, "\\\\?\\") ? path : paths::clean(kStyle, path));
  }

 private:
  Status makeDirsFrom(const std::string& cleaned) {
    auto sys = systemPath(cleaned);
    if (!sys) return sys.error();
    if (CreateDirectoryW(sys->c_str(), nullptr)) return {};
    DWORD err = GetLastError();
    if (err == ERROR_PATH_NOT_FOUND) {
      const std::string up = paths::parent(kStyle, cleaned);
      if (up == cleaned) return systemError(err);
      if (auto bad = makeDirsFrom(up); !bad.ok()) return bad;
      if (CreateDirectoryW(sys->c_str(), nullptr)) return {};
      err = GetLastError();
    }
    // Whatever the reason (it exists, or it is a root, which cannot be
    // created), an existing folder is success.
    const DWORD attrs = GetFileAttributesW(sys->c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return systemError(err);
  }
};

}  // namespace

FileSystem& realFileSystem() {
  static Win32FileSystem fs;
  return fs;
}

}  // namespace skimdex
