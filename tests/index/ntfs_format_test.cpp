// The NTFS structures' decoders on hand-made bytes: runlists, fixups, the
// boot sector and records whose lengths lie.
#include "index/ntfs_format.h"

#include <gtest/gtest.h>

#include "support/ntfs_volume.h"

namespace skimdex::ntfs {
namespace {

using test::NtfsBuilder;

// Takes ints because a braced list of char would reject constants such as 0xF0 as narrowing where
// char is signed; the cast keeps the low eight bits.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += char(c);
  return s;
}

struct RunlistCase {
  const char* name;
  std::string encoded;
  std::vector<Run> runs;  // empty with `error`
  bool error = false;
};

TEST(NtfsRunlist, DecodesOrRefuses) {
  // In a header byte the low four bits count the length bytes and the high four the offset bytes.
  // Offsets are signed and relative: after a run at cluster 64, 0xF0 is -16 and gives cluster 48.
  // A sparse run has no offset and gets lcn -1, and the next offset still counts from the last
  // real cluster: 64 + 2 = 66.
  const RunlistCase cases[] = {
      {"one run", bytes({0x11, 0x08, 0x10, 0}), {{0, 16, 8}}},
      {"a backward offset", bytes({0x11, 0x04, 0x40, 0x11, 0x02, 0xF0, 0}), {{0, 64, 4}, {4, 48, 2}}},
      {"a sparse run",
       bytes({0x11, 0x04, 0x40, 0x01, 0x03, 0x11, 0x01, 0x02, 0}),
       {{0, 64, 4}, {4, -1, 3}, {7, 66, 1}}},
      {"no terminator at the end", bytes({0x11, 0x08, 0x10}), {{0, 16, 8}}},
      {"a field past the end", bytes({0x21, 0x08}), {}, true},
      {"a zero length", bytes({0x11, 0x00, 0x10, 0}), {}, true},
      {"a length field of nine bytes", bytes({0x19, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}), {}, true},
      {"clusters past the volume", bytes({0x31, 0x01, 0x00, 0x01, 0x00, 0}), {}, true},
      {"a run reaching past the volume's end", bytes({0x21, 0x20, 0xF0, 0x00, 0}), {}, true},
      {"an offset before the volume's start", bytes({0x11, 0x01, 0x10, 0x11, 0x01, 0xE0, 0}), {}, true},
  };
  for (const RunlistCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The volume has 256 clusters, so 255 is the last. The refused rows include a run starting at
    // 256, one of 32 clusters from 240 that would end at 272, and an offset of -32 from cluster
    // 16.
    auto runs = decodeRunlist(c.encoded, 0, 256);
    // Stops the test on a mismatch, since the runs below can be read only from a successful
    // result.
    ASSERT_EQ(runs.ok(), !c.error);
    if (c.error) continue;
    ASSERT_EQ(runs->size(), c.runs.size());
    for (size_t i = 0; i < c.runs.size(); ++i) {
      EXPECT_EQ((*runs)[i].vcn, c.runs[i].vcn);
      EXPECT_EQ((*runs)[i].lcn, c.runs[i].lcn);
      EXPECT_EQ((*runs)[i].length, c.runs[i].length);
    }
  }
}

TEST(NtfsFixups, RestoresEachStrideAndRefusesTornOnes) {
  std::string plain(1024, '\0');
  plain.replace(0, 4, "FILE");
  NtfsBuilder::put(plain, 4, 0x30, 2);
  // Three entries: the check value itself and the saved last two bytes of each of the two 512-byte
  // strides.
  NtfsBuilder::put(plain, 6, 3, 2);
  plain[510] = 'a', plain[511] = 'b', plain[1022] = 'c', plain[1023] = 'd';
  const std::string disk = NtfsBuilder::protect(plain);
  // Shows that the bytes really were replaced on disk; without this, an applyFixups that did
  // nothing could pass the checks below.
  ASSERT_NE(disk.substr(510, 2), "ab");

  std::string good = disk;
  ASSERT_TRUE(applyFixups(good.data(), good.size()).ok());
  EXPECT_EQ(good.substr(510, 2), "ab");
  EXPECT_EQ(good.substr(1022, 2), "cd");

  // The first row damages only the second stride, so a check that stopped after the first one
  // would miss it.
  struct Case {
    const char* name;
    size_t at;
    char value;
  } cases[] = {
      {"second stride torn", 1023, 'z'}, {"array count wrong", 6, 9}, {"array past the stride", 4, char(0xFE)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = disk;
    bad[c.at] = c.value;
    EXPECT_FALSE(applyFixups(bad.data(), bad.size()).ok());
  }
}

TEST(NtfsBootSector, ReadsGeometryAndRefusesOddSizes) {
  NtfsBuilder b;
  const std::string sector = b.image().substr(0, 512);
  auto boot = parseBootSector(sector);
  ASSERT_TRUE(boot.ok()) << boot.error().text;
  EXPECT_EQ(boot->clusterSize, 4096u);
  EXPECT_EQ(boot->recordSize, 1024u);
  EXPECT_EQ(boot->mftCluster, 4u);
  EXPECT_EQ(boot->clusterCount, 256u);

  // At 0x40 a negative byte gives the record size as a power of two: -10 would mean 1024 bytes,
  // -40 means 2^40.
  struct Case {
    const char* name;
    size_t at;
    int value;
  } cases[] = {{"not NTFS", 3, 'X'},          {"sector size 3", 0x0B, 3},        {"cluster of 3 sectors", 0x0D, 3},
               {"record of 2^40", 0x40, -40}, {"record of 0 clusters", 0x40, 0}, {"table past the volume", 0x30, 0xFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = sector;
    bad[c.at] = char(c.value);
    // 0xFF in the low byte alone gives cluster 255, still the last cluster of the volume. With the
    // second byte set, the table starts at 65535, past the end.
    if (c.at == 0x30) bad[0x31] = char(0xFF);
    EXPECT_FALSE(parseBootSector(bad).ok());
  }
}

// A record whose attributes say more than the record holds.
TEST(NtfsRecord, RefusesLyingLengths) {
  NtfsBuilder b;
  const std::string good = NtfsBuilder::stdInfo(1) + NtfsBuilder::name(5, 5, "file.txt");
  // The last row reaches the second attribute: good.size() less the name attribute's size is where
  // it starts, then come its 24-byte header and 0x40 bytes of the value, up to the name's length.
  struct Case {
    const char* name;
    size_t at;  // into the first attribute after 0x38
    uint64_t value;
    int width;
  } cases[] = {
      {"attribute length 0 (would never advance)", 4, 0, 4},
      {"attribute length past the record", 4, 4000, 4},
      {"value past its attribute", 16, 500, 4},
      {"name past its attribute", 9, 200, 1},
      {"$FILE_NAME's name past its value", good.size() - NtfsBuilder::name(5, 5, "file.txt").size() + 24 + 0x40, 200,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string attrs = good;
    NtfsBuilder::put(attrs, c.at, c.value, c.width);
    // Writes record 20 anew for each row, so an earlier row's damage does not carry over.
    b.record(20, 1, 1, {attrs});
    std::string rec = b.image().substr(b.recordOffset(20), 1024);
    // The fixups must succeed first, so that the refusal below comes from the false length and not
    // from a torn record.
    ASSERT_TRUE(applyFixups(rec.data(), rec.size()).ok());
    Record out;
    EXPECT_FALSE(parseRecord(rec, out, 256).ok());
  }
}

TEST(NtfsRecord, TakesNamesDataAndLinksFromAValidRecord) {
  NtfsBuilder b;
  // Record 20 with sequence 3 and flags 1, which come back below as sequence and inUse.
  b.record(20, 3, 1,
           {NtfsBuilder::stdInfo(1700000000, 0x400), NtfsBuilder::name(5, 5, "文档.txt"),
            NtfsBuilder::name(5, 5, "~1.TXT", 2), NtfsBuilder::resident(0x80, "stream", "alt"),
            NtfsBuilder::data("hello"), NtfsBuilder::reparse(kTagSymlink)});
  std::string rec = b.image().substr(b.recordOffset(20), 1024);
  ASSERT_TRUE(applyFixups(rec.data(), rec.size()).ok());
  Record out;
  ASSERT_TRUE(parseRecord(rec, out, 256).ok());
  EXPECT_TRUE(out.inUse);
  EXPECT_EQ(out.sequence, 3);
  EXPECT_EQ(unixSeconds(out.modTime), 1700000000);
  ASSERT_EQ(out.names.size(), 2u);
  EXPECT_EQ(out.names[0].name, u"文档.txt");
  // The record decoder keeps the DOS name and marks it.
  EXPECT_EQ(out.names[1].space, NameSpace::dos);
  EXPECT_EQ(out.dataSize, 5u) << "the named stream's size is not the file's";
  EXPECT_EQ(out.reparseTag, kTagSymlink);
}

}  // namespace
}  // namespace skimdex::ntfs
