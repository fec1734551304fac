#include "index/scanner.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "index/lowercase.h"
#include "platform/env.h"
#include "platform/priority.h"

namespace skimdex {

const std::set<std::string, std::less<>> skipDirNames = {
    "$recycle.bin", "system volume information", "$windows.~bt", "$windows.~ws", "recovery",
};

namespace {

constexpr int64_t kProgressEvery = 2000;
constexpr size_t kDirMapRoom = 4096;
// A first guess that spares the early regrowths of a large scan and costs a
// few hundred kilobytes on a small one.
constexpr size_t kReserveEntries = 16 * 1024;
constexpr size_t kReserveNameBytes = 256 * 1024;
// A folder is held (kept open to list below it) once its path relative to
// the nearest held folder above it is this long, and at most kMaxHeld
// folders are held at once; see scanner.h.
constexpr size_t kHoldAfter = 1024;
constexpr size_t kMaxHeld = 64;
// Listings done ahead of the walk and not yet taken; see ListAhead. About
// 10 MB of items at most, which a walk consumes in a few milliseconds.
constexpr size_t kAheadFolders = 1024;
constexpr size_t kAheadItems = 100'000;

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Folders are checked by the thousand, and an ASCII name keeps its length
// under lower-casing, so an ASCII name is compared in place, length first;
// only other names pay for the full lower-casing.
bool isSkippedName(std::string_view name) {
  if (isAscii(name)) {
    for (const std::string& skip : skipDirNames) {
      if (skip.size() != name.size()) continue;
      if (std::equal(name.begin(), name.end(), skip.begin(), [](char a, char b) { return asciiLower(a) == b; }))
        return true;
    }
    return false;
  }
  return skipDirNames.contains(toLower(name));
}

void sortByName(std::vector<DirItem>& items) {
  // std::string compares as unsigned bytes: the UTF-8 byte order.
  std::sort(items.begin(), items.end(), [](const DirItem& a, const DirItem& b) { return a.name < b.name; });
}

bool skippedFolder(const DirItem& item) { return item.info.kind == ItemKind::folder && isSkippedName(item.name); }

// Lists folders ahead of the walk on helper threads. Listing is nearly all
// of a scan's time (a directory read and a stat per item), and it waits on
// the system, so helpers list the folders the walk will need next while the
// walk records what it has; the walk alone builds the index, so the order
// and the result do not depend on which thread listed what.
//
// The walk asks for the folders it will enter (`request`) and collects every
// listing, sorted by name, with `take`, which returns a helper's result,
// waits for one in progress, or lists the folder itself when no helper has
// begun it; so the walk never waits for a helper that has not started, and
// a full queue costs speed, never progress. A helper that has listed a
// folder asks for its subfolders itself (but the first, with one helper;
// see run), by the rules the walk will enter them by (`entered`, the skipped
// names, the exclusions), so the helpers go down the tree ahead of the walk
// instead of one level below it (with them only one level ahead, the walk
// listed most folders itself and four threads scanned /usr no faster than
// one). It does so only while the walk would list those subfolders through
// the same held folder (see kHoldAfter); past that, the walk asks for them
// once it holds their parent.
// Either way the folders asked for are exactly those the walk enters, so
// every one is taken exactly once. Helpers take the queued folder that comes
// first in walk order, the one the walk will need soonest. Helpers start
// only when a request from the walk finds none idle (a scan of one flat
// folder starts none), on the walk's thread, and run at its priority.
//
// Memory: listings done and not yet taken are capped (kAheadFolders,
// kAheadItems; one listing may pass the item cap); a helper starts no
// listing past it and waits for the walk to take some.
class ListAhead {
 public:
  ListAhead(FileSystem& fs, const Exclusions& exclusions, int helpers)
      : fs_(fs),
        exclusions_(exclusions),
        separator_(paths::separator(fs.style())),
        maxHelpers_(size_t(std::max(helpers, 0))),
        background_(BackgroundPriority::active()) {}
  ~ListAhead() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    workCv_.notify_all();
    for (std::thread& t : helpers_) t.join();
  }
  ListAhead(const ListAhead&) = delete;
  ListAhead& operator=(const ListAhead&) = delete;

  // The folder at `path` is listed as `path.substr(relFrom)` below `base`
  // (the whole path when base is null).
  void request(std::string path, const std::shared_ptr<const HeldFolder>& base, size_t relFrom) {
    if (maxHelpers_ == 0) return;
    bool startOne = false;
    {
      std::lock_guard lock(mu_);
      if (!queue(std::move(path), base, relFrom)) return;
      startOne = idle_ == 0 && helpers_.size() < maxHelpers_;
    }
    if (startOne) {
      try {
        helpers_.emplace_back([this] { run(); });
        return;
      } catch (const std::system_error&) {
        // Out of threads: the walk lists what no helper takes.
      }
    }
    workCv_.notify_one();
  }

