/*
 * Loads a volume's whole file table and turns it into a tree of folders with names, sizes and
 * times. `readVolumeTable` finds the table's runs, reads it in chunks through `TableStream` and
 * `AlignedReader`, and hands each parsed record to `TableBuilder`. `add` mostly collects, since a
 * name or extent can turn up before the record it refers to; `finish` then matches them by record
 * and sequence number and sorts the children. The lookups of `VolumeTable` depend on that sorting.
 * A damaged record is counted and left empty, while a failed read ends the load.
 */
#include "index/ntfs_table.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/utf8.h"

namespace skimdex {

using ntfs::FileRef;
using ntfs::Record;
using ntfs::Run;

namespace {

// Both the most that goes through the scratch buffer at once and the size of a batch of records.
constexpr size_t kChunk = 4u << 20;
constexpr uint32_t kFirstUser = 16;
// Keeps record numbers within the 32 bits in which nodes and children store them.
constexpr uint64_t kMaxRecords = 0xFFFFFFF0ull;
// The list's size comes from the volume, so it is bounded before memory is reserved for it.
constexpr uint64_t kMaxAttributeList = 16u << 20;

// Reads any byte range through aligned reads, so that neither the offset nor
// the length a caller needs meets the volume's alignment rule.
class AlignedReader {
 public:
  AlignedReader(VolumeReader& v, uint32_t align) : v_(v), align_(align) {}
  uint32_t align() const { return align_; }

  Status read(uint64_t off, size_t n, char* dst) {
    // Offset, length and buffer address must all be aligned for a direct read.
    if (off % align_ == 0 && n % align_ == 0 && reinterpret_cast<uintptr_t>(dst) % align_ == 0) {
      auto got = v_.readAt(off, dst, n);  // most reads: straight into the caller's buffer
      if (!got) return got.error();
      if (*got < n) return Error{"the volume ends before its file table does"};
      return {};
    }
    while (n) {
      // Widens the range to aligned bounds: with an alignment of 4096, 100 bytes at 5000 become
      // one read of 4096 bytes at 4096, and the copy starts 904 bytes in.
      const uint64_t start = off - off % align_;
      const size_t lead = size_t(off - start);
      const size_t piece = std::min(n, kChunk);
      const size_t len = (lead + piece + align_ - 1) / align_ * align_;
      if (!scratch_ || scratch_->size() < len) scratch_ = std::make_unique<AlignedBuffer>(len, align_);
      auto got = v_.readAt(start, scratch_->data(), len);
      if (!got) return got.error();
      // Only the bytes asked for must arrive; the padding behind them may lie past the end of the
      // volume.
      if (*got < lead + piece) return Error{"the volume ends before its file table does"};
      std::memcpy(dst, scratch_->data() + lead, piece);
      off += piece;
      dst += piece;
      n -= piece;
    }
    return {};
  }

 private:
  VolumeReader& v_;
  uint32_t align_;
  std::unique_ptr<AlignedBuffer> scratch_;  // grown to the largest read
};

// The $MFT's data stream over its runs.
class TableStream {
 public:
  // `runs` must be sorted by `vcn`, as `read` searches them by halves. The reader is held by
  // reference and must outlive the stream.
  TableStream(AlignedReader& r, const ntfs::BootSector& b, std::vector<Run> runs)
      : r_(r), cluster_(b.clusterSize), runs_(std::move(runs)) {}

  // The end of the last run; gaps before it do not show here, `read` reports them.
  uint64_t mappedBytes() const { return runs_.empty() ? 0 : (runs_.back().vcn + runs_.back().length) * cluster_; }

