// Fuzzes the index file reader: any bytes must give an index or an error,
// never a crash, a hang or an allocation out of proportion to the input. An
// index that was read must be valid, writing it and reading it back must
// give the same index, and its lowercase table must hold each name's lower
// case and the mask of that, byte by byte (names here hold any bytes, which
// the table's word-at-a-time pass must tell from ASCII).
//
// Every program loads with the lowercase table built on a second thread
// behind the decoder, so each input is also read that way, handed out in
// pieces: that load must end as the plain one does (the same index or the
// same error text), and its table must be the one buildLowers makes for the
// index. The pieces are picked from a hash of the input, so a crash
// reproduces from its input alone while the corpus still goes through many
// chunk and read sizes: the reader's refills are where positions go stale.
// Some inputs are also cut short or fail to read part way, which stops the
// second thread early.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "index/index_file.h"
#include "index/lowercase.h"
#include "support/index_text.h"

namespace {

using skimdex::test::describe;
using skimdex::test::describeTable;
using skimdex::test::outcome;
using skimdex::test::PieceFile;

[[noreturn]] void mismatch(const char* what, const std::string& got, const std::string& want) {
  std::fprintf(stderr, "%s\n--- got\n%s\n--- want\n%s\n", what, got.c_str(), want.c_str());
  std::abort();
}

uint64_t hashOf(std::string_view in) {
  uint64_t h = 14695981039346656037u;  // FNV-1a
  for (unsigned char c : in) h = (h ^ c) * 1099511628211u;
  return h ^ (h >> 29);
}

// A size in [1, most]; small ones are the likeliest, since they put the
// most boundaries across refills.
size_t pick(uint64_t& h, size_t most) {
  const size_t bands[] = {8, 64, 1024, most};
  const size_t band = bands[h & 3];
  h >>= 2;
  const size_t n = 1 + size_t(h % std::min(band, most));
  h >>= 16;
  return n;
}

void checkWithLowers(std::string_view in, const skimdex::Expected<skimdex::FileIndex>& whole) {
  uint64_t h = hashOf(in);
  const size_t chunk = pick(h, in.size() + 1);
  const bool fullReads = h & 1;
  h >>= 1;
  const size_t most = fullReads ? chunk : pick(h, chunk);
  // One input in eight is read from a file that fails part way, one in
  // eight from a file that ends before the size it had when opened; the
  // plain load in the same pieces says how those end.
  const unsigned hostile = unsigned(h & 7);
  h >>= 3;
  const size_t at = size_t(h % (in.size() + 1));
  std::string bytes(in);
  size_t failAfter = SIZE_MAX;
  if (hostile == 0) failAfter = at;
  if (hostile == 1) bytes.resize(at);
  auto open = [&] {
    PieceFile f(bytes, most, in.size());
    f.failAfter = failAfter;
    return f;
  };

  std::string want;
  if (hostile <= 1) {
    PieceFile plain = open();
    want = outcome(skimdex::decodeIndex(plain, chunk));
  } else {
    want = outcome(whole);
  }
  PieceFile file = open();
  const auto loaded = skimdex::decodeIndexWithLowers(file, chunk);
  const std::string got = loaded ? describe(loaded->index) : "error: " + loaded.error().text;
  if (got != want) mismatch("the load with the table ends otherwise than the plain load", got, want);
  if (!loaded) return;
  const std::string table = describeTable(loaded->index, loaded->lowers);
  const std::string built = describeTable(loaded->index, skimdex::buildLowers(loaded->index));
  if (table != built) mismatch("the table built alongside is not buildLowers' table", table, built);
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
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto idx = skimdex::decodeIndex(in);
  if (idx) {
    if (!idx->valid()) std::abort();
    auto file = skimdex::encodeIndex(*idx);
    if (!file) std::abort();
    const std::string again = outcome(skimdex::decodeIndex(*file));
    if (again != describe(*idx)) mismatch("writing and reading back changes the index", again, describe(*idx));
    if (!tableHoldsLowerCase(*idx)) std::abort();
  }
  checkWithLowers(in, idx);
  return 0;
}
