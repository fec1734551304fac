/*
 * Turns a raw folder reference into a full path by reading a volume's file table once and looking
 * the folder up in it.
 */
#include "index/ntfs_resolver.h"

#include "index/ntfs_table.h"

namespace skimdex {
namespace {

class TableResolver : public FolderResolver {
 public:
  TableResolver(VolumeTable table, std::string root) : table_(std::move(table)), root_(std::move(root)) {}
  std::optional<std::string> folderPath(uint64_t fileReference) override {
    // Nothing comes back when the sequence number no longer matches the record.
    auto path = table_.folderPath(ntfs::FileRef::from(fileReference), '\\');
    if (!path) return std::nullopt;
    // The root folder's own path is empty, so it comes out as "C:\" alone.
    return root_ + *path;
  }

 private:
  VolumeTable table_;
  std::string root_;  // "C:\"
};

}  // namespace

Expected<std::unique_ptr<FolderResolver>> tableFolderResolver(Volumes& volumes, const std::string& volume) {
  auto reader = volumes.open("\\\\.\\" + volume);
  if (!reader) return reader.error();
  auto table = readVolumeTable(**reader, PathStyle::windows);
  if (!table) return Error{volume + ": its file table cannot be read: " + table.error().text};
  return std::unique_ptr<FolderResolver>(new TableResolver(std::move(*table), volume + "\\"));
}

}  // namespace skimdex