  Status read(uint64_t off, size_t n, char* dst) {
    while (n) {
      const uint64_t vcn = off / cluster_;
      // Finds the first run that starts after `vcn`; the one before it is the only candidate. With
      // runs at 0, 16 and 40, cluster 20 finds 40 and steps back to 16.
      auto it = std::upper_bound(runs_.begin(), runs_.end(), vcn, [](uint64_t v, const Run& r) { return v < r.vcn; });
      if (it == runs_.begin()) return Error{"the file table's runlist has a gap"};
      const Run& run = *--it;
      if (vcn >= run.vcn + run.length) return Error{"the file table's runlist has a gap"};
      const uint64_t inRun = off - run.vcn * cluster_;
      // A read that crosses the end of a run is split there, as the next run may lie anywhere on
      // the volume.
      const size_t piece = size_t(std::min<uint64_t>(n, run.length * cluster_ - inRun));
      if (run.lcn < 0) {
        std::memset(dst, 0, piece);
      } else if (Status st = r_.read(uint64_t(run.lcn) * cluster_ + inRun, piece, dst); !st.ok()) {
        return st;
      }
      off += piece;
      dst += piece;
      n -= piece;
    }
    return {};
  }

 private:
  AlignedReader& r_;
  uint64_t cluster_;
  std::vector<Run> runs_;
};

uint64_t le(const char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | uint8_t(p[i]);
  return v;
}

Status readRecordAt(TableStream& s, uint64_t number, const ntfs::BootSector& b, std::string& buf, Record& rec) {
  buf.resize(b.recordSize);
  if (Status st = s.read(number * b.recordSize, b.recordSize, buf.data()); !st.ok()) return st;
  if (Status st = ntfs::applyFixups(buf.data(), buf.size()); !st.ok()) return st;
  return ntfs::parseRecord(buf, rec, b.clusterCount, true);
}

// The $MFT's runs held in extension records that its attribute list names.
Status addListedRuns(AlignedReader& r, const ntfs::BootSector& b, const Record& mft, std::vector<Run>& runs) {
  std::string list = mft.attributeList;
  if (!mft.attributeListRuns.empty()) {
    if (mft.attributeListSize > kMaxAttributeList) return Error{"the file table's attribute list is too large"};
    TableStream ls(r, b, mft.attributeListRuns);
    if (ls.mappedBytes() < mft.attributeListSize) return Error{"the file table's attribute list is cut short"};
    list.resize(size_t(mft.attributeListSize));
    if (Status st = ls.read(0, list.size(), list.data()); !st.ok()) return st;
  }
  // Extension records are themselves in the file table, so they are looked up through the runs
  // known so far. One that lies outside those runs fails with the gap error.
  TableStream known(r, b, runs);
  std::vector<Run> found = runs;
  std::string buf;
  Record ext;
  // 26 bytes is the least an entry can have, and it covers the reference at 16 to 23.
  for (size_t at = 0; list.size() - at >= 26;) {
    const char* e = list.data() + at;
    const size_t len = size_t(le(e + 4, 2));
    if (len < 26 || len > list.size() - at) return Error{"the file table's attribute list is damaged"};
    const FileRef ref = FileRef::from(le(e + 16, 8));
    // Byte 6 is the length of the name, so only the unnamed stream counts. Record 0 is the table's
    // own record, whose runs are in `found` already.
    if (le(e, 4) == ntfs::kData && e[6] == 0 && ref.record != 0) {
      if (Status st = readRecordAt(known, ref.record, b, buf, ext); !st.ok()) return st;
      found.insert(found.end(), ext.dataRuns.begin(), ext.dataRuns.end());
    }
    at += len;
  }
  // The search in `TableStream` needs this order. An extension record listed twice adds its runs
  // twice, hence the removal of equal starts; `tableRuns` checks the result for gaps and overlaps.
  std::sort(found.begin(), found.end(), [](const Run& a, const Run& c) { return a.vcn < c.vcn; });
  found.erase(std::unique(found.begin(), found.end(), [](const Run& a, const Run& c) { return a.vcn == c.vcn; }),
              found.end());
  runs = std::move(found);
  return {};
}

// The $MFT's runs, checked to cover `bytes` without gaps or overlaps.
Expected<std::vector<Run>> tableRuns(AlignedReader& r, const ntfs::BootSector& b, uint64_t& bytes) {
  std::string buf(b.recordSize, '\0');
  // No runlist is known yet, so the first record is read straight from its cluster. The size is
  // rounded up to clusters: 1024 bytes in clusters of 4096 need one.
  if (b.mftCluster > b.clusterCount ||
      b.clusterCount - b.mftCluster < (b.recordSize + b.clusterSize - 1) / b.clusterSize)
    return Error{"the file table lies past the volume"};
  if (Status st = r.read(b.mftCluster * b.clusterSize, b.recordSize, buf.data()); !st.ok()) return st.error();
  if (Status st = ntfs::applyFixups(buf.data(), buf.size()); !st.ok())
    return Error{"the file table's own record: " + st.error().text};
  Record mft;
  if (Status st = ntfs::parseRecord(buf, mft, b.clusterCount, true); !st.ok())
    return Error{"the file table's own record: " + st.error().text};
  if (!mft.inUse || !mft.hasData || mft.dataRuns.empty()) return Error{"the file table's own record has no data"};
  std::vector<Run> runs = mft.dataRuns;
  bytes = mft.dataSize;
  const uint64_t need = (bytes + b.clusterSize - 1) / b.clusterSize;
  // The list is consulted only when the record's own runs end before the data does.
  if (runs.back().vcn + runs.back().length < need && mft.hasAttributeList)
    if (Status st = addListedRuns(r, b, mft, runs); !st.ok()) return st.error();
  uint64_t vcn = 0;
  for (const Run& run : runs) {
    // Sparse runs would make records of nothing read, without bound.
    if (run.vcn != vcn || run.lcn < 0) return Error{"the file table's runlist has a gap"};
    vcn += run.length;
  }
  if (vcn < need) return Error{"the file table's runlist ends before its data"};
  return runs;
}

// A high surrogate followed by a low one is skipped as a pair; any other surrogate is unpaired.
bool unpairedSurrogate(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] >= 0xD800 && s[i] < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      ++i;
    } else if (s[i] >= 0xD800 && s[i] < 0xE000) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Collects records as they are read, then links names into folders.
class TableBuilder {
 public:
  explicit TableBuilder(PathStyle style) : style_(style) {}

