// The folder watcher for Windows: ReadDirectoryChangesW, one subtree watch
// per watched tree.
//
// The system watches a whole subtree through one folder handle, so the first
// folder asked for opens a watch and every folder below it (the scanner asks
// for each) is already covered. A folder outside every watched tree opens a
// watch of its own; one asked for later above an existing watch opens one
// too, and both then report the overlap (more events, never fewer).
//
// Records name items relative to the watched folder; the full path is joined
// by the Windows path rules (base/paths.h), so a whole drive ("C:\") as the
// watched folder gives "C:\a", not "C:\\a". A rename is a RENAMED_OLD_NAME
// record followed by its RENAMED_NEW_NAME in the same buffer; an old name
// left alone at the end of a buffer counts as a removal, and a new name
// without its old one as an addition: both only make more folders read.
// Whether an item is a folder is asked of the disk after the fact (a record
// does not say); an item already gone again counts as a file, and the record
// for whatever happened to it next names the folders to read.
//
// Lost records: the system says so by completing a read with no bytes
// (a full buffer on real Windows) or with ERROR_NOTIFY_ENUM_DIR; both give
// `overflow` naming the watched tree. A read that fails otherwise (the
// watched folder deleted, the network share gone) also gives `overflow` for
// it, and that watch ends: its handle is closed, so a later `watchFolder`
// (the rescan the overflow causes) opens it again if the folder is back.
//
// One thread waits on an I/O completion port for every handle's reads; the
// first read of a watch is issued by `watchFolder` itself, before it returns,
// so nothing that happens after it is missed (the system only queues changes
// while a read has been issued at least once). I/O on a handle tied to a
// completion port is not cancelled when the issuing thread exits, so the
// caller's thread may end at once. The destructor cancels every read
// (CancelIoEx) and waits on the port until each one has completed before the
// thread ends and the buffers go; no callback runs after it returns.
//
// Each watch holds one 64 KiB buffer (the largest a network share takes);
// parsing a buffer allocates only the events' strings.
//
// Under Wine (see watch.h for what it does not deliver) the same code runs;
// what it delivers there, measured: creations as ADDED (+ MODIFIED when
// written), deletions as REMOVED, writes and time changes as MODIFIED,
// renames and moves within the tree as one OLD_NAME/NEW_NAME pair in one
// buffer (files and folders, at any depth), items moved in or out as ADDED or
// REMOVED; reads complete with data, never with an error, in these tests.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "platform/watch.h"
#include "platform/win32_text.h"

