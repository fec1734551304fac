/*
 * Probes folders with a real stat and listing, whose entries are discarded; only failures are
 * passed on.
 */
#include "live/folder_access.h"

namespace skimdex {

Status folderReadable(FileSystem& fs, const std::string& folder) {
  const Expected<ItemInfo> info = fs.stat(folder);
  if (!info) return Error{folder + ": " + info.error().text};
  if (info->kind != ItemKind::folder) return Error{folder + ": not a folder"};
  // A folder that can be statted may still refuse to be listed.
  const Expected<std::vector<DirItem>> items = fs.list(folder);
  if (!items) return Error{folder + ": " + items.error().text};
  return {};
}

std::vector<std::string> unreadableFolders(FileSystem& fs, const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  // Repeated folders are reported each time, so a result as long as `folders` means none was
  // readable.
  for (const std::string& f : folders)
    if (!folderReadable(fs, f).ok()) out.push_back(f);
  return out;
}

}  // namespace skimdex
