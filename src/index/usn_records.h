// Change-journal records as a volume's FSCTL_READ_USN_JOURNAL hands them out:
// one page is the next USN to read from (8 bytes, little-endian), then the
// records end to end, each `RecordLength` bytes long.
//
// Two layouts are read, both documented: USN_RECORD_V2 (64-bit file
// references, what NTFS gives) and USN_RECORD_V3 (128-bit file ids, what
// ReFS gives, and NTFS when asked for it). A V3 id whose upper half is zero
// is an NTFS reference and is kept as one; a wider id is flagged, since no
// NTFS file table can resolve it. Names are UTF-16 and come out as WTF-8
// (base/utf8.h), so an unpaired surrogate survives to the path.
//
// A file reference is the MFT record number (low 48 bits) and its sequence
// number (high 16 bits), as NTFS stores it in a parent reference: a record
// reused for another file has another sequence number.
//
// Bad input (the pages come from the system, but are outside bytes all the
// same): a record length below its layout's fixed part, past the page's end
// or zero, a name outside its record or of odd length, a major version other
// than 2 or 3 (4 is the range-tracking layout, never asked for), or a page
// shorter than its leading USN gives an error naming the byte offset; nothing
// is read past the page, and no more records are made than the page has room
// for. Records after the first bad one are not read.
//
// Threading: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace skimdex {

// The reasons of a record (the documented USN_REASON_* bits).
namespace usn_reason {
inline constexpr uint32_t kDataOverwrite = 0x00000001;
inline constexpr uint32_t kDataExtend = 0x00000002;
inline constexpr uint32_t kDataTruncation = 0x00000004;
inline constexpr uint32_t kNamedDataOverwrite = 0x00000010;
inline constexpr uint32_t kNamedDataExtend = 0x00000020;
inline constexpr uint32_t kNamedDataTruncation = 0x00000040;
inline constexpr uint32_t kFileCreate = 0x00000100;
inline constexpr uint32_t kFileDelete = 0x00000200;
inline constexpr uint32_t kEaChange = 0x00000400;
inline constexpr uint32_t kSecurityChange = 0x00000800;
inline constexpr uint32_t kRenameOldName = 0x00001000;
inline constexpr uint32_t kRenameNewName = 0x00002000;
inline constexpr uint32_t kIndexableChange = 0x00004000;
inline constexpr uint32_t kBasicInfoChange = 0x00008000;
inline constexpr uint32_t kHardLinkChange = 0x00010000;
inline constexpr uint32_t kCompressionChange = 0x00020000;
inline constexpr uint32_t kEncryptionChange = 0x00040000;
inline constexpr uint32_t kObjectIdChange = 0x00080000;
inline constexpr uint32_t kReparsePointChange = 0x00100000;
inline constexpr uint32_t kStreamChange = 0x00200000;
inline constexpr uint32_t kClose = 0x80000000;
}  // namespace usn_reason

inline constexpr uint32_t kUsnAttributeDirectory = 0x10;  // FILE_ATTRIBUTE_DIRECTORY

struct UsnRecord {
  uint16_t major = 2;
  uint16_t minor = 0;
  uint64_t file = 0;     // file reference (see above)
  uint64_t parent = 0;   // its folder's reference when the record was written
  bool wideIds = false;  // a V3 id of either with its upper half set: no NTFS reference
  int64_t usn = 0;
  int64_t timestamp = 0;  // FILETIME ticks
  uint32_t reason = 0;
  uint32_t sourceInfo = 0;
  uint32_t securityId = 0;
  uint32_t attributes = 0;
  std::string name;  // WTF-8

  bool isDir() const { return (attributes & kUsnAttributeDirectory) != 0; }
  bool operator==(const UsnRecord&) const = default;
};

struct UsnPage {
  int64_t nextUsn = 0;  // where the next read starts
  std::vector<UsnRecord> records;
};

// The fixed parts of the two layouts, up to where the name starts.
inline constexpr size_t kUsnRecordV2Fixed = 60;
inline constexpr size_t kUsnRecordV3Fixed = 76;

Expected<UsnPage> parseUsnPage(std::span<const uint8_t> page);

}  // namespace skimdex
