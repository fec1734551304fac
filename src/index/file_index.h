// The index records: every file and folder found by a scan, held for millions
// of entries without a heap allocation per entry.
//
// `FileIndex` keeps its `Entries` as parallel arrays (directory number, size,
// modification time, folder flag) and all names in one byte arena; `Dirs` is a
// second arena. `Entries()[i]` and `Dirs()[i]` hand out light views, so code
// reads `idx.Entries()[i].Name` while nothing per entry is allocated. Per entry
// the index costs its name's bytes plus 29 bytes. The name arena is one block
// from malloc (`ByteBlock`), so a reader that reserved it by an upper bound
// gives the rest back without copying the names.
//
// `LowerNames` is the lowercase name table that `buildLowers` makes for an
// index. A lower-cased name that is byte-identical to its name is not stored
// again: the table reads it from the index's arena, and only names that change
// under lower-casing get bytes of their own. So a table is valid only while
// the `FileIndex` it was built from lives (moving that index is fine: arenas
// move with their buffers). Next to each name the table keeps a 64-bit mask of
// the bytes it holds (see `byteMask`), so a search can reject most names
// without reading them, and a second mask of where in the name its bytes
// sit, so a search can also reject most names whose bytes are all there but
// in the wrong order. Both are kept column-wise only, one bit per entry and
// class (`slice`, `positionSlice`): a query needing k classes reads k bits
// per entry instead of a whole row. The two cost 16 bytes per entry.
//
//   byte mask   64 classes (see `byteMask`), set for every byte the name holds;
//   positions   the name cut into four parts of equal byte length (byte j of
//               n in part 4j / n), and for each part which of 16 coarser
//               classes (`positionClass`) its bytes fall in: bit 16p + c.
//               A keyword whose bytes occur in order in a name has a way to
//               put its bytes into parts 0..3 in order, each byte in a part
//               holding its class; "tnemucod" has none in "document.pdf"
//               (parts doc|ume|nt.|pdf: t and n sit only in the third part,
//               e only in the second).
//               Unlike a word of "some class a before some class b" pairs,
//               this does not fill up on long names, as each part holds a
//               quarter of them.
//
// Each class's words lie end to end (the four position words of an entry
// word side by side), so a pass reads one stream per class it needs, which
// the processor prefetches; in tiles of entries, a class's words would lie
// a tile apart, a cache miss each. A builder writes a whole cache line per
// class once 512 entries are in, and keeps no row masks, before or after.
// `LowerNamesBuilder` makes the same table entry by entry, for a reader
// that builds it while the index is being filled.
//
// An index is built once (by the scanner, a listing or the index file reader),
// then never modified: it is shared read-only between threads without a lock.
// Builders must keep `Dir` below `Dirs().size()`; `valid()` checks that for
// indexes read from outside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/memory.h"

#include "base/paths.h"
#include "base/prefetch.h"

namespace skimdex {

// One indexed item. `Name` views the index's arena: valid while the index lives.
struct Entry {
  uint32_t Dir = 0;
  std::string_view Name;
  int64_t Size = 0;
  int64_t Mod = 0;
  bool IsDir = false;
};

// Bytes in one block from malloc. Unlike a vector's, a block that was
// reserved by an upper bound shrinks to its size in place (realloc gives the
// tail back), so a reader that knows the size only at the end never copies.
class ByteBlock {
 public:
  ByteBlock() = default;
  ByteBlock(const ByteBlock& o) { *this = o; }
  ByteBlock& operator=(const ByteBlock& o);
  ByteBlock(ByteBlock&& o) noexcept { swap(o); }
  ByteBlock& operator=(ByteBlock&& o) noexcept {
    swap(o);
    return *this;
  }
  ~ByteBlock();
  void swap(ByteBlock& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(size_, o.size_);
    std::swap(cap_, o.cap_);
  }

  const char* data() const { return p_; }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  void append(const char* s, size_t n) {
    if (n > cap_ - size_) grow(n);
    if (n) std::memcpy(p_ + size_, s, n);
    size_ += n;
  }
  // Room for n more bytes after the end, for the caller to write before
  // `extend(n)` keeps them (or not: the size stays as it was).
  char* room(size_t n) {
    if (n > cap_ - size_) grow(n);
    return p_ + size_;
  }
  // n more bytes, for the caller to write.
  char* extend(size_t n) {
    if (n > cap_ - size_) grow(n);
    size_ += n;
    return p_ + size_ - n;
  }
  void clear() { size_ = 0; }
  // Exactly `bytes` of room, advised for huge pages (memory.h); throws
  // std::bad_alloc when the system has none.
  void reserve(size_t bytes);
  void shrinkToFit();