  void add(uint64_t number, const Record& rec) {
    // Done for free and damaged records too, so each record number read has a node.
    if (number >= t_.nodes_.size()) t_.nodes_.resize(number + 1);
    if (!rec.inUse) return;
    const bool base = rec.base.record == 0;
    // An extension record's names and data go to the base record it points to, with the sequence
    // number it expects there; that number is checked once all records are in.
    const uint32_t owner = uint32_t(base ? number : rec.base.record);
    const uint16_t ownerSeq = base ? rec.sequence : rec.base.sequence;
    if (base) {
      VolumeTable::Node& n = t_.nodes_[number];
      n.flags = VolumeTable::kInUse | (rec.isDir ? VolumeTable::kFolder : 0);
      n.sequence = rec.sequence;
      n.mod = rec.hasStdInfo ? ntfs::unixSeconds(rec.modTime) : 0;
      attrs_.resize(t_.nodes_.size());
      attrs_[number] = rec.attributes;
    }
    if (rec.hasData || rec.reparseTag) extents_.push_back({owner, ownerSeq, rec.hasData, rec.dataSize, rec.reparseTag});
    for (const ntfs::FileName& fn : rec.names) addName(owner, ownerSeq, fn);
  }

  void damaged(const Error& e) {
    if (!t_.damaged_++) t_.firstDamage_ = e.text;
  }

