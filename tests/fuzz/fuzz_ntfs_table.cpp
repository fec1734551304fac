// Fuzzes the NTFS file table reader, whose input is a volume's raw bytes
// (any NTFS drive the user indexes, or a disk image made to attack it).
//
// Input: a first byte 'r' makes the rest one FILE record (fixups, then the
// attributes) and a runlist; anything else is a whole volume, read through a
// reader that refuses unaligned reads. Any bytes must give a table or an
// error, never a crash, a hang or a huge allocation; a read must be aligned;
// a table that was read must hold children that name real records, and
// folder paths that resolve without looping.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "index/ntfs_format.h"
#include "index/ntfs_table.h"
#include "support/ntfs_volume.h"

using namespace skimdex;

namespace {

void record(std::string bytes) {
  bytes.resize(1024);
  ntfs::Record rec;
  if (ntfs::applyFixups(bytes.data(), bytes.size()).ok()) (void)ntfs::parseRecord(bytes, rec, 1u << 20, true);
  (void)ntfs::decodeRunlist(bytes, 0, 1u << 20);
}

void volume(const std::string& bytes) {
  test::StrictVolume v(bytes);
  for (PathStyle style : {PathStyle::posix, PathStyle::windows}) {
    auto t = readVolumeTable(v, style);
    if (v.unaligned) std::abort();
    if (!t) continue;
    for (uint32_t r = 0; r < t->recordCount(); ++r) {
      for (const auto& c : t->children(r))
        if (c.record >= t->recordCount() || t->name(c).empty()) std::abort();
      (void)t->folderPath({r, 1}, '/');
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (!input.empty() && input[0] == 'r') record(input.substr(1));
  else volume(input);
  return 0;
}
