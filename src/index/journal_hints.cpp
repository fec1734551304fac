/*
 * Marks folders in a `ChangeSet` from parsed journal records. Each record with a relevant reason
 * marks its parent folder changed, and a folder that was created or got a new name is also marked
 * as appeared.
 */
#include "index/journal_hints.h"

namespace skimdex {
namespace {

using namespace usn_reason;

constexpr uint32_t kSeenByWalk = kDataOverwrite | kDataExtend | kDataTruncation | kNamedDataOverwrite |
                                 kNamedDataExtend | kNamedDataTruncation | kFileCreate | kFileDelete | kRenameOldName |
                                 kRenameNewName | kBasicInfoChange | kHardLinkChange | kCompressionChange |
                                 kEncryptionChange | kReparsePointChange | kStreamChange;

}  // namespace

Status addJournalHints(std::span<const UsnRecord> records, FolderResolver& resolver, ChangeSet& changes) {
  for (const UsnRecord& r : records) {
    // Tested before the reason mask, so such a record fails the call even if it would mark
    // nothing; marks from earlier records stay in `changes`.
    if (r.wideIds)
      return Error{"change journal record " + std::to_string(r.usn) + ": a file id no NTFS reference holds"};
    if ((r.reason & kSeenByWalk) == 0) continue;
    if (std::optional<std::string> folder = resolver.folderPath(r.parent)) changes.changed(*folder);
    // A deleted folder or an old name needs nothing beyond its parent's listing.
    if (!r.isDir() || (r.reason & (kFileCreate | kRenameNewName)) == 0 || (r.reason & kFileDelete) != 0) continue;
    if (std::optional<std::string> self = resolver.folderPath(r.file)) changes.appeared(*self);
  }
  return {};
}

}  // namespace skimdex
