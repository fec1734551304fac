#include "index/live_index.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>

#include "index/scanner.h"
#include "platform/env.h"

namespace skimdex {

IndexListings::IndexListings(const FileIndex& idx, PathStyle style) : idx_(idx), style_(style) {
  const size_t n = idx.entryCount();
  const size_t dirCount = idx.Dirs().size();
  start_.assign(dirCount + 1, 0);
  if (n >= std::numeric_limits<uint32_t>::max() || dirCount >= std::numeric_limits<uint32_t>::max()) {
    start_.assign(1, 0);
    return;
  }
  dirs_.reserve(dirCount);
  for (uint32_t d = 0; d < dirCount; ++d) dirs_.emplace(idx.Dirs()[d], d);

  // A folder's items are recorded in name order; a name that does not sort
  // after the one before starts a second listing of the same folder (from
  // an overlapping root), which is left out.
  std::vector<uint8_t> keep(n, 0);
  std::vector<int64_t> last(dirCount, -1);
  std::vector<uint8_t> closed(dirCount, 0);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t d = idx.dir(i);
    if (closed[d]) continue;
    if (last[d] >= 0 && !(idx.name(size_t(last[d])) < idx.name(i))) {
      closed[d] = 1;
      continue;
    }
    last[d] = int64_t(i);
    keep[i] = 1;
    ++start_[d + 1];
  }
  for (size_t d = 0; d < dirCount; ++d) start_[d + 1] += start_[d];
  order_.resize(start_[dirCount]);
  std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
  for (size_t i = 0; i < n; ++i)
    if (keep[i]) order_[fill[idx.dir(i)]++] = uint32_t(i);
}

IndexListings::Range IndexListings::children(uint32_t dir) const {
  return Range{order_.data() + start_[dir], order_.data() + start_[dir + 1]};
}

