#include "index/file_index.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>

#include "base/prefetch.h"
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
  // Advice reads no byte of the block; GCC takes the const pointer for a
  // read. Clang has no such warning and refuses to ignore an unknown one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  adviseHugePages(p_, cap_);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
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

void FileIndex::prefetch(size_t i, unsigned step) const {
  switch (step) {
    case 0:
      skimdex::prefetch(&dir_[i]);
      skimdex::prefetch(&size_[i]);
      skimdex::prefetch(&mod_[i]);
      skimdex::prefetch(&isDir_[i]);
      skimdex::prefetch(names_.offsets() + i);
      break;
    case 1:
      prefetchText(names_[i]);
      skimdex::prefetch(dirs_.offsets() + dir_[i]);
      break;
    default: prefetchText(dirs_[dir_[i]]);
  }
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

size_t LowerNames::memoryBytes() const {
  return own_.capacity() + ownBase_.capacity() * sizeof(uint64_t) + ownRel_.capacity() * sizeof(uint32_t) +
         (slices_.n + positions_.n) * sizeof(uint64_t);
}

LowerNames::Words LowerNames::Words::allocate(size_t n) {
  Words w;
  w.p = std::make_unique_for_overwrite<uint64_t[]>(n);
  w.n = n;
  adviseHugePages(w.p.get(), n * sizeof(uint64_t));
  return w;
}

uint64_t LowerNames::mask(size_t i) const {
  uint64_t m = 0;
  for (unsigned c = 0; c < 64; ++c) m |= ((*slice(c, i / 64) >> (i % 64)) & 1) << c;
  return m;
}

uint64_t LowerNames::positions(size_t i) const {
  uint64_t m = 0;
  for (unsigned c = 0; c < kPositionClasses; ++c) {
    const uint64_t* parts = positionSlice(c, i / 64);
    for (unsigned p = 0; p < kParts; ++p) m |= ((parts[p] >> (i % 64)) & 1) << (16 * p + c);
  }
  return m;
}

namespace {

// One round of the transpose below: swaps the off-diagonal J x J bit blocks
// of every 2J x 2J block. J and the mask are constants, so each round is
// straight-line code the compiler can put two rows to a vector register.
template <unsigned J, uint64_t M>
inline void transposeRound(uint64_t a[64]) {
  for (unsigned k = 0; k < 64; k += 2 * J) {
    for (unsigned r = k; r < k + J; ++r) {
      const uint64_t t = ((a[r] >> J) ^ a[r + J]) & M;
      a[r + J] ^= t;
      a[r] ^= t << J;
    }
  }
}

// Transposes a 64x64 bit matrix in place: bit j of a[i] and bit i of a[j]
// trade places. Six rounds of 32 swaps each (about 6 operations per entry,
// against one per set bit and class for scattering bits one at a time).
void transpose64(uint64_t a[64]) {
  transposeRound<32, 0x00000000FFFFFFFFull>(a);
  transposeRound<16, 0x0000FFFF0000FFFFull>(a);
  transposeRound<8, 0x00FF00FF00FF00FFull>(a);
  transposeRound<4, 0x0F0F0F0F0F0F0F0Full>(a);
  transposeRound<2, 0x3333333333333333ull>(a);
  transposeRound<1, 0x5555555555555555ull>(a);
}

}  // namespace

// Each class's words written so far, moved from t_'s stride to `words` a
// class (within the same buffers when it shrinks: a class never moves up).
void LowerNamesBuilder::restride(size_t words) {
  constexpr unsigned kParts = LowerNames::kParts;
  const bool grows = words > t_.words_;
  LowerNames::Words slices = grows ? LowerNames::Words::allocate(64 * words) : std::move(t_.slices_);
  LowerNames::Words positions = grows ? LowerNames::Words::allocate(LowerNames::kPositionClasses * kParts * words)
                                      : std::move(t_.positions_);
  const uint64_t* oldSlices = grows ? t_.slices_.p.get() : slices.p.get();
  const uint64_t* oldPositions = grows ? t_.positions_.p.get() : positions.p.get();
  for (unsigned c = 0; c < 64; ++c) std::copy_n(oldSlices + c * t_.words_, flushedWords_, slices.p.get() + c * words);
  for (unsigned c = 0; c < LowerNames::kPositionClasses; ++c)
    std::copy_n(oldPositions + c * t_.words_ * kParts, flushedWords_ * kParts, positions.p.get() + c * words * kParts);
  t_.slices_ = std::move(slices);
  t_.positions_ = std::move(positions);
  t_.words_ = words;
}

void LowerNamesBuilder::flushTile() {
  constexpr size_t kRows = 64 * kTileWords;
  constexpr unsigned kParts = LowerNames::kParts;
  std::fill(rows_.begin() + ptrdiff_t(pending_), rows_.begin() + ptrdiff_t(kRows), 0);
  std::fill(rows_.begin() + ptrdiff_t(kRows + pending_), rows_.end(), 0);
  const size_t stride = t_.words_, words = std::min(kTileWords, (pending_ + 63) / 64);
  // Each block of 64 rows is transposed in place into 64 class words.
  for (size_t k = 0; k < words; ++k) {
    transpose64(rows_.data() + 64 * k);
    transpose64(rows_.data() + kRows + 64 * k);
  }
  const size_t w0 = flushedWords_;
  for (unsigned c = 0; c < 64; ++c)
    for (size_t k = 0; k < words; ++k) t_.slices_.p[c * stride + w0 + k] = rows_[64 * k + c];
  for (unsigned c = 0; c < LowerNames::kPositionClasses; ++c)
    for (size_t k = 0; k < words; ++k)
      for (unsigned p = 0; p < kParts; ++p)
        t_.positions_.p[(c * stride + w0 + k) * kParts + p] = rows_[kRows + 64 * k + 16 * p + c];
  flushedWords_ += words;
  pending_ = 0;
}

namespace {

// One mask bit per byte value, so a byte costs a load and an OR (a shift by
// a looked-up count costs three operations on common processors).
constexpr std::array<uint64_t, 256> makeMaskWords() {
  std::array<uint64_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = uint64_t(1) << kMaskBit[b];
  return t;
}
constexpr std::array<uint64_t, 256> kMaskWord = makeMaskWords();

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = kOnes * 0x80;

inline uint64_t load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Eight bytes from memory, not shifted out of a loaded word: a byte load
// and an OR from the table each, half the instructions.
inline uint64_t maskOf8(const char* p) {
  const auto* q = reinterpret_cast<const unsigned char*>(p);
  return (kMaskWord[q[0]] | kMaskWord[q[1]]) | (kMaskWord[q[2]] | kMaskWord[q[3]]) |
         ((kMaskWord[q[4]] | kMaskWord[q[5]]) | (kMaskWord[q[6]] | kMaskWord[q[7]]));
}

// Bit 7 of each byte of w that is an ASCII capital. Meaningful only when no
// byte of w has bit 7 set (a sum may carry into the next byte otherwise).
inline uint64_t capitals8(uint64_t w) {
  const uint64_t geA = w + kOnes * (0x80 - 'A');
  const uint64_t gtZ = w + kOnes * (0x80 - 'Z' - 1);
  return geA & ~gtZ & kHigh;
}

uint64_t maskOf(const char* p, size_t n) {
  uint64_t m = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) m |= maskOf8(p + i);
  for (; i < n; ++i) m |= kMaskWord[static_cast<unsigned char>(p[i])];
  return m;
}

// What one look at an ASCII-looking name finds.
struct Scan {
  uint64_t mask;  // of the name's bytes (a capital shares its letter's bit)
  bool high;      // some byte is not ASCII: the rest is not meaningful
  bool capitals;  // some byte is A-Z
};

// Scans name[0, n) a word at a time and writes its ASCII lower case to out
// (n bytes of room), whatever it finds: the caller keeps those bytes only
// for an ASCII name with capitals. A name of eight bytes or more ends with
// a word that overlaps the one before; scanning and lowering bytes twice
// changes nothing.
inline Scan scanAscii(const char* p, size_t n, char* out) {
  uint64_t mask = 0, high = 0, caps = 0;
  if (n >= 8) {
    size_t i = 0;
    for (;;) {
      const uint64_t w = load8(p + i);
      const uint64_t c = capitals8(w);
      high |= w;
      caps |= c;
      mask |= maskOf8(p + i);
      const uint64_t lower = w | (c >> 2);
      std::memcpy(out + i, &lower, 8);
      if (i + 8 == n) break;
      i = i + 16 <= n ? i + 8 : n - 8;
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      const unsigned char b = static_cast<unsigned char>(p[i]);
      const bool cap = unsigned(b - 'A') < 26u;
      high |= b;
      caps |= cap;
      mask |= kMaskWord[b];
      out[i] = char(b + (cap ? 'a' - 'A' : 0));
    }
  }
  return Scan{mask, (high & kHigh) != 0, caps != 0};
}

}  // namespace

