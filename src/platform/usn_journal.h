// A volume's change journal, read through the system's volume controls:
// where it stands (FSCTL_QUERY_USN_JOURNAL) and its records from a USN on
// (FSCTL_READ_USN_JOURNAL), as raw pages for index/usn_records.h to read.
//
// `openUsnJournal("C:")` opens the volume `\\.\C:` for reading with every
// sharing mode; that takes administrator rights. The journal exists on NTFS
// and ReFS volumes, and only while someone keeps it (the system does for its
// own search and backup, but it can be deleted). A read asks for the records
// of every reason from `startUsn` in the journal with that id, and returns
// at once with what there is (the next USN alone when there is nothing
// yet); it asks for the version 2 layout, the one NTFS file references fit.
//
// Errors carry the volume and the system's message: no rights, a volume
// without a journal (deleted, or another file system), a read below the
// journal's first USN (it wrapped) or for another journal id (it was made
// again). Wine answers every volume control with "not supported". On POSIX
// systems there is no journal: opening fails with "not supported".
//
// Threading: one journal object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"

namespace skimdex {

struct UsnJournalData {
  uint64_t journalId = 0;
  int64_t firstUsn = 0;        // the oldest record still held
  int64_t nextUsn = 0;         // where the next record will be written
  int64_t lowestValidUsn = 0;  // records below it belong to an older journal
};

class UsnJournal {
 public:
  virtual ~UsnJournal() = default;
  virtual Expected<UsnJournalData> query() = 0;
  // One page into `page` (its first 8 bytes the next USN, then records);
  // the bytes it filled.
  virtual Expected<size_t> read(int64_t startUsn, uint64_t journalId, std::span<uint8_t> page) = 0;
};

Expected<std::unique_ptr<UsnJournal>> openUsnJournal(const std::string& volume);

}  // namespace skimdex
