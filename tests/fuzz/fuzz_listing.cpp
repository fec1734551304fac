// Fuzzes the listing reader (`skimdex-cli index --from-list`, whose input
// may be anything piped to it): any bytes must give an index or an error
// naming a line, never a crash or a hang. An index that was read must be
// valid, hold no more entries than the input has lines, give every entry a
// non-empty name free of the style's separators that joins its folder to a
// clean path of that parent and name, and survive the index file: writing
// it and reading it back gives the same entries.
//
// Input: a first byte 'w' reads the rest in the Windows style, anything else
// the whole input in the POSIX style.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "index/index_file.h"
#include "index/listing.h"
#include "support/index_text.h"

using namespace skimdex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool windows = !text.empty() && text[0] == 'w';
  if (windows) text.remove_prefix(1);
  const PathStyle style = windows ? PathStyle::windows : PathStyle::posix;

  auto idx = indexFromListing(text, style);
  if (!idx) {
    if (idx.error().text.rfind("line ", 0) != 0) std::abort();  // every refusal names its line
    return 0;
  }
  if (!idx->valid()) std::abort();
  if (idx->entryCount() > size_t(std::count(text.begin(), text.end(), '\n')) + 1) std::abort();
  const std::string_view separators = windows ? std::string_view("\\/") : std::string_view("/");
  for (size_t i = 0; i < idx->entryCount(); ++i) {
    const std::string_view name = idx->name(i);
    if (name.empty() || name.find_first_of(separators) != std::string_view::npos) std::abort();
    // The entry's folder and name put together again: a clean path whose
    // parent and name they are.
    const std::string full = fullPath(*idx, i, style);
    if (paths::clean(style, full) != full || paths::baseName(style, full) != name ||
        paths::parent(style, full) != idx->Dirs()[idx->dir(i)])
      std::abort();
  }
  auto bytes = encodeIndex(*idx);
  if (!bytes) std::abort();
  auto back = decodeIndex(*bytes);
  if (!back || test::describe(*back) != test::describe(*idx)) std::abort();
  return 0;
}