std::optional<uint32_t> IndexListings::dirOf(std::string_view path) const {
  auto it = dirs_.find(path);
  if (it == dirs_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::vector<DirItem>> IndexListings::listing(const std::string& folder) const {
  // A volume root's items name it in its parent form ("\\server\share\").
  const std::string key = paths::isRoot(style_, folder) ? paths::parent(style_, paths::join(style_, folder, "x")) : folder;
  if (auto d = dirOf(key)) {
    std::vector<DirItem> items;
    const Range r = children(*d);
    items.reserve(size_t(r.end - r.begin));
    for (const uint32_t* p = r.begin; p != r.end; ++p) {
      const Entry e = idx_.Entries()[*p];
      DirItem item;
      item.name.assign(e.Name);
      item.info.kind = e.IsDir ? ItemKind::folder : ItemKind::file;
      item.info.size = e.Size;
      item.info.mod = e.Mod;
      items.push_back(std::move(item));
    }
    return items;
  }
  // No items recorded: known only if its parent recorded it as a folder.
  if (paths::isRoot(style_, folder)) return std::nullopt;
  auto p = dirOf(paths::parent(style_, folder));
  if (!p) return std::nullopt;
  const std::string_view name = paths::baseName(style_, folder);
  const Range r = children(*p);
  const uint32_t* it =
      std::lower_bound(r.begin, r.end, name, [&](uint32_t i, std::string_view n) { return idx_.name(i) < n; });
  if (it != r.end && idx_.name(*it) == name && idx_.isDir(*it)) return std::vector<DirItem>{};
  return std::nullopt;
}

IndexListings::Counts IndexListings::diff(const IndexListings& before, const IndexListings& after) {
  Counts c;
  const FileIndex& a = before.idx_;
  const FileIndex& b = after.idx_;
  std::vector<uint8_t> matched(a.Dirs().size(), 0);
  for (uint32_t d = 0; d + 1 < after.start_.size(); ++d) {
    const Range nr = after.children(d);
    const auto od = before.dirOf(b.Dirs()[d]);
    if (!od) {
      c.added += nr.end - nr.begin;
      continue;
    }
    matched[*od] = 1;
    const Range orr = before.children(*od);
    const uint32_t *o = orr.begin, *n = nr.begin;
    while (o != orr.end || n != nr.end) {
      if (n == nr.end || (o != orr.end && a.name(*o) < b.name(*n))) {
        ++c.removed, ++o;
      } else if (o == orr.end || b.name(*n) < a.name(*o)) {
        ++c.added, ++n;
      } else {
        const Entry x = a.Entries()[*o], y = b.Entries()[*n];
        if (x.Size != y.Size || x.Mod != y.Mod || x.IsDir != y.IsDir) ++c.changed;
        ++o, ++n;
      }
    }
  }
  for (uint32_t d = 0; d + 1 < before.start_.size(); ++d)
    if (!matched[d]) c.removed += before.start_[d + 1] - before.start_[d];
  return c;
}

namespace {

// The scanner's view of the tree during a batch: listings from the recorded
// index where the batch allows, from the disk (watched first) otherwise.
class BatchFileSystem final : public FileSystem {
 public:
  BatchFileSystem(FileSystem& disk, const KnownListings* known, const ChangeSet& changes, FolderWatcher* watcher)
      : disk_(disk), known_(known), changes_(changes), watcher_(watcher) {}

  std::vector<std::string> takeWatchErrors() { return std::move(watchErrors_); }

  PathStyle style() const override { return disk_.style(); }
  Expected<ItemInfo> stat(const std::string& path) override { return disk_.stat(path); }
  Expected<ItemInfo> lstat(const std::string& path) override { return disk_.lstat(path); }

  Expected<std::vector<DirItem>> list(const std::string& path) override {
    if (known_ && !changes_.mustRead(path)) {
      if (auto items = known_->listing(changes_.origin(path))) return std::move(*items);
    }
    // A cached listing cannot tell a folder on a pseudo file system from an
    // empty one; the scanner would not list it, so neither does this.
    if (auto self = disk_.lstat(path); self && self->kind == ItemKind::folder && !self->enter)
      return std::vector<DirItem>{};
    if (watcher_) {
      if (Status st = watcher_->watchFolder(path)) {
        std::lock_guard lock(mu_);
        watchErrors_.push_back(std::move(st->text));
      }
    }
    return disk_.list(path);
  }

  Expected<std::string> readFile(const std::string& path) override { return disk_.readFile(path); }
  Expected<std::unique_ptr<WritableFile>> create(const std::string& path) override { return disk_.create(path); }
  Status rename(const std::string& from, const std::string& to) override { return disk_.rename(from, to); }
  Status remove(const std::string& path) override { return disk_.remove(path); }
  Status makeDirs(const std::string& path) override { return disk_.makeDirs(path); }
  Status removeUnowned(const std::string& path) override { return disk_.removeUnowned(path); }
  Status makePrivateFolder(const std::string& path) override { return disk_.makePrivateFolder(path); }
  Status syncFolder(const std::string& path) override { return disk_.syncFolder(path); }
  Status checkReadWrite(const std::string& path) override { return disk_.checkReadWrite(path); }
  Expected<std::string> realPath(const std::string& path) override { return disk_.realPath(path); }

 private:
  FileSystem& disk_;
  const KnownListings* known_;
  const ChangeSet& changes_;
  FolderWatcher* watcher_;
  std::mutex mu_;  // the scanner lists on several threads
  std::vector<std::string> watchErrors_;
};

bool atOrUnder(PathStyle style, std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return false;
  if (path.size() == folder.size()) return true;
  return (!folder.empty() && paths::isSeparator(style, folder.back())) || paths::isSeparator(style, path[folder.size()]);
}

// Whether a scan would walk the configured folder (scanner.h): a folder,
// not a link to one unless it is a volume root, not on a pseudo file system.
bool rootWalked(FileSystem& fs, const std::string& root, const Exclusions& exclusions) {
  if (exclusions.excludesRoot(root)) return false;
  auto followed = fs.stat(root);
  if (!followed || followed->kind != ItemKind::folder) return false;
  if (paths::isRoot(fs.style(), root)) return true;
  auto self = fs.lstat(root);
  return self && self->kind == ItemKind::folder && self->enter;
}

// Interns folder paths into an index being built.
class DirTable {
 public:
  explicit DirTable(FileIndex& idx) : idx_(idx) {}
  uint32_t operator()(std::string_view path) {
    auto it = ids_.find(std::string(path));
    if (it != ids_.end()) return it->second;
    const uint32_t id = idx_.addDir(path);
    ids_.emplace(std::string(path), id);
    return id;
  }

 private:
  FileIndex& idx_;
  std::unordered_map<std::string, uint32_t> ids_;
};

}  // namespace

FileIndex applyChanges(FileSystem& fs, const FileIndex* current, const std::vector<std::string>& roots,
                       const ChangeSet& changes, FolderWatcher* watcher, std::vector<std::string>& watchErrors,
                       const std::function<void(int64_t)>& onProgress, const Exclusions& exclusions) {
  std::optional<IndexListings> known;
  if (current && !changes.all()) known.emplace(*current, fs.style());
  BatchFileSystem batchFs(fs, known ? &*known : nullptr, changes, watcher);
  FileIndex next = scanFolders(batchFs, roots, onProgress, exclusions);
  for (std::string& e : batchFs.takeWatchErrors()) watchErrors.push_back(std::move(e));
  return next;
}

// The lookup state of one snapshot and the per-folder batch over it.
class LiveIndex::Applier final : public KnownListings {
 public:
  Applier(FileSystem& fs, const std::vector<std::string>& roots, const Exclusions& exclusions)
      : fs_(fs), style_(fs.style()), exclusions_(exclusions) {
    for (const std::string& r : roots) {
      roots_.push_back(paths::clean(style_, r));
      childDir_.push_back(paths::parent(style_, paths::join(style_, roots_.back(), "x")));
    }
  }

  // Builds the lookup for snap. False when the per-folder path cannot serve
  // it: overlapping configured folders, or entries that are not a walk of
  // the configured folders.
  bool build(std::shared_ptr<const IndexSnapshot> snap);

  // A batch; nothing when it needs the full walk (the state is then stale).
  std::optional<Batch> run(const ChangeSet& changes, FolderWatcher* watcher, const Tuning& tuning);

  bool rootsAsRecorded() const {
    for (size_t r = 0; r < roots_.size(); ++r)
      if (rootWalked(fs_, roots_[r], exclusions_) != bool(present_[r])) return false;
    return true;
  }

  const std::shared_ptr<const IndexSnapshot>& snapshot() const { return snap_; }

  std::optional<std::vector<DirItem>> listing(const std::string& folder) const override {
    const std::optional<Run> run = runOf(folder);
    if (!run) return std::nullopt;
    std::vector<DirItem> items;
    for (const Child& c : children(*run)) {
      DirItem item;
      item.name.assign(c.e.Name);
      item.info.kind = c.e.IsDir ? ItemKind::folder : ItemKind::file;
      item.info.size = c.e.Size;
      item.info.mod = c.e.Mod;
      items.push_back(std::move(item));
    }
    return items;
  }

 private:
  struct FolderRec {
    const IndexBase* base;  // where the folder's entry lives, which no split of a view changes
    size_t off;
    int64_t below;  // entries below it
  };
  // Every folder of the index by its path. The paths are not kept: a key is
  // two independent 64-bit hashes of the path, so an entry costs about a
  // third of what a string key would (the paths of a million folders are
  // tens of megabytes), and two paths of one index share a key with a
  // chance of about n^2 / 2^129, which for any index that fits in memory
  // is far below that of a memory error.
  class FolderTable {
   public:
    FolderRec* find(std::string_view path) {
      auto it = map_.find(keyOf(path));
      return it == map_.end() ? nullptr : &it->second;
    }
    const FolderRec* find(std::string_view path) const {
      auto it = map_.find(keyOf(path));
      return it == map_.end() ? nullptr : &it->second;
    }
    // The record of path, made empty if there was none. The reference
    // stays valid until the path is erased.
    FolderRec& slot(std::string_view path) { return map_[keyOf(path)]; }
    // Adds the record unless path has one; the record and whether it was added.
    std::pair<FolderRec*, bool> add(std::string_view path, const FolderRec& rec) {
      auto [it, added] = map_.try_emplace(keyOf(path), rec);
      return {&it->second, added};
    }
    void erase(std::string_view path) { map_.erase(keyOf(path)); }
    void clear() { map_.clear(); }

   private:
    struct Key {
      uint64_t a, b;
      bool operator==(const Key&) const = default;
    };
    struct KeyHash {
      size_t operator()(const Key& k) const { return size_t(k.a); }
    };
    static Key keyOf(std::string_view path) {
      uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
      for (unsigned char c : path) h = (h ^ c) * 0x100000001b3ull;
      return Key{h, uint64_t(std::hash<std::string_view>{}(path))};
    }
    std::unordered_map<Key, FolderRec, KeyHash> map_;
  };
  // A folder's children region: [begin, end) in index order.
  struct Run {
    size_t begin, end;
    std::string childDir;  // the Dirs text of its items
    size_t root;
  };
  struct Child {
    Entry e;
    size_t pos;
    int64_t below;
  };
  struct Edit {
    size_t pos, del;            // entries [pos, pos + del) of the old snapshot go
    size_t insBegin, insEnd;    // and entries [insBegin, insEnd) of the batch's base come
    size_t root, depth;         // at one position: earlier roots, then deeper folders first,
    bool pure;                  // then insertions before replacements
    bool keepsBelow;            // a folder's own entry replaced: what is below it stays
    std::string owner;          // the folder whose region this changes
  };

  std::optional<size_t> position(const FolderRec& f) const {
    auto it = where_.find(f.base);
    if (it == where_.end()) return std::nullopt;
    const auto& v = it->second;
    auto k = std::upper_bound(v.begin(), v.end(), f.off, [](size_t off, const auto& p) { return off < p.first; });
    if (k == v.begin()) return std::nullopt;
    --k;
    const IndexBlock& b = snap_->blocks()[k->second];
    if (f.off >= b.end) return std::nullopt;
    return snap_->start(k->second) + (f.off - b.begin);
  }

  std::optional<size_t> rootOf(std::string_view path) const {
    for (size_t r = 0; r < roots_.size(); ++r)
      if (atOrUnder(style_, path, roots_[r])) return r;
    return std::nullopt;
  }

  std::optional<Run> runOf(const std::string& folder) const {
    for (size_t r = 0; r < roots_.size(); ++r) {
      if (folder != roots_[r]) continue;
      // A root a scan does not walk has no region; one under a folder rule
      // would otherwise get the items a listing of it shows.
      if (!present_[r]) return std::nullopt;
      size_t begin = 0;
      for (size_t q = 0; q < r; ++q) begin += size_t(rootSize_[q]);
      return Run{begin, begin + size_t(rootSize_[r]), childDir_[r], r};
    }
    const FolderRec* rec = folders_.find(folder);
    if (!rec) return std::nullopt;
    const std::optional<size_t> pos = position(*rec);
    const std::optional<size_t> r = rootOf(folder);
    if (!pos || !r) return std::nullopt;
    return Run{*pos + 1, *pos + 1 + size_t(rec->below), folder, *r};
  }

  std::vector<Child> children(const Run& run) const {
    std::vector<Child> out;
    for (size_t i = run.begin; i < run.end;) {
      const Entry e = snap_->entry(i);
      int64_t below = 0;
      if (e.IsDir) {
        if (const FolderRec* rec = folders_.find(paths::join(style_, run.childDir, e.Name))) below = rec->below;
      }
      out.push_back(Child{e, i, below});
      i += 1 + size_t(below);
    }
    return out;
  }

  void indexBlocks() {
    where_.clear();
    for (size_t k = 0; k < snap_->blocks().size(); ++k) {
      const IndexBlock& b = snap_->blocks()[k];
      where_[b.base.get()].emplace_back(b.begin, k);
    }
    for (auto& [base, v] : where_) std::sort(v.begin(), v.end());
  }

  // Records the folders among entries [begin, end) of `base` (a walk in
  // order, below one folder) with what lies below each.
  void addFolders(const std::shared_ptr<const IndexBase>& base, size_t begin, size_t end) {
    const FileIndex& idx = base->index();
    struct Open {
      std::string path;
      size_t at;
      FolderRec* rec;
    };
    std::vector<Open> stack;
    for (size_t i = begin; i < end; ++i) {
      const Entry e = idx.Entries()[i];
      const std::string_view dir = idx.Dirs()[e.Dir];
      while (!stack.empty() && !atOrUnder(style_, dir, stack.back().path)) {
        stack.back().rec->below = int64_t(i - stack.back().at - 1);
        stack.pop_back();
      }
      if (!e.IsDir) continue;
      std::string path = paths::join(style_, dir, e.Name);
      FolderRec& rec = folders_.slot(path);
      rec = FolderRec{base.get(), i, 0};
      stack.push_back(Open{std::move(path), i, &rec});
    }
    for (; !stack.empty(); stack.pop_back()) stack.back().rec->below = int64_t(end - stack.back().at - 1);
  }

  void moveFolders(const std::shared_ptr<const IndexBase>& base, size_t begin, size_t end) {
    const FileIndex& idx = base->index();
    for (size_t i = begin; i < end; ++i) {
      if (!idx.isDir(i)) continue;
      if (FolderRec* rec = folders_.find(fullPath(idx, i, style_))) *rec = FolderRec{base.get(), i, rec->below};
    }
  }

  std::shared_ptr<const IndexSnapshot> mergeSmall(std::shared_ptr<const IndexSnapshot> snap, const Tuning& tuning);

  FileSystem& fs_;
  PathStyle style_;
  const Exclusions& exclusions_;  // the LiveIndex's, which drops this applier before they change
  std::vector<std::string> roots_, childDir_;
  std::vector<int64_t> rootSize_;
  std::vector<char> present_;
  std::shared_ptr<const IndexSnapshot> snap_;
  FolderTable folders_;
  std::unordered_map<const IndexBase*, std::vector<std::pair<size_t, size_t>>> where_;  // base -> (begin, block)
};

bool LiveIndex::Applier::build(std::shared_ptr<const IndexSnapshot> snap) {
  snap_ = std::move(snap);
  folders_.clear();
  rootSize_.assign(roots_.size(), 0);
  present_.assign(roots_.size(), 0);
  for (size_t r = 0; r < roots_.size(); ++r) {
    present_[r] = rootWalked(fs_, roots_[r], exclusions_);
    for (size_t q = 0; q < r; ++q)
      if (atOrUnder(style_, roots_[r], roots_[q]) || atOrUnder(style_, roots_[q], roots_[r])) return false;
  }
  indexBlocks();
  // One pass in index order: the open folders form a stack, and an entry
  // outside all of them starts the next configured folder's items.
  struct Open {
    std::string path;
    size_t at;
    FolderRec* rec;
  };
  std::vector<Open> stack;
  size_t pos = 0, r = 0;
  for (const IndexBlock& b : snap_->blocks()) {
    const FileIndex& idx = b.base->index();
    for (size_t i = b.begin; i < b.end; ++i, ++pos) {
      const Entry e = idx.Entries()[i];
      const std::string_view dir = idx.Dirs()[e.Dir];
      while (!stack.empty() && !atOrUnder(style_, dir, stack.back().path)) {
        stack.back().rec->below = int64_t(pos - stack.back().at - 1);
        stack.pop_back();
      }
      if (stack.empty()) {
        while (r < roots_.size() && dir != childDir_[r]) ++r;
        if (r == roots_.size()) return false;
      } else if (dir != stack.back().path) {
        return false;  // not below its parent's entry: no walk order
      }
      ++rootSize_[r];
      if (!e.IsDir) continue;
      std::string path = paths::join(style_, dir, e.Name);
      auto [rec, added] = folders_.add(path, FolderRec{b.base.get(), i, 0});
      if (!added) return false;
      stack.push_back(Open{std::move(path), pos, rec});
    }
  }
  for (; !stack.empty(); stack.pop_back()) stack.back().rec->below = int64_t(pos - stack.back().at - 1);
  for (size_t q = 0; q < roots_.size(); ++q)
    if (rootSize_[q] > 0 && !present_[q]) return false;
  return true;
}

std::optional<LiveIndex::Batch> LiveIndex::Applier::run(const ChangeSet& changes, FolderWatcher* watcher,
                                                         const Tuning& tuning) {
  Batch batch;
  BatchFileSystem batchFs(fs_, this, changes, watcher);
  FileIndex ins;
  DirTable insDir(ins);
  std::vector<Edit> edits;
  std::set<std::string> gone;  // folders whose whole region this batch already took care of
  auto underGone = [&](const std::string& path) {
    if (gone.empty()) return false;
    for (std::string q = path;;) {
      if (gone.contains(q)) return true;
      std::string up = paths::parent(style_, q);
      if (up == q || up.empty()) return false;
      q = std::move(up);
    }
  };
  auto appendScan = [&](const std::string& folder) {
    const FileIndex sub = scanFolders(batchFs, {folder}, {}, exclusions_);
    for (size_t i = 0; i < sub.entryCount(); ++i) {
      const Entry e = sub.Entries()[i];
      ins.addEntry(insDir(sub.Dirs()[e.Dir]), e.Name, e.Size, e.Mod, e.IsDir);
    }
    return int64_t(sub.entryCount());
  };

  // The folders named, and where folders moved to: a folder recorded at a
  // path something else moved to holds what was recorded at its origin.
  std::vector<std::string> todo = changes.marked();
  for (const auto& [from, to] : changes.moves()) todo.push_back(to);
  std::sort(todo.begin(), todo.end());
  todo.erase(std::unique(todo.begin(), todo.end()), todo.end());
  for (const std::string& folder : todo) {
    if (underGone(folder)) continue;
    const std::optional<Run> region = runOf(folder);
    if (!region) continue;  // not recorded as a folder: whatever holds it is read, or nothing is
    const size_t depth = folder.size();
    if ((changes.hasAppeared() && changes.mustReadTree(folder)) || changes.origin(folder) != folder) {
      // Appeared (everything below is read from disk) or moved here
      // (answered from the recorded folder it was): walked again.
      if (folder == roots_[region->root]) return std::nullopt;
      const size_t from = ins.entryCount();
      batch.counts.added += appendScan(folder);
      batch.counts.removed += int64_t(region->end - region->begin);
      edits.push_back(Edit{region->begin, region->end - region->begin, from, ins.entryCount(), region->root, depth, false, false,
                           folder});
      gone.insert(folder);
      continue;
    }
    Expected<std::vector<DirItem>> listed = batchFs.list(folder);
    std::vector<DirItem> items = listed ? std::move(*listed) : std::vector<DirItem>{};
    recordedItems(items, folder, exclusions_);
    const std::vector<Child> old = children(*region);
    size_t pending = ins.entryCount();
    auto edit = [&](size_t pos, size_t del, size_t insBegin, bool pure, bool keepsBelow) {
      edits.push_back(Edit{pos, del, insBegin, ins.entryCount(), region->root, depth, pure, keepsBelow, folder});
    };
    // New children gathered since the last recorded one go before the next.
    auto flush = [&](size_t pos) {
      if (ins.entryCount() > pending) edit(pos, 0, pending, true, false);
      pending = ins.entryCount();
    };
    auto addNew = [&](const DirItem& item, const std::string& path) {
      const Entry e = recordedEntry(item);
      ins.addEntry(insDir(region->childDir), e.Name, e.Size, e.Mod, e.IsDir);
      if (entered(item)) {
        batch.counts.added += appendScan(path);
        gone.insert(path);
      }
    };
    size_t i = 0, j = 0;
    while (i < old.size() || j < items.size()) {
      if (j == items.size() || (i < old.size() && old[i].e.Name < std::string_view(items[j].name))) {
        const Child& c = old[i++];
        flush(c.pos);
        edit(c.pos, 1 + size_t(c.below), ins.entryCount(), false, false);
        batch.counts.removed += 1 + c.below;
        if (c.e.IsDir) gone.insert(paths::join(style_, region->childDir, c.e.Name));
      } else if (i == old.size() || std::string_view(items[j].name) < old[i].e.Name) {
        const DirItem& item = items[j++];
        ++batch.counts.added;
        addNew(item, paths::join(style_, region->childDir, item.name));
      } else {
        const Child& c = old[i++];
        const DirItem& item = items[j++];
        // Only what changed pays for its path.
        auto path = [&] { return paths::join(style_, region->childDir, item.name); };
        const Entry e = recordedEntry(item);
        flush(c.pos);
        if (e.IsDir != c.e.IsDir) {
          // A file became a folder or back: by path, one entry changed and
          // all below it went or came.
          edit(c.pos, 1 + size_t(c.below), ins.entryCount(), false, false);
          ++batch.counts.changed;
          batch.counts.removed += c.below;
          gone.insert(path());
          addNew(item, path());
          continue;
        }
        // A folder now on a pseudo file system loses what was below it.
        const bool dropBelow = c.e.IsDir && !entered(item) && c.below > 0;
        const bool fieldsChanged = e.Size != c.e.Size || e.Mod != c.e.Mod;
        if (fieldsChanged || dropBelow) {
          const size_t from = ins.entryCount();
          ins.addEntry(insDir(region->childDir), e.Name, e.Size, e.Mod, e.IsDir);
          edit(c.pos, 1, from, false, c.e.IsDir && !dropBelow);
          pending = ins.entryCount();
          if (fieldsChanged) ++batch.counts.changed;
        }
        if (dropBelow) {
          edit(c.pos + 1, size_t(c.below), ins.entryCount(), false, false);
          batch.counts.removed += c.below;
          gone.insert(path());
        }
      }
    }
    flush(region->end);
  }
  batch.watchErrors = batchFs.takeWatchErrors();

  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    if (a.pos != b.pos) return a.pos < b.pos;
    if (a.root != b.root) return a.root < b.root;
    if (a.depth != b.depth) return a.depth > b.depth;
    return a.pure && !b.pure;
  });

  // The new block list: the old one cut around the edits.
  const std::shared_ptr<const IndexSnapshot> old = snap_;
  std::shared_ptr<const IndexBase> insBase;
  if (ins.entryCount() > 0) {
    ins.shrinkToFit();
    insBase = IndexBase::make(std::move(ins));
  }
  std::vector<IndexBlock> blocks;
  auto keep = [&](size_t a, size_t b) {
    if (a >= b) return;
    for (size_t k = old->blockOf(a); a < b; ++k) {
      const IndexBlock& blk = old->blocks()[k];
      const size_t first = old->start(k), stop = std::min(b, old->start(k + 1));
      blocks.push_back(IndexBlock{blk.base, blk.begin + (a - first), blk.begin + (stop - first)});
      a = stop;
    }
  };
  size_t at = 0;
  for (const Edit& e : edits) {
    if (e.pos < at) return std::nullopt;  // overlapping edits: a case this path does not know
    keep(at, e.pos);
    if (e.insEnd > e.insBegin) blocks.push_back(IndexBlock{insBase, e.insBegin, e.insEnd});
    at = e.pos + e.del;
  }
  if (at > old->entryCount()) return std::nullopt;
  keep(at, old->entryCount());

  // The lookup state follows: folders gone, folders come, counts above.
  for (const Edit& e : edits) {
    if (e.keepsBelow) continue;
    for (size_t i = e.pos; i < e.pos + e.del; ++i) {
      const Entry x = old->entry(i);
      if (x.IsDir) folders_.erase(old->fullPath(i, style_));
    }
  }
  for (const Edit& e : edits) {
    if (e.insEnd == e.insBegin) {
      // A pure deletion: nothing new to record (and no base when the batch added nothing).
    } else if (e.keepsBelow) {
      moveFolders(insBase, e.insBegin, e.insEnd);
    } else {
      addFolders(insBase, e.insBegin, e.insEnd);
    }
    const int64_t delta = int64_t(e.insEnd - e.insBegin) - int64_t(e.del);
    if (delta == 0) continue;
    for (std::string q = e.owner; q != roots_[e.root];) {
      if (FolderRec* rec = folders_.find(q)) rec->below += delta;
      std::string up = paths::parent(style_, q);
      if (up == q) break;
      q = std::move(up);
    }
    rootSize_[e.root] += delta;
  }

  snap_ = IndexSnapshot::fromBlocks(std::move(blocks), nowSeconds());
  snap_ = mergeSmall(snap_, tuning);
  indexBlocks();

  // Dead entries of the bases held (views cut short, replaced entries)
  // beyond the share allowed, or blocks so many that search pays for them:
  // due for one base again (`LiveIndex::compact`).
  size_t held = 0;
  for (const auto& [base, v] : where_) held += base->index().entryCount();
  const size_t shown = snap_->entryCount();
  const size_t count = snap_->blocks().size();
  batch.compactDue = double(held) > double(shown) * (1.0 + tuning.slack) + double(tuning.mergedBlock) ||
                     (count > tuning.minBlocks && count * tuning.entriesPerBlock > shown);
  batch.total = int64_t(snap_->entryCount());
  batch.snapshot = snap_;
  return batch;
}