  // The order matters: extents supply the tags that `isLink` looks up, and each folder needs its
  // slot before `linkChildren` runs. The table is moved out, so this can be called only once.
  VolumeTable finish(uint64_t serial, uint64_t tableRuns) {
    t_.serial_ = serial;
    t_.tableRuns_ = tableRuns;
    // `add` extends this for base records in use only, so it may still be shorter than the nodes.
    attrs_.resize(t_.nodes_.size());
    for (const Extent& e : extents_) applyExtent(e);
    constexpr uint32_t kSystemAttribute = 0x4;
    for (size_t i = 0; i < t_.nodes_.size(); ++i) {
      VolumeTable::Node& n = t_.nodes_[i];
      if (isLink(i)) n.flags |= VolumeTable::kLink;
      if (style_ != PathStyle::windows &&
          (n.has(VolumeTable::kLink) || (!n.has(VolumeTable::kFolder) && attrs_[i] & kSystemAttribute)))
        n.flags |= VolumeTable::kAskMount;
      if (n.has(VolumeTable::kInUse) && n.has(VolumeTable::kFolder)) {
        // Only folders in use get a slot, which keeps `folders_` dense; elsewhere a slot of
        // `kNone` means "not a folder".
        n.slot = uint32_t(t_.folders_.size());
        t_.folders_.emplace_back();
      }
    }
    attrs_ = {};
    linkChildren();
    return std::move(t_);
  }

 private:
  struct Extent {
    uint32_t owner;
    uint16_t sequence;
    bool hasData;
    uint64_t size;
    uint32_t tag;
  };
  struct PendingName {
    uint64_t parent;  // raw reference
    uint32_t child;
    uint16_t childSequence;
    uint32_t offset, length;
  };

  bool keepName(std::u16string_view n) const {
    if (n.empty() || n == u"." || n == u"..") return false;
    for (char16_t c : n)
      if (c == 0 || c == u'/' || (style_ == PathStyle::windows && c == u'\\')) return false;
    // A name with an unpaired surrogate is kept in the Windows style only.
    return style_ == PathStyle::windows || !unpairedSurrogate(n);
  }

  void addName(uint32_t owner, uint16_t seq, const ntfs::FileName& fn) {
    // A file with separate long and short names is thereby listed once, under the long one.
    if (fn.space == ntfs::NameSpace::dos || !keepName(fn.name)) return;
    const std::string utf8 = utf8::fromUtf16(fn.name);
    // Name offsets have 32 bits; a name that would end beyond them is dropped.
    if (t_.names_.size() + utf8.size() > 0xFFFFFFFFull) return;
    pending_.push_back({uint64_t(fn.parent.sequence) << 48 | fn.parent.record, owner, seq, uint32_t(t_.names_.size()),
                        uint32_t(utf8.size())});
    t_.names_ += utf8;
  }

  void applyExtent(const Extent& e) {
    if (e.owner >= t_.nodes_.size()) return;
    VolumeTable::Node& n = t_.nodes_[e.owner];
    // A different sequence number means the record was reused since, and the extent belongs to its
    // former owner.
    if (!n.has(VolumeTable::kInUse) || n.sequence != e.sequence) return;
    if (e.hasData) n.size = int64_t(std::min<uint64_t>(e.size, INT64_MAX));
    if (e.tag) tags_.emplace_back(e.owner, e.tag);
  }

  bool isLink(size_t record) const {
    constexpr uint32_t kReparseAttribute = 0x400;
    // Outside the Windows style any reparse point is a link; in it only the two tags below are,
    // and other tagged items stay files or folders.
    if (style_ != PathStyle::windows) return attrs_[record] & kReparseAttribute || tagOf(record) != 0;
    const uint32_t tag = tagOf(record);
    return tag == ntfs::kTagSymlink || tag == ntfs::kTagMountPoint;
  }

  uint32_t tagOf(size_t record) const {
    // Sorted at the first lookup and not again, so each tag must be in before that. Stored tags
    // are never 0, so a search for (record, 0) lands on the record's first entry.
    if (!tagsSorted_) {
      std::sort(tags_.begin(), tags_.end());
      tagsSorted_ = true;
    }
    const auto it = std::lower_bound(tags_.begin(), tags_.end(), std::pair<uint32_t, uint32_t>(uint32_t(record), 0));
    return it != tags_.end() && it->first == record ? it->second : 0;
  }

