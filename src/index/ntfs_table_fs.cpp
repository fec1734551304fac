/*
 * Answers folder listings out of volume file tables that the constructor has already read.
 * Construction decides for each configured folder whether a table can stand for it and, if so,
 * keeps a root: its path, volume and record. Later calls find the root above a path, step down the
 * table by name and turn the children there into listing items. A path under no root goes to the
 * inner file system, and a held folder remembers which of the two sides it came from.
 */
#include "index/ntfs_table_fs.h"

#include <algorithm>

namespace skimdex {

// A null `inner` marks a folder held from a table. `place` points at a volume owned by the file
// system object, so a held folder must not outlive it.
class TableFileSystem::Held : public HeldFolder {
 public:
  explicit Held(Place p) : place(std::move(p)) {}
  explicit Held(std::unique_ptr<HeldFolder> i) : inner(std::move(i)) {}
  Place place;                        // when the folder is read from a table
  std::unique_ptr<HeldFolder> inner;  // when it is not
};

namespace {

// `path` below `dir` ("" for `dir` itself), or nothing when it is not there.
std::optional<std::string> below(PathStyle style, std::string_view path, std::string_view dir) {
  // Compares bytes, so a path in other letter case does not match. "/mnt/a" below "/mnt" gives
  // "a", while "/mnta" fails the separator test further down. A `dir` such as "/" already ends in
  // its separator, so there "/a" gives "a" without skipping one more character.
  if (path == dir) return std::string();
  const bool dirEndsInSep = !dir.empty() && paths::isSeparator(style, dir.back());
  if (path.size() <= dir.size() || path.substr(0, dir.size()) != dir) return std::nullopt;
  if (dirEndsInSep) return std::string(path.substr(dir.size()));
  if (!paths::isSeparator(style, path[dir.size()])) return std::nullopt;
  return std::string(path.substr(dir.size() + 1));
}

}  // namespace

TableFileSystem::TableFileSystem(FileSystem& inner, Volumes& volumes, const std::vector<std::string>& folders)
    : ForwardingFileSystem(inner) {
  for (const std::string& f : folders) {
    TableFolder out{f};
    out.reason = decide(f, volumes, out);
    // An empty reason is not enough: a folder that is missing or not on NTFS also gives one, but
    // leaves `device` empty.
    out.fromTable = out.reason.empty() && !out.device.empty();
    folders_.push_back(std::move(out));
  }
}

const TableFileSystem::Volume* TableFileSystem::volumeFor(const NtfsMount& m, Volumes& volumes) {
  // All three must match, because the mount point and volume path decide how real paths map into
  // the table.
  for (const auto& v : volumes_)
    if (v->device == m.device && v->mountPoint == m.mountPoint && v->volumePath == m.volumePath) return v.get();
  auto v = std::make_unique<Volume>(Volume{m.device, m.mountPoint, m.volumePath, nullptr, {}});
  auto reader = volumes.open(m.device);
  if (!reader) {
    v->error = reader.error().text;
  } else if (auto t = readVolumeTable(**reader, style()); !t) {
    v->error = "its file table cannot be read: " + t.error().text;
  } else if (t->damaged()) {
    // One damaged record refuses the table, as the skipped record may have held names that a
    // listing would then lack.
    v->error = "its file table has " + std::to_string(t->damaged()) + " damaged records (" + t->firstDamage() + ")";
  } else {
    v->table = std::make_shared<const VolumeTable>(std::move(*t));
  }
  // A failed volume is kept too, so the next folder on it gets the same error without another
  // read. The entries are held by pointer, so those handed out stay valid when the vector grows.
  volumes_.push_back(std::move(v));
  return volumes_.back().get();
}

// Returns the reason to walk the folder, or an empty string. `out.device` is set before the table
// is tried, so a failure still names the volume.
std::string TableFileSystem::decide(const std::string& folder, Volumes& volumes, TableFolder& out) {
  const std::string path = paths::clean(style(), folder);
  auto real = ForwardingFileSystem::realPath(path);
  if (!real) return {};  // the walk finds it missing, as it would anyway
  bool notNtfs = false;
  auto mount = volumes.locate(*real, &notNtfs);
  if (!mount) return notNtfs ? std::string() : mount.error().text;
  out.device = mount->device;
  const Volume* v = volumeFor(*mount, volumes);
  if (!v->table) return v->error;
  out.records = v->table->recordCount();
  const auto rel = below(style(), *real, mount->mountPoint);
  if (!rel) return "its real path " + *real + " is not below " + mount->mountPoint;
  // A bind mount shows a folder of the volume at its mount point.
  const auto inVolume = below(PathStyle::posix, mount->volumePath, "/");
  if (!inVolume) return "its mount shows " + mount->volumePath;
  // Example: a mount showing "/data/share" at "/mnt/s" and the real path "/mnt/s/pics" give
  // "data/share/pics", which is then looked up from the volume's root folder.
  std::string volRel = *inVolume;
  std::replace(volRel.begin(), volRel.end(), '/', separator());
  if (!volRel.empty() && !rel->empty()) volRel += separator();
  volRel += *rel;
  auto place = descend(Place{v, VolumeTable::kRoot, mount->mountPoint}, volRel);
  if (!place) return "its file table does not hold it";
  if (!v->table->isFolder(place->record) || v->table->isLink(place->record))
    return "it is not a folder in its file table";
  // The root keeps the configured path, not the real one, so listed items are named as a walk
  // would name them.
  roots_.push_back({path, v, place->record});
  if (style() == PathStyle::windows) return {};  // no mount options there, and a live volume's listing moves
  // The qualified call goes past this class's own `list`, which would find the root just added and
  // compare the table with itself.
  auto listed = ForwardingFileSystem::list(path);
  if (!listed) {
    roots_.pop_back();
    return "it cannot be listed: " + listed.error().text;
  }
  std::vector<std::string> seen, table;
  for (const DirItem& i : *listed) seen.push_back(i.name);
  for (const auto& c : v->table->children(place->record)) table.emplace_back(v->table->name(c));
  // Only the system's names need sorting; the table's children are already in byte order.
  std::sort(seen.begin(), seen.end());
  if (seen != table) {
    roots_.pop_back();
    return "its mount shows other names than its file table holds (ntfs-3g options such as show_sys_files, "
           "hide_hid_files or streams_interface)";
  }
  return {};
}

std::optional<std::string> TableFileSystem::folderPath(const std::string& device, ntfs::FileRef ref) const {
  for (const auto& v : volumes_) {
    if (v->device != device || !v->table) continue;
    auto inTable = v->table->folderPath(ref, separator());
    if (!inTable) return std::nullopt;
    const auto shown = below(PathStyle::posix, v->volumePath, "/");
    std::string rel = *inTable;
    // The reverse of the mapping in `decide`: with "/data" shown, "data/pics" becomes "pics" below
    // the mount point, and a folder outside "data" has no path here.
    if (shown && !shown->empty()) {
      std::string prefix = *shown;
      std::replace(prefix.begin(), prefix.end(), '/', separator());
      const auto under = below(style(), rel, prefix);
      if (!under) return std::nullopt;
      rel = *under;
    }
    return rel.empty() ? v->mountPoint : paths::join(style(), v->mountPoint, rel);
  }
  return std::nullopt;
}

// Nothing means that no root covers the path and the inner file system must answer. A place with
// record `kNone` means that a root covers it but the table lacks it, so callers report it missing
// instead of asking the system.
std::optional<TableFileSystem::Place> TableFileSystem::placeOf(const std::string& path) const {
  // The longest root wins: with "/a" and "/a/b" configured, "/a/b/c" is looked up as "c" below
  // "/a/b".
  const Root* best = nullptr;
  std::string rest;
  for (const Root& r : roots_)
    if (auto rel = below(style(), path, r.path); rel && (!best || r.path.size() > best->path.size())) {
      best = &r;
      rest = *rel;
    }
  if (!best) return std::nullopt;
  auto p = descend(Place{best->volume, best->record, best->path}, rest);
  if (!p) return Place{best->volume, VolumeTable::kNone, path};
  return *p;
}

// `from` is a copy, so a held place stays as it was. An empty `rel` gives `from` itself, and empty
// pieces are skipped: "a//b" looks up "a", then "b".
Expected<TableFileSystem::Place> TableFileSystem::descend(Place from, const std::string& rel) const {
  const VolumeTable& t = *from.volume->table;
  size_t i = 0;
  while (i < rel.size()) {
    size_t j = i;
    while (j < rel.size() && !paths::isSeparator(style(), rel[j])) ++j;
    if (j > i) {
      const VolumeTable::Child* c = t.find(from.record, std::string_view(rel).substr(i, j - i));
      if (!c) return Error{"No such file or directory"};
      from.record = c->record;
      // The path is clean and so is the name: appending is joining, without
      // join's checks of the whole path at every step of a deep descent.
      if (from.path.empty() || !paths::isSeparator(style(), from.path.back())) from.path += separator();
      from.path.append(rel, i, j - i);
    }
    i = j + 1;
  }
  return from;
}

std::vector<DirItem> TableFileSystem::items(const Place& p) {
  const VolumeTable& t = *p.volume->table;
  std::vector<DirItem> out;
  out.reserve(t.children(p.record).size());
  for (const VolumeTable::Child& c : t.children(p.record)) {
    DirItem item{std::string(t.name(c)), t.info(c.record)};
    if (t.askMount(c.record)) {
      // This needs the full path, which is why `descend` builds one along with the record. If the
      // call fails, the item stays in the list as a link.
      auto seen = ForwardingFileSystem::lstat(paths::join(style(), p.path, item.name));
      item.info = seen ? *seen : ItemInfo{ItemKind::link, true, false, 0, 0};
    }
    out.push_back(std::move(item));
  }
  return out;
}

Expected<std::vector<DirItem>> TableFileSystem::list(const std::string& path) {
  const auto p = placeOf(path);
  if (!p) return ForwardingFileSystem::list(path);
  if (p->record == VolumeTable::kNone) return Error{"No such file or directory"};
  // Folder and link are separate flags, so a record may carry both; it is then refused rather than
  // listed through.
  if (!p->volume->table->isFolder(p->record) || p->volume->table->isLink(p->record)) return Error{"Not a directory"};
  return items(*p);
}

Expected<std::vector<DirItem>> TableFileSystem::listAt(const HeldFolder* base, const std::string& rel) {
  const Held* held = dynamic_cast<const Held*>(base);
  // Must come before the `held` test: a null base also casts to null, and would otherwise bypass
  // the roots.
  if (!base) return list(rel);
  if (!held) return ForwardingFileSystem::listAt(base, rel);
  // The inner file system is given its own handle back, not the wrapper around it.
  if (held->inner) return ForwardingFileSystem::listAt(held->inner.get(), rel);
  auto p = descend(held->place, rel);
  if (!p) return p.error();
  if (!p->volume->table->isFolder(p->record) || p->volume->table->isLink(p->record)) return Error{"Not a directory"};
  return items(*p);
}

// Holding from a table does not check that the item is a folder; `listAt` does that when it lists.
Expected<std::unique_ptr<HeldFolder>> TableFileSystem::holdAt(const HeldFolder* base, const std::string& rel) {
  const Held* held = dynamic_cast<const Held*>(base);
  if (held && !held->inner) {
    auto p = descend(held->place, rel);
    if (!p) return p.error();
    return std::unique_ptr<HeldFolder>(new Held(std::move(*p)));
  }
  if (!base) {
    if (const auto p = placeOf(rel)) {
      if (p->record == VolumeTable::kNone) return Error{"No such file or directory"};
      return std::unique_ptr<HeldFolder>(new Held(*p));
    }
  }
  // Here `held`, if set, has an `inner`, since table places returned above. The result is wrapped
  // again so that later calls recognise it.
  auto inner = ForwardingFileSystem::holdAt(held ? held->inner.get() : base, rel);
  if (!inner) return inner.error();
  return std::unique_ptr<HeldFolder>(new Held(std::move(*inner)));
}

}  // namespace skimdex