std::shared_ptr<const IndexSnapshot> LiveIndex::Applier::mergeSmall(std::shared_ptr<const IndexSnapshot> snap,
                                                                     const Tuning& tuning) {
  // Like a binary counter: a small block merges with the small block before
  // it only when neither is more than twice the other, so repeated batches
  // at one place copy each entry a logarithmic number of times, not once
  // per batch, and leave a logarithmic number of small blocks there.
  struct Piece {
    IndexBlock block;
    bool fresh;  // made by a merge in this pass
  };
  std::vector<Piece> out;
  bool merged = false;
  auto small = [&](const IndexBlock& b) { return b.size() < tuning.smallBlock; };
  for (const IndexBlock& next : snap->blocks()) {
    out.push_back(Piece{next, false});
    while (out.size() >= 2) {
      const IndexBlock& x = out[out.size() - 2].block;
      const IndexBlock& y = out.back().block;
      if (!small(x) || !small(y) || x.size() > 2 * y.size() || y.size() > 2 * x.size() ||
          x.size() + y.size() > tuning.mergedBlock)
        break;
      FileIndex copy;
      DirTable dirs(copy);
      copy.reserve(x.size() + y.size(), 0);
      for (const IndexBlock* b : {&x, &y}) {
        const FileIndex& idx = b->base->index();
        for (size_t i = b->begin; i < b->end; ++i) {
          const Entry e = idx.Entries()[i];
          copy.addEntry(dirs(idx.Dirs()[e.Dir]), e.Name, e.Size, e.Mod, e.IsDir);
        }
      }
      copy.shrinkToFit();
      const size_t total = copy.entryCount();
      auto base = IndexBase::make(std::move(copy));
      moveFolders(base, 0, total);
      out.pop_back();
      out.back() = Piece{IndexBlock{std::move(base), 0, total}, true};
      merged = true;
    }
  }
  if (!merged) return snap;
  std::vector<IndexBlock> blocks;
  blocks.reserve(out.size());
  for (Piece& p : out) blocks.push_back(std::move(p.block));
  return IndexSnapshot::fromBlocks(std::move(blocks), snap->builtAt());
}

