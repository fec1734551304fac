/*
 * Copies entries between indexes, renumbering their folders through a map keyed by path.
 */
#include "index/base_builder.h"

namespace skimdex {

void BaseBuilder::append(const FileIndex& from, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    // A Dir number holds only within its own index, so the path is passed and `add` finds the
    // number here.
    const Entry e = from.Entries()[i];
    add(from.Dirs()[e.Dir], e);
  }
}

std::shared_ptr<const IndexBase> BaseBuilder::finish() {
  idx_.shrinkToFit();
  return IndexBase::make(std::move(idx_));
}

uint32_t BaseBuilder::dirId(std::string_view path) {
  auto it = dirs_.find(std::string(path));
  if (it != dirs_.end()) return it->second;
  const uint32_t id = idx_.addDir(path);
  dirs_.emplace(std::string(path), id);
  return id;
}

}  // namespace skimdex
