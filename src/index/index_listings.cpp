/*
 * Turns one flat index into per-folder slices and answers from them. The constructor maps each
 * folder path to its number and counting-sorts the entry numbers by folder, so that a folder's
 * kept items lie side by side in `order_` between two neighbouring values of `start_`. `listing`
 * finds a slice by path and copies its items out; `diff` pairs the folders of two such objects by
 * path and merges their slices. Both rely on the strictly rising name order the constructor
 * enforces.
 */
#include "index/index_listings.h"

#include <algorithm>
#include <limits>

#include "base/paths.h"

namespace skimdex {

DirItem recordedItem(const Entry& e) {
  DirItem item;
  item.name.assign(e.Name);
  item.info.kind = e.IsDir ? ItemKind::folder : ItemKind::file;
  item.info.size = e.Size;
  item.info.mod = e.Mod;
  return item;
}

IndexListings::IndexListings(const FileIndex& idx, PathStyle style) : idx_(idx), style_(style) {
  const size_t n = idx.entryCount();
  const size_t dirCount = idx.Dirs().size();
  start_.assign(dirCount + 1, 0);
  // Entry and folder numbers are stored in 32 bits. Past that, `dirs_` stays empty and `start_`
  // holds one element, so lookups find no folder and the loops in `diff` run zero times.
  if (n >= std::numeric_limits<uint32_t>::max() || dirCount >= std::numeric_limits<uint32_t>::max()) {
    start_.assign(1, 0);
    return;
  }
  dirs_.reserve(dirCount);
  for (uint32_t d = 0; d < dirCount; ++d) dirs_.emplace(idx.Dirs()[d], d);

  // A folder's items are recorded in name order; a name that does not sort
  // after the one before starts a second listing of the same folder (from
  // an overlapping root), which is left out.
  std::vector<uint8_t> keep(n, 0);
  std::vector<int64_t> last(dirCount, -1);
  std::vector<uint8_t> closed(dirCount, 0);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t d = idx.dir(i);
    if (closed[d]) continue;
    // An equal name closes the folder as well. Of a, c, b, d the items a and c are kept; b closes
    // the folder, so d is dropped although it sorts after c.
    if (last[d] >= 0 && !(idx.name(size_t(last[d])) < idx.name(i))) {
      closed[d] = 1;
      continue;
    }
    last[d] = int64_t(i);
    keep[i] = 1;
    // Counted one slot ahead, so the running sum below yields starts: counts 2, 0, 3 become 0, 2,
    // 2, 5, and folder 1 gets the empty slice from 2 to 2.
    ++start_[d + 1];
  }
  for (size_t d = 0; d < dirCount; ++d) start_[d + 1] += start_[d];
  order_.resize(start_[dirCount]);
  std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
  for (size_t i = 0; i < n; ++i)
    if (keep[i]) order_[fill[idx.dir(i)]++] = uint32_t(i);
}

IndexListings::Range IndexListings::children(uint32_t dir) const {
  return Range{order_.data() + start_[dir], order_.data() + start_[dir + 1]};
}

std::optional<uint32_t> IndexListings::dirOf(std::string_view path) const {
  auto it = dirs_.find(path);
  if (it == dirs_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::vector<DirItem>> IndexListings::listing(const std::string& folder) const {
  // A volume root's items name it in its parent form ("\\server\share\").
  const std::string key = paths::isRoot(style_, folder) ? paths::parent(style_, paths::join(style_, folder, "x"))
                                                        : folder;
  if (auto d = dirOf(key)) {
    std::vector<DirItem> items;
    const Range r = children(*d);
    items.reserve(size_t(r.end - r.begin));
    for (const uint32_t* p = r.begin; p != r.end; ++p) {
      items.push_back(recordedItem(idx_.Entries()[*p]));
    }
    return items;
  }
  // No items recorded: known only if its parent recorded it as a folder.
  if (paths::isRoot(style_, folder)) return std::nullopt;
  auto p = dirOf(paths::parent(style_, folder));
  if (!p) return std::nullopt;
  const std::string_view name = paths::baseName(style_, folder);
  const Range r = children(*p);
  const uint32_t* it = std::lower_bound(r.begin, r.end, name,
                                        [&](uint32_t i, std::string_view n) { return idx_.name(i) < n; });
  // An empty vector says the folder is known to hold nothing; nullopt says the index cannot tell.
  if (it != r.end && idx_.name(*it) == name && idx_.isDir(*it)) return std::vector<DirItem>{};
  return std::nullopt;
}

IndexListings::Counts IndexListings::diff(const IndexListings& before, const IndexListings& after) {
  Counts c;
  const FileIndex& a = before.idx_;
  const FileIndex& b = after.idx_;
  std::vector<uint8_t> matched(a.Dirs().size(), 0);
  for (uint32_t d = 0; d + 1 < after.start_.size(); ++d) {
    const Range nr = after.children(d);
    const auto od = before.dirOf(b.Dirs()[d]);
    if (!od) {
      c.added += nr.end - nr.begin;
      continue;
    }
    matched[*od] = 1;
    const Range orr = before.children(*od);
    const uint32_t *o = orr.begin, *n = nr.begin;
    while (o != orr.end || n != nr.end) {
      // Merge step: before a, c and after b, c gives a removed, b added, and c compared by its
      // fields. A renamed item thus counts once as removed and once as added.
      if (n == nr.end || (o != orr.end && a.name(*o) < b.name(*n))) {
        ++c.removed, ++o;
      } else if (o == orr.end || b.name(*n) < a.name(*o)) {
        ++c.added, ++n;
      } else {
        const Entry x = a.Entries()[*o], y = b.Entries()[*n];
        if (x.Size != y.Size || x.Mod != y.Mod || x.IsDir != y.IsDir) ++c.changed;
        ++o, ++n;
      }
    }
  }
  for (uint32_t d = 0; d + 1 < before.start_.size(); ++d)
    if (!matched[d]) c.removed += before.start_[d + 1] - before.start_[d];
  return c;
}

}  // namespace skimdex
