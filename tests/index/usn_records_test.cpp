/*
 * Builds change-journal pages with UsnPageWriter and checks what parseUsnPage makes of them. A
 * page starts with the next USN and the records follow it. One test compares whole UsnRecord lists
 * after a round trip through both layouts, one looks at V3 ids wider than 64 bits, and one damages
 * a good page at fixed byte offsets and expects an error whose text names the damage.
 */
#include "index/usn_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/usn_page.h"

namespace skimdex {
namespace {

using test::fileRef;
using test::UsnPageWriter;

// Fills the fields with non-zero values, so that one left unread shows up when whole records are
// compared.
UsnRecord record(uint16_t major, std::string name, uint32_t reason = usn_reason::kFileCreate) {
  UsnRecord r;
  r.major = major;
  r.file = fileRef(1234, 7);
  r.parent = fileRef(5, 5);
  r.usn = 0x123456789a;
  r.timestamp = 133'000'000'000'000'000;
  r.reason = reason;
  r.sourceInfo = 2;
  r.securityId = 0x105;
  r.attributes = kUsnAttributeDirectory | 0x20;
  r.name = std::move(name);
  return r;
}

TEST(UsnRecords, ReadsBothLayoutsBackAsWritten) {
  const std::vector<UsnRecord> written = {
      record(2, "report.docx"),
      record(3, "季度报告 2024.xlsx", usn_reason::kRenameNewName | usn_reason::kClose),
      record(2, "😀"),
      record(2, std::string("\xed\xa0\x80", 3)),  // an unpaired high surrogate, as WTF-8
      record(3, ""),
  };
  UsnPageWriter w(0x7000);
  for (const UsnRecord& r : written) w.add(r);
  auto page = parseUsnPage(w.bytes());
  ASSERT_TRUE(page.ok()) << page.error().text;
  EXPECT_EQ(page->nextUsn, 0x7000);
  EXPECT_EQ(page->records, written);

  // The next USN alone makes a good page: no records, yet the reader still learns where to go on.
  UsnPageWriter empty(99);
  auto none = parseUsnPage(empty.bytes());
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->nextUsn, 99);
  EXPECT_TRUE(none->records.empty());
}

TEST(UsnRecords, FlagsV3IdsThatNoNtfsReferenceHolds) {
  for (const auto& [fileHigh, parentHigh, wide] :
       {std::tuple{0ull, 0ull, false}, {1ull, 0ull, true}, {0ull, 9ull, true}}) {
    SCOPED_TRACE(std::to_string(fileHigh) + "/" + std::to_string(parentHigh));
    UsnPageWriter w;
    w.add(record(3, "x"), fileHigh, parentHigh);
    auto page = parseUsnPage(w.bytes());
    ASSERT_TRUE(page.ok());
    // A V3 id has 128 bits. A non-zero high half in either id sets wideIds, while the low half
    // still lands in file.
    EXPECT_EQ(page->records.at(0).wideIds, wide);
    EXPECT_EQ(page->records.at(0).file, fileRef(1234, 7));
  }
}

// Each case breaks the second record of a good page (or the page itself).
struct Broken {
  const char* name;
  std::function<void(UsnPageWriter&, size_t second)> breakIt;
  const char* error;
};

TEST(UsnRecords, RefusesPagesThatLie) {
  const std::vector<Broken> cases = {
      {"zero length", [](UsnPageWriter& w, size_t at) { w.patch(at, 4, 0); }, "at byte 80: length 0"},
      {"length past the page", [](UsnPageWriter& w, size_t at) { w.patch(at, 4, 4096); }, "past the page's end"},
      {"length below the V2 fixed part", [](UsnPageWriter& w, size_t at) { w.patch(at, 4, 56); },
       "below the fixed part"},
      {"length below the V3 fixed part",
       [](UsnPageWriter& w, size_t at) {
         // The fixed part is 60 bytes in V2 and 76 in V3, so a length of 72 is enough for one and
         // too short for the other.
         w.patch(at + 4, 2, 3);
         w.patch(at, 4, 72);
       },
       "below the fixed part"},
      {"name past the record", [](UsnPageWriter& w, size_t at) { w.patch(at + 56, 2, 200); }, "name outside"},
      {"name offset inside the fixed part", [](UsnPageWriter& w, size_t at) { w.patch(at + 58, 2, 40); },
       "name outside"},
      {"name offset past the record", [](UsnPageWriter& w, size_t at) { w.patch(at + 58, 2, 0xfff0); }, "name outside"},
      {"odd name length", [](UsnPageWriter& w, size_t at) { w.patch(at + 56, 2, 3); }, "odd name length"},
      {"range-tracking version 4", [](UsnPageWriter& w, size_t at) { w.patch(at + 4, 2, 4); }, "unsupported version 4"},
      {"unknown version", [](UsnPageWriter& w, size_t at) { w.patch(at + 4, 2, 0xffff); }, "unsupported version"},
      {"bytes left after the last record", [](UsnPageWriter& w, size_t) { w.bytes().resize(w.bytes().size() + 4); },
       "cut short"},
      {"no next USN", [](UsnPageWriter& w, size_t) { w.bytes().resize(5); }, "no next USN"},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.name);
    UsnPageWriter w;
    w.add(record(2, "first"));
    // The first record takes 60 + 10 bytes, padded to 72. After the 8-byte next USN the second
    // starts at 8 + 72 = 80, the offset the zero-length case expects in its message.
    const size_t second = w.add(record(2, "second"));
    c.breakIt(w, second);
    auto page = parseUsnPage(w.bytes());
    ASSERT_FALSE(page.ok());
    EXPECT_NE(page.error().text.find(c.error), std::string::npos) << page.error().text;
  }
}

}  // namespace
}  // namespace skimdex
