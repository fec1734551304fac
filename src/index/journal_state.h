// Where each volume's change journal stood for a stored index: kept in a file
// of its own beside the index file (the index file's bytes stay as they
// are), so that the next start reads only what changed since.
//
// The file (`journalStatePath`: the index file's path + ".journal") is text,
// one item a line, every line ending in '\n':
//   skimdex change journals 1
//   built <the stored index's BuiltAt>
//   scope <16 hex digits: `journalScope` of its folders and exclusion rules>
//   <journal id, 16 hex digits> <next USN, decimal> <volume, e.g. C:>
// with one volume line per volume the configured folders lie on. `built`
// ties the positions to the index they were recorded with: an index file
// written by anything else (`skimdex-cli scan`) has another time, and the
// positions are then not used; `scope` does the same for folders or rules
// changed while no program kept the index (`skimdex-cli folders`).
//
// The positions are written after the index file, so a crash between the
// two leaves older positions with a newer index: the next start reads more
// of the journal than needed, which costs time, never correctness.
//
// Bad input: a file above 64 KiB, another first line, a missing or cut
// line, a number that does not parse, a volume named twice or with a
// control character in its name is refused with an error naming the file
// and the line.
//
// Threading: pure functions, and stores as replace_file.h makes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "index/exclusions.h"
#include "platform/fs.h"

namespace skimdex {

struct JournalPosition {
  std::string volume;      // as a path starts with it: "C:"
  uint64_t journalId = 0;  // the journal's id; another id is another journal
  int64_t nextUsn = 0;     // the first record not yet reflected
  bool operator==(const JournalPosition&) const = default;
};

struct JournalState {
  int64_t indexBuiltAt = 0;
  uint64_t scope = 0;
  std::vector<JournalPosition> volumes;
  bool operator==(const JournalState&) const = default;
};

inline constexpr size_t kMaxJournalStateBytes = 64 * 1024;

// A digest of the configured folders and rules an index was made with.
uint64_t journalScope(const std::vector<std::string>& folders, const Exclusions& rules);

std::string journalStatePath(const std::string& indexPath);

std::string encodeJournalState(const JournalState& state);
// `name` only labels the errors.
Expected<JournalState> parseJournalState(std::string_view text, const std::string& name = "journal state");

Status storeJournalState(FileSystem& fs, const std::string& path, const JournalState& state);
Expected<JournalState> loadJournalState(FileSystem& fs, const std::string& path);

}  // namespace skimdex
