// The folder scanner: walks the configured folders and records every file and
// folder beneath them in a new `FileIndex`.
//
// Each configured folder is cleaned by the file system's path rules, checked
// with stat (following links; anything but a folder contributes nothing) and
// then examined without following a link at its last element (a volume root
// such as "C:\", "\\server\share\" or "/" is followed), so a configured
// folder that is itself a link or junction contributes nothing. The root is
// entered but never recorded, and the skipped names do not apply to it.
//
// Order: configured folders in list order; within each, depth-first
// pre-order with siblings sorted by the bytes of their UTF-8 names (so
// "B.txt" < "Zeta" < "a.txt"). `Dirs` holds each parent path once, in order
// of first use; an item's parent is its path's parent by the path rules
// ("C:\" for an item directly under a drive). Overlapping folders give
// duplicate entries that share their `Dirs`.
//
// Never entered, yet recorded: links (`IsDir` false) and folders with
// `enter` false (pseudo file systems). Neither recorded nor entered: a folder
// whose lower-cased name is in `skipDirNames`, at any depth below a root,
// and any item the exclusion rules cover (exclusions.h; a configured folder
// under a folder rule contributes nothing).
// Folders that cannot be listed are recorded with none of their contents;
// items whose details cannot be read get `Size` and `Mod` 0. Nothing is
// reported; the scan always returns an index, possibly empty. `BuiltAt` is
// the time after the last folder.
//
// `onProgress`, when given, is called on the scanning thread with the running
// count after every 2000th recorded entry and once more at the end.
//
// Limits: the walk keeps an explicit stack, so depth is bounded by memory,
// not by the call stack, and folders are listed relative to held folders
// (`FileSystem::holdAt`/`listAt`), so neither depth nor path length meets a
// system limit. Holding one folder per level would run a deep tree out of
// file descriptors, and holding none would look the whole path up again for
// every folder; so a folder is held when its path relative to the nearest
// held folder above it reaches 1 KiB (the root always is), and at most 64
// are held at once. Past that, paths relative to the 64th grow with depth
// and cost the system more per listing, but still work. No cancellation. A
// loop through links cannot occur since links are never entered; a loop
// through bind mounts would be walked as often as the path length allows.
//
// Threading: `threads - 1` helper threads list folders ahead of the walk
// (each folder's listing and details, sorted), following the tree down by
// themselves, the folder the walk needs soonest first, and
// the index is built on the calling thread in the order above, so the result
// is the same for every thread count. Helpers start only when there is a
// folder to list ahead, never more than `threads - 1`, and end with the scan;
// they call the file system's `listAt` concurrently with each other and the
// calling thread (a `FileSystem` that watches a folder in `list`, as the
// live index's does, therefore watches it on the thread that lists it, right
// before). Listings done ahead and not yet recorded are capped at 1024
// folders or 100,000 items (one listing may pass it), so memory does not
// grow with the tree's width. A scan started in a `BackgroundPriority` scope
// (priority.h) runs its helpers in one too. The index belongs to the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "index/exclusions.h"
#include "index/file_index.h"
#include "platform/fs.h"

namespace skimdex {

// The folder names, lower-cased, that are never recorded nor entered.
extern const std::set<std::string, std::less<>> skipDirNames;

// The per-folder rules of a scan, shared with the live index (live_index.h)
// so that a folder read again is recorded exactly as a scan would record it.
//
// `recordedItems` turns the listing of the folder at `folder` into the items
// a scan with these rules records there, in order: sorted by the bytes of
// their names, folders with a skipped name and excluded items left out. `recordedEntry` is the entry a scan makes of an
// item (`Dir` left 0): `IsDir` for folders only (a link is a file), `Size`
// 0 for folders, `Size` and `Mod` 0 when the details could not be read.
// `entered`: the scan lists the item's contents (a folder that is not a
// pseudo file system's).
void recordedItems(std::vector<DirItem>& listed, std::string_view folder, const Exclusions& exclusions);
Entry recordedEntry(const DirItem& item);
bool entered(const DirItem& item);

// `threads`: how many threads list folders, the calling thread included; 1
// lists everything on the calling thread, 0 or less takes
// `defaultScanThreads()` (2 to 4, by the processor count).
int defaultScanThreads();
FileIndex scanFolders(FileSystem& fs, const std::vector<std::string>& folders,
                      const std::function<void(int64_t)>& onProgress = {}, const Exclusions& exclusions = {},
                      int threads = 0);

}  // namespace skimdex