uint64_t byteMask(std::string_view s) { return maskOf(s.data(), s.size()); }

namespace {

// Letters, digits and the commonest signs in 16 groups that each hold about
// a sixteenth of the bytes of file names (counted over a real listing of 7.9M
// paths and the generated benchmark names), so a class seldom stands for
// more than its letter.
constexpr const char* kPositionGroups[16] = {"e",  "t",   "a9",  "s4",  "o8",  "rvz", "c3q", "n x",
                                             "if", "m-y", "l2w", "p0k", ".1j", "hu6", "db5", "_g7"};

constexpr std::array<uint8_t, 256> makePositionClasses() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = uint8_t(b & 15);
  for (uint8_t c = 0; c < 16; ++c)
    for (const char* g = kPositionGroups[c]; *g; ++g) {
      const auto b = static_cast<unsigned char>(*g);
      t[b] = c;
      if (b >= 'a' && b <= 'z') t[b - 'a' + 'A'] = c;  // unused after lower-casing
    }
  return t;
}
constexpr std::array<uint8_t, 256> kPositionClass = makePositionClasses();

}  // namespace

unsigned positionClass(unsigned char b) { return kPositionClass[b]; }

uint64_t positionMask(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  uint64_t m = 0;
  size_t j = 0;
  for (unsigned part = 0; part < LowerNames::kParts; ++part) {
    // Byte j is in part 4j / n: the part starts at the first j with 4j >= part * n.
    const size_t end = ((part + 1) * n + LowerNames::kParts - 1) / LowerNames::kParts;
    uint32_t bits = 0;
    for (; j < end; ++j) bits |= 1u << kPositionClass[p[j]];
    m |= uint64_t(bits) << (16 * part);
  }
  return m;
}