  bool listable(uint32_t r) const { return r == VolumeTable::kRoot || r >= kFirstUser; }

  void linkChildren() {
    auto& nodes = t_.nodes_;
    struct Linked {
      uint32_t parent;
      VolumeTable::Child child;
    };
    std::vector<Linked> kept;
    kept.reserve(pending_.size());
    for (const PendingName& p : pending_) {
      const FileRef parent = FileRef::from(p.parent);
      if (parent.record >= nodes.size() || p.child >= nodes.size()) continue;
      const VolumeTable::Node &pn = nodes[parent.record], &cn = nodes[p.child];
      // Drops names whose parent is not a folder in use, has been reused since, or is a system
      // record other than the root.
      if (pn.slot == VolumeTable::kNone || pn.sequence != parent.sequence || !listable(uint32_t(parent.record)))
        continue;
      if (!cn.has(VolumeTable::kInUse) || cn.sequence != p.childSequence || p.child < kFirstUser) continue;
      if (cn.slot != VolumeTable::kNone) {
        VolumeTable::Folder& f = t_.folders_[cn.slot];
        // A folder keeps the first name accepted and so has one parent. A file may have several
        // names, and each is listed.
        if (f.parent != VolumeTable::kNone) continue;
        f.parent = uint32_t(parent.record);
      }
      kept.push_back({uint32_t(parent.record), {p.child, p.offset, p.length}});
    }
    pending_ = {};
    const std::string_view names = t_.names_;
    // Puts the children of a folder side by side and orders them by the bytes of their names,
    // which `children` and `find` depend on.
    std::sort(kept.begin(), kept.end(), [&](const Linked& a, const Linked& b) {
      if (a.parent != b.parent) return a.parent < b.parent;
      return names.substr(a.child.nameOffset, a.child.nameLength) <
             names.substr(b.child.nameOffset, b.child.nameLength);
    });
    t_.children_.resize(kept.size());
    for (size_t k = 0; k < kept.size(); ++k) {
      t_.children_[k] = kept[k].child;
      VolumeTable::Folder& parent = t_.folders_[nodes[kept[k].parent].slot];
      // With parents 5, 5, 40 in `kept`, folder 5 gets first child 0 and count 2, folder 40 first
      // child 2 and count 1.
      if (parent.childCount++ == 0) parent.firstChild = uint32_t(k);
      // A child that is a folder remembers its own entry, from which `folderPath` gets its name.
      if (const uint32_t slot = nodes[kept[k].child.record].slot; slot != VolumeTable::kNone)
        t_.folders_[slot].nameIndex = uint32_t(k);
    }
  }

