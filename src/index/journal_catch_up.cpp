/*
 * Reads the change journals of the configured folders' volumes from recorded positions and gathers
 * the result in one `ChangeSet`. `changesSince` reduces the folders to distinct volumes, finds
 * each one's recorded position and passes it to `readVolume`, which checks that the position still
 * fits the journal, then reads, parses and marks page by page. The first failure ends the whole
 * call, and the marks gathered so far are dropped with it.
 */
#include "index/journal_catch_up.h"

#include <algorithm>

#include "base/paths.h"
#include "index/lowercase.h"
#include "index/usn_records.h"

namespace skimdex {
namespace {

// Keeps first-seen order and lists each volume once. Folders without a volume yield one "" entry,
// which `positions` skips and `changesSince` turns into an error.
std::vector<std::string> volumesOf(const JournalCatchUp& c, const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  for (const std::string& f : folders) {
    std::string v = c.volumeOf(f);
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(std::move(v));
  }
  return out;
}

// The resolver's paths with a configured folder's own spelling where they lie
// under one: the index's paths start with the folder as configured.
class RootSpelling final : public FolderResolver {
 public:
  RootSpelling(FolderResolver& inner, const std::vector<std::string>& roots, PathStyle style)
      : inner_(inner), style_(style) {
    for (const std::string& r : roots) roots_.push_back(paths::clean(style, r));
  }
  std::optional<std::string> folderPath(uint64_t ref) override {
    std::optional<std::string> p = inner_.folderPath(ref);
    if (!p || style_ != PathStyle::windows) return p;
    for (const std::string& root : roots_) {
      // The size test keeps the indexing below in range, and a path that already starts with the
      // root's spelling needs no rewrite. An empty root counts as such a prefix, so `root.back()`
      // is not reached for it.
      if (p->size() < root.size() || p->compare(0, root.size(), root) == 0) continue;
      const bool boundary = p->size() == root.size() || paths::isSeparator(style_, root.back()) ||
                            paths::isSeparator(style_, (*p)[root.size()]);
      if (boundary && toLower(std::string_view(*p).substr(0, root.size())) == toLower(root))
        return root + p->substr(root.size());
    }
    return p;
  }

 private:
  FolderResolver& inner_;
  PathStyle style_;
  std::vector<std::string> roots_;
};

}  // namespace

JournalCatchUp::JournalCatchUp(JournalOpener open, ResolverFactory resolvers, PathStyle style)
    : open_(std::move(open)), resolvers_(std::move(resolvers)), style_(style) {}

std::string JournalCatchUp::volumeOf(const std::string& folder) const {
  // Only a drive letter names a local volume; a share is another machine's.
  if (paths::volumeLength(style_, folder) != 2 || folder[1] != ':') return {};
  const char letter = folder[0];
  if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'))) return {};
  // Clearing bit 0x20 turns an ASCII letter to upper case ("c" 0x63 becomes "C" 0x43), so "c:\a"
  // and "C:\b" count as one volume and match a recorded "C:".
  return {char(letter & ~0x20), ':'};
}

std::vector<JournalPosition> JournalCatchUp::positions(const std::vector<std::string>& folders) {
  std::vector<JournalPosition> out;
  for (const std::string& v : volumesOf(*this, folders)) {
    if (v.empty()) continue;
    auto journal = open_(v);
    if (!journal) continue;
    auto data = (*journal)->query();
    if (data) out.push_back({v, data->journalId, data->nextUsn});
  }
  return out;
}

Expected<ChangeSet> JournalCatchUp::changesSince(const std::vector<JournalPosition>& recorded,
                                                 const std::vector<std::string>& folders) {
  ChangeSet changes(style_);
  for (const std::string& v : volumesOf(*this, folders)) {
    if (v.empty()) return Error{"a configured folder lies on no volume with a change journal"};
    auto at = std::find_if(recorded.begin(), recorded.end(), [&](const JournalPosition& p) { return p.volume == v; });
    if (at == recorded.end()) return Error{"no change journal position recorded for " + v};
    if (Status st = readVolume(*at, folders, changes); !st.ok()) return st.error();
  }
  return changes;
}

Status JournalCatchUp::readVolume(const JournalPosition& from, const std::vector<std::string>& folders,
                                  ChangeSet& changes) {
  const std::string& v = from.volume;
  auto journal = open_(v);
  if (!journal) return journal.error();
  auto data = (*journal)->query();
  if (!data) return data.error();
  // USNs compare only within one journal, so the id is checked before the ranges.
  if (data->journalId != from.journalId) return Error{"the change journal of " + v + " was made again"};
  // With a recorded 4000 and a first USN of 5000 the records between are gone, so the changes
  // would be incomplete. A position equal to the first USN still passes.
  if (from.nextUsn < data->firstUsn || from.nextUsn < data->lowestValidUsn)
    return Error{"the change journal of " + v + " no longer holds the changes since the index was stored"};
  if (from.nextUsn > data->nextUsn) return Error{"the change journal of " + v + " ends before the recorded position"};
  if (from.nextUsn == data->nextUsn) return {};
  auto table = resolvers_(v);
  if (!table) return table.error();
  RootSpelling resolver(**table, folders, style_);
  page_.resize(kPageBytes);
  int64_t usn = from.nextUsn;
  // The end is the one queried above, so records written during the loop do not keep it running.
  while (usn < data->nextUsn) {
    auto got = (*journal)->read(usn, from.journalId, page_);
    if (!got) return got.error();
    auto page = parseUsnPage(std::span<const uint8_t>(page_.data(), std::min(*got, page_.size())));
    if (!page) return Error{v + ": " + page.error().text};
    if (Status st = addJournalHints(page->records, resolver, changes); !st.ok()) return st;
    // Short of the end the journal has records; a page that does not move on would repeat.
    if (page->records.empty() || page->nextUsn <= usn)
      return Error{"the change journal of " + v + " stopped at " + std::to_string(usn) + " before its end"};
    usn = page->nextUsn;
  }
  return {};
}

}  // namespace skimdex
