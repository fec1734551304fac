#include "index/file_index.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>

#include "index/lowercase.h"

namespace skimdex {

ByteBlock& ByteBlock::operator=(const ByteBlock& o) {
  if (this == &o) return *this;
  ByteBlock copy;
  copy.reserve(o.size_);
  copy.append(o.p_, o.size_);
  swap(copy);
  return *this;
}

ByteBlock::~ByteBlock() { std::free(p_); }

void ByteBlock::reserve(size_t bytes) {
  if (bytes <= cap_) return;
  char* p = static_cast<char*>(std::realloc(p_, bytes));
  if (!p) throw std::bad_alloc();
  p_ = p;
  cap_ = bytes;
  // Advice reads no byte of the block; GCC takes the const pointer for a read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  adviseHugePages(p_, cap_);
#pragma GCC diagnostic pop
}

void ByteBlock::grow(size_t more) {
  if (more > SIZE_MAX - size_) throw std::bad_alloc();
  reserve(std::max(size_ + more, cap_ < SIZE_MAX / 2 ? 2 * cap_ : SIZE_MAX));
}

void ByteBlock::shrinkToFit() {
  if (cap_ == size_) return;
  if (size_ == 0) {
    std::free(p_);
    p_ = nullptr;
    cap_ = 0;
    return;
  }
  // Shrinking keeps the block where it is (glibc splits it or, for a mapped
  // one, unmaps the tail; Windows' heap does the same): no copy.
  if (char* p = static_cast<char*>(std::realloc(p_, size_))) {
    p_ = p;
    cap_ = size_;
  }
}

FileIndex FileIndex::clone() const {
  FileIndex c;
  c.dirs_ = dirs_;
  c.names_ = names_;
  c.dir_ = dir_;
  c.size_ = size_;
  c.mod_ = mod_;
  c.isDir_ = isDir_;
  c.BuiltAt = BuiltAt;
  return c;
}

uint32_t FileIndex::addDir(std::string_view path) {
  dirs_.push_back(path);
  return uint32_t(dirs_.size() - 1);
}

void FileIndex::reserve(size_t entries, size_t nameBytes) {
  names_.reserve(entries, nameBytes);
  reserveLarge(dir_, entries);
  reserveLarge(size_, entries);
  reserveLarge(mod_, entries);
  reserveLarge(isDir_, entries);
}

bool FileIndex::valid() const {
  const size_t n = dirs_.size();
  for (uint32_t d : dir_)
    if (d >= n) return false;
  return true;
}

void FileIndex::shrinkToFit() {
  dirs_.shrinkToFit();
  names_.shrinkToFit();
  shrinkLarge(dir_);
  shrinkLarge(size_);
  shrinkLarge(mod_);
  shrinkLarge(isDir_);
}

size_t FileIndex::memoryBytes() const {
  return dirs_.memoryBytes() + names_.memoryBytes() + dir_.capacity() * sizeof(uint32_t) +
         size_.capacity() * sizeof(int64_t) + mod_.capacity() * sizeof(int64_t) + isDir_.capacity();
}

std::string fullPath(const FileIndex& idx, size_t i, PathStyle style) {
  return paths::join(style, idx.Dirs()[idx.dir(i)], idx.name(i));
}

namespace {

// Letters and digits get a bit each: they are what people type. Other ASCII
// bytes share eleven bits, and bytes of multi-byte characters share sixteen
// (by their low bits, which spreads CJK continuation bytes well).
constexpr std::array<uint8_t, 256> makeMaskBits() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if (b >= 'a' && b <= 'z') t[b] = uint8_t(b - 'a');
    else if (b >= 'A' && b <= 'Z') t[b] = uint8_t(b - 'A');  // unused after lower-casing
    else if (b >= '0' && b <= '9') t[b] = uint8_t(26 + b - '0');
    else if (b < 0x80) t[b] = uint8_t(36 + b % 11);
    else t[b] = uint8_t(47 + b % 17);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kMaskBit = makeMaskBits();

}  // namespace

uint64_t byteMask(std::string_view s) {
  uint64_t m = 0;
  for (unsigned char c : s) m |= uint64_t(1) << kMaskBit[c];
  return m;
}

size_t LowerNames::memoryBytes() const {
  return own_.capacity() + ownBase_.capacity() * sizeof(uint64_t) + ownRel_.capacity() * sizeof(uint32_t) +
         masks_.capacity() * sizeof(uint64_t) + slices_.capacity() * sizeof(uint64_t);
}

namespace {

// Transposes a 64x64 bit matrix in place: bit j of a[i] and bit i of a[j]
// trade places. Each round swaps the off-diagonal halves of every block of
// 2j x 2j bits; six rounds, 32 swaps each (about 6 operations per entry,
// against one per set bit and class for scattering bits one at a time).
void transpose64(uint64_t a[64]) {
  uint64_t m = 0x00000000FFFFFFFFull;
  for (unsigned j = 32; j != 0; j >>= 1, m ^= m << j) {
    for (unsigned k = 0; k < 64; k = ((k | j) + 1) & ~j) {
      const uint64_t t = ((a[k] >> j) ^ a[k | j]) & m;
      a[k | j] ^= t;
      a[k] ^= t << j;
    }
  }
}

}  // namespace

void LowerNames::buildSlices() {
  const size_t n = masks_.size(), words = sliceWords();
  reserveLarge(slices_, 64 * words);
  slices_.assign(64 * words, 0);
  // Eight blocks of 64 entries are transposed before they are written, so
  // each slice gets a whole cache line at a time: written a word at a time
  // into 64 slices a page or more apart, the build took about twice as long
  // (scattering the bits one by one, three times).
  constexpr size_t kTile = 8;
  uint64_t tile[kTile][64];
  for (size_t w0 = 0; w0 < words; w0 += kTile) {
    const size_t tiles = std::min(kTile, words - w0);
    for (size_t t = 0; t < tiles; ++t) {
      const size_t first = (w0 + t) * 64, count = std::min<size_t>(64, n - first);
      std::copy(masks_.begin() + ptrdiff_t(first), masks_.begin() + ptrdiff_t(first + count), tile[t]);
      std::fill(tile[t] + count, tile[t] + 64, 0);
      transpose64(tile[t]);
    }
    for (unsigned c = 0; c < 64; ++c)
      for (size_t t = 0; t < tiles; ++t) slices_[c * words + w0 + t] = tile[t][c];
  }
}

namespace {

// Per byte: bit 0 an ASCII capital, bit 1 not ASCII.
constexpr std::array<uint8_t, 256> makeByteClass() {
  std::array<uint8_t, 256> t{};
  for (int b = 'A'; b <= 'Z'; ++b) t[b] = 1;
  for (int b = 0x80; b < 256; ++b) t[b] = 2;
  return t;
}
constexpr std::array<uint8_t, 256> kByteClass = makeByteClass();

}  // namespace

void LowerNames::push(std::string_view name, std::string& scratch) {
  constexpr unsigned shift = kBlockShift;
  const size_t i = masks_.size();
  const uint64_t base = ownBase_[i >> shift];
  // Most names are ASCII: one pass finds the mask (capitals share their
  // letter's bit) and whether the name changes at all; only an ASCII name
  // with capitals is written again, byte for byte, and only names with
  // other bytes go through the full mapping.
  uint64_t mask = 0;
  unsigned cls = 0;
  for (unsigned char c : name) {
    mask |= uint64_t(1) << kMaskBit[c];
    cls |= kByteClass[c];
  }
  if (cls == 1 && own_.size() + name.size() - base <= UINT32_MAX) {
    char* out = own_.extend(name.size());
    for (unsigned char c : name) *out++ = char(c + (kByteClass[c] & 1) * ('a' - 'A'));
  } else if (cls & 2) {
    scratch.clear();
    appendLower(name, scratch);
    mask = byteMask(scratch);
    if (scratch != name && own_.size() + scratch.size() - base <= UINT32_MAX)
      own_.append(scratch.data(), scratch.size());
  }
  // The next entry starts a new block: its offsets count from here.
  if (((i + 1) >> shift) != (i >> shift)) ownBase_.push_back(own_.size());
  ownRel_.push_back(uint32_t(own_.size() - ownBase_[(i + 1) >> shift]));
  masks_.push_back(mask);
}

LowerNamesBuilder::LowerNamesBuilder(size_t entries, size_t nameBytes) {
  t_.ownBase_.assign(1, 0);
  t_.ownBase_.reserve((entries >> LowerNames::kBlockShift) + 1);
  reserveLarge(t_.ownRel_, entries + 1);
  reserveLarge(t_.masks_, entries);
  // Lower-cased names are rarely longer than their names; only touched pages
  // of the reserve become memory, and the rest is given back in place.
  if (nameBytes) t_.own_.reserve(nameBytes);
}

void LowerNamesBuilder::add(std::string_view name) { t_.push(name, scratch_); }

LowerNames LowerNamesBuilder::finish(const FileIndex& idx) && {
  t_.names_ = idx.names().arena().data();
  t_.nameOff_ = idx.names().offsets();
  t_.own_.shrinkToFit();
  // A reserve by an upper bound: a table is kept for as long as its index.
  shrinkLarge(t_.ownRel_);
  shrinkLarge(t_.masks_);
  t_.buildSlices();
  return std::move(t_);
}

LowerNames buildLowers(const FileIndex& idx) {
  const size_t n = idx.entryCount();
  LowerNamesBuilder b(n, idx.names().byteSize());
  for (size_t i = 0; i < n; ++i) b.add(idx.name(i));
  return std::move(b).finish(idx);
}

}  // namespace skimdex
