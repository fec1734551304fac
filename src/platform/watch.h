// The folder-watcher seam: the system tells which folders changed, so a live
// index can relist just those instead of rescanning.
//
// Events are hints, never facts about the tree: "something in folder D
// changed" means "read D again", nothing more. A consumer that relists every
// folder named in an event, and everything when told `overflow`, stays
// correct however events are merged, repeated or reordered; a watcher may
// therefore report more than happened, never less.
//
// What is watched is decided by the caller, one folder at a time:
// `watchFolder` is called right before the folder's listing is read, so
// whatever changes after the listing is reported, and so that only folders a
// scan actually enters are ever watched (never what lies under links, in
// skipped folders or outside the configured folders). A folder that is
// renamed or moved keeps its watch under its new path; one that is deleted
// or moved out of every watched folder loses it.
//
// Events (`FolderEvent`), delivered on the watcher's own thread:
// - changed:  the items of `path` (a watched folder) changed: created,
//             deleted, renamed, written, attributes. A change of names also
//             changes the folder's own time, so its parent is reported too.
// - appeared: the folder `path` was created or moved in from outside:
//             nothing below it was ever watched, so all of it is new.
// - moved:    the watched folder `path` is now `to` (both inside watched
//             folders), with everything below it.
// - overflow: the system dropped events; every watched folder may have
//             changed. `path` names the watched tree whose events were
//             lost when the backend knows it (Windows), else it is empty.
//
// `ignoredItems` are full paths whose own events are dropped, and so are
// those of their temporary files (the path followed by ".tmp", or by
// ".tmp-" and anything: what a save writes before it renames): a program
// that writes a file inside a watched folder (the index file) must not be
// woken by its own writes. On Windows they match in any case, as the
// system's names do.
//
// Backends: watch_posix.cpp (inotify: one watch per folder, renames paired
// by their cookie), watch_win32.cpp (ReadDirectoryChangesW: one watch of the
// whole subtree per folder asked for outside every watched one, so
// `watchFolder` below a watched folder costs nothing; renames paired by their
// old and new names in one buffer; whether a moved item is a folder is asked
// of the disk afterwards).
//
// Limits on Linux (inotify's): a write through a memory mapping, a write to
// a file through a hard link in another folder, and changes made on another
// machine to a network file system are not reported; a configured folder
// that is deleted and made again is not seen again (nothing above it is
// watched: its own watch reports it gone, and the program must check for it
// again itself). Each watched folder counts against the per-user limit
// (/proc/sys/fs/inotify/max_user_watches); past it `watchFolder` fails and
// says so.
//
// A refusal (`WatchError`) is an `Error` whose text is the system's, plus
// what a program needs to say it in its own words: the folder, the kind
// (`limitReached` with the limit when the system tells it, `unreadable` for
// a folder that is gone or not permitted, `other`), so it converts to a
// plain `Status` wherever the kind does not matter.
//
// On Windows: a watched tree whose read fails (the folder deleted, the
// network share gone) reports `overflow` for it and stops; a later
// `watchFolder` of it (the rescan that follows) watches it again.
//
// Under Wine (its watch is built from inotify) these differ; all are Wine's
// faults, measured with Wine 8.0: a renamed or moved folder goes on
// reporting its items under its old path (even to a new watch, until every
// handle on the tree is closed); folders below the watched one are only
// watched once opened after the watch started (a scan opens them), and
// folders made from outside Wine are a race; a deleted watched folder gives
// no error, only its items' removals, so its watch never stops; bursts of
// changes lose records without any overflow (1-14 of 20,000 creations);
// once the last handle on a tree closes, a later watch of it no longer sees
// folders two or more levels down, so under Wine a stopped watcher's folder
// handles stay open, without reads, until a later watcher watches the same
// folder.
//
// Threading: `watchFolder` may be called from any thread, also while events
// are delivered. The callback runs on the watcher's thread and must not call
// back into the watcher. The destructor stops the thread and waits for it;
// no callback runs after it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace skimdex {

struct FolderEvent {
  enum class Kind { changed, appeared, moved, overflow };
  Kind kind = Kind::changed;
  std::string path;
  std::string to;  // moved only
};

struct WatchError : Error {
  enum class Kind { limitReached, unreadable, other };
  Kind kind = Kind::other;
  std::string folder;
  int64_t limit = 0;  // limitReached: the per-user limit; 0 when unknown
};
using WatchStatus = StatusOf<WatchError>;

class FolderWatcher {
 public:
  virtual ~FolderWatcher() = default;
  // Reports changes to the items of this folder from now on. Watching a
  // folder twice is harmless. An error says why it cannot be watched (for
  // example a per-user limit reached); the folder is then not watched.
  virtual WatchStatus watchFolder(const std::string& path) = 0;
};

// The platform's watcher, delivering events to `onEvent` on its own thread.
Expected<std::unique_ptr<FolderWatcher>> startFolderWatcher(std::function<void(const FolderEvent&)> onEvent,
                                                            std::vector<std::string> ignoredItems = {});

}  // namespace skimdex
