// Catching up with what changed while no program kept the index: instead of
// reading every configured folder again at start-up, read the change
// journals of their volumes from where they stood when the stored index was
// made (journal_state.h) and hand the live index the folders to read again
// (journal_hints.h).
//
// `positions` tells where the journals stand now, for the scan or catch-up
// about to start; `changesSince` reads each volume's journal from its
// recorded position to where it stands now. Either the changes are known
// for every configured folder, or `changesSince` fails and the caller reads
// everything as before. It fails when a folder is not on a volume with a
// journal (a network share, a POSIX path) or has no recorded position, when
// the journal is gone or has another id (deleted, made again), when it no
// longer holds the recorded position (it wrapped: its first USN is beyond
// it) or never reached it, and on a page that does not parse or an id the
// resolver cannot answer. A volume whose journal did not move needs no
// resolver, so a start after nothing changed reads no file table. The
// resolver's paths come out in the configured folders' own spelling where
// they lie under one in another case ("c:\users" configured, "C:\Users"
// in the file table), as the index's paths start with the folder as
// configured.
//
// Positions are recorded after the watcher started (the live service does
// that): every change after them is seen by the watcher, every one before
// them is in the index or in the journal read at start. Changes in both are
// read twice, which only costs time.
//
// Why the journal does not replace the folder watcher while running: it
// would make the watcher's hints exact (no lost events, no overflow), but a
// record names folders by file reference, and resolving those needs a map
// of every folder's reference kept current as folders come and go; the
// file table read at start-up is a snapshot of that map, good only for the
// records before it. The journal is also per volume, so it carries every
// change on the drive (temporary files, caches) that the watched folders
// never see, and it needs administrator rights, which the watcher does not.
// For start-up the trade is the other way: one read of the records since the
// last run instead of listing every folder.
//
// Threading: one object is used by one thread at a time; the opener and
// the resolver factory run on that thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "index/change_set.h"
#include "index/journal_hints.h"
#include "index/journal_state.h"
#include "platform/usn_journal.h"

namespace skimdex {

// platform/usn_journal.h's `openUsnJournal` in the programs, fakes in tests.
using JournalOpener = std::function<Expected<std::unique_ptr<UsnJournal>>(const std::string& volume)>;
// The resolver of a volume's folder references (its file table, read now).
using ResolverFactory = std::function<Expected<std::unique_ptr<FolderResolver>>(const std::string& volume)>;

class JournalCatchUp {
 public:
  // Bytes asked for per read: the records of a few hundred changes.
  static constexpr size_t kPageBytes = 64 * 1024;

  JournalCatchUp(JournalOpener open, ResolverFactory resolvers, PathStyle style = PathStyle::native);

  // The volume a folder lies on ("C:", its letter in upper case), or ""
  // when it lies on none that can have a journal.
  std::string volumeOf(const std::string& folder) const;

  // Where the journals of the folders' volumes stand now; volumes whose
  // journal cannot be asked are left out.
  std::vector<JournalPosition> positions(const std::vector<std::string>& folders);
  // What changed on the folders' volumes since `recorded`.
  Expected<ChangeSet> changesSince(const std::vector<JournalPosition>& recorded,
                                   const std::vector<std::string>& folders);

 private:
  Status readVolume(const JournalPosition& from, const std::vector<std::string>& folders, ChangeSet& changes);

  JournalOpener open_;
  ResolverFactory resolvers_;
  PathStyle style_;
  std::vector<uint8_t> page_;
};

}  // namespace skimdex