std::pair<uint64_t, uint64_t> LowerNames::push(std::string_view name, std::string& scratch) {
  constexpr unsigned shift = kBlockShift;
  const size_t i = size();
  const uint64_t base = ownBase_[i >> shift];
  // Most names are ASCII: one pass finds the mask and whether the name
  // changes, lowering into the free room of own_ as it goes, so an ASCII
  // name with capitals is kept by moving own_'s end; only names with other
  // bytes go through the full mapping.
  const size_t n = name.size();
  char* room = own_.room(n);
  const Scan s = scanAscii(name.data(), n, room);
  uint64_t mask = s.mask, positions;
  if (!s.high) {
    // room holds the lower case whether or not it is kept.
    positions = positionMask(std::string_view(room, n));
    if (s.capitals && own_.size() + n - base <= UINT32_MAX) own_.extend(n);
  } else {
    scratch.clear();
    appendLower(name, scratch);
    mask = byteMask(scratch);
    positions = positionMask(scratch);
    if (scratch != name && own_.size() + scratch.size() - base <= UINT32_MAX)
      own_.append(scratch.data(), scratch.size());
  }
  // The next entry starts a new block: its offsets count from here.
  if (((i + 1) >> shift) != (i >> shift)) ownBase_.push_back(own_.size());
  ownRel_.push_back(uint32_t(own_.size() - ownBase_[(i + 1) >> shift]));
  return {mask, positions};
}

LowerNamesBuilder::LowerNamesBuilder(size_t entries, size_t nameBytes) {
  t_.ownBase_.assign(1, 0);
  t_.ownBase_.reserve((entries >> LowerNames::kBlockShift) + 1);
  reserveLarge(t_.ownRel_, entries + 1);
  t_.words_ = (entries + 63) / 64;
  t_.slices_ = LowerNames::Words::allocate(64 * t_.words_);
  t_.positions_ = LowerNames::Words::allocate(LowerNames::kPositionClasses * LowerNames::kParts * t_.words_);
  // Lower-cased names are rarely longer than their names; only touched pages
  // of the reserve become memory, and the rest is given back in place.
  if (nameBytes) t_.own_.reserve(nameBytes);
}

void LowerNamesBuilder::add(std::string_view name) {
  constexpr size_t kRows = 64 * kTileWords;
  // More names than reserved for: the words so far move to a longer stride.
  if (size() == 64 * t_.words_) restride(2 * t_.words_ + kTileWords);
  const auto [mask, positions] = t_.push(name, scratch_);
  rows_[pending_] = mask;
  rows_[kRows + pending_] = positions;
  if (++pending_ == kRows) flushTile();
}

LowerNames LowerNamesBuilder::finish(const FileIndex& idx) && {
  t_.names_ = idx.names().arena().data();
  t_.nameOff_ = idx.names().offsets();
  t_.own_.shrinkToFit();
  // A reserve by an upper bound: a table is kept for as long as its index.
  if (pending_) flushTile();
  shrinkLarge(t_.ownRel_);
  // Fewer names than reserved for (never for a whole index file or
  // buildLowers): the words move down to the exact stride; the tail, never
  // written, never became memory.
  const size_t words = (size() + 63) / 64;
  if (words != t_.words_) restride(words);
  return std::move(t_);
}

LowerNames buildLowers(const FileIndex& idx) {
  const size_t n = idx.entryCount();
  LowerNamesBuilder b(n, idx.names().byteSize());
  for (size_t i = 0; i < n; ++i) b.add(idx.name(i));
  return std::move(b).finish(idx);
}

}  // namespace skimdex
