/*
 * Sends each listing either to the file tables of the current scan or to the disk. `begin`
 * publishes a new table set and `end` retires it to `last_` for `folderPath`. Callers work on
 * their own shared reference, so a swap during a listing does not destroy the tables under it.
 */
#include "live/table_scans.h"

namespace skimdex {

class TableScans::Held : public HeldFolder {
 public:
  Held(std::shared_ptr<TableFileSystem> t, std::unique_ptr<HeldFolder> h) : tables(std::move(t)), held(std::move(h)) {}
  // Declared before `held` so that it is destroyed after it: the inner folder goes while its
  // tables still exist.
  std::shared_ptr<TableFileSystem> tables;  // what holds it; null: the disk
  std::unique_ptr<HeldFolder> held;
};

std::vector<TableFolder> TableScans::begin(const std::vector<std::string>& roots) {
  if (!volumes_) return {};
  // Built before the lock is taken, so other threads can go on listing meanwhile.
  auto t = std::make_shared<TableFileSystem>(disk_, *volumes_, roots);
  std::vector<TableFolder> folders = t->folders();
  std::lock_guard lk(mu_);
  tables_ = std::move(t);
  last_.reset();
  return folders;
}

void TableScans::end() {
  std::lock_guard lk(mu_);
  // The move leaves `tables_` null, which sends later listings by path to the disk.
  last_ = std::move(tables_);
}

std::optional<std::string> TableScans::folderPath(const std::string& device, ntfs::FileRef ref) const {
  std::lock_guard lk(mu_);
  return last_ ? last_->folderPath(device, ref) : std::nullopt;
}

std::shared_ptr<TableFileSystem> TableScans::served() const {
  std::lock_guard lk(mu_);
  return tables_;
}

FileSystem& TableScans::through(const std::shared_ptr<TableFileSystem>& t) {
  return t ? static_cast<FileSystem&>(*t) : disk_;
}

Expected<std::vector<DirItem>> TableScans::list(const std::string& path) { return through(served()).list(path); }

Expected<std::vector<DirItem>> TableScans::listAt(const HeldFolder* base, const std::string& rel) {
  if (!base) return list(rel);
  const Held& h = static_cast<const Held&>(*base);
  return through(h.tables).listAt(h.held.get(), rel);
}

Expected<std::unique_ptr<HeldFolder>> TableScans::holdAt(const HeldFolder* base, const std::string& rel) {
  const Held* h = static_cast<const Held*>(base);
  std::shared_ptr<TableFileSystem> t = h ? h->tables : served();
  auto held = through(t).holdAt(h ? h->held.get() : nullptr, rel);
  if (!held) return held.error();
  return std::unique_ptr<HeldFolder>(new Held(std::move(t), std::move(*held)));
}

}  // namespace skimdex
