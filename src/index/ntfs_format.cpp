/*
 * Turns raw volume bytes into checked values: boot sector geometry, cluster runs from an encoded
 * runlist, and a `Record` from a FILE record. A record passes through `applyFixups` first, in
 * place, and then `parseRecord`, which walks its attributes. For each attribute `readAttr` checks
 * the header and cuts out name and value, and `readAttribute` takes the fields by type, relying on
 * the bounds already proved. Nothing is kept between calls, and a failed check comes back as an
 * error value.
 */
#include "index/ntfs_format.h"

#include <cstring>

namespace skimdex::ntfs {
namespace {

// Goes from the highest byte down, so the bytes 34 12 give 0x1234. The cast keeps bytes of 0x80
// and up from being sign-extended. `n` is at most 8.
uint64_t le(const char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | uint8_t(p[i]);
  return v;
}
uint16_t le16(const char* p) { return uint16_t(le(p, 2)); }
uint32_t le32(const char* p) { return uint32_t(le(p, 4)); }
uint64_t le64(const char* p) { return le(p, 8); }

bool powerOfTwo(uint64_t v) { return v && !(v & (v - 1)); }

Error bad(const std::string& what) { return Error{"damaged NTFS record: " + what}; }

// Fixups go by 512 bytes whatever sector size the boot sector gives.
constexpr size_t kStride = 512;

// One attribute's header, checked against the record.
struct Attr {
  uint32_t type = 0;
  bool nonResident = false;
  std::string_view nameBytes;  // UTF-16LE
  std::string_view value;      // resident only
  std::string_view whole;      // the attribute, header included
};

// `at` must not be past the end of `rec`, or the unsigned subtraction wraps; `parseRecord` keeps
// to that.
Status readAttr(std::string_view rec, size_t at, Attr& a) {
  if (rec.size() - at < 16) return bad("attribute header past the record");
  const char* p = rec.data() + at;
  const uint32_t len = le32(p + 4);
  // A length of at least 16 also guarantees that the walk in `parseRecord` moves forward.
  if (len < 16 || len % 8 || len > rec.size() - at) return bad("attribute length");
  a.whole = rec.substr(at, len);
  a.type = le32(p);
  a.nonResident = p[8] != 0;
  const size_t nameLen = uint8_t(p[9]) * 2u, nameOff = le16(p + 10);
  // Offset first, then length against what is left: no sum is formed that could overflow.
  if (nameOff > len || nameLen > len - nameOff) return bad("attribute name outside it");
  a.nameBytes = a.whole.substr(nameOff, nameLen);
  // `parseRecord` reuses one `Attr`, so the value of the attribute before must not linger.
  a.value = {};
  if (!a.nonResident) {
    if (len < 24) return bad("resident attribute header");
    const size_t valLen = le32(p + 16), valOff = le16(p + 20);
    if (valOff > len || valLen > len - valOff) return bad("attribute value outside it");
    a.value = a.whole.substr(valOff, valLen);
  } else if (len < 64) {
    // The 64 bytes cover each fixed field that `attrRuns` and `readAttribute` read later, up to
    // the size at 0x30, without further checks.
    return bad("non-resident attribute header");
  }
  return {};
}

// The fixed part is 0x42 bytes with the name's length, in UTF-16 units, at 0x40; the name follows
// it.
Status readFileName(std::string_view v, Record& out) {
  if (v.size() < 0x42) return bad("$FILE_NAME too short");
  FileName fn;
  fn.parent = FileRef::from(le64(v.data()));
  fn.space = NameSpace(uint8_t(v[0x41]) & 3);
  const size_t units = uint8_t(v[0x40]);
  if (v.size() - 0x42 < units * 2) return bad("$FILE_NAME name past its value");
  // With attribute bit 0x400 set, the field at 0x3C holds the reparse tag. It only fills an empty
  // `reparseTag`, whereas a resident $REPARSE_POINT overwrites it, so the order of the attributes
  // does not matter.
  if (le32(v.data() + 0x38) & 0x400 && !out.reparseTag) out.reparseTag = le32(v.data() + 0x3C);
  fn.name.resize(units);
  for (size_t i = 0; i < units; ++i) fn.name[i] = char16_t(le16(v.data() + 0x42 + 2 * i));
  out.names.push_back(std::move(fn));
  return {};
}

// A non-resident attribute's runs; `lowVcn` is where they start.
Expected<std::vector<Run>> attrRuns(const Attr& a, uint64_t clusterCount) {
  const char* p = a.whole.data();
  const size_t off = le16(p + 0x20);
  if (off > a.whole.size()) return bad("runlist outside its attribute");
  return decodeRunlist(a.whole.substr(off), le64(p + 0x10), clusterCount);
}

Status readAttribute(const Attr& a, Record& out, uint64_t clusterCount, bool wantDataRuns) {
  const char* p = a.whole.data();
  switch (a.type) {
    case kStandardInformation:
      if (a.nonResident || a.value.size() < 0x24) return bad("$STANDARD_INFORMATION");
      out.hasStdInfo = true;
      out.modTime = le64(a.value.data() + 8);
      out.attributes = le32(a.value.data() + 0x20);
      return {};
    case kFileName:
      if (a.nonResident) return bad("non-resident $FILE_NAME");
      return readFileName(a.value, out);
    case kReparsePoint:
      if (!a.nonResident) {
        if (a.value.size() < 8) return bad("$REPARSE_POINT too short");
        out.reparseTag = le32(a.value.data());
        out.reparseData.assign(a.value);
      }
      return {};  // a non-resident one's tag is also in the $FILE_NAME (above)
    case kAttributeList:
      out.hasAttributeList = true;
      if (!a.nonResident) {
        out.attributeList.assign(a.value);
        out.attributeListSize = a.value.size();
        return {};
      } else {
        auto runs = attrRuns(a, clusterCount);
        if (!runs) return runs.error();
        out.attributeListRuns = std::move(*runs);
        out.attributeListSize = le64(p + 0x30);
        return {};
      }
    case kData: {
      if (!a.nameBytes.empty()) return {};  // a named stream: the walk shows the unnamed one's size
      // A stream split into extents has one attribute for each, and only the one starting at
      // cluster 0 supplies the sizes. Runs are collected from each extent.
      const bool first = !a.nonResident || le64(p + 0x10) == 0;
      if (first) {
        out.hasData = true;
        out.dataSize = a.nonResident ? le64(p + 0x30) : a.value.size();
        out.dataAllocated = a.nonResident ? le64(p + 0x28) : 0;
      }
      if (wantDataRuns && a.nonResident) {
        auto runs = attrRuns(a, clusterCount);
        if (!runs) return runs.error();
        out.dataRuns.insert(out.dataRuns.end(), runs->begin(), runs->end());
      }
      return {};
    }
    default: return {};
  }
}

}  // namespace

Expected<BootSector> parseBootSector(std::string_view s) {
  if (s.size() < 512 || std::memcmp(s.data() + 3, "NTFS    ", 8) != 0) return Error{"not an NTFS volume"};
  const char* p = s.data();
  BootSector b;
  b.bytesPerSector = le16(p + 0x0B);
  const uint8_t spc = uint8_t(p[0x0D]);
  // Up to 0x80 the byte is the count itself; from 0xF4 up it is a negative exponent, so 0xF4 (244)
  // gives 1 << 12 = 4096 sectors. Values between give 0, which `powerOfTwo` refuses below.
  const uint64_t sectorsPerCluster = spc <= 0x80 ? spc : (spc >= 0xF4 ? uint64_t(1) << (256 - spc) : 0);
  if (!powerOfTwo(b.bytesPerSector) || b.bytesPerSector < 256 || b.bytesPerSector > 4096 ||
      !powerOfTwo(sectorsPerCluster) || b.bytesPerSector * sectorsPerCluster > (2u << 20))
    return Error{"NTFS boot sector: bad sector or cluster size"};
  b.clusterSize = uint32_t(b.bytesPerSector * sectorsPerCluster);
  const int8_t cpr = int8_t(p[0x40]);
  // Positive counts clusters, negative is a power of two in bytes: 0xF6 is -10 and gives 1024.
  // Zero and anything below -31 become 0 and are refused.
  const uint64_t recordSize = cpr > 0 ? uint64_t(cpr) * b.clusterSize : (cpr < 0 && cpr >= -31 ? 1ull << -cpr : 0);
  if (!powerOfTwo(recordSize) || recordSize < 512 || recordSize > 65536)
    return Error{"NTFS boot sector: bad file record size"};
  b.recordSize = uint32_t(recordSize);
  // The field counts sectors. The divisor is not zero, since `powerOfTwo` has passed it.
  b.clusterCount = le64(p + 0x28) / sectorsPerCluster;
  b.mftCluster = le64(p + 0x30);
  b.serial = le64(p + 0x48);
  if (b.mftCluster >= b.clusterCount) return Error{"NTFS boot sector: the file table lies past the volume"};
  return b;
}

Expected<std::vector<Run>> decodeRunlist(std::string_view bytes, uint64_t firstVcn, uint64_t clusterCount) {
  std::vector<Run> runs;
  uint64_t vcn = firstVcn, total = 0;
  int64_t lcn = 0;
  size_t i = 0;
  while (i < bytes.size() && bytes[i] != 0) {
    // The low half is the width of the length, the high half that of the offset. 21 10 00 01 is a
    // run of 16 clusters at 0x100; 11 08 F0 after it is 8 clusters 16 lower, at 0xF0.
    const int lenBytes = uint8_t(bytes[i]) & 15, offBytes = uint8_t(bytes[i]) >> 4;
    if (lenBytes == 0 || lenBytes > 8 || offBytes > 8) return Error{"bad runlist: field width"};
    if (bytes.size() - i - 1 < size_t(lenBytes + offBytes)) return Error{"bad runlist: past its end"};
    const char* p = bytes.data() + i + 1;
    const uint64_t length = le(p, lenBytes);
    // `total` never exceeds `clusterCount`, so the subtraction cannot wrap. Sparse runs count
    // towards it too.
    if (length == 0 || length > clusterCount - total) return Error{"bad runlist: run length"};
    total += length;
    Run r{vcn, -1, length};
    if (offBytes) {
      uint64_t raw = le(p + lenBytes, offBytes);
      // An eight-byte offset already fills the word, and shifting by 64 would be undefined.
      if (offBytes < 8 && (raw >> (offBytes * 8 - 1)) & 1) raw |= ~0ull << (offBytes * 8);  // sign-extend
      // The offset is relative to the last run that had clusters; a sparse run leaves `lcn` alone.
      // The sum is unsigned so that a hostile offset wraps instead of overflowing a signed value.
      lcn = int64_t(uint64_t(lcn) + raw);
      if (lcn < 0 || uint64_t(lcn) >= clusterCount || length > clusterCount - uint64_t(lcn))
        return Error{"bad runlist: clusters past the volume"};
      r.lcn = lcn;
    }
    runs.push_back(r);
    vcn += length;
    i += 1 + lenBytes + offBytes;
  }
  return runs;
}

Status applyFixups(char* rec, size_t size) {
  if (size < kStride || size % kStride) return bad("record size");
  const size_t off = le16(rec + 4), count = le16(rec + 6);
  // One entry for the sequence number and one per stride: 1024 bytes need a count of 3. The array
  // must end before byte 510, because those last two bytes of the stride are themselves replaced.
  if (count != size / kStride + 1 || off % 2 || off < 8 || off + 2 * count > kStride - 2)
    return bad("update sequence array");
  const char* usn = rec + off;
  for (size_t i = 1; i < count; ++i) {
    // For i = 1 this is byte 510, for i = 2 byte 1022. A mismatch returns with the earlier strides
    // already restored, so the buffer is of no use after an error.
    char* tail = rec + i * kStride - 2;
    if (std::memcmp(tail, usn, 2) != 0) return bad("update sequence mismatch (a torn write)");
    std::memcpy(tail, usn + 2 * i, 2);
  }
  return {};
}

Status parseRecord(std::string_view rec, Record& out, uint64_t clusterCount, bool wantDataRuns) {
  out = Record{};
  if (rec.size() < 48 || std::memcmp(rec.data(), "FILE", 4) != 0) return {};
  const char* p = rec.data();
  const uint16_t flags = le16(p + 0x16);
  out.sequence = le16(p + 0x10);
  out.base = FileRef::from(le64(p + 0x20));
  out.isDir = flags & 2;
  // A free record still reports its sequence, base and folder flag, but its attributes are not
  // read.
  if (!(flags & 1)) return {};
  const size_t used = le32(p + 0x18);
  size_t at = le16(p + 0x14);
  if (used > rec.size() || at > used) return bad("record header");
  // Bytes behind the used size are leftovers and must not be taken for attributes.
  rec = rec.substr(0, used);
  out.inUse = true;
  Attr a;
  while (true) {
    // `at` stays within `rec`, as `readAttr` bounds each length. Only the end marker ends the walk
    // well; after an error `out` may be half filled.
    if (rec.size() - at < 4) return bad("attributes run past the record");
    if (le32(rec.data() + at) == kEndMarker) return {};
    if (Status st = readAttr(rec, at, a); !st.ok()) return st;
    if (Status st = readAttribute(a, out, clusterCount, wantDataRuns); !st.ok()) return st;
    at += a.whole.size();
  }
}

int64_t unixSeconds(uint64_t fileTime) {
  constexpr int64_t kEpochDiff = 11644473600;  // seconds from 1601 to 1970
  // Dividing before subtracting rounds down for times before 1970 too: 100 ns before it gives
  // 11644473599 - 11644473600 = -1.
  return int64_t(fileTime / 10000000) - kEpochDiff;
}

}  // namespace skimdex::ntfs