  Expected<std::vector<DirItem>> take(const std::string& path, const HeldFolder* base, size_t relFrom) {
    if (maxHelpers_ != 0) {
      std::unique_lock lock(mu_);
      auto it = slots_.find(path);
      if (it != slots_.end()) {
        if (it->second.state == State::queued) {
          todo_.erase(path);
          slots_.erase(it);
        } else {
          // Helpers may add slots while this waits, and a rehash keeps
          // references to the slots but not iterators.
          Slot& slot = it->second;
          doneCv_.wait(lock, [&] { return slot.state == State::done; });
          Expected<std::vector<DirItem>> r = std::move(*slot.result);
          const bool wasFull = full();
          --aheadFolders_;
          aheadItems_ -= slot.items;
          slots_.erase(path);
          // Room for one more listing: one helper takes it.
          const bool wake = wasFull && !full();
          lock.unlock();
          if (wake) workCv_.notify_one();
          return r;
        }
      }
    }
    return listSorted(fs_, base, path.substr(relFrom));
  }

 private:
  enum class State { queued, running, done };
  // Only requested folders have a slot, and each is taken before the walk
  // leaves its parent, so the held folders slots refer to are on the walk's
  // stack.
  struct Slot {
    State state = State::queued;
    std::shared_ptr<const HeldFolder> base;
    size_t relFrom = 0;
    size_t items = 0;
    std::optional<Expected<std::vector<DirItem>>> result;
  };

  static Expected<std::vector<DirItem>> listSorted(FileSystem& fs, const HeldFolder* base, const std::string& rel) {
    Expected<std::vector<DirItem>> r = fs.listAt(base, rel);
    if (r) sortByName(*r);
    return r;
  }

  bool full() const { return aheadFolders_ >= kAheadFolders || aheadItems_ >= kAheadItems; }

  // Under mu_: a slot and a place in todo_ for a folder not yet asked for.
  bool queue(std::string path, const std::shared_ptr<const HeldFolder>& base, size_t relFrom) {
    auto [it, added] = slots_.try_emplace(path);
    if (!added) return false;
    it->second.base = base;
    it->second.relFrom = relFrom;
    todo_.insert(std::move(path));
    return true;
  }

  void run() {
    std::optional<BackgroundPriority> background;
    if (background_) background.emplace();
    std::vector<std::string> below;
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      workCv_.wait(lock, [&] { return stop_ || (!todo_.empty() && !full()); });
      --idle_;
      if (stop_) return;
      std::string path = std::move(todo_.extract(todo_.begin()).value());
      Slot& queued = slots_.at(path);
      queued.state = State::running;
      // The slot stays until the walk takes it, and so does its base.
      const std::shared_ptr<const HeldFolder> base = queued.base;
      const size_t relFrom = queued.relFrom;
      lock.unlock();
      Expected<std::vector<DirItem>> r = listSorted(fs_, base.get(), path.substr(relFrom));
      below.clear();
      // A folder this far below its held folder is held by the walk, which
      // then asks for its subfolders by their shorter paths. With one helper
      // the first subfolder is left to the walk, which lists it the moment
      // it enters it (see Scan::pushListing): a lone helper would mostly be
      // listing the very folder the walk waits for. With more, they are far
      // enough ahead to have listed it before the walk gets there.
      if (r && path.size() - relFrom < kHoldAfter) {
        bool first = maxHelpers_ < 2;
        for (const DirItem& item : *r) {
          if (!entered(item) || skippedFolder(item)) continue;
          if (!exclusions_.empty() && exclusions_.excludes(path, item.name)) continue;
          if (first) {
            first = false;
            continue;
          }
          below.push_back(path + separator_ + item.name);
        }
      }
      lock.lock();
      // Only the walk erases a slot, and it waits for a running one.
      Slot& slot = slots_.at(path);
      slot.items = r ? r->size() : 0;
      slot.result = std::move(r);
      slot.state = State::done;
      ++aheadFolders_;
      aheadItems_ += slot.items;
      size_t wake = 0;
      for (std::string& child : below) wake += queue(std::move(child), base, relFrom) ? 1 : 0;
      doneCv_.notify_all();
      for (wake = std::min(wake, idle_); wake > 0; --wake) workCv_.notify_one();
    }
  }