LiveIndex::LiveIndex(FileSystem& fs, std::vector<std::string> roots, FolderWatcher* watcher)
    : fs_(fs), roots_(std::move(roots)), watcher_(watcher) {}

LiveIndex::~LiveIndex() = default;

void LiveIndex::adopt(std::shared_ptr<const IndexSnapshot> snap) {
  snap_ = std::move(snap);
  flat_.reset();
  applier_.reset();
  rootsChanged_ = false;
  rulesChanged_ = false;
  if (!snap_) return;
  auto a = std::make_unique<Applier>(fs_, roots_, exclusions_);
  if (a->build(snap_)) applier_ = std::move(a);
}

void LiveIndex::setRoots(std::vector<std::string> roots) {
  if (roots == roots_) return;
  roots_ = std::move(roots);
  applier_.reset();
  rootsChanged_ = true;
}

void LiveIndex::setExclusions(Exclusions exclusions) {
  if (exclusions == exclusions_) return;
  applier_.reset();  // it refers to the rules
  exclusions_ = std::move(exclusions);
  rulesChanged_ = true;
}

const FileIndex& LiveIndex::index() const {
  if (!flat_) flat_ = std::make_unique<FileIndex>(snap_ ? snap_->flatten() : FileIndex());
  return *flat_;
}

