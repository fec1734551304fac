/*
 * Decodes one page of change journal records into a UsnPage. The page starts with the 8-byte next
 * USN, followed by records back to back, each beginning with its own length; parseUsnPage steps by
 * that length and parseRecord decodes the fields. The first bad record fails the whole page, with
 * its offset in the error.
 */
#include "index/usn_records.h"

#include "base/utf8.h"

namespace skimdex {
namespace {

// Little-endian, put together byte by byte, so neither alignment nor host order matters: 2C 01
// gives 300.
uint64_t le(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

Error bad(size_t at, const std::string& what) {
  return Error{"change journal record at byte " + std::to_string(at) + ": " + what};
}

std::string utf16Name(const uint8_t* p, size_t bytes) {
  std::u16string units(bytes / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(le(p + 2 * i, 2));
  return utf8::fromUtf16(units);
}

// One record of `len` bytes at p (len already within the page).
Expected<UsnRecord> parseRecord(const uint8_t* p, size_t len, size_t at) {
  UsnRecord r;
  // The caller guarantees 8 bytes, enough for the version, which decides how long the fixed part
  // must be.
  r.major = uint16_t(le(p + 4, 2));
  r.minor = uint16_t(le(p + 6, 2));
  if (r.major != 2 && r.major != 3) return bad(at, "unsupported version " + std::to_string(r.major));
  const bool v3 = r.major == 3;
  const size_t fixed = v3 ? kUsnRecordV3Fixed : kUsnRecordV2Fixed;
  if (len < fixed) return bad(at, "length " + std::to_string(len) + " below the fixed part");
  const size_t ids = v3 ? 16 : 8;  // each reference's width; the fields after them move by it
  r.file = le(p + 8, 8);
  r.parent = le(p + 8 + ids, 8);
  // Only the low 8 bytes of each 16-byte reference are kept; this records that a high half was not
  // zero.
  r.wideIds = v3 && (le(p + 16, 8) != 0 || le(p + 32, 8) != 0);
  const uint8_t* q = p + 8 + 2 * ids;
  r.usn = int64_t(le(q, 8));
  r.timestamp = int64_t(le(q + 8, 8));
  r.reason = uint32_t(le(q + 16, 4));
  r.sourceInfo = uint32_t(le(q + 20, 4));
  r.securityId = uint32_t(le(q + 24, 4));
  r.attributes = uint32_t(le(q + 28, 4));
  const size_t nameLen = le(q + 32, 2), nameOff = le(q + 34, 2);
  if (nameLen % 2 != 0) return bad(at, "odd name length");
  // The offset counts from the record's start. Both values are 16-bit, so their sum cannot wrap.
  if (nameOff < fixed || nameOff + nameLen > len) return bad(at, "name outside the record");
  r.name = utf16Name(p + nameOff, nameLen);
  return r;
}

}  // namespace

Expected<UsnPage> parseUsnPage(std::span<const uint8_t> page) {
  // A page of exactly 8 bytes is valid and gives no records.
  if (page.size() < 8) return Error{"change journal page of " + std::to_string(page.size()) + " bytes: no next USN"};
  UsnPage out;
  out.nextUsn = int64_t(le(page.data(), 8));
  size_t at = 8;
  while (at < page.size()) {
    const size_t left = page.size() - at;
    if (left < 8) return bad(at, "cut short");
    const size_t len = le(page.data() + at, 4);
    if (len > left) return bad(at, "length " + std::to_string(len) + " past the page's end");
    // A zero length would never move on; any length below the fixed part is refused by the record.
    if (len < 8) return bad(at, "length " + std::to_string(len));
    Expected<UsnRecord> r = parseRecord(page.data() + at, len, at);
    if (!r) return r.error();
    out.records.push_back(std::move(*r));
    at += len;
  }
  return out;
}

}  // namespace skimdex
