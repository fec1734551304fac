// The change journal's folder references answered from a volume's file
// table (journal_hints.h's `FolderResolver`, for journal_catch_up.h's
// resolver factory): the table is read once when the resolver is made, so
// it answers for the folders as they were then; a reference to a folder
// made or removed since gets nothing, and the catch-up reads everything.
//
// `volume` is a drive as the catch-up names it ("C:"); the device read is
// "\\.\C:" and paths come out below "C:\". Errors: the volume cannot be
// opened or its table not read (volume.h, ntfs_table.h).
//
// Threading: a resolver is used by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "index/journal_hints.h"
#include "platform/volume.h"

namespace skimdex {

Expected<std::unique_ptr<FolderResolver>> tableFolderResolver(Volumes& volumes, const std::string& volume);

}  // namespace skimdex