namespace skimdex {
namespace {

constexpr PathStyle kStyle = PathStyle::windows;
constexpr DWORD kBufferBytes = 64 * 1024;
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_ATTRIBUTES;
// The completion key of the destructor's wake-up packet; watches use their
// own address.
constexpr ULONG_PTR kStopKey = 0;

bool atOrUnder(const std::string& path, const std::string& folder) {
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || paths::isSeparator(kStyle, folder.back()) ||
         paths::isSeparator(kStyle, path[folder.size()]);
}

// The file a temporary file of a save stands for ("<file>.tmp",
// "<file>.tmp-<anything>", in any case), or the item itself.
std::string_view savedFile(std::string_view item) {
  std::string lower(item);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  const size_t dot = lower.rfind(".tmp");
  if (dot == std::string::npos) return item;
  if (dot + 4 == item.size() || item[dot + 4] == '-') return item.substr(0, dot);
  return item;
}

bool isFolder(const std::string& path) {
  const Expected<std::wstring> sys = systemPath(path);
  if (!sys) return false;
  const DWORD attrs = GetFileAttributesW(sys->c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool runningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Under Wine, folder handles of watchers that have stopped, kept open until
// a later watcher watches the same folder (or one above it). Wine forgets
// what it knew of the folders below a watched folder once its last handle
// closes, and a later watch of the same tree then never watches the folders
// two or more levels down; a program that replaces its watcher with each
// rescan would lose those. Not on Windows, where an open handle would keep a
// deleted folder's name taken.
class Retired {
 public:
  static Retired& get() {
    static Retired* r = new Retired;  // never destroyed: handles close with the process
    return *r;
  }
  void keep(const std::string& path, HANDLE dir) {
    std::lock_guard lock(mu_);
    auto [it, added] = handles_.try_emplace(path, dir);
    if (!added) {
      CloseHandle(it->second);
      it->second = dir;
    }
  }
  // Closes the kept handles at or below `path`, now watched again.
  void release(const std::string& path) {
    std::lock_guard lock(mu_);
    for (auto it = handles_.begin(); it != handles_.end();) {
      if (atOrUnder(it->first, path)) {
        CloseHandle(it->second);
        it = handles_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  std::mutex mu_;
  std::map<std::string, HANDLE> handles_;
};

const bool kUnderWine = runningUnderWine();

struct Watch {
  std::string path;  // as the caller named it, cleaned
  HANDLE dir = INVALID_HANDLE_VALUE;
  OVERLAPPED ov{};
  bool reading = false;                                                      // a read is issued and has not completed
  bool ended = false;                                                        // failed: no more reads
  std::unique_ptr<DWORD[]> buffer{new DWORD[kBufferBytes / sizeof(DWORD)]};  // records are DWORD-aligned

  bool issue() {
    ov = OVERLAPPED{};
    reading = ReadDirectoryChangesW(dir, buffer.get(), kBufferBytes, TRUE, kFilter, nullptr, &ov, nullptr) != 0;
    return reading;
  }
};

class Win32Watcher final : public FolderWatcher {
 public:
  Win32Watcher(HANDLE port, std::function<void(const FolderEvent&)> onEvent, std::vector<std::string> ignored)
      : port_(port), onEvent_(std::move(onEvent)) {
    for (const std::string& item : ignored) {
      const std::string cleaned = paths::clean(kStyle, item);
      ignored_.push_back({cleaned, widen(cleaned)});
    }
    thread_ = std::thread([this] { run(); });
  }

  ~Win32Watcher() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      for (const auto& w : watches_)
        if (w->reading) CancelIoEx(w->dir, &w->ov);
    }
    PostQueuedCompletionStatus(port_, 0, kStopKey, nullptr);
    thread_.join();
    for (const auto& w : watches_) {
      if (w->dir == INVALID_HANDLE_VALUE) continue;
      if (kUnderWine) {
        Retired::get().keep(w->path, w->dir);
      } else {
        CloseHandle(w->dir);
      }
    }
    CloseHandle(port_);
  }

  WatchStatus watchFolder(const std::string& folder) override {
    const std::string path = paths::clean(kStyle, folder);
    std::lock_guard lock(mu_);
    for (const auto& w : watches_)
      if (!w->ended && atOrUnder(path, w->path)) return {};
    const Expected<std::wstring> sys = systemPath(path);
    if (!sys) return refusal(folder, sys.error().text, WatchError::Kind::unreadable);
    auto w = std::make_unique<Watch>();
    w->path = path;
    w->dir = CreateFileW(sys->c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (w->dir == INVALID_HANDLE_VALUE) return refusal(folder, GetLastError());
    if (!CreateIoCompletionPort(w->dir, port_, reinterpret_cast<ULONG_PTR>(w.get()), 0) || !w->issue()) {
      const DWORD err = GetLastError();
      CloseHandle(w->dir);
      return refusal(folder, err);
    }
    watches_.push_back(std::move(w));
    if (kUnderWine) Retired::get().release(path);
    return {};
  }

 private:
  // Windows has no per-user count of watches: a refusal is a folder that is
  // gone or not permitted, or something else (resources, the network).
  static WatchError refusal(const std::string& folder, const std::string& why, WatchError::Kind kind) {
    WatchError e;
    e.text = "cannot watch " + folder + ": " + why;
    e.kind = kind;
    e.folder = folder;
    return e;
  }
  static WatchError refusal(const std::string& folder, DWORD err) {
    const bool unreadable = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_ACCESS_DENIED ||
                            err == ERROR_DIRECTORY || err == ERROR_INVALID_NAME;
    return refusal(folder, systemMessage(err), unreadable ? WatchError::Kind::unreadable : WatchError::Kind::other);
  }

  void run() {
    std::vector<FolderEvent> out;
    for (;;) {
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* ov = nullptr;
      const BOOL ok = GetQueuedCompletionStatus(port_, &bytes, &key, &ov, INFINITE);
      const DWORD err = ok ? ERROR_SUCCESS : GetLastError();
      if (!ov && !ok) return;  // the port itself failed
      Watch* w = ov ? reinterpret_cast<Watch*>(key) : nullptr;
      {
        std::lock_guard lock(mu_);
        if (w) w->reading = false;
        if (stopping_) {
          // Every read must have completed before the buffers may go.
          bool anyReading = false;
          for (const auto& each : watches_) anyReading |= each->reading;
          if (!anyReading) return;
          continue;
        }
      }
      if (!w) continue;
      out.clear();
      // The records are taken out of the buffer before the next read reuses
      // it, and that read is issued before they are delivered, so less is
      // lost meanwhile.
      if (ok && bytes > 0) {
        parse(*w, bytes, out);
      } else {
        out.push_back({FolderEvent::Kind::overflow, w->path, {}});
      }
      {
        std::lock_guard lock(mu_);
        if (stopping_) continue;
        if (!(ok || err == ERROR_NOTIFY_ENUM_DIR) || !w->issue()) end(*w);
      }
      for (const FolderEvent& e : out) onEvent_(e);
    }
  }

  // A watch whose folder or share is gone: nothing more comes through it.
  void end(Watch& w) {
    w.ended = true;
    CloseHandle(w.dir);
    w.dir = INVALID_HANDLE_VALUE;
    w.buffer.reset();
  }

  bool isIgnored(const std::string& item) const {
    const std::string_view saved = savedFile(item);
    return matchesIgnored(item) || (saved.size() != item.size() && matchesIgnored(std::string(saved)));
  }

  // Names on Windows match whatever their case ("C:\Users" is "c:\users").
  bool matchesIgnored(const std::string& item) const {
    for (const Ignored& i : ignored_) {
      if (i.path.size() != item.size()) continue;  // only a case-folded twin needs the wide compare
      if (i.path == item) return true;
      const std::wstring w = widen(item);
      if (CompareStringOrdinal(w.data(), int(w.size()), i.wide.data(), int(i.wide.size()), TRUE) == CSTR_EQUAL)
        return true;
    }
    return false;
  }

  void changedWithParent(const std::string& folder, std::vector<FolderEvent>& out) {
    out.push_back({FolderEvent::Kind::changed, folder, {}});
    out.push_back({FolderEvent::Kind::changed, paths::parent(kStyle, folder), {}});
  }

  void parse(const Watch& w, DWORD bytes, std::vector<FolderEvent>& out) {
    const auto* base = reinterpret_cast<const char*>(w.buffer.get());
    std::optional<std::string> oldName;  // a RENAMED_OLD_NAME waiting for its pair
    // A record ends with its name: one of a single character is shorter
    // than sizeof(FILE_NOTIFY_INFORMATION).
    constexpr DWORD kHead = offsetof(FILE_NOTIFY_INFORMATION, FileName);
    for (DWORD off = 0; off + kHead <= bytes;) {
      const auto* r = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + off);
      if (r->FileNameLength > bytes - off - kHead) break;
      const std::wstring_view name(r->FileName, r->FileNameLength / sizeof(wchar_t));
      const std::string item = paths::join(kStyle, w.path, narrow(name));
      if (oldName && r->Action != FILE_ACTION_RENAMED_NEW_NAME) {
        changedWithParent(paths::parent(kStyle, *oldName), out);
        oldName.reset();
      }
      if (!isIgnored(item)) record(r->Action, item, oldName, out);
      if (r->NextEntryOffset == 0) break;
      off += r->NextEntryOffset;
    }
    if (oldName) changedWithParent(paths::parent(kStyle, *oldName), out);
  }

  void record(DWORD action, const std::string& item, std::optional<std::string>& oldName,
              std::vector<FolderEvent>& out) {
    const std::string folder = paths::parent(kStyle, item);
    switch (action) {
      case FILE_ACTION_ADDED:
        changedWithParent(folder, out);
        if (isFolder(item)) out.push_back({FolderEvent::Kind::appeared, item, {}});
        return;
      case FILE_ACTION_REMOVED: changedWithParent(folder, out); return;
      case FILE_ACTION_RENAMED_OLD_NAME: oldName = item; return;
      case FILE_ACTION_RENAMED_NEW_NAME:
        changedWithParent(folder, out);
        if (!oldName) {
          if (isFolder(item)) out.push_back({FolderEvent::Kind::appeared, item, {}});
          return;
        }
        changedWithParent(paths::parent(kStyle, *oldName), out);
        if (isFolder(item)) out.push_back({FolderEvent::Kind::moved, *oldName, item});
        oldName.reset();
        return;
      default:
        // Written or attributes: the item's details, and a folder's own
        // listing may have become readable or unreadable.
        out.push_back({FolderEvent::Kind::changed, folder, {}});
        if (isFolder(item)) out.push_back({FolderEvent::Kind::changed, item, {}});
        return;
    }
  }

  const HANDLE port_;
  std::function<void(const FolderEvent&)> onEvent_;
  struct Ignored {
    std::string path;
    std::wstring wide;
  };
  std::vector<Ignored> ignored_;  // set before the thread starts
  std::mutex mu_;
  bool stopping_ = false;                        // guarded by mu_
  std::vector<std::unique_ptr<Watch>> watches_;  // guarded by mu_; never shrinks (their OVERLAPPEDs may be in flight)
  std::thread thread_;                           // last: it reads the members above
};

}  // namespace

Expected<std::unique_ptr<FolderWatcher>> startFolderWatcher(std::function<void(const FolderEvent&)> onEvent,
                                                            std::vector<std::string> ignoredItems) {
  const HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (!port) return Error{"cannot start watching folders: " + systemMessage(GetLastError())};
  return std::unique_ptr<FolderWatcher>(
      std::make_unique<Win32Watcher>(port, std::move(onEvent), std::move(ignoredItems)));
}

}  // namespace skimdex
