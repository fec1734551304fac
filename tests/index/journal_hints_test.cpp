/*
 * Feeds hand-made USN records to addJournalHints and checks which folders end up marked. A record
 * marks its parent folder if that reference still resolves; a folder that was created or renamed
 * is also marked with its whole tree, at the path its own reference has now. Paths come from the
 * resolver's map of the present volume, so records about vanished folders must fall away without
 * an error. Ids that can't be turned into an NTFS reference fail the call.
 */
#include "index/journal_hints.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/usn_page.h"

namespace skimdex {
namespace {

using namespace usn_reason;
using test::fileRef;

// The volume now: C:\docs (record 30) holds C:\docs\new (31, made again
// under an old name) and C:\docs\moved (32, a renamed folder); record 40
// was C:\old, deleted, its number since reused under sequence 2.
class FakeResolver : public FolderResolver {
 public:
  // The key is the whole reference, sequence included. Record 40 under sequence 1 therefore finds
  // nothing, though the map holds 40 under sequence 2; matching by number alone would mark
  // C:\reused.
  std::optional<std::string> folderPath(uint64_t ref) override {
    auto it = folders.find(ref);
    if (it == folders.end()) return std::nullopt;
    return it->second;
  }
  std::map<uint64_t, std::string> folders = {{fileRef(5, 5), "C:\\"},
                                             {fileRef(30), "C:\\docs"},
                                             {fileRef(31), "C:\\docs\\new"},
                                             {fileRef(32), "C:\\docs\\moved"},
                                             {fileRef(40, 2), "C:\\reused"}};
};

UsnRecord rec(uint64_t file, uint64_t parent, uint32_t reason, bool dir = false) {
  UsnRecord r;
  r.file = file;
  r.parent = parent;
  r.reason = reason;
  r.attributes = dir ? kUsnAttributeDirectory : 0x20;
  // Every record has the same name, yet no expected path contains it: folders are found by
  // reference, not by name.
  r.name = "n";
  return r;
}

// Each marked folder, with "+" for one read again with all below it.
std::vector<std::string> marks(const ChangeSet& c) {
  std::vector<std::string> out;
  for (const std::string& f : c.marked()) out.push_back((c.mustReadTree(f) ? "+" : "") + f);
  return out;
}

struct Case {
  const char* name;
  std::vector<UsnRecord> records;
  std::vector<std::string> marked;
};

TEST(JournalHints, MarksWhatAWalkWouldSeeDifferently) {
  const uint64_t file = fileRef(100), docs = fileRef(30), root = fileRef(5, 5);
  const std::vector<Case> cases = {
      {"a file written, then closed",
       {rec(file, docs, kDataExtend), rec(file, docs, kDataExtend | kClose)},
       {"C:\\docs"}},
      {"times or attributes", {rec(file, docs, kBasicInfoChange)}, {"C:\\docs"}},
      {"a hard link or a reparse point",
       {rec(file, docs, kHardLinkChange), rec(file, root, kReparsePointChange)},
       {"C:\\", "C:\\docs"}},
      {"nothing a walk records", {rec(file, docs, kSecurityChange | kEaChange | kObjectIdChange | kClose)}, {}},
      {"a file renamed across folders",
       {rec(file, docs, kRenameOldName), rec(file, root, kRenameNewName)},
       {"C:\\", "C:\\docs"}},
      {"a folder made again under an old name",
       {rec(fileRef(31), docs, kFileDelete, true), rec(fileRef(31), docs, kFileCreate, true)},
       {"C:\\docs", "+C:\\docs\\new"}},
      {"a folder renamed: read again where it is now",
       {rec(fileRef(32), root, kRenameOldName, true), rec(fileRef(32), docs, kRenameNewName | kClose, true)},
       {"C:\\", "C:\\docs", "+C:\\docs\\moved"}},
      {"a folder made and deleted since", {rec(fileRef(50), docs, kFileCreate, true)}, {"C:\\docs"}},
      {"a deleted folder's contents: their folder is gone",
       {rec(file, fileRef(40, 1), kFileDelete), rec(fileRef(40, 1), docs, kFileDelete | kClose, true)},
       {"C:\\docs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeResolver resolver;
    ChangeSet changes(PathStyle::windows);
    ASSERT_TRUE(addJournalHints(c.records, resolver, changes).ok());
    EXPECT_EQ(marks(changes), c.marked);
    // A renamed folder is reported through marks alone, so its new path is read again and not
    // treated as a move.
    EXPECT_TRUE(changes.moves().empty());
  }
}

TEST(JournalHints, RefusesIdsNoFileTableResolves) {
  UsnRecord wide = rec(fileRef(100), fileRef(30), kFileCreate);
  wide.major = 3;
  wide.wideIds = true;
  FakeResolver resolver;
  ChangeSet changes(PathStyle::windows);
  // The ordinary record comes first to show that one wide id fails the call even after a usable
  // record.
  const std::vector<UsnRecord> records = {rec(fileRef(100), fileRef(30), kFileCreate), wide};
  const Status st = addJournalHints(records, resolver, changes);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().text.find("no NTFS reference"), std::string::npos);
}

}  // namespace
}  // namespace skimdex