  // Walk order, the order the walk needs folders in: paths compared by
  // their elements, as if the separator sorted before every other byte.
  struct WalkOrder {
    char separator;
    bool operator()(const std::string& a, const std::string& b) const {
      const size_t n = std::min(a.size(), b.size());
      for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        if (a[i] == separator) return true;
        if (b[i] == separator) return false;
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
      }
      return a.size() < b.size();
    }
  };

  FileSystem& fs_;
  const Exclusions& exclusions_;
  const char separator_;
  const size_t maxHelpers_;
  const bool background_;  // the walk's thread runs in a BackgroundPriority scope
  std::mutex mu_;
  std::condition_variable workCv_;                                // helpers wait for work or room
  std::condition_variable doneCv_;                                // the walk waits for a listing in progress
  std::set<std::string, WalkOrder> todo_{WalkOrder{separator_}};  // queued slots
  std::unordered_map<std::string, Slot> slots_;
  size_t idle_ = 0;  // helpers waiting on workCv_
  size_t aheadFolders_ = 0, aheadItems_ = 0;
  bool stop_ = false;
  std::vector<std::thread> helpers_;  // started and joined by the walk's thread only
};

// The directory map of one scan: path -> position in the index's `Dirs`.
// It keeps positions only and hashes the paths where `Dirs` stores them, so
// a path is held once however deep the tree.
class DirMap {
 public:
  explicit DirMap(FileIndex& idx) : idx_(idx), set_(kDirMapRoom, Hash{&idx}, Eq{&idx}) {}

  uint32_t intern(std::string_view path) {
    if (auto it = set_.find(path); it != set_.end()) return *it;
    const uint32_t pos = idx_.addDir(path);
    set_.insert(pos);
    return pos;
  }

 private:
  struct Hash {
    using is_transparent = void;
    const FileIndex* idx;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    size_t operator()(uint32_t pos) const { return (*this)(idx->Dirs()[pos]); }
  };
  struct Eq {
    using is_transparent = void;
    const FileIndex* idx;
    std::string_view view(std::string_view s) const { return s; }
    std::string_view view(uint32_t pos) const { return idx->Dirs()[pos]; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return view(a) == view(b);
    }
  };
  FileIndex& idx_;
  std::unordered_set<uint32_t, Hash, Eq> set_;
};

class Scan {
 public:
  Scan(FileSystem& fs, const std::function<void(int64_t)>& onProgress, const Exclusions& exclusions, int threads)
      : fs_(fs),
        ahead_(fs, exclusions, threads - 1),
        style_(fs.style()),
        onProgress_(onProgress),
        exclusions_(exclusions),
        dirs_(idx_) {
    idx_.reserve(kReserveEntries, kReserveNameBytes);
  }

  void walk(const std::string& folder);

  FileIndex finish() {
    idx_.BuiltAt = nowSeconds();
    idx_.shrinkToFit();
    if (onProgress_) onProgress_(count_);
    return std::move(idx_);
  }

 private:
  // A folder being walked: its sorted items, the next one to visit, and its
  // own path as the prefix of `path_`. Its subfolders are listed as
  // `path_.substr(relFrom)` below `base`, the nearest held folder at or
  // above it (none: by the whole path).
  struct Frame {
    std::vector<DirItem> items;
    size_t next = 0;
    size_t pathLen = 0;
    bool needsSeparator = true;
    bool interned = false;
    bool holds = false;  // base is this folder itself
    uint32_t dir = 0;
    std::shared_ptr<const HeldFolder> base;
    size_t relFrom = 0;
  };

  void record(uint32_t dir, const DirItem& item);
  bool pushListing(std::vector<Frame>& stack, bool isRoot);

  FileSystem& fs_;
  ListAhead ahead_;
  const PathStyle style_;
  const std::function<void(int64_t)>& onProgress_;
  const Exclusions& exclusions_;
  FileIndex idx_;
  DirMap dirs_;
  int64_t count_ = 0;
  size_t held_ = 0;   // frames that hold their folder
  std::string path_;  // the path of the item being visited; frames own its prefixes
};

void Scan::record(uint32_t dir, const DirItem& item) {
  const Entry e = recordedEntry(item);
  idx_.addEntry(dir, item.name, e.Size, e.Mod, e.IsDir);
  ++count_;
  if (onProgress_ && count_ % kProgressEvery == 0) onProgress_(count_);
}

