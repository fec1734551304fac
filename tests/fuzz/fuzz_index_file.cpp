// Fuzzes the index file reader: any bytes must give an index or an error,
// never a crash, a hang or an allocation out of proportion to the input. An
// index that was read must be valid, writing it and reading it back must
// give the same index, and its lowercase table must hold each name's lower
// case and the mask of that, byte by byte (names here hold any bytes, which
// the table's word-at-a-time pass must tell from ASCII).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "index/index_file.h"
#include "index/lowercase.h"

namespace {

bool sameIndex(const skimdex::FileIndex& a, const skimdex::FileIndex& b) {
  if (a.BuiltAt != b.BuiltAt || a.Dirs().size() != b.Dirs().size() || a.entryCount() != b.entryCount()) return false;
  for (size_t i = 0; i < a.Dirs().size(); ++i)
    if (a.Dirs()[i] != b.Dirs()[i]) return false;
  for (size_t i = 0; i < a.entryCount(); ++i) {
    const skimdex::Entry x = a.Entries()[i], y = b.Entries()[i];
    if (x.Dir != y.Dir || x.Name != y.Name || x.Size != y.Size || x.Mod != y.Mod || x.IsDir != y.IsDir) return false;
  }
  return true;
}

bool tableHoldsLowerCase(const skimdex::FileIndex& idx) {
  const skimdex::LowerNames lowers = skimdex::buildLowers(idx);
  if (lowers.size() != idx.entryCount()) return false;
  for (size_t i = 0; i < idx.entryCount(); ++i) {
    const std::string want = skimdex::toLower(idx.name(i));
    uint64_t mask = 0;
    for (char c : want) mask |= skimdex::byteMask(std::string_view(&c, 1));
    if (lowers[i] != want || lowers.mask(i) != mask) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto idx = skimdex::decodeIndex(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!idx) return 0;
  if (!idx->valid()) std::abort();
  auto file = skimdex::encodeIndex(*idx);
  if (!file) std::abort();
  auto again = skimdex::decodeIndex(*file);
  if (!again || !sameIndex(*again, *idx)) std::abort();
  if (!tableHoldsLowerCase(*idx)) std::abort();
  return 0;
}
