/*
 * Wraps a file system so that a few guarded paths keep the answer first recorded for them. The
 * constructor derives the guarded keys; `details` and `listing` then pass each fresh result of the
 * wrapped file system through `seen_`, where the first entry for a key wins until `forget` clears
 * the map. Listings also drop temporary files. `holdAt` remembers the full path of a held folder,
 * because `listAt` needs it to build keys for relative listings.
 */
#include "live/own_files.h"

#include <algorithm>

#include "base/paths.h"

namespace skimdex {
namespace {

// A folder below which listings go on by relative paths (FileSystem::holdAt).
struct ViewFolder final : HeldFolder {
  std::string path;
  std::unique_ptr<HeldFolder> inner;
};

}  // namespace

OwnFilesView::OwnFilesView(FileSystem& fs, const std::vector<std::string>& files) : ForwardingFileSystem(fs) {
  for (const std::string& f : files) {
    files_.push_back(key(f));
    guarded_.push_back(files_.back());
    guarded_.push_back(key(paths::parent(inner().style(), paths::clean(inner().style(), f))));
  }
  // Stays parallel to `guarded_`: for a file /a/b/idx, `guarded_` gets /a/b/idx and /a/b, and
  // `parents_` gets /a/b and /a.
  for (const std::string& g : guarded_) parents_.push_back(key(paths::parent(inner().style(), g)));
}

std::string OwnFilesView::key(std::string_view path) const {
  std::string k = paths::clean(inner().style(), path);
  if (inner().style() == PathStyle::windows)
    std::transform(k.begin(), k.end(), k.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return k;
}

void OwnFilesView::forget() {
  std::lock_guard lk(mu_);
  seen_.clear();
}

bool OwnFilesView::isTemporary(std::string_view path) const {
  const std::string k = key(path);
  for (const std::string& f : files_) {
    // The prefix test comes first so that `compare` never starts past the end of k. With the file
    // /d/idx, /d/idx.tmp and /d/idx.tmp-1 match, while /d/idx.tmpx fails the check for '-' below.
    if (!k.starts_with(f) || k.compare(f.size(), 4, ".tmp") != 0) continue;
    if (k.size() == f.size() + 4 || k[f.size() + 4] == '-') return true;
  }
  return false;
}

bool OwnFilesView::guarded(const std::string& k) const {
  return std::find(guarded_.begin(), guarded_.end(), k) != guarded_.end();
}

Expected<ItemInfo> OwnFilesView::details(const std::string& path, Expected<ItemInfo> read) {
  if (!read) return read;
  const std::string k = key(path);
  if (!guarded(k)) return read;
  std::lock_guard lk(mu_);
  auto [it, added] = seen_.try_emplace(k, *read);
  // A key recorded as absent holds nullopt and falls through to the fresh details; only `listing`
  // hides it.
  if (!added && it->second) return *it->second;
  return read;
}

Expected<std::vector<DirItem>> OwnFilesView::listing(const std::string& folder, Expected<std::vector<DirItem>> read) {
  // A failed listing records nothing, so it cannot mark the guarded items of that folder as
  // absent.
  if (!read) return read;
  // Only the folders holding own files or their folders need a look at each item.
  const std::string here = key(folder);
  if (std::find(parents_.begin(), parents_.end(), here) == parents_.end()) return read;
  const PathStyle style = inner().style();
  std::vector<DirItem> kept;
  kept.reserve(read->size());
  std::lock_guard lk(mu_);
  for (DirItem& item : *read) {
    const std::string path = paths::join(style, folder, item.name);
    if (isTemporary(path)) continue;
    const std::string k = key(path);
    if (guarded(k)) {
      auto [it, added] = seen_.try_emplace(k, item.info);
      if (!added && !it->second) continue;  // not there at the last scan
      if (!added) item.info = *it->second;
    }
    kept.push_back(std::move(item));
  }
  // What the scan did not find here stays out until the next scan.
  for (size_t i = 0; i < guarded_.size(); ++i)
    if (parents_[i] == here) seen_.try_emplace(guarded_[i], std::nullopt);
  return kept;
}

Expected<std::vector<DirItem>> OwnFilesView::listAt(const HeldFolder* base, const std::string& rel) {
  // The cast relies on base coming from this view's own `holdAt`; with a null base, rel is already
  // the full path.
  const auto* b = static_cast<const ViewFolder*>(base);
  const std::string path = b ? paths::join(inner().style(), b->path, rel) : rel;
  return listing(path, inner().listAt(b ? b->inner.get() : nullptr, rel));
}

Expected<std::unique_ptr<HeldFolder>> OwnFilesView::holdAt(const HeldFolder* base, const std::string& rel) {
  const auto* b = static_cast<const ViewFolder*>(base);
  Expected<std::unique_ptr<HeldFolder>> opened = inner().holdAt(b ? b->inner.get() : nullptr, rel);
  if (!opened) return opened.error();
  auto held = std::make_unique<ViewFolder>();
  held->path = b ? paths::join(inner().style(), b->path, rel) : rel;
  held->inner = std::move(*opened);
  return std::unique_ptr<HeldFolder>(std::move(held));
}

}  // namespace skimdex
