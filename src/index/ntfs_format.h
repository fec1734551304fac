// NTFS on-disk structures as the file table reader needs them: the boot
// sector, runlists (where a non-resident attribute's clusters lie), and FILE
// records with their update-sequence fixups and the attributes an index
// takes ($STANDARD_INFORMATION, $FILE_NAME, unnamed $DATA, $REPARSE_POINT,
// $ATTRIBUTE_LIST's presence).
//
// Everything here reads bytes that came from a volume and may be hostile:
// every offset and length is checked against the buffer it points into, a
// value that does not fit gives an error value, and nothing allocates more
// than a small multiple of the bytes it was handed (a runlist has at most one
// run per two bytes of its encoding, a record at most one name per 0x42
// bytes). Multi-byte fields are little-endian and read byte by byte, so any
// alignment works.
//
// Threading: pure functions over caller-owned buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace skimdex::ntfs {

// The geometry the boot sector gives.
struct BootSector {
  uint32_t bytesPerSector = 0;  // 256 to 4096, a power of two
  uint32_t clusterSize = 0;     // bytes, a power of two up to 2 MiB
  uint32_t recordSize = 0;      // bytes per FILE record, 512 to 64 KiB, a power of two
  uint64_t clusterCount = 0;    // clusters on the volume
  uint64_t mftCluster = 0;      // first cluster of $MFT
  uint64_t serial = 0;
};
// `sector` is the volume's first sector (at least 512 bytes).
Expected<BootSector> parseBootSector(std::string_view sector);

// One run of clusters: `length` clusters of the attribute starting at `vcn`
// lie at `lcn` on the volume; `lcn` < 0 for a sparse run (no clusters).
struct Run {
  uint64_t vcn = 0;
  int64_t lcn = 0;
  uint64_t length = 0;
};
// Decodes a mapping pairs array starting at virtual cluster `firstVcn`.
// Refused: a run past the encoding's end, a field wider than eight bytes, a
// zero length, a cluster number past `clusterCount` (the run would read
// outside the volume), or a run count past `clusterCount` in total.
Expected<std::vector<Run>> decodeRunlist(std::string_view bytes, uint64_t firstVcn, uint64_t clusterCount);

// Applies the update-sequence fixups of a multi-sector record in place: the
// last two bytes of every 512-byte stride must hold the record's update
// sequence number and get their saved bytes back. Refused: a record whose
// size is not a multiple of 512, an array that does not fit in the first
// stride or has the wrong count, a stride whose check bytes differ (a torn
// write).
Status applyFixups(char* record, size_t size);

// Attribute type codes.
enum : uint32_t {
  kStandardInformation = 0x10,
  kAttributeList = 0x20,
  kFileName = 0x30,
  kData = 0x80,
  kReparsePoint = 0xC0,
  kEndMarker = 0xFFFFFFFF,
};

// Reparse tags the walk treats as links.
constexpr uint32_t kTagMountPoint = 0xA0000003;
constexpr uint32_t kTagSymlink = 0xA000000C;

// $FILE_NAME namespaces.
enum class NameSpace : uint8_t { posix = 0, win32 = 1, dos = 2, win32AndDos = 3 };

// A reference to a FILE record: its number and the sequence number it had
// when the reference was made (a reused record has a higher one).
struct FileRef {
  uint64_t record = 0;  // 48 bits
  uint16_t sequence = 0;
  static FileRef from(uint64_t raw) { return {raw & 0xFFFFFFFFFFFFull, uint16_t(raw >> 48)}; }
};

struct FileName {
  FileRef parent;
  NameSpace space = NameSpace::posix;
  std::u16string name;
};

// What one FILE record holds. For an extension record (`base.record` != 0)
// only the attributes are meaningful: they belong to the base record.
struct Record {
  bool inUse = false;
  bool isDir = false;  // it has a file name index
  uint16_t sequence = 0;
  FileRef base;  // record 0 for a base record
  bool hasStdInfo = false;
  uint64_t modTime = 0;  // last data write, 100 ns since 1601 UTC
  uint32_t attributes = 0;
  std::vector<FileName> names;
  bool hasData = false;  // the unnamed $DATA's first extent is here
  uint64_t dataSize = 0;
  uint32_t reparseTag = 0;  // 0: none
  std::string reparseData;  // the resident $REPARSE_POINT value, when there is one
  bool hasAttributeList = false;
  std::string attributeList;           // its value, when resident
  std::vector<Run> attributeListRuns;  // its clusters, when not
  uint64_t attributeListSize = 0;
  // With `wantDataRuns`: the unnamed $DATA's runs held in this record.
  std::vector<Run> dataRuns;
  uint64_t dataAllocated = 0;  // bytes, from the first extent
};

// Parses a record whose fixups were applied. A record without the "FILE"
// signature (never written, or zeroed) is not an error: `inUse` is false.
// Refused: a header or attribute that points outside the record, an
// attribute whose length is too short for its own header or runs past the
// record, a $FILE_NAME or $STANDARD_INFORMATION shorter than its fields.
// `clusterCount` bounds the runs read with `wantDataRuns` and of a
// non-resident attribute list.
Status parseRecord(std::string_view record, Record& out, uint64_t clusterCount, bool wantDataRuns = false);

// Mod time in whole seconds since 1970 UTC (floored), as the walk gives it.
int64_t unixSeconds(uint64_t fileTime);

}  // namespace skimdex::ntfs