  PathStyle style_;
  VolumeTable t_;
  std::vector<PendingName> pending_;
  std::vector<Extent> extents_;
  // By record number; needed only until the flags are set.
  std::vector<uint32_t> attrs_;
  // Pairs of record and tag, mutable because the const `tagOf` sorts them.
  mutable std::vector<std::pair<uint32_t, uint32_t>> tags_;
  mutable bool tagsSorted_ = false;
};

std::span<const VolumeTable::Child> VolumeTable::children(uint32_t record) const {
  const Folder* f = folder(record);
  // `firstChild` is set only for a folder that has children.
  if (!f || !f->childCount) return {};
  return std::span<const Child>(children_).subspan(f->firstChild, f->childCount);
}

const VolumeTable::Child* VolumeTable::find(uint32_t folder, std::string_view n) const {
  const std::span<const Child> c = children(folder);
  // Compares bytes, as the sort did, so a name that differs in case is not found.
  const auto it = std::lower_bound(c.begin(), c.end(), n,
                                   [&](const Child& a, std::string_view b) { return name(a) < b; });
  return it != c.end() && name(*it) == n ? &*it : nullptr;
}

ItemInfo VolumeTable::info(uint32_t record) const {
  ItemInfo i;
  if (record >= nodes_.size()) return i;
  const Node& n = nodes_[record];
  const bool link = n.has(kLink), isFolder = n.has(kFolder);
  i.kind = link ? ItemKind::link : isFolder ? ItemKind::folder : ItemKind::file;
  // A folder that is also a link keeps its size; a plain folder reports 0.
  i.size = isFolder && !link ? 0 : n.size;
  i.mod = n.mod;
  return i;
}

std::optional<std::string> VolumeTable::folderPath(ntfs::FileRef ref, char separator) const {
  if (ref.record >= nodes_.size() || nodes_[ref.record].sequence != ref.sequence) return std::nullopt;
  std::vector<std::string_view> parts;
  uint64_t r = ref.record;
  while (r != kRoot) {
    const Folder* f = folder(uint32_t(r));
    // Damaged records can make two folders each other's parent. A climb with more steps than there
    // are folders must be going round, so it stops.
    if (!f || f->nameIndex == kNone || parts.size() > folders_.size()) return std::nullopt;
    parts.push_back(name(children_[f->nameIndex]));
    r = f->parent;
  }
  std::string path;
  // The parts were gathered from the folder upwards, so they are joined from the back: "b", "a"
  // gives a, separator, b.
  for (size_t i = parts.size(); i-- > 0;) {
    path += parts[i];
    if (i) path += separator;
  }
  return path;
}

Expected<VolumeTable> readVolumeTable(VolumeReader& volume, PathStyle style) {
  // The sector size is not known before the boot sector is read; the second reader below takes it
  // into account.
  const uint32_t align = std::max<uint32_t>(volume.alignment(), 512);
  AlignedReader head(volume, align);
  std::string sector(512, '\0');
  if (Status st = head.read(0, sector.size(), sector.data()); !st.ok()) return st.error();
  auto boot = ntfs::parseBootSector(sector);
  if (!boot) return boot.error();
  AlignedReader reader(volume, std::max(align, boot->bytesPerSector));
  uint64_t bytes = 0;
  auto runs = tableRuns(reader, *boot, bytes);
  if (!runs) return runs.error();
  const uint64_t count = std::min<uint64_t>(bytes / boot->recordSize, kMaxRecords);
  const uint64_t tableRuns = runs->size();
  TableStream stream(reader, *boot, std::move(*runs));
  TableBuilder builder(style);
  // With records of 1024 bytes a full chunk holds 4096. An empty table still counts as one record,
  // so that the buffer is not empty.
  const uint64_t perChunk = std::min<uint64_t>(kChunk / boot->recordSize, std::max<uint64_t>(count, 1));
  AlignedBuffer chunk(size_t(perChunk * boot->recordSize), std::max(align, boot->bytesPerSector));
  Record rec;
  for (uint64_t first = 0; first < count; first += perChunk) {
    const uint64_t n = std::min(perChunk, count - first);
    if (Status st = stream.read(first * boot->recordSize, size_t(n * boot->recordSize), chunk.data()); !st.ok())
      return st.error();
    for (uint64_t i = 0; i < n; ++i) {
      char* p = chunk.data() + i * boot->recordSize;
      // A zeroed record has no update sequence array and would fail the fixups; without the
      // signature it goes straight to `parseRecord`, which reports it as not in use.
      Status st = std::memcmp(p, "FILE", 4) == 0 ? ntfs::applyFixups(p, boot->recordSize) : Status{};
      if (st.ok()) st = ntfs::parseRecord(std::string_view(p, boot->recordSize), rec, boot->clusterCount);
      if (!st.ok()) {
        builder.damaged(Error{"record " + std::to_string(first + i) + ": " + st.error().text});
        // The failed parse may have left some fields set, and `add` must see an unused record.
        rec = Record{};
      }
      builder.add(first + i, rec);
    }
  }
  return builder.finish(boot->serial, tableRuns);
}

}  // namespace skimdex