 private:
  void grow(size_t more);
  char* p_ = nullptr;
  size_t size_ = 0, cap_ = 0;
};

// A texts arena with offsets: element i is bytes [off[i], off[i+1]).
class TextList {
 public:
  size_t size() const { return off_.size() - 1; }
  bool empty() const { return size() == 0; }
  std::string_view operator[](size_t i) const {
    return std::string_view(bytes_.data() + off_[i], size_t(off_[i + 1] - off_[i]));
  }
  void push_back(std::string_view s) {
    bytes_.append(s.data(), s.size());
    off_.push_back(bytes_.size());
  }
  void reserve(size_t count, size_t bytes) {
    reserveLarge(off_, count + 1);
    if (bytes > bytes_.capacity()) bytes_.reserve(bytes);
  }
  void clear() {
    bytes_.clear();
    off_.assign(1, 0);
  }
  void shrinkToFit() {
    bytes_.shrinkToFit();
    shrinkLarge(off_);
  }
  size_t byteSize() const { return bytes_.size(); }
  // All elements back to back, without separators.
  std::string_view arena() const { return std::string_view(bytes_.data(), bytes_.size()); }
  size_t memoryBytes() const { return bytes_.capacity() + off_.capacity() * sizeof(uint64_t); }
  const uint64_t* offsets() const { return off_.data(); }

 private:
  ByteBlock bytes_;
  std::vector<uint64_t> off_ = {0};
};

class FileIndex {
 public:
  class EntryList {
   public:
    explicit EntryList(const FileIndex& idx) : idx_(&idx) {}
    size_t size() const { return idx_->dir_.size(); }
    bool empty() const { return size() == 0; }
    Entry operator[](size_t i) const {
      return Entry{idx_->dir_[i], idx_->names_[i], idx_->size_[i], idx_->mod_[i], idx_->isDir_[i] != 0};
    }

   private:
    const FileIndex* idx_;
  };

  FileIndex() = default;
  FileIndex(FileIndex&&) = default;
  FileIndex& operator=(FileIndex&&) = default;
  // Copies are explicit (`clone`): an index can be hundreds of megabytes.
  FileIndex(const FileIndex&) = delete;
  FileIndex& operator=(const FileIndex&) = delete;
  FileIndex clone() const;

  const TextList& Dirs() const { return dirs_; }
  EntryList Entries() const { return EntryList(*this); }
  int64_t BuiltAt = 0;

  // Column access, for passes over every entry.
  size_t entryCount() const { return dir_.size(); }
  std::string_view name(size_t i) const { return names_[i]; }
  uint32_t dir(size_t i) const { return dir_[i]; }
  int64_t size(size_t i) const { return size_[i]; }
  int64_t mod(size_t i) const { return mod_[i]; }
  bool isDir(size_t i) const { return isDir_[i] != 0; }
  const TextList& names() const { return names_; }
  // Starts loading what reading entry i and its full path takes. Step 0
  // loads its fields; step 1 its name and its folder's place in Dirs, which
  // the fields point to; step 2 the folder's path. A step reads what the
  // step before loaded, so the steps pay off a few entries apart. Names and
  // paths are loaded at both ends, as one often spans two cache lines.
  static constexpr unsigned kPrefetchSteps = 3;
  void prefetch(size_t i, unsigned step) const;

  // Building. `addDir` appends without looking for duplicates.
  uint32_t addDir(std::string_view path);
  // Always inline: the index file reader adds millions of entries a second
  // from a function too large for the compiler to inline it by itself.
  [[gnu::always_inline]] void addEntry(uint32_t dir, std::string_view name, int64_t size, int64_t mod, bool isDir) {
    dir_.push_back(dir);
    names_.push_back(name);
    size_.push_back(size);
    mod_.push_back(mod);
    isDir_.push_back(isDir ? 1 : 0);
  }
  void reserve(size_t entries, size_t nameBytes);
  // Gives back what building reserved beyond the final sizes (a loaded index
  // reserves name bytes by the file's size, a scan grows by doubling), so a
  // finished index holds only what it uses.
  void shrinkToFit();

  // True when every entry's Dir is a position in Dirs.
  bool valid() const;

  // Heap bytes held (capacities, not sizes).
  size_t memoryBytes() const;

 private:
  TextList dirs_;
  TextList names_;
  std::vector<uint32_t> dir_;
  std::vector<int64_t> size_;
  std::vector<int64_t> mod_;
  std::vector<uint8_t> isDir_;
};

// The full path of entry i: its directory joined with its name by `style`'s
// rules ("C:\" + "a.txt" is "C:\a.txt", never "C:\\a.txt").
std::string fullPath(const FileIndex& idx, size_t i, PathStyle style = PathStyle::native);

// Bit b of the result is set when some byte of s maps to bit b (see the table
// in file_index.cpp): ASCII letters and digits have a bit each, other bytes
// share the rest. If a text's bytes all occur in a name, mask(text) is a
// subset of mask(name); the reverse does not follow.
uint64_t byteMask(std::string_view s);

// The class of byte b in the position mask: the letters and digits in 16
// groups of about equal frequency in file names ("e", "t", "a9", ...), other
// bytes by their low four bits.
unsigned positionClass(unsigned char b);
// The position mask of a lower-cased name (see above).
uint64_t positionMask(std::string_view s);

class LowerNames {
 public:
  static constexpr unsigned kParts = 4, kPositionClasses = 16;

