// A small NTFS volume built in memory, byte for byte as the format lays it
// out (boot sector, $MFT with its runlist, FILE records with fixups), and a
// reader of it that refuses any read that is not sector-aligned, as Windows
// does on a volume handle. Shared by the file table's unit tests and its fuzz
// target (whose seeds it writes). Header-only, free of GoogleTest.
//
// Layout: 512-byte sectors, 4 KiB clusters, 1 KiB records; the table starts
// at cluster 4 and holds `records` records, in one run unless `split` puts
// its second half elsewhere (a fragmented table).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "platform/volume.h"

namespace skimdex::test {

class NtfsBuilder {
 public:
  static constexpr uint32_t kCluster = 4096, kRecord = 1024, kMftCluster = 4, kClusters = 256;

  struct Attr {
    std::string bytes;
  };

  explicit NtfsBuilder(uint32_t records = 32, bool split = false) : records_(records), split_(split) {
    image_.assign(size_t(kClusters) * kCluster, '\0');
    std::string boot(512, '\0');
    boot.replace(3, 8, "NTFS    ");
    put(boot, 0x0B, 512, 2);
    boot[0x0D] = 8;
    put(boot, 0x28, uint64_t(kClusters) * 8, 8);
    put(boot, 0x30, kMftCluster, 8);
    boot[0x40] = char(-10);  // 2^10 bytes per record
    put(boot, 0x48, 0x1234, 8);
    boot[0x1FE] = 0x55;
    boot[0x1FF] = char(0xAA);
    image_.replace(0, 512, boot);
    std::string runs = split_ ? run(half(), kMftCluster) + run(clustersFor(records_) - half(), 100 - kMftCluster)
                              : run(clustersFor(records_), kMftCluster);
    record(0, 1, 1, {stdInfo(0, 6), name(5, 5, "$MFT"), nonResident(0x80, runs, uint64_t(records_) * kRecord)});
  }

  // Little-endian field writer.
  static void put(std::string& s, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s[at + i] = char(v >> (8 * i));
  }

  static std::string resident(uint32_t type, std::string_view value, std::string_view streamName = {}) {
    const std::u16string n = utf8::toUtf16(streamName);
    const size_t valueAt = (24 + n.size() * 2 + 7) / 8 * 8;
    std::string a(valueAt + (value.size() + 7) / 8 * 8, '\0');
    put(a, 0, type, 4);
    put(a, 4, a.size(), 4);
    a[9] = char(n.size());
    put(a, 10, 24, 2);
    for (size_t i = 0; i < n.size(); ++i) put(a, 24 + 2 * i, n[i], 2);
    put(a, 16, value.size(), 4);
    put(a, 20, valueAt, 2);
    a.replace(valueAt, value.size(), value);
    return a;
  }
  static std::string nonResident(uint32_t type, const std::string& runs, uint64_t size, uint64_t lowVcn = 0) {
    std::string a(64 + (runs.size() + 1 + 7) / 8 * 8, '\0');
    put(a, 0, type, 4);
    put(a, 4, a.size(), 4);
    a[8] = 1;
    put(a, 0x10, lowVcn, 8);
    put(a, 0x20, 64, 2);
    put(a, 0x28, (size + kCluster - 1) / kCluster * kCluster, 8);
    put(a, 0x30, size, 8);
    put(a, 0x38, size, 8);
    a.replace(64, runs.size(), runs);
    return a;
  }
  // One run of `length` clusters at `delta` from the previous run.
  static std::string run(uint64_t length, int64_t delta) {
    std::string r(1 + 2 + 4, '\0');
    r[0] = char(0x42);
    put(r, 1, length, 2);
    put(r, 3, uint64_t(delta), 4);
    return r;
  }
  static std::string stdInfo(uint64_t unixSeconds, uint32_t attributes = 0) {
    std::string v(0x48, '\0');
    put(v, 8, (unixSeconds + 11644473600ull) * 10000000ull, 8);
    put(v, 0x20, attributes, 4);
    return resident(0x10, v);
  }
  static std::string name(uint64_t parent, uint16_t parentSeq, std::string_view utf8Name, uint8_t space = 1) {
    const std::u16string n = utf8::toUtf16(utf8Name);
    std::string v(0x42 + 2 * n.size(), '\0');
    put(v, 0, parent | uint64_t(parentSeq) << 48, 8);
    v[0x40] = char(n.size());
    v[0x41] = char(space);
    for (size_t i = 0; i < n.size(); ++i) put(v, 0x42 + 2 * i, n[i], 2);
    return resident(0x30, v);
  }
  static std::string data(std::string_view content) { return resident(0x80, content); }
  static std::string reparse(uint32_t tag) {
    std::string v(8, '\0');
    put(v, 0, tag, 4);
    return resident(0xC0, v);
  }