// Lists the folder at `path_` and pushes it as a frame. A folder whose
// listing fails keeps its entry (already recorded) and gets no children.
bool Scan::pushListing(std::vector<Frame>& stack, bool isRoot) {
  std::shared_ptr<const HeldFolder> base;
  size_t relFrom = 0;
  if (!stack.empty()) {
    base = stack.back().base;
    relFrom = stack.back().relFrom;
  }
  auto listed = ahead_.take(path_, base.get(), relFrom);
  if (!listed) return false;
  Frame f;
  f.items = std::move(*listed);
  // Before anything is recorded or listed ahead: what is excluded is never
  // entered, so nothing below it is listed or watched.
  if (!exclusions_.empty())
    std::erase_if(f.items, [&](const DirItem& item) { return exclusions_.excludes(path_, item.name); });
  f.pathLen = path_.size();
  f.needsSeparator = !(isRoot && !path_.empty() && paths::isSeparator(style_, path_.back()));
  f.base = std::move(base);
  f.relFrom = relFrom;
  if (held_ < kMaxHeld && (isRoot || path_.size() - relFrom >= kHoldAfter)) {
    // Failing to hold only costs speed: the folders below are listed by a
    // longer relative path.
    if (auto held = fs_.holdAt(f.base.get(), path_.substr(relFrom))) {
      f.base = std::move(*held);
      f.relFrom = f.pathLen + (f.needsSeparator ? 1 : 0);
      f.holds = true;
      ++held_;
    }
  }
  // The walk enters the first of these folders at once and lists it itself
  // unless a helper has begun it; the helpers take the others in walk order.
  bool first = true;
  std::string child;
  std::vector<const DirItem*> later;
  for (const DirItem& item : f.items) {
    if (!entered(item) || skippedFolder(item)) continue;
    if (first) {
      first = false;
      continue;
    }
    later.push_back(&item);
  }
  for (auto it = later.rbegin(); it != later.rend(); ++it) {
    child.assign(path_, 0, f.pathLen);
    if (f.needsSeparator) child.push_back(paths::separator(style_));
    child += (*it)->name;
    ahead_.request(child, f.base, f.relFrom);
  }
  stack.push_back(std::move(f));
  return true;
}

void Scan::walk(const std::string& folder) {
  const std::string root = paths::clean(style_, folder);
  if (exclusions_.excludesRoot(root)) return;
  auto followed = fs_.stat(root);
  if (!followed || followed->kind != ItemKind::folder) return;
  // A volume root is examined through its link, if it is one: "C:\" names
  // the volume, not whatever the last element points to.
  const bool volumeRoot = paths::isRoot(style_, root);
  auto self = volumeRoot ? std::move(followed) : fs_.lstat(root);
  if (!self || self->kind != ItemKind::folder || !self->enter) return;

  std::vector<Frame> stack;
  path_ = root;
  if (!pushListing(stack, true)) return;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.items.size()) {
      if (f.holds) --held_;
      stack.pop_back();
      continue;
    }
    const DirItem& item = f.items[f.next++];
    if (skippedFolder(item)) continue;

    path_.resize(f.pathLen);
    if (f.needsSeparator) path_.push_back(paths::separator(style_));
    path_ += item.name;
    if (!f.interned) {
      // Below the root the folder's own path is its items' parent; the
      // root's may differ in form ("\\server\share" gives
      // "\\server\share\"), so it takes the parent rule.
      if (stack.size() == 1) {
        f.dir = dirs_.intern(paths::parent(style_, path_));
      } else {
        f.dir = dirs_.intern(std::string_view(path_).substr(0, f.pathLen));
      }
      f.interned = true;
    }
    record(f.dir, item);
    if (entered(item)) pushListing(stack, false);
  }
}

}  // namespace

void recordedItems(std::vector<DirItem>& listed, std::string_view folder, const Exclusions& exclusions) {
  std::erase_if(listed, [&](const DirItem& item) {
    return skippedFolder(item) || (!exclusions.empty() && exclusions.excludes(folder, item.name));
  });
  sortByName(listed);
}

Entry recordedEntry(const DirItem& item) {
  const ItemInfo& info = item.info;
  Entry e;
  e.Name = item.name;
  e.IsDir = info.kind == ItemKind::folder;
  if (info.detailsOk) {
    e.Size = e.IsDir ? 0 : info.size;
    e.Mod = info.mod;
  }
  return e;
}

bool entered(const DirItem& item) { return item.info.kind == ItemKind::folder && item.info.enter; }

int defaultScanThreads() {
  // Listing waits on the system as much as it computes, so a second thread
  // pays even on one core; past four the walk's own thread is the limit.
  return int(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
}

FileIndex scanFolders(FileSystem& fs, const std::vector<std::string>& folders,
                      const std::function<void(int64_t)>& onProgress, const Exclusions& exclusions, int threads) {
  Scan scan(fs, onProgress, exclusions, threads > 0 ? threads : defaultScanThreads());
  for (const std::string& folder : folders) scan.walk(folder);
  return scan.finish();
}

}  // namespace skimdex
