// Writes change-journal pages in the documented USN_RECORD_V2 / V3 layouts,
// as FSCTL_READ_USN_JOURNAL returns them: the next USN, then the records,
// each padded to 8 bytes. Tests build the exact bytes a volume would hand
// out, then break them where a hostile or buggy page would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "index/usn_records.h"

namespace skimdex::test {

class UsnPageWriter {
 public:
  explicit UsnPageWriter(int64_t nextUsn = 0) { put(8, uint64_t(nextUsn)); }

  // Appends r in its major version's layout (2 or 3; for 3, `fileHigh` and
  // `parentHigh` are the upper halves of the 128-bit ids). Returns where
  // the record starts, for a test that breaks it afterwards.
  size_t add(const UsnRecord& r, uint64_t fileHigh = 0, uint64_t parentHigh = 0) {
    const size_t at = bytes_.size();
    const bool v3 = r.major == 3;
    const std::u16string name = utf8::toUtf16(r.name);
    const size_t fixed = v3 ? kUsnRecordV3Fixed : kUsnRecordV2Fixed;
    const size_t len = (fixed + 2 * name.size() + 7) / 8 * 8;
    put(4, len);
    put(2, r.major);
    put(2, r.minor);
    put(8, r.file);
    if (v3) put(8, fileHigh);
    put(8, r.parent);
    if (v3) put(8, parentHigh);
    put(8, uint64_t(r.usn));
    put(8, uint64_t(r.timestamp));
    put(4, r.reason);
    put(4, r.sourceInfo);
    put(4, r.securityId);
    put(4, r.attributes);
    put(2, 2 * name.size());
    put(2, fixed);
    for (char16_t c : name) put(2, c);
    bytes_.resize(at + len, 0);
    return at;
  }

  // Overwrites `width` bytes at `at` with v, little-endian.
  void patch(size_t at, size_t width, uint64_t v) {
    for (size_t i = 0; i < width; ++i) bytes_[at + i] = uint8_t(v >> (8 * i));
  }

  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  void put(size_t width, uint64_t v) {
    for (size_t i = 0; i < width; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
  }
  std::vector<uint8_t> bytes_;
};

// An NTFS file reference from its record number and sequence number.
inline uint64_t fileRef(uint64_t record, uint16_t sequence = 1) { return (uint64_t(sequence) << 48) | record; }

}  // namespace skimdex::test
