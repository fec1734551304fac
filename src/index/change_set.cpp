/*
 * Folds watcher events into marks and moves stated in current paths, and answers from them which
 * folders need the disk and where a moved folder's listing was recorded. A move rewrites earlier
 * marks on the way in, while `origin` walks the moves backwards on the way out. Once everything is
 * marked, that flag alone answers and later events are dropped. The queue keeps one pending batch
 * under its mutex and counts signals for the thread that waits.
 */
#include "index/change_set.h"

#include <algorithm>
#include <chrono>

namespace skimdex {

ChangeSet ChangeSet::everything(PathStyle style) {
  ChangeSet c(style);
  c.all_ = true;
  return c;
}

// "/a/bc" begins with "/a/b" but is not below it, so the next character must be a separator; a
// folder that ends in one, such as "/", needs no such check.
bool ChangeSet::atOrUnder(std::string_view path, std::string_view folder) const {
  if (!path.starts_with(folder)) return false;
  if (path.size() == folder.size()) return true;
  return (!folder.empty() && paths::isSeparator(style_, folder.back())) ||
         paths::isSeparator(style_, path[folder.size()]);
}

void ChangeSet::changed(std::string_view folder) {
  if (!all_) changed_.emplace(folder);
}

void ChangeSet::appeared(std::string_view folder) {
  if (!all_) appeared_.emplace(folder);
}

void ChangeSet::carry(std::unordered_set<std::string>& marks, std::string_view from, std::string_view to) {
  // Collected first, since inserting into the set during the walk could rehash it and invalidate
  // the iterator.
  std::vector<std::string> carried;
  for (const std::string& m : marks)
    if (atOrUnder(m, from)) carried.push_back(std::string(to) + m.substr(from.size()));
  for (std::string& m : carried) marks.insert(std::move(m));
}

void ChangeSet::moved(std::string_view from, std::string_view to) {
  if (all_) return;
  // A folder that was new in this batch, or moved from inside one, has no
  // old listing to keep.
  if (mustReadTree(from) || moves_.size() >= kMaxMoves) {
    appeared(to);
    return;
  }
  carry(changed_, from, to);
  carry(appeared_, from, to);
  moves_.emplace_back(from, to);
}

bool ChangeSet::mustReadTree(std::string_view folder) const {
  std::string p(folder);
  for (;;) {
    if (appeared_.contains(p)) return true;
    std::string up = paths::parent(style_, p);
    // The climb ends where `parent` gives back the same path or nothing.
    if (up == p || up.empty()) return false;
    p = std::move(up);
  }
}

void ChangeSet::add(const FolderEvent& e) {
  switch (e.kind) {
    case FolderEvent::Kind::changed: changed(e.path); break;
    case FolderEvent::Kind::appeared: appeared(e.path); break;
    case FolderEvent::Kind::moved: moved(e.path, e.to); break;
    case FolderEvent::Kind::overflow:
      all_ = true;
      changed_.clear();
      appeared_.clear();
      moves_.clear();
      break;
  }
}

void ChangeSet::merge(const ChangeSet& later) {
  if (later.all_) {
    add(FolderEvent{FolderEvent::Kind::overflow, {}, {}});
    return;
  }
  // Its marks are in the paths its moves made, so the moves go first.
  for (const auto& [from, to] : later.moves_) moved(from, to);
  for (const std::string& f : later.changed_) changed(f);
  for (const std::string& f : later.appeared_) appeared(f);
}

bool ChangeSet::mustRead(std::string_view folder) const {
  if (all_) return true;
  if (changed_.contains(std::string(folder))) return true;
  return !appeared_.empty() && mustReadTree(folder);
}

std::vector<std::string> ChangeSet::marked() const {
  std::vector<std::string> out(changed_.begin(), changed_.end());
  for (const std::string& a : appeared_)
    if (!changed_.contains(a)) out.push_back(a);
  std::sort(out.begin(), out.end());
  return out;
}

std::string ChangeSet::origin(std::string_view folder) const {
  std::string p(folder);
  // Newest first, as each move names paths left by the ones before it: after a -> b and b -> c,
  // c/x goes to b/x, then to a/x.
  for (auto it = moves_.rbegin(); it != moves_.rend(); ++it)
    if (atOrUnder(p, it->second)) p = it->first + p.substr(it->second.size());
  return p;
}

void ChangeQueue::add(const FolderEvent& e, int64_t nowMillis) {
  {
    std::lock_guard lock(mu_);
    // Set just for the event that opens a batch, so later ones cannot push the maximum delay back.
    if (pending_.empty()) first_ = nowMillis;
    last_ = nowMillis;
    pending_.add(e);
    ++signals_;
  }
  cv_.notify_all();
}

void ChangeQueue::add(const ChangeSet& batch, int64_t nowMillis) {
  if (batch.empty()) return;
  {
    std::lock_guard lock(mu_);
    if (pending_.empty()) first_ = nowMillis;
    last_ = nowMillis;
    pending_.merge(batch);
    ++signals_;
  }
  cv_.notify_all();
}

std::optional<int64_t> ChangeQueue::dueAt() const {
  std::lock_guard lock(mu_);
  if (pending_.empty()) return std::nullopt;
  // With the first event at 0 and the last at 900, settling would end at 1050, and the cap makes
  // it 1000.
  return std::min(last_ + kSettleMillis, first_ + kMaxDelayMillis);
}

ChangeSet ChangeQueue::take() {
  std::lock_guard lock(mu_);
  ChangeSet out = std::move(pending_);
  // A moved-from set has no promised contents, so a fresh one of the same style replaces it.
  pending_ = ChangeSet(style_);
  return out;
}

void ChangeQueue::waitFor(int64_t millis) {
  std::unique_lock lock(mu_);
  // Comparing the counts lets a signal sent before the wait began end it at once; a negative time
  // counts as zero.
  cv_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(millis, 0)), [&] { return signals_ != seen_; });
  seen_ = signals_;
}

void ChangeQueue::wake() {
  {
    std::lock_guard lock(mu_);
    ++signals_;
  }
  cv_.notify_all();
}

}  // namespace skimdex
