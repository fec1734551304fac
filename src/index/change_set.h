// What a live index must read again: the watcher's hints (platform/watch.h),
// gathered into one batch per settling period.
//
// `ChangeSet` is one batch, in terms of the folders' current paths:
// - changed folders: list these again;
// - appeared folders: list these and everything below them again (nothing
//   below a new folder was ever watched, and a folder recreated under an old
//   name must not get the old contents);
// - moves (old path -> new path, in the order they happened): a folder that
//   moved keeps its old listing at the new path unless it changed itself;
// - everything: an overflow, so the whole tree is read again.
// A move carries the marks made before it at or below its old path along to
// the new path, so a mark is never lost by a later rename. Beyond
// `kMaxMoves` moves in one batch, further moved folders are simply read
// again as appeared ones, which keeps the work per lookup bounded.
//
// Every mark only ever makes more folders read from disk, and reading a
// folder from disk is always right: extra or repeated hints cost time, never
// correctness.
//
// `ChangeQueue` gathers events from the watcher's thread and says when the
// batch is due: `kSettleMillis` after the last event, but no later than
// `kMaxDelayMillis` after the first, so a steady stream of changes still
// shows within a second. Times are passed in (milliseconds on any steady
// scale), so tests drive them by hand.
//
// Threading: `ChangeSet` is a plain value. `ChangeQueue` may be used from any
// threads at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "platform/watch.h"

namespace skimdex {

class ChangeSet {
 public:
  static constexpr size_t kMaxMoves = 64;

  explicit ChangeSet(PathStyle style = PathStyle::native) : style_(style) {}
  static ChangeSet everything(PathStyle style = PathStyle::native);

  void changed(std::string_view folder);
  void appeared(std::string_view folder);
  void moved(std::string_view from, std::string_view to);
  void add(const FolderEvent& e);
  // Another batch's moves and marks, as if its events came after this one's.
  void merge(const ChangeSet& later);

  bool empty() const { return !all_ && changed_.empty() && appeared_.empty() && moves_.empty(); }
  bool all() const { return all_; }

  // True when the folder at this (current) path must be listed from disk.
  bool mustRead(std::string_view folder) const;
  // The path the folder at `folder` had before this batch's moves.
  std::string origin(std::string_view folder) const;
  // True when the folder or one above it appeared: all below it is read again.
  bool mustReadTree(std::string_view folder) const;
  bool hasAppeared() const { return !appeared_.empty(); }
  // The folders marked changed or appeared, sorted by their bytes (so a
  // folder comes before every folder below it).
  std::vector<std::string> marked() const;
  // The moves, (old path, new path), in the order they happened.
  const std::vector<std::pair<std::string, std::string>>& moves() const { return moves_; }

 private:
  bool atOrUnder(std::string_view path, std::string_view folder) const;
  void carry(std::unordered_set<std::string>& marks, std::string_view from, std::string_view to);

  PathStyle style_;
  bool all_ = false;
  std::unordered_set<std::string> changed_, appeared_;
  std::vector<std::pair<std::string, std::string>> moves_;
};

class ChangeQueue {
 public:
  static constexpr int64_t kSettleMillis = 150;
  static constexpr int64_t kMaxDelayMillis = 1000;

  explicit ChangeQueue(PathStyle style = PathStyle::native) : style_(style), pending_(style) {}

  void add(const FolderEvent& e, int64_t nowMillis);
  // A batch learnt elsewhere (a change journal), due as if its events came now.
  void add(const ChangeSet& batch, int64_t nowMillis);
  // When the pending batch should be applied; nothing when there is none.
  std::optional<int64_t> dueAt() const;
  // The pending batch, leaving the queue empty.
  ChangeSet take();

  // Sleeps until an event is added, `wake` is called, or `millis` pass.
  void waitFor(int64_t millis);
  void wake();

 private:
  PathStyle style_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  ChangeSet pending_;
  int64_t first_ = 0, last_ = 0;
  uint64_t signals_ = 0;  // bumped by add and wake, so a waiter sees what came while it was not waiting
  uint64_t seen_ = 0;
};

}  // namespace skimdex
