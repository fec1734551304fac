// Fuzzes the change-journal page reader: any bytes must give records or an
// error, never a crash, a hang or more records than the page has room for.
// Records that were read must read back the same once written again in
// their layout, and turning them into hints must hold up for any of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "index/journal_hints.h"
#include "index/usn_records.h"
#include "support/usn_page.h"

namespace {

// Every even record number is a folder somewhere; the odd ones are gone.
class AnyResolver : public skimdex::FolderResolver {
 public:
  std::optional<std::string> folderPath(uint64_t ref) override {
    if (ref % 2 != 0) return std::nullopt;
    return "C:\\f" + std::to_string(ref % 1000);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto page = skimdex::parseUsnPage(std::span<const uint8_t>(data, size));
  if (!page) return 0;
  if (page->records.size() > size / skimdex::kUsnRecordV2Fixed) std::abort();

  skimdex::test::UsnPageWriter again(page->nextUsn);
  for (const skimdex::UsnRecord& r : page->records) again.add(r, r.wideIds ? 1 : 0);
  auto reread = skimdex::parseUsnPage(again.bytes());
  if (!reread || reread->nextUsn != page->nextUsn || reread->records != page->records) std::abort();

  AnyResolver resolver;
  skimdex::ChangeSet changes(skimdex::PathStyle::windows);
  (void)skimdex::addJournalHints(page->records, resolver, changes);
  return 0;
}