  // Writes record `number` with its fixups applied as a disk holds them.
  // `base` names the base record of an extension record.
  void record(uint32_t number, uint16_t seq, uint16_t flags, const std::vector<std::string>& attrs, uint64_t base = 0,
              uint16_t baseSeq = 0) {
    std::string r(kRecord, '\0');
    r.replace(0, 4, "FILE");
    put(r, 4, 0x30, 2);
    put(r, 6, kRecord / 512 + 1, 2);
    put(r, 0x10, seq, 2);
    put(r, 0x14, 0x38, 2);
    put(r, 0x16, flags, 2);
    put(r, 0x20, base | uint64_t(baseSeq) << 48, 8);
    size_t at = 0x38;
    for (const std::string& a : attrs) {
      r.replace(at, a.size(), a);
      at += a.size();
    }
    put(r, at, 0xFFFFFFFF, 4);
    put(r, 0x18, at + 8, 4);
    put(r, 0x1C, kRecord, 4);
    raw(number, protect(r));
  }
  // Record bytes as given, without fixups.
  void raw(uint32_t number, const std::string& bytes) { image_.replace(recordOffset(number), bytes.size(), bytes); }
  static std::string protect(std::string r) {
    const uint16_t usn = 0x0007;
    put(r, 0x30, usn, 2);
    for (size_t i = 1; i <= kRecord / 512; ++i) {
      r.replace(0x30 + 2 * i, 2, r.substr(i * 512 - 2, 2));
      put(r, i * 512 - 2, usn, 2);
    }
    return r;
  }
  // A folder / a file with the usual attributes.
  void folder(uint32_t number, uint64_t parent, std::string_view n, uint16_t seq = 1) {
    record(number, seq, 3, {stdInfo(1700000000), name(parent, parent == 5 ? 5 : 1, n)});
  }
  void file(uint32_t number, uint64_t parent, std::string_view n, std::string_view content = "x") {
    record(number, 1, 1, {stdInfo(1700000000 + number), name(parent, parent == 5 ? 5 : 1, n), data(content)});
  }
  void root() { record(5, 5, 3, {stdInfo(1700000000, 6), name(5, 5, ".")}); }

  size_t recordOffset(uint32_t number) const {
    const uint64_t vcn = uint64_t(number) * kRecord / kCluster;
    const uint64_t lcn = split_ && vcn >= half() ? 100 + (vcn - half()) : kMftCluster + vcn;
    return size_t(lcn * kCluster + uint64_t(number) * kRecord % kCluster);
  }
  std::string& image() { return image_; }

 private:
  static uint64_t clustersFor(uint32_t records) { return (uint64_t(records) * kRecord + kCluster - 1) / kCluster; }
  uint64_t half() const { return clustersFor(records_) / 2; }

  uint32_t records_;
  bool split_;
  std::string image_;
};

// Reads a volume held in memory; any read whose offset, length or buffer is
// not a multiple of `alignment` fails, and `unaligned` counts them.
class StrictVolume : public VolumeReader {
 public:
  explicit StrictVolume(std::string bytes, uint32_t alignment = 512) : bytes_(std::move(bytes)), align_(alignment) {}
  uint32_t alignment() const override { return align_; }
  Expected<size_t> readAt(uint64_t offset, char* buf, size_t n) override {
    if (offset % align_ || n % align_ || reinterpret_cast<uintptr_t>(buf) % align_) {
      ++unaligned;
      return Error{"unaligned read"};
    }
    if (offset >= bytes_.size()) return size_t(0);
    const size_t got = std::min<size_t>(n, bytes_.size() - size_t(offset));
    std::memcpy(buf, bytes_.data() + offset, got);
    return got;
  }
  int unaligned = 0;

 private:
  std::string bytes_;
  uint32_t align_;
};

// Volumes for tests: every folder below `mountPoint` lies on the volume
// `image` named `device`, read through a StrictVolume; anything else is not
// on NTFS.
class FakeVolumes : public Volumes {
 public:
  FakeVolumes(std::string mountPoint, std::string image, std::string device = "disk")
      : mountPoint_(std::move(mountPoint)), image_(std::move(image)), device_(std::move(device)) {}
  Expected<NtfsMount> locate(const std::string& folder, bool* notNtfs) override {
    const bool below = folder == mountPoint_ || folder.rfind(mountPoint_ + "/", 0) == 0;
    if (notNtfs) *notNtfs = !below;
    if (!below) return Error{"not on an NTFS volume (ext4)"};
    return NtfsMount{device_, mountPoint_, "/"};
  }
  Expected<std::unique_ptr<VolumeReader>> open(const std::string& device) override {
    ++opened;
    if (device != device_ || image_.empty()) return Error{device + ": Permission denied"};
    return std::unique_ptr<VolumeReader>(new StrictVolume(image_));
  }
  int opened = 0;

 private:
  std::string mountPoint_, image_, device_;
};

}  // namespace skimdex::test
