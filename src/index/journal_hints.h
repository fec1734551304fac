// Change-journal records turned into a live index's hints (change_set.h).
//
// A record names an item by its file reference and its folder by the
// folder's reference at the time of the change. The index knows folders by
// their paths, so a `FolderResolver` answers a folder reference with the
// folder's path now (the volume's file table read at start-up provides it;
// tests use a map). A reference it cannot answer (a folder deleted since,
// a record number reused under another sequence number, a folder outside
// what it knows) yields nothing: that folder's own deletion or move is in
// the journal too, and marks its parent.
//
// What a record marks:
// - any change a walk sees (created, deleted, renamed either way, data,
//   times or attributes, hard links, reparse data, streams, compression,
//   encryption) marks the record's folder changed: it is listed again;
// - a folder created, or renamed to its new name, is marked appeared under
//   the path it has now (when it still exists), so all below it is read
//   again: a folder made again under an old name must not get the old
//   contents, and the moved folder's old path is not known for sure (the
//   folders above it may have moved since, or the stored index may already
//   hold the move), so it is never handed on as a move;
// - security, extended attributes, object ids, the indexing flag and a bare
//   close change nothing a walk records: no mark.
// Marks only ever make more folders read from disk, so records replayed
// over an index that already holds their changes cost time, never
// correctness.
//
// A record with 128-bit ids that are not NTFS references (ReFS) cannot be
// resolved: an error, and the caller reads everything instead.
//
// Threading: pure over the resolver, which is used on the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "index/change_set.h"
#include "index/usn_records.h"

namespace skimdex {

class FolderResolver {
 public:
  virtual ~FolderResolver() = default;
  // The full path the folder with this file reference (record number and
  // sequence number) has now; nothing when there is none.
  virtual std::optional<std::string> folderPath(uint64_t fileReference) = 0;
};

// Adds the marks of the records to `changes`, in order.
Status addJournalHints(std::span<const UsnRecord> records, FolderResolver& resolver, ChangeSet& changes);

}  // namespace skimdex