LiveIndex::Batch LiveIndex::fullWalk(const ChangeSet& changes) {
  std::optional<FileIndex> flat;
  const FileIndex* current = nullptr;
  if (snap_) {
    if (const IndexBase* w = snap_->whole()) {
      current = &w->index();
    } else {
      flat.emplace(snap_->flatten());
      current = &*flat;
    }
  }
  Batch b;
  FileIndex next = applyChanges(fs_, current, roots_, changes, watcher_, b.watchErrors, {}, exclusions_);
  if (current) {
    b.counts = IndexListings::diff(IndexListings(*current, fs_.style()), IndexListings(next, fs_.style()));
  } else {
    b.counts.added = int64_t(next.entryCount());
  }
  adopt(IndexSnapshot::make(std::move(next)));
  b.total = int64_t(snap_->entryCount());
  b.snapshot = snap_;
  b.fullWalk = true;
  return b;
}

std::shared_ptr<const IndexSnapshot> LiveIndex::compact() {
  if (!snap_) return snap_;
  adopt(IndexSnapshot::make(snap_->flatten()));
  return snap_;
}

LiveIndex::Batch LiveIndex::apply(const ChangeSet& changes) {
  flat_.reset();
  // Items a removed rule used to exclude are in no recorded listing: only
  // the disk has them.
  if (rulesChanged_) return fullWalk(ChangeSet::everything(fs_.style()));
  if (!snap_ || changes.all() || rootsChanged_ || !applier_ || !applier_->rootsAsRecorded()) return fullWalk(changes);
  std::optional<Batch> b = applier_->run(changes, watcher_, tuning_);
  if (!b) {
    applier_.reset();
    return fullWalk(changes);
  }
  snap_ = b->snapshot;
  return std::move(*b);
}

}  // namespace skimdex