  LowerNames() = default;
  size_t size() const { return ownRel_.size() - 1; }
  // Forced inline: the search pass reads every candidate's name through it.
  [[gnu::always_inline]] std::string_view operator[](size_t i) const {
    const uint64_t a = ownOffset(i), b = ownOffset(i + 1);
    if (a != b) return std::string_view(own_.data() + a, size_t(b - a));
    return std::string_view(names_ + nameOff_[i], size_t(nameOff_[i + 1] - nameOff_[i]));
  }
  // Starts loading the offsets that operator[] reads for entry i.
  void prefetch(size_t i) const {
    skimdex::prefetch(ownRel_.data() + i);
    skimdex::prefetch(nameOff_ + i);
  }
  // Words w, w + 1, ... of byte-mask class c: bit j of word w is set when
  // entry 64w + j holds a byte of the class. Bits past size() are 0.
  const uint64_t* slice(unsigned c, size_t w) const { return slices_.p.get() + c * words_ + w; }
  // The position words of class c (< 16) for slice word w: four words, part
  // 0 first, bit j for entry 64w + j; word w + 1's four follow.
  const uint64_t* positionSlice(unsigned c, size_t w) const { return positions_.p.get() + (c * words_ + w) * kParts; }
  size_t sliceWords() const { return words_; }
  // One entry's masks put back together from the slices, 64 reads each: for
  // tests and diagnostics, not for a pass over many entries.
  uint64_t mask(size_t i) const;
  uint64_t positions(size_t i) const;
  // Bytes of the lower-cased names that differ from their names.
  size_t ownBytes() const { return own_.size(); }
  // Those bytes, back to back (benchmarks stream them as the floor of a pass).
  std::string_view ownArena() const { return std::string_view(own_.data(), own_.size()); }
  size_t memoryBytes() const;

 private:
  friend class LowerNamesBuilder;
  // The per-name step: appends name's lower-cased form (when it differs)
  // as the next entry and gives its byte mask and position mask. `scratch`
  // is reused between calls.
  std::pair<uint64_t, uint64_t> push(std::string_view name, std::string& scratch);
  const char* names_ = nullptr;        // the index's name arena
  const uint64_t* nameOff_ = nullptr;  // and its offsets
  // Where entry i's own lower-cased bytes start in own_: 32 bits per entry
  // relative to a 64-bit base per block of entries, half the memory of
  // 64-bit offsets. A block whose own bytes would pass 4 GiB (names of a
  // megabyte each) keeps the rest of its names as they are.
  static constexpr unsigned kBlockShift = 12;
  uint64_t ownOffset(size_t i) const { return ownBase_[i >> kBlockShift] + ownRel_[i]; }

  ByteBlock own_;                       // lower-cased names that differ from their name
  std::vector<uint64_t> ownBase_;       // per block of entries
  std::vector<uint32_t> ownRel_ = {0};  // per entry, and one past the last; an empty range means "same as the name"
  // Words that are not zeroed when allocated: a builder reserves them for
  // the count it was told (an index file's claim, bounded by its size), and
  // pages it never writes never become memory.
  struct Words {
    std::unique_ptr<uint64_t[]> p;
    size_t n = 0;
    static Words allocate(size_t n);
  };
  size_t words_ = 0;  // per class: (size() + 63) / 64 once built
  Words slices_;      // 64 classes of words_ words, class 0 first
  Words positions_;   // 16 classes of words_ x kParts words
};

// The lowercase name table of idx, one element per entry, in entry order.
LowerNames buildLowers(const FileIndex& idx);

// Makes the table entry by entry, for a reader that builds it while the
// index is still being filled (index_file.h runs one behind its decoder, on
// a second thread or batch by batch on the decoder's). The names handed to
// `add` are only read during the call. `finish` gives exactly the table
// `buildLowers` gives for an index whose names are the ones added, in that
// order. Per name it reads the bytes once, a word at a time (mask, capitals
// and non-ASCII bytes together); only names with non-ASCII bytes take the
// full lower-casing (lowercase.h).
//
// Threading: one thread at a time; it may be a different one from the
// thread that fills the index, as long as each name was complete before it
// was handed over.
class LowerNamesBuilder {
 public:
  // Reserves for `entries` entries and `nameBytes` lower-cased bytes; both
  // may be upper bounds (the rest is given back by finish, and pages never
  // touched never become memory).
  LowerNamesBuilder(size_t entries, size_t nameBytes);
  void add(std::string_view name);
  size_t size() const { return t_.size(); }
  // The table of idx, whose names must be the ones added: it reads the
  // names that need no bytes of their own from idx's arena.
  LowerNames finish(const FileIndex& idx) &&;

 private:
  static constexpr size_t kTileWords = 8;  // slice words written at once: a cache line per class
  // Turns the pending rows into the next kTileWords words of every class.
  void flushTile();
  void restride(size_t words);
  LowerNames t_;
  std::string scratch_;
  // The rows of the entries not yet written: byte masks, then position masks.
  std::vector<uint64_t> rows_ = std::vector<uint64_t>(2 * 64 * kTileWords);
  size_t pending_ = 0, flushedWords_ = 0;
};

}  // namespace skimdex
