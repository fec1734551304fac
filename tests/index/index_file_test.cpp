/*
 * Checks the index file from both ends: encodeIndex and saveIndex must produce exact bytes, and
 * decoding must give the same index back or refuse with an error that names a byte offset. Small
 * helpers mirror the format, joining numbers and texts into definitions and values, each wrapped
 * in a length, so that tests can vary the layout. Results are compared as text through describe,
 * describeTable and outcome, which lets the plain decoder serve as the yardstick for decoding in
 * pieces and with the lowercase table. The last tests save and load on an in-memory file system
 * that can be told to fail.
 */
#include "index/index_file.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/forwarding_fs.h"
#include "support/index_text.h"
#include "support/mem_fs.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace skimdex {
namespace {

using test::describe;
using test::describeTable;
using test::outcome;
using test::PieceFile;

// ------------------------------------------------------------ test helpers

std::string hex(std::string_view text) {
  std::string out;
  // The first digit of a pair waits here, and -1 means none is pending. Characters that are not
  // hex digits are skipped, so spacing in the literals is free. An odd last digit adds no byte, so
  // a literal needs an even number of digits.
  int hi = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(char(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

std::string toHex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: as a negative char, a byte such as 0xC3 would make b >> 4 index
  // before the start of the table.
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Hand-rolled pieces of the file format, so tests can build files the
// writer would never produce.
std::string U(uint64_t v) {
  // A value below 128 is its own byte. A larger one is a byte holding 256 minus the byte count,
  // then the value with its high byte first and no leading zeros: 4000 is 0x0FA0, two bytes, so it
  // becomes FE 0F A0.
  if (v < 0x80) return std::string(1, char(v));
  std::string be;
  // The loop takes the low byte first, so inserting at the front is what leaves the high byte
  // first.
  for (; v; v >>= 8) be.insert(be.begin(), char(v & 0xFF));
  return std::string(1, char(256 - be.size())) + be;
}
// The sign goes into the lowest bit and negative values are complemented first, which keeps small
// magnitudes short: 5 becomes 10 (0A), and -65 becomes 64 << 1 | 1 = 129, written FF 81.
// Complementing also works for INT64_MIN, which has no positive counterpart.
std::string I(int64_t v) { return U(v >= 0 ? uint64_t(v) << 1 : (uint64_t(~v) << 1) | 1); }
// The length counts bytes, not characters, so a name of two non-ASCII letters can have length 5.
std::string T(std::string_view s) { return U(s.size()) + std::string(s); }
// The length does not include its own bytes: a body of 79 bytes gives a message of 80.
std::string message(const std::string& body) { return U(body.size()) + body; }

// Field 0 of a definition: the common part (name, own number).
std::string common(std::string_view name, int id) { return U(1) + U(1) + T(name) + U(1) + I(id) + U(0); }

using Fields = std::vector<std::pair<std::string, int>>;

// A definition opens with its type number negated, while a value opens with it positive, which
// tells the two apart. The next number picks the kind: 1 array, 2 list, 3 record, 4 map, 5
// self-encoding. Fields are preceded by their distance from the field before, and a 0 ends a
// record. The two closing zeros here end the part for the kind and then the definition around it.
std::string recordDef(int id, std::string_view name, const Fields& fields) {
  std::string b = I(-id) + U(3) + common(name, id) + U(1) + U(fields.size());
  // Each field is a small record of its own: a step of 1 to its name, a step of 1 to its type
  // number, then the closing 0.
  for (const auto& [n, t] : fields) b += U(1) + T(n) + U(1) + I(t) + U(0);
  return message(b + U(0) + U(0));
}
std::string listDef(int id, std::string_view name, int elem) {
  return message(I(-id) + U(2) + common(name, id) + U(1) + I(elem) + U(0) + U(0));
}
std::string arrayDef(int id, int elem, int64_t len) {
  // An array carries its length in the type, and its value repeats that as a count. The two have
  // to agree, which one of the refusal cases breaks with 3 against 2.
  return message(I(-id) + U(1) + common("array", id) + U(1) + I(elem) + U(1) + I(len) + U(0) + U(0));
}
std::string mapDef(int id, int key, int elem) {
  return message(I(-id) + U(4) + common("map", id) + U(1) + I(key) + U(1) + I(elem) + U(0) + U(0));
}
// This kind has nothing beyond the common part. Its value is a length and that many bytes, so it
// can be skipped without knowing what they mean.
std::string selfEncodingDef(int id) { return message(I(-id) + U(5) + common("opaque", id) + U(0) + U(0)); }

// The number beside a name is the type of the field: 1 is a boolean, 2 a signed number, 3 an
// unsigned one, 6 a text, and from 64 up the types are defined by the file itself. The order
// counts, because values refer to fields by position.
const Fields kFileIndexFields = {{"Dirs", 65}, {"Entries", 67}, {"BuiltAt", 2}};
const Fields kEntryFields = {{"Dir", 3}, {"Name", 6}, {"Size", 2}, {"Mod", 2}, {"IsDir", 1}};

std::string defs(const Fields& fileIndex = kFileIndexFields, const Fields& entry = kEntryFields) {
  // The list of entries (67) comes before the record it lists (66), as the writer does it. A
  // comparison with kFixed depends on this order, byte for byte.
  return recordDef(64, "FileIndex", fileIndex) + listDef(65, "[]string", 6) + listDef(67, "[]main.Entry", 66) +
         recordDef(66, "Entry", entry);
}
std::string value(const std::string& body, int type = 64) { return message(I(type) + body); }

std::string encode(const FileIndex& idx) {
  auto file = encodeIndex(idx);
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded here
  // and the test goes on with an empty string.
  EXPECT_TRUE(file.ok()) << file.error().text;
  return file.ok() ? *file : std::string();
}

// The example from the format description: C:\Data holding Sub\b.txt and a.txt.
FileIndex exampleIndex() {
  FileIndex idx;
  // Entries refer to directories by the order of these calls: C:\Data is 0 and C:\Data\Sub is 1.
  idx.addDir("C:\\Data");
  idx.addDir("C:\\Data\\Sub");
  idx.addEntry(0, "Sub", 0, 1700000000, true);
  idx.addEntry(1, "b.txt", 0, 1700000100, false);
  idx.addEntry(0, "a.txt", 5, 1700000200, false);
  idx.BuiltAt = 1700000300;
  return idx;
}

// Four messages of 58, 23, 28 and 64 bytes, 173 in all. The first byte of each counts the rest:
// 0x39 is 57. After it comes the negated type number, for example FF 81 for -65. Tests cut files
// at byte 173 to separate the definitions from the value, so a change in this length moves the
// offsets in the expected error texts too.
const std::string kFixed = hex(
    "39 7F 03 01 01 09 46 69 6C 65 49 6E 64 65 78 01 FF 80 00 01 03 01 04 44 69 72 73 01 FF 82 00 01 07 45 6E 74 "
    "72 69 65 73 01 FF 86 00 01 07 42 75 69 6C 74 41 74 01 04 00 00 00"
    "16 FF 81 02 01 01 08 5B 5D 73 74 72 69 6E 67 01 FF 82 00 01 0C 00 00"
    "1B FF 85 02 01 01 0C 5B 5D 6D 61 69 6E 2E 45 6E 74 72 79 01 FF 86 00 01 FF 84 00 00"
    "3F FF 83 03 01 01 05 45 6E 74 72 79 01 FF 84 00 01 05 01 03 44 69 72 01 06 00 01 04 4E 61 6D 65 01 0C 00 01 "
    "04 53 69 7A 65 01 04 00 01 03 4D 6F 64 01 04 00 01 05 49 73 44 69 72 01 02 00 00 00");

// 4F announces 79 bytes and FF 80 is type 64. The last entry shows how zero fields are passed
// over: its Dir is 0, so it opens with 02 to reach Name, then 01 0A is Size 5, then 01 leads to
// Mod. IsDir is false and left out, and 00 ends the entry.
const std::string kExampleValue = hex(
    "4F FF 80 01 02 07 43 3A 5C 44 61 74 61 0B 43 3A 5C 44 61 74 61 5C 53 75 62 01 03"
    "02 03 53 75 62 02 FC CA A7 E2 00 01 01 00"
    "01 01 01 05 62 2E 74 78 74 02 FC CA A7 E2 C8 00"
    "02 05 61 2E 74 78 74 01 0A 01 FC CA A7 E3 90 00"
    "01 FC CA A7 E4 58 00");

// ------------------------------------------------------------ writing

TEST(IndexFileWrite, FixedDefinitionsAndExampleAreByteExact) {
  ASSERT_EQ(kFixed.size(), 173u);
  ASSERT_EQ(kExampleValue.size(), 80u);
  EXPECT_EQ(toHex(encode(exampleIndex())), toHex(kFixed + kExampleValue));
}

TEST(IndexFileWrite, EmptyIndexIs183Bytes) {
  FileIndex idx;
  idx.BuiltAt = 1700000300;
  const std::string file = encode(idx);
  ASSERT_EQ(file.size(), 183u);
  EXPECT_EQ(toHex(file.substr(0, 173)), toHex(kFixed));
  // Ten bytes: the length 9, two for type 64, 03 to step over the empty Dirs and Entries to
  // BuiltAt, five for the time, and the closing 0.
  EXPECT_EQ(toHex(file.substr(173)), "09 FF 80 03 FC CA A7 E4 58 00");
}

TEST(IndexFileWrite, TestBuilderMatchesTheFixedDefinitions) {
  // The hand-rolled builder below is what the reader tests use for their
  // variations; it must agree with the writer on the standard layout.
  EXPECT_EQ(toHex(defs()), toHex(kFixed));
}

// One entry in directory table position `dir`, written alone: shows each
// field's encoding and that zero fields are left out.
TEST(IndexFileWrite, EntryFieldEncodings) {
  struct Case {
    const char* name;
    uint32_t dir;
    std::string_view entryName;
    int64_t size, mod;
    bool isDir;
    const char* entryHex;
  };
  // The expected bytes read as pairs of step and value, closed by 00. In "mod only", 04 steps to
  // the fourth field, and -66 is complemented to 65, doubled and marked to give 131, written FF
  // 83. The sizes -64 and 64 sit on either side of the limit for one byte: they become 127 (7F)
  // and 128 (FF 80).
  const Case cases[] = {
      {"all zero", 0, "", 0, 0, false, "00"},
      {"dir 127 one byte", 127, "", 0, 0, false, "01 7F 00"},
      {"dir 128 two bytes", 128, "", 0, 0, false, "01 FF 80 00"},
      {"dir 256", 256, "", 0, 0, false, "01 FE 01 00 00"},
      {"dir 4000", 4000, "", 0, 0, false, "01 FE 0F A0 00"},
      {"dir max", 4294967295u, "", 0, 0, false, "01 FC FF FF FF FF 00"},
      {"size 1", 0, "", 1, 0, false, "03 02 00"},
      {"size -1", 0, "", -1, 0, false, "03 01 00"},
      {"size 6", 0, "", 6, 0, false, "03 0C 00"},
      {"size -64", 0, "", -64, 0, false, "03 7F 00"},
      {"size 64", 0, "", 64, 0, false, "03 FF 80 00"},
      {"size -65", 0, "", -65, 0, false, "03 FF 81 00"},
      {"size 67", 0, "", 67, 0, false, "03 FF 86 00"},
      {"size min", 0, "", INT64_MIN, 0, false, "03 F8 FF FF FF FF FF FF FF FF 00"},
      {"size max", 0, "", INT64_MAX, 0, false, "03 F8 FF FF FF FF FF FF FF FE 00"},
      {"mod only", 0, "", 0, -66, false, "04 FF 83 00"},
      {"folder flag only", 0, "", 0, 0, true, "05 01 00"},
      {"utf-8 name counts bytes", 0, "\xC3\xA4\xE4\xB8\xAD", 0, 0, false, "02 05 C3 A4 E4 B8 AD 00"},
      {"every field", 1, "x", 2, 3, true, "01 01 01 01 78 01 04 01 06 01 01 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileIndex idx;
    // At most 300 directories are added, so Dir 4000 and the largest Dir point past the table, and
    // the largest one does not need four billion directories. The encoder is expected to write
    // such numbers as given; it is the decoder that refuses a Dir outside the table.
    for (uint32_t d = 0; d <= c.dir && d < 300; ++d) idx.addDir("");
    idx.addEntry(c.dir, c.entryName, c.size, c.mod, c.isDir);
    const std::string file = encode(idx);
    // The value body: type, Dirs (skipped here), then "01 01" entries count 1.
    const std::string dirsPart = U(1) + U(idx.Dirs().size()) + std::string(idx.Dirs().size(), '\0');
    // An empty directory text is a single 0 byte, its length, which is why dirsPart is filled up
    // with zero bytes. The last U(0) ends the record straight after Entries, because BuiltAt is 0
    // and left out.
    const std::string body = I(64) + dirsPart + U(1) + U(1) + hex(c.entryHex) + U(0);
    EXPECT_EQ(toHex(file.substr(173)), toHex(message(body)));
  }
}

// ------------------------------------------------------------ round trip

TEST(IndexFileRoundTrip, DecodesWhatWasEncoded) {
  struct Case {
    const char* name;
    // The lambdas in the table capture nothing, so they convert to this plain function pointer and
    // an index is built when its case runs.
    FileIndex (*make)();
  };
  const Case cases[] = {
      {"example", exampleIndex},
      {"empty", [] { return FileIndex(); }},
      {"non-ASCII and WTF-8 names",
       [] {
         FileIndex idx;
         idx.addDir("C:\\Users\\\xE5\xBC\xA0\xE4\xB8\x89");
         idx.addEntry(0,
                      "\xC3\x84"
                      "BC.txt",
                      3, 1, false);
         idx.addEntry(0, "\xED\xA0\x80lone", 0, 0, false);  // an unpaired surrogate
         idx.addEntry(0, "", 0, 0, false);
         idx.BuiltAt = -5;
         return idx;
       }},
      {"directory numbers around one byte",
       [] {
         FileIndex idx;
         for (int d = 0; d < 300; ++d) idx.addDir("d" + std::to_string(d));
         // The numbers straddle the encoding limits: 127 fits in one byte, 128 and 255 need a
         // count byte and one more, 256 and 299 a count byte and two.
         for (uint32_t d : {0u, 1u, 127u, 128u, 255u, 256u, 299u}) idx.addEntry(d, "n", 0, 0, false);
         return idx;
       }},
      {"extreme sizes and times",
       [] {
         FileIndex idx;
         idx.addDir("/");
         const int64_t values[] = {INT64_MIN, INT64_MIN + 1, -65, -64, -1, 1, 63, 64, INT64_MAX - 1, INT64_MAX};
         // Mod gets the complement of Size, so the smallest Size is paired with the largest Mod
         // and the other way round. The lowest bit sets the folder flag, which makes the odd
         // values folders.
         for (int64_t v : values) idx.addEntry(0, "f", v, ~v, v & 1);
         idx.BuiltAt = INT64_MIN;
         return idx;
       }},
      {"empty directory texts",
       [] {
         FileIndex idx;
         idx.addDir("");
         idx.addDir("");
         idx.addEntry(1, "x", 0, 0, true);
         return idx;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileIndex idx = c.make();
    auto back = decodeIndex(encode(idx));
    ASSERT_TRUE(back.ok()) << back.error().text;
    EXPECT_EQ(describe(*back), describe(idx));
  }
}

// ------------------------------------------------------------ reading: refusals

TEST(IndexFileRead, EveryPrefixOfAValidFileFails) {
  const std::string file = kFixed + kExampleValue;
  // All 253 shorter files are tried, the empty one included. A cut that falls between two messages
  // leaves definitions that are complete in themselves, so that file has to be refused for lacking
  // a value.
  for (size_t n = 0; n < file.size(); ++n) {
    SCOPED_TRACE(n);
    auto r = decodeIndex(std::string_view(file).substr(0, n));
    EXPECT_FALSE(r.ok());
  }
  EXPECT_TRUE(decodeIndex(file).ok());
}

const std::string kOneEntry = U(1) + U(1) + T("C:\\") + U(1) + U(1);  // Dirs ["C:\"], one entry follows

TEST(IndexFileRead, RefusesMalformedFiles) {
  struct Case {
    const char* name;
    std::string file;
    const char* errorHas;
  };
  // Where a body holds an entry, the first closing U(0) ends the entry and the second the record.
  // A value of just U(0) sends no field at all, so those refusals have to come from the
  // definitions. Counts and lengths far beyond the data, such as FC 7F FF FF FF for 2^31 - 1, must
  // be refused as such. In the wrapping case, a step of 2^64 - 1 taken from position 1 would come
  // out as 0 in 64-bit arithmetic and seem to be within the record.
  const Case cases[] = {
      {"empty file", "", "empty file"},
      {"only type definitions", kFixed, "without the index value"},
      {"length prefix announces 9 bytes", hex("F7 00 00 00 00 00 00 00 00 00 00"), "more than 8 bytes"},
      {"length of 2^33", hex("FB 02 00 00 00 00") + std::string(64, '\0'), "8 GiB"},
      {"length past the end of the file", hex("05 FF 80 00"), "truncated"},
      {"empty message", hex("00"), "empty message"},
      {"Size stored as text",
       defs(kFileIndexFields, {{"Dir", 3}, {"Name", 6}, {"Size", 6}}) + value(kOneEntry + U(3) + T("5") + U(0) + U(0)),
       "Size is stored as text"},
      {"Dir stored as signed", defs(kFileIndexFields, {{"Dir", 2}}) + value(kOneEntry + U(0) + U(0)), "Dir"},
      {"IsDir stored as unsigned", defs(kFileIndexFields, {{"IsDir", 3}}) + value(kOneEntry + U(0) + U(0)), "IsDir"},
      {"BuiltAt stored as unsigned", defs({{"BuiltAt", 3}}) + value(U(0)), "BuiltAt"},
      {"Dirs a list of numbers", recordDef(64, "FileIndex", {{"Dirs", 70}}) + listDef(70, "[]int", 2) + value(U(0)),
       "Dirs"},
      {"Entries a list of text",
       recordDef(64, "FileIndex", {{"Entries", 65}}) + listDef(65, "[]string", 6) + value(U(0)), "Entries"},
      {"Entries of an undefined type", recordDef(64, "FileIndex", {{"Entries", 90}}) + value(U(0)), "Entries"},
      {"type defined twice", defs() + listDef(65, "[]string", 6) + value(U(0)), "defined twice"},
      {"type number below 64", listDef(63, "[]string", 6) + defs() + value(U(0)), "reserved number 63"},
      {"definition number out of range", message(I(INT64_MIN) + U(0)) + defs() + value(U(0)), "out of range"},
      {"predefined number redefined", listDef(6, "text", 6) + defs() + value(U(0)), "reserved number 6"},
      {"bytes left over in a definition",
       [] {
         std::string d = listDef(65, "[]string", 6);
         // The one-byte length is cut off, a spare 0 is added and the length is worked out again.
         // The framing is therefore correct, and the surplus byte can be noticed only by whatever
         // parses the definition.
         d = message(d.substr(1) + U(0));
         return recordDef(64, "FileIndex", kFileIndexFields) + d + value(U(0));
       }(),
       "left over"},
      {"definition with two kinds",
       message(I(-70) + U(2) + common("x", 70) + U(1) + I(6) + U(0) + U(1) + common("y", 70) + U(0) + U(0)) + defs() +
           value(U(0)),
       "more than one kind"},
      {"empty definition", message(I(-70) + U(0)) + defs() + value(U(0)), "empty type definition"},
      {"definition delta past its last field", message(I(-70) + U(8) + U(0)) + defs() + value(U(0)),
       "past the last field"},
      {"entry delta past IsDir", defs() + value(kOneEntry + U(6) + U(1) + U(0) + U(0)), "past the last field"},
      {"record delta past BuiltAt", defs() + value(U(4) + U(1) + U(0)), "past the last field"},
      {"huge delta wrapping around", defs() + value(U(1) + U(0) + hex("F8 FF FF FF FF FF FF FF FF") + U(0)),
       "past the last field"},
      {"Dir above 2^32-1", defs() + value(kOneEntry + U(1) + hex("FB 01 00 00 00 00") + U(0) + U(0)), "too large"},
      {"Dir outside Dirs", defs() + value(kOneEntry + U(1) + U(1) + U(0) + U(0)), "outside the directory table"},
      {"value of a list type", defs() + value(U(0), 65), "not a record type"},
      {"value of a predefined type", defs() + value(U(0), 6), "not a record type"},
      {"value of an undefined type", defs() + value(U(0), 99), "not a record type"},
      {"value with no field of FileIndex",
       recordDef(64, "Other", {{"dirs", 65}, {"X", 2}}) + listDef(65, "[]string", 6) + value(U(0)),
       "no field of FileIndex"},
      {"entry with no field of Entry", defs(kFileIndexFields, {{"dir", 3}}) + value(kOneEntry + U(0) + U(0)),
       "no field of Entry"},
      {"field name stored twice", defs(kFileIndexFields, {{"Name", 6}, {"Name", 6}}) + value(U(0)), "twice"},
      {"huge entry count", defs() + value(U(2) + hex("FC FF FF FF FF") + U(0)), "count"},
      {"huge directory count", defs() + value(U(1) + hex("F8 7F FF FF FF FF FF FF FF") + U(0)), "count"},
      {"text length past the message", defs() + value(U(1) + U(1) + hex("FC 7F FF FF FF") + "abc"), "length"},
      {"field list count past the definition",
       message(I(-70) + U(3) + common("r", 70) + U(1) + hex("FC 7F FF FF FF") + U(0) + U(0)) + defs() + value(U(0)),
       "count"},
      {"number announcing 9 bytes inside a message", defs() + value(U(3) + hex("F7 00 00 00 00 00 00 00 00 00") + U(0)),
       "more than 8 bytes"},
      {"extra field of undefined type",
       defs(kFileIndexFields, {{"Dir", 3}, {"X", 99}}) + value(kOneEntry + U(2) + U(0) + U(0) + U(0)),
       "undefined type 99"},
      {"extra field holding an interface value",
       defs(kFileIndexFields, {{"Dir", 3}, {"X", 8}}) + value(kOneEntry + U(2) + T("t") + U(0) + U(0) + U(0)),
       "interface"},
      {"array of the wrong length",
       defs({{"Dirs", 65}, {"A", 70}}) + arrayDef(70, 2, 3) + value(U(2) + U(2) + U(0) + U(0) + U(0)), "array length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decodeIndex(c.file);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text.find(c.errorHas), std::string::npos) << r.error().text;
    // Beyond the expected fragment, the refusal also has to give the offset in the file.
    EXPECT_NE(r.error().text.find(" at byte "), std::string::npos) << r.error().text;
  }
}

// ------------------------------------------------------------ reading in pieces

// Small chunks put every number, text and message boundary of a small file
// across a refill; short reads put them across reads within one.
struct Pieces {
  // chunk goes to the decoder as its buffer size, and most goes to PieceFile as the limit for one
  // read. With {8, 3}, filling eight bytes takes at least three reads.
  size_t chunk, most;
};
constexpr Pieces kPieces[] = {{1, 1}, {2, 1}, {3, 2}, {5, 64}, {8, 3}, {13, 13}, {64, 7}, {4096, 4096}};

std::string inPieces(const std::string& file, Pieces p) {
  PieceFile f(file, p.most);
  // outcome turns an index or an error into text, so a success and a refusal are compared in the
  // same way.
  return outcome(decodeIndex(f, p.chunk));
}

// Names longer than any chunk, numbers of every width and skipped fields.
std::string piecesFile() {
  FileIndex idx;
  idx.addDir("C:\\" + std::string(300, 'd'));
  idx.addDir("C:\\x");
  for (int i = 0; i < 40; ++i) {
    // Name lengths run from 0 (i = 0) to 199 (i = 27, where 999 % 200 = 199). Sizes are powers of
    // two up to 2^39 and times their negatives, so encoded numbers range from a single byte to a
    // count byte and six more.
    idx.addEntry(uint32_t(i & 1), std::string(size_t(i * 37 % 200), char('a' + i % 26)), int64_t(1) << (i % 63),
                 -(int64_t(1) << (i % 50)), i % 3 == 0);
  }
  idx.BuiltAt = 1700000300;
  // Extra is not a field of Entry, so the writer cannot produce this layout and the value is put
  // together by hand. It forces the decoder to skip a text of 0 to 4 bytes between two fields that
  // it keeps.
  const Fields entry = {{"Dir", 3}, {"Extra", 6}, {"Name", 6}, {"Size", 2}, {"Mod", 2}, {"IsDir", 1}};
  std::string body = I(64) + U(1) + U(2) + T(idx.Dirs()[0]) + T(idx.Dirs()[1]) + U(1) + U(idx.entryCount());
  for (size_t i = 0; i < idx.entryCount(); ++i) {
    const Entry e = idx.Entries()[i];
    // Unlike the writer, this sends Dir even when it is 0, so the steps stay at 1 throughout. Just
    // IsDir is left out when false, and the closing U(0) then follows Mod directly.
    body += U(1) + U(e.Dir) + U(1) + T(std::string(i % 5, 'x')) + U(1) + T(e.Name) + U(1) + I(e.Size) + U(1) +
            I(e.Mod) + (e.IsDir ? U(1) + U(1) : "") + U(0);
  }
  body += U(1) + I(idx.BuiltAt) + U(0);
  return defs(kFileIndexFields, entry) + message(body);
}

TEST(IndexFileReadInPieces, GivesWhatTheWholeFileGives) {
  const std::string example = kFixed + kExampleValue;
  const std::string big = piecesFile();
  // Checked up front, because the comparisons below would also hold if both ways of reading
  // refused the big file with the same words.
  ASSERT_TRUE(decodeIndex(big).ok()) << decodeIndex(big).error().text;
  ASSERT_EQ(decodeIndex(big)->entryCount(), 40u);
  for (const Pieces p : kPieces) {
    SCOPED_TRACE("chunk " + std::to_string(p.chunk) + ", reads of " + std::to_string(p.most));
    EXPECT_EQ(inPieces(example, p), outcome(decodeIndex(example)));
    EXPECT_EQ(inPieces(big, p), outcome(decodeIndex(big)));
    // Every cut and every damaged byte fails in pieces as it does whole: the
    // same refusal at the same offset.
    for (size_t n = 0; n < example.size(); ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(inPieces(example.substr(0, n), p), outcome(decodeIndex(example.substr(0, n))));
      // At the start of a number, 7F is the largest one-byte value, while 80 announces 128 bytes,
      // F7 nine and FF one. A 00 can be an empty text, a zero or the end of a record. Each of the
      // five is put at each of the 253 positions, for each pair of piece sizes.
      for (char b : {'\x00', '\x7F', '\x80', '\xF7', '\xFF'}) {
        std::string bad = example;
        bad[n] = b;
        EXPECT_EQ(inPieces(bad, p), outcome(decodeIndex(bad)));
      }
    }
  }
}

TEST(IndexFileReadInPieces, AFileThatChangesOrFailsWhileReadIsRefused) {
  const std::string file = kFixed + kExampleValue;
  struct Case {
    const char* name;
    size_t bytes;  // of the file, as read
    // The size the file reports when opened, which can differ from the number of bytes it really
    // holds.
    uint64_t claimed;
    size_t failAfter;
    const char* error;
  };
  // The claimed size is what counts. In the second case the last byte exists but lies beyond the
  // claimed 252. The value starts at 173 with one length byte, which leaves 252 - 174 = 78 of the
  // 79 bytes it announces. SIZE_MAX as failAfter means that no read fails.
  const Case cases[] = {
      {"shrank after it was opened", 240, file.size(), SIZE_MAX,
       "file ends before its size when opened (253 bytes) at byte 240"},
      {"grew after it was opened", file.size(), file.size() - 1, SIZE_MAX,
       "truncated message: 79 bytes announced, 78 present at byte 173"},
      {"a read fails", file.size(), file.size(), 200, "read: Input/output error at byte 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PieceFile f(file.substr(0, c.bytes), 100, c.claimed);
    f.failAfter = c.failAfter;
    auto r = decodeIndex(f, 50);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.error);
  }
}

// ------------------------------------------------------------ with the lowercase table

// n entries whose names mix lower, upper and non-ASCII letters (some of
// which grow when lower-cased), and empty names.
FileIndex tableIndex(size_t n) {
  FileIndex idx;
  // With no entries there is no directory either, so tableIndex(0) holds nothing but its build
  // time.
  if (n) idx.addDir("/d");
  static const char* const kBits[] = {"a", "B", "c", "D", "\xC3\x84", "\xC4\xB0", "x.TXT", ""};
  // A fixed seed with wrapping 32-bit arithmetic gives the same names on every run, so a failure
  // can be repeated.
  uint32_t r = 12345;
  for (size_t i = 0; i < n; ++i) {
    std::string name;
    // The number of pieces, 0 to 6, is taken from r once, before the loop changes it. The seed
    // gives 12345 >> 7 = 96 and 96 % 7 = 5, so the first name has five pieces.
    for (size_t k = (r >> 7) % 7; k; --k) {
      r = r * 1103515245 + 12345;
      name += kBits[(r >> 16) % 8];
    }
    // This step is needed besides the one in the loop: when the piece count is 0 the loop does not
    // run, and without a change to r here every later name would be empty as well.
    r = r * 1103515245 + 12345;
    idx.addEntry(0, name, int64_t(i), 1700000000 + int64_t(i), false);
  }
  idx.BuiltAt = 1700000400;
  return idx;
}

// The table built behind the decoder, on a second thread or batch by batch
// on the decoder's, is the table built after it, byte for byte, whatever
// the count is against the table's blocks (4096 entries) and the batches,
// and however the file is cut into reads.
TEST(IndexFileReadWithLowers, GivesTheTableBuiltAfterTheLoad) {
  // The sizes lie just below, on and just above multiples of 4096. The last one is 24581, which is
  // six full blocks and a rest of five entries.
  const size_t sizes[] = {0, 1, 2, 4095, 4096, 4097, 8191, 8192, 8193, 3 * 8192 + 5};
  const Pieces pieces[] = {{7, 3}, {4096, 1000}, {kLoadChunk, kLoadChunk}};
  for (size_t n : sizes) {
    const std::string file = encode(tableIndex(n));
    const Expected<FileIndex> whole = decodeIndex(file);
    ASSERT_TRUE(whole.ok()) << whole.error().text;
    // The reference text holds the index and a table built from the finished index on this thread,
    // so a difference in either one fails the comparison below.
    const std::string want = describe(*whole) + describeTable(*whole, buildLowers(*whole));
    for (const Pieces p : pieces) {
      for (const TableBuild how : {TableBuild::secondThread, TableBuild::decoderThread}) {
        SCOPED_TRACE(std::to_string(n) + " entries, chunk " + std::to_string(p.chunk) +
                     (how == TableBuild::decoderThread ? ", decoder's thread" : ", second thread"));
        PieceFile f(file, p.most);
        Expected<LoadedIndex> loaded = decodeIndexWithLowers(f, p.chunk, how);
        ASSERT_TRUE(loaded.ok()) << loaded.error().text;
        EXPECT_EQ(describe(loaded->index) + describeTable(loaded->index, loaded->lowers), want);
        // The table keeps reading the index's arena after both are moved.
        const LoadedIndex moved = std::move(*loaded);
        EXPECT_EQ(describeTable(moved.index, moved.lowers), describeTable(*whole, buildLowers(*whole)));
      }
    }
  }
}

// A file that is cut, damaged or fails to read while the second thread is
// building the table gives what decodeIndex gives: the same error, or for a
// damaged byte that still decodes (a letter of a name), the same index with
// its own table. Stopping the thread on an error must neither hang nor touch
// a freed index (the sanitizer builds see the latter).
TEST(IndexFileReadWithLowers, FailsAsTheLoadWithoutTheTable) {
  const std::string file = encode(tableIndex(3 * 8192 + 5));
  auto both = [](const std::string& bytes, size_t failAfter) {
    for (const TableBuild how : {TableBuild::secondThread, TableBuild::decoderThread}) {
      PieceFile withTable(bytes, 4096), plain(bytes, 4096);
      // Both files fail at the same offset, so the two errors can be expected to agree in wording
      // and position.
      withTable.failAfter = plain.failAfter = failAfter;
      const Expected<LoadedIndex> loaded = decodeIndexWithLowers(withTable, 4096, how);
      const Expected<FileIndex> want = decodeIndex(plain, 4096);
      // Inside the lambda a failed ASSERT_EQ returns from the lambda alone, so the loop below
      // still tries the remaining positions. The test has to come before the branch, since it
      // establishes that either both results hold an index or neither does.
      ASSERT_EQ(loaded.ok(), want.ok());
      if (!want.ok()) {
        EXPECT_EQ(loaded.error().text, want.error().text);
        continue;
      }
      EXPECT_EQ(describe(loaded->index), describe(*want));
      EXPECT_EQ(describeTable(loaded->index, loaded->lowers), describeTable(*want, buildLowers(*want)));
    }
  };
  size_t failures = 0;
  // Offset 200 is 27 bytes into the value. The last position is the low byte of BuiltAt:
  // 1700000400 ends in E5 20 once encoded, and putting 00 or FF in place of the 20 still decodes,
  // just to another time. That covers damage which must give an index, not an error.
  for (size_t at : {size_t(200), file.size() / 3, file.size() / 2, file.size() - 2}) {
    SCOPED_TRACE(at);
    both(file.substr(0, at), SIZE_MAX);
    for (char b : {'\x00', '\xFF'}) {
      std::string bad = file;
      bad[at] = b;
      both(bad, SIZE_MAX);
      // Counts the damaged files that are refused. Without it the test could pass with damage that
      // always decodes, and the error side would go unchecked for this kind of input.
      failures += !decodeIndex(bad).ok();
    }
    // The file is whole and reports its full size, but reading fails from this offset on. In the
    // later positions, entries have already been decoded when the error arrives.
    both(file, at);
  }
  EXPECT_GT(failures, 0u);  // some damage lands where the decoder must refuse it
}

// A hostile file can define types that contain themselves; nesting them
// hundreds of thousands of levels deep must end in an error, not a stack
// overflow.
TEST(IndexFileRead, RefusesDeepNestingOfRecursiveTypes) {
  const size_t depth = 200000;
  struct Case {
    const char* name;
    std::string defs;
    std::string level;  // one more level of nesting
  };
  const Case cases[] = {
      {"list of itself", listDef(70, "L", 70), U(1)},
      {"record holding itself", recordDef(70, "R", {{"Next", 70}}), U(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tree is not a field of Entry, so the nesting is met while skipping. U(2) steps over Dir to
    // Tree. For the list, a level is a count of one whose element is another list; for the record,
    // it is a step of one to Next. No closing zeros follow, so the depth limit must act before the
    // bytes run out, or the error would be a different one.
    std::string body = U(1) + U(1) + T("d") + U(1) + U(1) + U(2);  // Entry field 1: the nested value
    body.reserve(body.size() + depth * c.level.size() + 8);
    for (size_t i = 0; i < depth; ++i) body += c.level;
    const std::string file = defs(kFileIndexFields, {{"Dir", 3}, {"Tree", 70}}) + c.defs + value(body);
    auto r = decodeIndex(file);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text.find("nested too deeply"), std::string::npos) << r.error().text;
  }
}

// ------------------------------------------------------------ reading: acceptance

TEST(IndexFileRead, AcceptsVariationsOfTheLayout) {
  struct Case {
    const char* name;
    std::string file;
    const char* expected;
  };
  // A value does not say how long a field is, so a field that is not wanted has to be skipped by
  // walking its type, through nested records, lists and maps. In the case with another order,
  // Entries precede Dirs, so Dir cannot be checked against the directory table while the entry is
  // being read. The record type without fields is accepted, while one that has fields but none of
  // the expected names is refused in the test above.
  const Case cases[] = {
      {"the example", kFixed + kExampleValue,
       "BuiltAt 1700000300\ndir [C:\\Data]\ndir [C:\\Data\\Sub]\n"
       "entry 0 [Sub] 0 1700000000 dir\nentry 1 [b.txt] 0 1700000100\nentry 0 [a.txt] 5 1700000200\n"},
      {"extra text field in Entry skipped",
       defs(kFileIndexFields, {{"Dir", 3}, {"Owner", 6}, {"Name", 6}, {"Size", 2}}) +
           value(kOneEntry + U(2) + T("me") + U(1) + T("n") + U(1) + I(-7) + U(0) + U(0)),
       "BuiltAt 0\ndir [C:\\]\nentry 0 [n] -7 0\n"},
      {"extra nested record and list fields in Entry skipped",
       defs(kFileIndexFields, {{"Tags", 65}, {"Name", 6}, {"Meta", 70}, {"IsDir", 1}}) +
           recordDef(70, "Meta", {{"A", 2}, {"Kids", 71}, {"B", 6}}) + listDef(71, "[]Meta", 70) +
           value(kOneEntry +                                     //
                 U(1) + U(2) + T("t1") + T("") +                 // Tags
                 U(1) + T("n") +                                 // Name
                 U(1) +                                          // Meta:
                 U(1) + I(5) +                                   //   A
                 U(1) + U(2) + U(0) +                            //   Kids: an empty Meta,
                 U(2) + U(1) + U(3) + T("deep") + U(0) + U(0) +  //   and one with a Kid
                 U(1) + T("b") + U(0) +                          //   B, end of Meta
                 U(1) + U(1) + U(0) +                            // IsDir, end of entry
                 U(0)),
       "BuiltAt 0\ndir [C:\\]\nentry 0 [n] 0 0 dir\n"},
      {"extra fields of every other kind skipped",
       defs({{"F", 4}, {"By", 5}, {"C", 7}, {"A", 70}, {"M", 71}, {"O", 72}, {"Dirs", 65}, {"BuiltAt", 2}}) +
           arrayDef(70, 6, 2) + mapDef(71, 6, 2) + selfEncodingDef(72) +
           value(U(1) + hex("F8 40 09 21 FB 54 44 2D 18") + U(1) + T("\x01\x02") + U(1) + U(3) + U(4) + U(1) + U(2) +
                 T("x") + T("y") + U(1) + U(2) + T("k") + I(1) + T("j") + I(2) + U(1) + T("blob") + U(1) + U(1) +
                 T("d") + U(1) + I(9) + U(0)),
       "BuiltAt 9\ndir [d]\n"},
      {"extra field in FileIndex skipped",
       defs({{"Version", 3}, {"Dirs", 65}, {"Entries", 67}, {"Comment", 6}, {"BuiltAt", 2}}) +
           value(U(1) + U(7) + U(1) + U(1) + T("d") + U(1) + U(1) + U(0) + U(1) + T("hi") + U(1) + I(4) + U(0)),
       "BuiltAt 4\ndir [d]\nentry 0 [] 0 0\n"},
      {"missing BuiltAt stays 0",
       defs({{"Dirs", 65}, {"Entries", 67}}) + value(kOneEntry + U(2) + T("n") + U(0) + U(0)),
       "BuiltAt 0\ndir [C:\\]\nentry 0 [n] 0 0\n"},
      {"Entry missing fields keeps zeros",
       defs(kFileIndexFields, {{"Name", 6}}) + value(kOneEntry + U(1) + T("n") + U(0) + U(0)),
       "BuiltAt 0\ndir [C:\\]\nentry 0 [n] 0 0\n"},
      {"fields matched by name in another order",
       defs({{"BuiltAt", 2}, {"Entries", 67}, {"Dirs", 65}},
            {{"IsDir", 1}, {"Mod", 2}, {"Name", 6}, {"Dir", 3}, {"Size", 2}}) +
           value(U(1) + I(3) + U(1) + U(1) + U(1) + U(1) + U(1) + I(2) + U(1) + T("n") + U(1) + U(0) + U(1) + I(9) +
                 U(0) + U(1) + U(1) + T("d") + U(0)),
       "BuiltAt 3\ndir [d]\nentry 0 [n] 9 2 dir\n"},
      {"longer number forms",
       defs() +
           [] {
             // Numbers may be padded with leading zero bytes. FE 00 80 is 0x0080 = 128, the same
             // as FF 80, and stands for type 64. The step U(3) leads from Name over Size and Mod
             // to IsDir, where FF 07 counts as true because it is not zero.
             const std::string body = hex("FE 00 80") +                    // type 64
                                      hex("FF 01") + hex("FE 00 01") +     // Dirs, 1 element
                                      hex("FD 00 00 01") + "d" +           // its length
                                      U(1) + hex("FF 01") +                // Entries, 1 element
                                      hex("FF 01") + hex("FF 00") +        // Dir 0
                                      U(1) + hex("FF 01") + "n" +          // Name
                                      U(3) + hex("FF 07") + U(0) +         // IsDir
                                      hex("FF 01") + hex("FF 06") + U(0);  // BuiltAt 3
             // The body has 33 bytes, announced here as FF 21 where 21 would do. The size goes
             // into a single byte, so the body has to stay below 256 bytes if the case is
             // extended.
             return hex("FF") + std::string(1, char(body.size())) + body;  // the length too
           }(),
       "BuiltAt 3\ndir [d]\nentry 0 [n] 0 0 dir\n"},
      {"any non-zero IsDir is true", defs() + value(kOneEntry + U(5) + hex("FF 02") + U(0) + U(0)),
       "BuiltAt 0\ndir [C:\\]\nentry 0 [] 0 0 dir\n"},
      {"definitions in another order",
       recordDef(66, "Entry", kEntryFields) + listDef(67, "[]main.Entry", 66) + listDef(65, "[]string", 6) +
           recordDef(64, "FileIndex", kFileIndexFields) + kExampleValue,
       "BuiltAt 1700000300\ndir [C:\\Data]\ndir [C:\\Data\\Sub]\n"
       "entry 0 [Sub] 0 1700000000 dir\nentry 1 [b.txt] 0 1700000100\nentry 0 [a.txt] 5 1700000200\n"},
      {"unused definitions and other numbers",
       listDef(500, "[]x", 501) + defs() + recordDef(99, "X", {{"Y", 8}}) + value(U(3) + I(1) + U(0)), "BuiltAt 1\n"},
      {"bytes after the record and messages after the value",
       defs() + value(U(3) + I(2) + U(0) + "trailing garbage") + "\xF7 not a message", "BuiltAt 2\n"},
      {"a record type with no fields", recordDef(64, "FileIndex", {}) + value(U(0)), "BuiltAt 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decodeIndex(c.file);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(describe(*r), c.expected);
  }
}

// ------------------------------------------------------------ saving and loading

// Passes everything to a MemFs and notes the size of every write, to show
// that each message reaches the file in one piece.
class WriteLog : public ForwardingFileSystem {
 public:
  explicit WriteLog(test::MemFs& fs) : ForwardingFileSystem(fs) {}
  std::vector<size_t> writes;

  Expected<std::unique_ptr<WritableFile>> create(const std::string& p) override {
    auto f = inner().create(p);
    if (!f) return f.error();
    // The wrapper keeps a reference to writes, so the WriteLog has to outlive the files it
    // creates.
    return std::unique_ptr<WritableFile>(std::make_unique<File>(std::move(*f), writes));
  }

 private:
  class File : public WritableFile {
   public:
    File(std::unique_ptr<WritableFile> f, std::vector<size_t>& log) : f_(std::move(f)), log_(log) {}
    Status write(std::string_view b) override {
      // Noted before the call, so a write that fails is counted too.
      log_.push_back(b.size());
      return f_->write(b);
    }
    Status close() override { return f_->close(); }
    Status sync() override { return f_->sync(); }

   private:
    std::unique_ptr<WritableFile> f_;
    std::vector<size_t>& log_;
  };
};

class SaveIndexTest : public ::testing::Test {
 protected:
  const std::string path = "C:\\Data\\Skimdex\\index.gob";
  // Built from path, so path has to be declared first. This is the plain name without a unique
  // suffix, which saves do not write to; the tests use it for leftovers and for the error of a
  // failed create.
  const std::string tmp = path + ".tmp";
  const std::string oldFile = "the previous index";
  test::MemFs fs{PathStyle::windows};

  // The old content is not a valid index. It is a marker that shows whether the file was replaced.
  void SetUp() override { fs.addFile(path, oldFile.size(), 0, oldFile); }
};

TEST_F(SaveIndexTest, WritesEachMessageOnceAndReplacesTheIndex) {
  WriteLog log(fs);
  ASSERT_TRUE(saveIndex(log, exampleIndex(), path).ok());
  // The first four sizes are the definitions, 173 bytes together, and the last is the value, which
  // brings the file to 253.
  EXPECT_EQ(log.writes, (std::vector<size_t>{58, 23, 28, 64, 80}));
  EXPECT_EQ(fs.content(path), kFixed + kExampleValue);
  EXPECT_EQ(fs.childNames("C:\\Data\\Skimdex"), std::vector<std::string>{"index.gob"}) << "no temporary file is left";
  EXPECT_EQ(fs.openFileCount(), 0u);

  auto back = loadIndex(fs, path);
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(describe(*back), describe(exampleIndex()));
}

// Whatever someone left or planted at the old fixed temporary name is
// neither written through nor moved into the index's place.
TEST_F(SaveIndexTest, PlantedTemporaryNamesAreLeftAlone) {
  struct Case {
    const char* name;
    void (*plant)(test::MemFs&, const std::string& at);
  };
  const Case cases[] = {
      {"a link to another file", [](test::MemFs& f, const std::string& at) { f.addLink(at, "C:\\Data\\victim"); }},
      {"a file left by an interrupted save",
       [](test::MemFs& f, const std::string& at) { f.addFile(at, 0, 0, std::string(5000, 'x')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemFs mem(PathStyle::windows);
    mem.addFile(path, oldFile.size(), 0, oldFile);
    mem.addFile("C:\\Data\\victim", 0, 0, "someone else's file");
    c.plant(mem, tmp);
    // lstat looks at the name itself, so for the planted link it gives the kind of the link and
    // not that of the file it leads to.
    const auto before = mem.lstat(tmp);
    ASSERT_TRUE(saveIndex(mem, exampleIndex(), path).ok());
    EXPECT_EQ(mem.content("C:\\Data\\victim"), "someone else's file");
    EXPECT_EQ(mem.content(path), kFixed + kExampleValue);
    EXPECT_EQ(mem.lstat(path)->kind, ItemKind::file);
    EXPECT_EQ(mem.lstat(tmp)->kind, before->kind);
    // Exactly two names may remain: the new index and what was planted. A third would be a
    // temporary file left by the save.
    EXPECT_EQ(mem.childNames("C:\\Data\\Skimdex"), (std::vector<std::string>{"index.gob", "index.gob.tmp"}));
  }
}

// A save removes the temporary files that saves of this index left when
// their process ended before the rename, and nothing else: not the file of
// a save in progress (its writer still open), however old, not another
// file's, not names createTemp never makes, not a folder.
TEST_F(SaveIndexTest, TemporaryFilesLeftByEndedSavesAreRemoved) {
  struct Left {
    const char* name;
    bool writing;  // a save still holds it open
    bool kept;
  };
  // A leftover is recognised by the index's own name, .tmp- and exactly 16 lower-case hex digits.
  // The entries with upper-case letters, with 15 and with 17 digits, and with no suffix at all
  // each miss one part of that, so they have to stay.
  const Left left[] = {
      {"index.gob.tmp-0123456789abcdef", false, false}, {"index.gob.tmp-fedcba9876543210", false, false},
      {"index.gob.tmp-00000000000000ff", true, true},   {"other.gob.tmp-0123456789abcdef", false, true},
      {"index.gob.tmp-00000000DEADBEEF", false, true},  {"index.gob.tmp-0123456789abcde", false, true},
      {"index.gob.tmp-0123456789abcdef0", false, true}, {"index.gob.tmp", false, true},
  };
  const std::string dir = "C:\\Data\\Skimdex\\";
  // Holds the writer until the end of the test, so that its file is still open while saveIndex
  // runs. If it were released earlier, that file would look like the leftovers of an ended save.
  std::vector<std::unique_ptr<WritableFile>> saving;
  for (const Left& l : left) {
    if (l.writing) {
      auto f = fs.create(dir + l.name);
      ASSERT_TRUE(f.ok()) << f.error().text;
      ASSERT_TRUE((*f)->write(std::string(5000, 'x')).ok());
      saving.push_back(std::move(*f));
    } else {
      fs.addFile(dir + l.name, 5000, 0, std::string(5000, 'x'));
    }
  }
  fs.addFolder(dir + "index.gob.tmp-1111111111111111");
  ASSERT_TRUE(saveIndex(fs, exampleIndex(), path).ok());
  EXPECT_EQ(fs.content(path), kFixed + kExampleValue);
  for (const Left& l : left) EXPECT_EQ(fs.lstat(dir + l.name).ok(), l.kept) << l.name;
  EXPECT_TRUE(fs.lstat(dir + "index.gob.tmp-1111111111111111").ok());
}

TEST_F(SaveIndexTest, CreatesTheIndexWhenThereIsNone) {
  // SetUp creates index.gob, so a different name is needed for a save that has no previous file to
  // replace.
  const std::string fresh = "C:\\Data\\Skimdex\\other.gob";
  ASSERT_TRUE(saveIndex(fs, exampleIndex(), fresh).ok());
  EXPECT_EQ(fs.content(fresh), kFixed + kExampleValue);
}

TEST_F(SaveIndexTest, FailuresLeaveTheOldIndexAlone) {
  struct Case {
    const char* name;
    void (*inject)(test::MemFs&);
    std::string error;  // with the temporary file's unique suffix masked
  };
  const std::string sys = "There is not enough space on the disk.";
  const std::string anyTmp = path + ".tmp-*";
  // The limits are chosen by message. The definitions end at bytes 58, 81, 109 and 173, so 100
  // falls inside the third one, 173 is the start of the value, and 252 lets through all but the
  // last of the 253 bytes. A failed create reports the name without a suffix, which is why that
  // case uses tmp.
  const Case cases[] = {
      {"create fails", [](test::MemFs& f) { f.failCreate(); }, "open " + tmp + ": Access is denied."},
      {"first write fails", [](test::MemFs& f) { f.failWritesAfter(0); }, "write " + anyTmp + ": " + sys},
      {"write fails inside a definition", [](test::MemFs& f) { f.failWritesAfter(100); },
       "write " + anyTmp + ": " + sys},
      {"write fails on the value", [](test::MemFs& f) { f.failWritesAfter(173); }, "write " + anyTmp + ": " + sys},
      {"last byte fails", [](test::MemFs& f) { f.failWritesAfter(252); }, "write " + anyTmp + ": " + sys},
      {"rename fails", [](test::MemFs& f) { f.failRename("in use"); }, "rename " + anyTmp + " " + path + ": in use"},
      // A close error may mean the bytes never reached the file.
      {"close fails", [](test::MemFs& f) { f.failClose("I/O error"); }, "close " + anyTmp + ": I/O error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file system for each case keeps an injected failure from reaching the next one.
    test::MemFs mem(PathStyle::windows);
    mem.addFile(path, oldFile.size(), 0, oldFile);
    c.inject(mem);
    Status st = saveIndex(mem, exampleIndex(), path);
    ASSERT_FALSE(st.ok());
    // The suffix differs from save to save, so it is masked before the whole text is compared.
    EXPECT_EQ(test::maskTempNames(st.error().text), c.error);
    EXPECT_EQ(mem.content(path), oldFile);
    EXPECT_EQ(mem.childNames("C:\\Data\\Skimdex"), std::vector<std::string>{"index.gob"})
        << "no temporary file is left";
    // The temporary file has to be closed on every one of these paths, even when it is the close
    // that reports the error.
    EXPECT_EQ(mem.openFileCount(), 0u);
  }
}

TEST_F(SaveIndexTest, LoadErrorsNameTheFile) {
  auto missing = loadIndex(fs, "C:\\Data\\Skimdex\\none.gob");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text.find("C:\\Data\\Skimdex\\none.gob"), std::string::npos) << missing.error().text;

  // Of the 40 bytes kept from the value, the first is its length, so 39 are present of the 79
  // announced. The message starts at 173, right after the definitions.
  fs.addFile(path, 0, 0, kFixed + kExampleValue.substr(0, 40));
  auto cut = loadIndex(fs, path);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().text, "index file " + path + ": truncated message: 79 bytes announced, 39 present at byte 173");
}

TEST_F(SaveIndexTest, LoadingWithTheTableGivesTheSameIndexAndErrors) {
  // With 5000 entries the table needs a second block of 4096, which is filled with the remaining
  // 904.
  const FileIndex idx = tableIndex(5000);
  ASSERT_TRUE(saveIndex(fs, idx, path).ok());
  const Expected<LoadedIndex> loaded = loadIndexWithLowers(fs, path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().text;
  EXPECT_EQ(describe(loaded->index), describe(idx));
  EXPECT_EQ(describeTable(loaded->index, loaded->lowers), describeTable(loaded->index, buildLowers(loaded->index)));
  const auto snap = loadSnapshot(fs, path);
  ASSERT_TRUE(snap.ok()) << snap.error().text;
  // whole() is a pointer, so it has to be checked before the lines below read the index and the
  // table through it.
  ASSERT_NE((*snap)->whole(), nullptr);
  EXPECT_EQ(describe((*snap)->whole()->index()), describe(idx));
  EXPECT_EQ((*snap)->builtAt(), idx.BuiltAt);
  EXPECT_EQ(describeTable((*snap)->whole()->index(), (*snap)->whole()->lowers()),
            describeTable(loaded->index, loaded->lowers));

  fs.addFile(path, 0, 0, kFixed + kExampleValue.substr(0, 40));
  // The three ways of loading must report a damaged file with the same words, so this text matches
  // the one expected from loadIndex in the test above.
  const std::string cut = "index file " + path + ": truncated message: 79 bytes announced, 39 present at byte 173";
  const Expected<LoadedIndex> cutLoaded = loadIndexWithLowers(fs, path);
  ASSERT_FALSE(cutLoaded.ok());
  EXPECT_EQ(cutLoaded.error().text, cut);
  const auto cutSnap = loadSnapshot(fs, path);
  ASSERT_FALSE(cutSnap.ok());
  EXPECT_EQ(cutSnap.error().text, cut);
}

}  // namespace
}  // namespace skimdex
