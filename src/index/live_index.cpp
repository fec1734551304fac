#include "index/live_index.h"

#include <algorithm>
#include <set>

#include "index/base_builder.h"
#include "index/batch_file_system.h"
#include "index/block_merge.h"
#include "index/folder_table.h"
#include "index/scanner.h"
#include "platform/env.h"

namespace skimdex {

namespace {

bool atOrUnder(PathStyle style, std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return false;
  if (path.size() == folder.size()) return true;
  return (!folder.empty() && paths::isSeparator(style, folder.back())) ||
         paths::isSeparator(style, path[folder.size()]);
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

// The folders open at a point of a walk in index order, innermost last. An
// entry outside the innermost closes it: the entries since its own are all
// that lies below it.
class OpenFolders {
 public:
  explicit OpenFolders(PathStyle style) : style_(style) {}

  // Closes the folders that `dir`, the folder of the entry at `pos`, is not at or under.
  void closeOutside(std::string_view dir, size_t pos) {
    while (!stack_.empty() && !atOrUnder(style_, dir, stack_.back().path)) close(pos);
  }
  // The folder at `path`, whose entry is at `pos`; rec gets its count when it closes.
  void open(std::string path, size_t pos, FolderRec& rec) { stack_.push_back(Open{std::move(path), pos, &rec}); }
  // Closes all, the walk having ended before `end`.
  void closeAll(size_t end) {
    while (!stack_.empty()) close(end);
  }
  // The innermost open folder's path; null when none is open.
  const std::string* innermost() const { return stack_.empty() ? nullptr : &stack_.back().path; }

 private:
  struct Open {
    std::string path;
    size_t at;
    FolderRec* rec;
  };
  void close(size_t pos) {
    stack_.back().rec->below = int64_t(pos - stack_.back().at - 1);
    stack_.pop_back();
  }

  PathStyle style_;
  std::vector<Open> stack_;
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

// The lookup state of one snapshot: where each recorded folder's region
// lies, what the configured folders hold, and where each block of a base
// sits in the snapshot. The per-folder batch (`FolderBatch`) runs over it.
class LiveIndex::Lookup final : public KnownListings {
 public:
  Lookup(FileSystem& fs, const std::vector<std::string>& roots, const Exclusions& exclusions)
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

  std::optional<std::vector<DirItem>> listing(const std::string& folder) const override {
    const std::optional<Run> run = runOf(folder);
    if (!run) return std::nullopt;
    std::vector<DirItem> items;
    for (const Child& c : children(*run)) items.push_back(recordedItem(c.e));
    return items;
  }

 private:
  class FolderBatch;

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
    size_t pos, del;          // entries [pos, pos + del) of the old snapshot go
    size_t insBegin, insEnd;  // and entries [insBegin, insEnd) of the batch's base come
    size_t root, depth;       // at one position: earlier roots, then deeper folders first,
    bool pure;                // then insertions before replacements
    bool keepsBelow;          // a folder's own entry replaced: what is below it stays
    std::string owner;        // the folder whose region this changes
  };

  std::optional<size_t> position(const FolderRec& f) const;
  std::optional<size_t> rootOf(std::string_view path) const;
  std::optional<Run> runOf(const std::string& folder) const;
  std::vector<Child> children(const Run& run) const;
  // Every folder of snap_ with what lies below it, and each configured
  // folder's entry count; false when the entries are no walk of them.
  bool recordFolders();

  // After a batch's edits (sorted, applied to `old` with the additions in
  // `ins`): the folders gone are forgotten, those come are recorded, and
  // the counts above each edit follow.
  void follow(const std::vector<Edit>& edits, const IndexSnapshot& old, const std::shared_ptr<const IndexBase>& ins);
  // Takes snap, with its small blocks merged, as the current snapshot.
  void install(std::shared_ptr<const IndexSnapshot> snap, const Tuning& tuning);
  bool compactDue(const Tuning& tuning) const;
  void indexBlocks();
  // Records the folders among entries [begin, end) of `base` (a walk in
  // order, below one folder) with what lies below each.
  void addFolders(const std::shared_ptr<const IndexBase>& base, size_t begin, size_t end);
  // Points the recorded folders among entries [begin, end) of `base` at
  // their entries there; what lies below them is unchanged.
  void moveFolders(const std::shared_ptr<const IndexBase>& base, size_t begin, size_t end);

  FileSystem& fs_;
  PathStyle style_;
  const Exclusions& exclusions_;  // the LiveIndex's, which drops this lookup before they change
  std::vector<std::string> roots_, childDir_;
  std::vector<int64_t> rootSize_;
  std::vector<char> present_;
  std::shared_ptr<const IndexSnapshot> snap_;
  FolderTable folders_;
  std::unordered_map<const IndexBase*, std::vector<std::pair<size_t, size_t>>> where_;  // base -> (begin, block)
};

// One per-folder batch over the lookup. `plan` reads each folder the batch
// names and compares it with its recorded children, gathering what the
// batch adds in one new base and the edits that put it in place; `splice`
// cuts the old block list around the edits and brings the lookup along.
class LiveIndex::Lookup::FolderBatch {
 public:
  FolderBatch(Lookup& lookup, const ChangeSet& changes, FolderWatcher* watcher)
      : lk_(lookup), changes_(changes), fs_(lookup.fs_, &lookup, changes, watcher) {}

  // False when the batch needs the full walk.
  bool plan();
  // Nothing when the edits overlap: a case this path does not know.
  std::optional<Batch> splice(const Tuning& tuning);

 private:
  // The folder being compared, and where the new children gathered since
  // its last recorded one start in ins_.
  struct Current {
    const std::string* folder;
    Run run;
    size_t pending;
  };

  static std::vector<std::string> foldersToRead(const ChangeSet& changes);
  bool readFolder(const std::string& folder);
  void walkAgain();
  void compare();
  void childGone(const Child& c);
  void childNew(const DirItem& item);
  void childInBoth(const Child& c, const DirItem& item);

  void edit(size_t pos, size_t del, size_t insBegin, bool pure, bool keepsBelow);
  void flush(size_t pos);
  void addNew(const DirItem& item, const std::string& path);
  int64_t appendScan(const std::string& folder);
  bool underGone(const std::string& path) const;
  void sortEdits();
  std::optional<std::vector<IndexBlock>> cutBlocks(const IndexSnapshot& old,
                                                   const std::shared_ptr<const IndexBase>& ins) const;

  Lookup& lk_;
  const ChangeSet& changes_;
  BatchFileSystem fs_;
  BaseBuilder ins_;
  std::vector<Edit> edits_;
  std::set<std::string> gone_;  // folders whose whole region this batch already took care of
  Current cur_{};
  Batch batch_;
};

std::optional<size_t> LiveIndex::Lookup::position(const FolderRec& f) const {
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

std::optional<size_t> LiveIndex::Lookup::rootOf(std::string_view path) const {
  for (size_t r = 0; r < roots_.size(); ++r)
    if (atOrUnder(style_, path, roots_[r])) return r;
  return std::nullopt;
}

std::optional<LiveIndex::Lookup::Run> LiveIndex::Lookup::runOf(const std::string& folder) const {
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

std::vector<LiveIndex::Lookup::Child> LiveIndex::Lookup::children(const Run& run) const {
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

void LiveIndex::Lookup::indexBlocks() {
  where_.clear();
  for (size_t k = 0; k < snap_->blocks().size(); ++k) {
    const IndexBlock& b = snap_->blocks()[k];
    where_[b.base.get()].emplace_back(b.begin, k);
  }
  for (auto& [base, v] : where_) std::sort(v.begin(), v.end());
}

void LiveIndex::Lookup::addFolders(const std::shared_ptr<const IndexBase>& base, size_t begin, size_t end) {
  const FileIndex& idx = base->index();
  OpenFolders open(style_);
  for (size_t i = begin; i < end; ++i) {
    const Entry e = idx.Entries()[i];
    const std::string_view dir = idx.Dirs()[e.Dir];
    open.closeOutside(dir, i);
    if (!e.IsDir) continue;
    std::string path = paths::join(style_, dir, e.Name);
    FolderRec& rec = folders_.slot(path);
    rec = FolderRec{base.get(), i, 0};
    open.open(std::move(path), i, rec);
  }
  open.closeAll(end);
}

void LiveIndex::Lookup::moveFolders(const std::shared_ptr<const IndexBase>& base, size_t begin, size_t end) {
  const FileIndex& idx = base->index();
  for (size_t i = begin; i < end; ++i) {
    if (!idx.isDir(i)) continue;
    if (FolderRec* rec = folders_.find(fullPath(idx, i, style_))) *rec = FolderRec{base.get(), i, rec->below};
  }
}

bool LiveIndex::Lookup::build(std::shared_ptr<const IndexSnapshot> snap) {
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
  if (!recordFolders()) return false;
  for (size_t q = 0; q < roots_.size(); ++q)
    if (rootSize_[q] > 0 && !present_[q]) return false;
  return true;
}

// One pass in index order: an entry outside all open folders starts the
// next configured folder's items.
bool LiveIndex::Lookup::recordFolders() {
  OpenFolders open(style_);
  size_t pos = 0, r = 0;
  for (const IndexBlock& b : snap_->blocks()) {
    const FileIndex& idx = b.base->index();
    for (size_t i = b.begin; i < b.end; ++i, ++pos) {
      const Entry e = idx.Entries()[i];
      const std::string_view dir = idx.Dirs()[e.Dir];
      open.closeOutside(dir, pos);
      if (const std::string* parent = open.innermost()) {
        if (dir != *parent) return false;  // not below its parent's entry: no walk order
      } else {
        while (r < roots_.size() && dir != childDir_[r]) ++r;
        if (r == roots_.size()) return false;
      }
      ++rootSize_[r];
      if (!e.IsDir) continue;
      std::string path = paths::join(style_, dir, e.Name);
      auto [rec, added] = folders_.add(path, FolderRec{b.base.get(), i, 0});
      if (!added) return false;
      open.open(std::move(path), pos, *rec);
    }
  }
  open.closeAll(pos);
  return true;
}

std::optional<LiveIndex::Batch> LiveIndex::Lookup::run(const ChangeSet& changes, FolderWatcher* watcher,
                                                       const Tuning& tuning) {
  FolderBatch batch(*this, changes, watcher);
  if (!batch.plan()) return std::nullopt;
  return batch.splice(tuning);
}

void LiveIndex::Lookup::follow(const std::vector<Edit>& edits, const IndexSnapshot& old,
                               const std::shared_ptr<const IndexBase>& ins) {
  for (const Edit& e : edits) {
    if (e.keepsBelow) continue;
    for (size_t i = e.pos; i < e.pos + e.del; ++i) {
      const Entry x = old.entry(i);
      if (x.IsDir) folders_.erase(old.fullPath(i, style_));
    }
  }
  for (const Edit& e : edits) {
    if (e.insEnd == e.insBegin) {
      // A pure deletion: nothing new to record (and no base when the batch added nothing).
    } else if (e.keepsBelow) {
      moveFolders(ins, e.insBegin, e.insEnd);
    } else {
      addFolders(ins, e.insBegin, e.insEnd);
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
}

void LiveIndex::Lookup::install(std::shared_ptr<const IndexSnapshot> snap, const Tuning& tuning) {
  MergedBlocks merged = mergeSmallBlocks(std::move(snap), tuning.smallBlock, tuning.mergedBlock);
  for (const auto& base : merged.copies) moveFolders(base, 0, base->index().entryCount());
  snap_ = std::move(merged.snapshot);
  indexBlocks();
}

bool LiveIndex::Lookup::compactDue(const Tuning& tuning) const {
  // Dead entries of the bases held (views cut short, replaced entries)
  // beyond the share allowed, or blocks so many that search pays for them.
  size_t held = 0;
  for (const auto& [base, v] : where_) held += base->index().entryCount();
  const size_t shown = snap_->entryCount();
  const size_t count = snap_->blocks().size();
  return double(held) > double(shown) * (1.0 + tuning.slack) + double(tuning.mergedBlock) ||
         (count > tuning.minBlocks && count * tuning.entriesPerBlock > shown);
}

bool LiveIndex::Lookup::FolderBatch::plan() {
  for (const std::string& folder : foldersToRead(changes_))
    if (!readFolder(folder)) return false;
  return true;
}

// The folders named, and where folders moved to: a folder recorded at a
// path something else moved to holds what was recorded at its origin.
std::vector<std::string> LiveIndex::Lookup::FolderBatch::foldersToRead(const ChangeSet& changes) {
  std::vector<std::string> todo = changes.marked();
  for (const auto& [from, to] : changes.moves()) todo.push_back(to);
  std::sort(todo.begin(), todo.end());
  todo.erase(std::unique(todo.begin(), todo.end()), todo.end());
  return todo;
}

bool LiveIndex::Lookup::FolderBatch::readFolder(const std::string& folder) {
  if (underGone(folder)) return true;
  std::optional<Run> region = lk_.runOf(folder);
  if (!region) return true;  // not recorded as a folder: whatever holds it is read, or nothing is
  cur_ = Current{&folder, std::move(*region), ins_.entryCount()};
  if ((changes_.hasAppeared() && changes_.mustReadTree(folder)) || changes_.origin(folder) != folder) {
    // Appeared (everything below is read from disk) or moved here
    // (answered from the recorded folder it was): walked again.
    if (folder == lk_.roots_[cur_.run.root]) return false;
    walkAgain();
  } else {
    compare();
  }
  return true;
}

void LiveIndex::Lookup::FolderBatch::walkAgain() {
  const Run& region = cur_.run;
  const size_t from = ins_.entryCount();
  batch_.counts.added += appendScan(*cur_.folder);
  batch_.counts.removed += int64_t(region.end - region.begin);
  edit(region.begin, region.end - region.begin, from, false, false);
  gone_.insert(*cur_.folder);
}

// Both in name order, merged: each recorded child gone, new, or in both.
void LiveIndex::Lookup::FolderBatch::compare() {
  const std::string& folder = *cur_.folder;
  Expected<std::vector<DirItem>> listed = fs_.list(folder);
  std::vector<DirItem> items = listed ? std::move(*listed) : std::vector<DirItem>{};
  recordedItems(items, folder, lk_.exclusions_);
  const std::vector<Child> old = lk_.children(cur_.run);
  size_t i = 0, j = 0;
  while (i < old.size() || j < items.size()) {
    if (j == items.size() || (i < old.size() && old[i].e.Name < std::string_view(items[j].name))) {
      childGone(old[i++]);
    } else if (i == old.size() || std::string_view(items[j].name) < old[i].e.Name) {
      childNew(items[j++]);
    } else {
      childInBoth(old[i++], items[j++]);
    }
  }
  flush(cur_.run.end);
}

void LiveIndex::Lookup::FolderBatch::childGone(const Child& c) {
  flush(c.pos);
  edit(c.pos, 1 + size_t(c.below), ins_.entryCount(), false, false);
  batch_.counts.removed += 1 + c.below;
  if (c.e.IsDir) gone_.insert(paths::join(lk_.style_, cur_.run.childDir, c.e.Name));
}

void LiveIndex::Lookup::FolderBatch::childNew(const DirItem& item) {
  ++batch_.counts.added;
  addNew(item, paths::join(lk_.style_, cur_.run.childDir, item.name));
}

void LiveIndex::Lookup::FolderBatch::childInBoth(const Child& c, const DirItem& item) {
  // Only what changed pays for its path.
  auto path = [&] { return paths::join(lk_.style_, cur_.run.childDir, item.name); };
  const Entry e = recordedEntry(item);
  flush(c.pos);
  if (e.IsDir != c.e.IsDir) {
    // A file became a folder or back: by path, one entry changed and all
    // below it went or came.
    edit(c.pos, 1 + size_t(c.below), ins_.entryCount(), false, false);
    ++batch_.counts.changed;
    batch_.counts.removed += c.below;
    gone_.insert(path());
    addNew(item, path());
    return;
  }
  // A folder now on a pseudo file system loses what was below it.
  const bool dropBelow = c.e.IsDir && !entered(item) && c.below > 0;
  const bool fieldsChanged = e.Size != c.e.Size || e.Mod != c.e.Mod;
  if (fieldsChanged || dropBelow) {
    const size_t from = ins_.entryCount();
    ins_.add(cur_.run.childDir, e);
    edit(c.pos, 1, from, false, c.e.IsDir && !dropBelow);
    cur_.pending = ins_.entryCount();
    if (fieldsChanged) ++batch_.counts.changed;
  }
  if (dropBelow) {
    edit(c.pos + 1, size_t(c.below), ins_.entryCount(), false, false);
    batch_.counts.removed += c.below;
    gone_.insert(path());
  }
}

void LiveIndex::Lookup::FolderBatch::edit(size_t pos, size_t del, size_t insBegin, bool pure, bool keepsBelow) {
  edits_.push_back(
      Edit{pos, del, insBegin, ins_.entryCount(), cur_.run.root, cur_.folder->size(), pure, keepsBelow, *cur_.folder});
}

// New children gathered since the last recorded one go before the next.
void LiveIndex::Lookup::FolderBatch::flush(size_t pos) {
  if (ins_.entryCount() > cur_.pending) edit(pos, 0, cur_.pending, true, false);
  cur_.pending = ins_.entryCount();
}

void LiveIndex::Lookup::FolderBatch::addNew(const DirItem& item, const std::string& path) {
  ins_.add(cur_.run.childDir, recordedEntry(item));
  if (entered(item)) {
    batch_.counts.added += appendScan(path);
    gone_.insert(path);
  }
}

int64_t LiveIndex::Lookup::FolderBatch::appendScan(const std::string& folder) {
  const FileIndex sub = scanFolders(fs_, {folder}, {}, lk_.exclusions_);
  ins_.append(sub, 0, sub.entryCount());
  return int64_t(sub.entryCount());
}

bool LiveIndex::Lookup::FolderBatch::underGone(const std::string& path) const {
  if (gone_.empty()) return false;
  for (std::string q = path;;) {
    if (gone_.contains(q)) return true;
    std::string up = paths::parent(lk_.style_, q);
    if (up == q || up.empty()) return false;
    q = std::move(up);
  }
}

std::optional<LiveIndex::Batch> LiveIndex::Lookup::FolderBatch::splice(const Tuning& tuning) {
  batch_.watchErrors = fs_.takeWatchErrors();
  sortEdits();
  const std::shared_ptr<const IndexSnapshot> old = lk_.snap_;
  std::shared_ptr<const IndexBase> ins;
  if (ins_.entryCount() > 0) ins = ins_.finish();
  std::optional<std::vector<IndexBlock>> blocks = cutBlocks(*old, ins);
  if (!blocks) return std::nullopt;
  lk_.follow(edits_, *old, ins);
  lk_.install(IndexSnapshot::fromBlocks(std::move(*blocks), nowSeconds()), tuning);
  batch_.compactDue = lk_.compactDue(tuning);
  batch_.total = int64_t(lk_.snap_->entryCount());
  batch_.snapshot = lk_.snap_;
  return std::move(batch_);
}

void LiveIndex::Lookup::FolderBatch::sortEdits() {
  std::stable_sort(edits_.begin(), edits_.end(), [](const Edit& a, const Edit& b) {
    if (a.pos != b.pos) return a.pos < b.pos;
    if (a.root != b.root) return a.root < b.root;
    if (a.depth != b.depth) return a.depth > b.depth;
    return a.pure && !b.pure;
  });
}

std::optional<std::vector<IndexBlock>> LiveIndex::Lookup::FolderBatch::cutBlocks(
    const IndexSnapshot& old, const std::shared_ptr<const IndexBase>& ins) const {
  std::vector<IndexBlock> blocks;
  auto keep = [&](size_t a, size_t b) {
    if (a >= b) return;
    for (size_t k = old.blockOf(a); a < b; ++k) {
      const IndexBlock& blk = old.blocks()[k];
      const size_t first = old.start(k), stop = std::min(b, old.start(k + 1));
      blocks.push_back(IndexBlock{blk.base, blk.begin + (a - first), blk.begin + (stop - first)});
      a = stop;
    }
  };
  size_t at = 0;
  for (const Edit& e : edits_) {
    if (e.pos < at) return std::nullopt;
    keep(at, e.pos);
    if (e.insEnd > e.insBegin) blocks.push_back(IndexBlock{ins, e.insBegin, e.insEnd});
    at = e.pos + e.del;
  }
  if (at > old.entryCount()) return std::nullopt;
  keep(at, old.entryCount());
  return blocks;
}

LiveIndex::LiveIndex(FileSystem& fs, std::vector<std::string> roots, FolderWatcher* watcher)
    : fs_(fs), roots_(std::move(roots)), watcher_(watcher) {}

LiveIndex::~LiveIndex() = default;

void LiveIndex::adopt(std::shared_ptr<const IndexSnapshot> snap) {
  snap_ = std::move(snap);
  flat_.reset();
  lookup_.reset();
  rootsChanged_ = false;
  rulesChanged_ = false;
  if (!snap_) return;
  auto a = std::make_unique<Lookup>(fs_, roots_, exclusions_);
  if (a->build(snap_)) lookup_ = std::move(a);
}

void LiveIndex::setRoots(std::vector<std::string> roots) {
  if (roots == roots_) return;
  roots_ = std::move(roots);
  lookup_.reset();
  rootsChanged_ = true;
}

void LiveIndex::setExclusions(Exclusions exclusions) {
  if (exclusions == exclusions_) return;
  lookup_.reset();  // it refers to the rules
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
  if (!snap_ || changes.all() || rootsChanged_ || !lookup_ || !lookup_->rootsAsRecorded()) return fullWalk(changes);
  std::optional<Batch> b = lookup_->run(changes, watcher_, tuning_);
  if (!b) {
    lookup_.reset();
    return fullWalk(changes);
  }
  snap_ = b->snapshot;
  return std::move(*b);
}

}  // namespace skimdex
