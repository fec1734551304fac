// The self-describing stream the index file is written in: a sequence of
// length-prefixed messages, each either a type definition (a negative type
// number, then the definition) or a value of a defined type. Numbers are
// one byte below 128, else a byte 256-n and n big-endian bytes; signed
// numbers are folded (0, -1, 1, -2 ... as 0, 1, 2, 3 ...); text and byte
// strings are a length and the bytes; a record is its stored fields, each
// the delta of its position from the previous one's, then a 0; a list is a
// count and its elements. Example: the unsigned 300 is FE 01 2C, the signed
// -2 is 03, the text "ab" is 02 61 62.
//
// This header holds what does not know the schema: the writer's pieces
// (numbers, texts, messages, list and record definitions) and a reader
// (`StreamReader`) that keeps a cursor over bytes held whole or a file read
// in pieces, reads numbers, texts, counts and records, records type
// definitions, and skips values of any defined type. The index's own
// schema (index_file.cpp) derives from the reader.
//
// Limits (the reader refuses, with the file offset): a message of 8 GiB or
// more, a length or count running past its message, a number of more than
// 8 bytes, values nested more than 64 deep, a type defined twice or in the
// reserved range, interface values. Memory stays proportional to the input
// (counts are checked against the bytes left before anything is reserved).
//
// Threading: a reader is used by one thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/fs.h"

namespace skimdex::stream {

// Both writer and reader refuse messages this long: the value message is held
// in memory whole, and the limit keeps every length within five bytes.
constexpr uint64_t kMaxMessage = uint64_t(1) << 33;

// Values may nest (lists of records of lists ...) only this deep; a file
// defining recursive types must not be able to exhaust the stack.
constexpr int kMaxDepth = 64;

// Predefined type numbers; a file defines its own from kFirstUserType on.
constexpr int32_t kBool = 1, kInt = 2, kUint = 3, kFloat = 4, kBytes = 5, kText = 6, kComplex = 7, kInterface = 8;
constexpr int32_t kFirstUserType = 64;

// ---------------------------------------------------------------- writing

constexpr size_t kMaxUintBytes = 9;

inline size_t uintSize(uint64_t v) {
  if (v < 0x80) return 1;
  return 1 + size_t((64 - __builtin_clzll(v) + 7) / 8);
}

inline char* putUint(char* p, uint64_t v) {
  if (v < 0x80) {
    *p++ = char(v);
    return p;
  }
  const int n = (64 - __builtin_clzll(v) + 7) / 8;
  *p++ = char(256 - n);
  for (int shift = 8 * (n - 1); shift >= 0; shift -= 8) *p++ = char(v >> shift);
  return p;
}

inline uint64_t foldSigned(int64_t v) { return v >= 0 ? uint64_t(v) << 1 : (uint64_t(~v) << 1) | 1; }

inline int64_t unfoldSigned(uint64_t u) { return (u & 1) ? ~int64_t(u >> 1) : int64_t(u >> 1); }

void appendUint(std::string& out, uint64_t v);
void appendInt(std::string& out, int64_t v);
void appendText(std::string& out, std::string_view s);
// A message: its length, then the body.
void appendMessage(std::string& out, const std::string& body);

// Where the message starting at `at` ends, from its length: for bytes this
// writer made (an encoded index), which hold whole messages; never for
// outside input, which StreamReader reads.
size_t messageEnd(std::string_view written, size_t at);

// The body of a message defining a list type.
std::string listDefinition(int32_t id, std::string_view name, int32_t elem);

struct FieldSpec {
  std::string_view name;
  int32_t type;
};

// The body of a message defining a record type with these fields.
std::string recordDefinition(int32_t id, std::string_view name, std::initializer_list<FieldSpec> fields);

// ---------------------------------------------------------------- reading

enum class Kind : uint8_t { list, array, map, record, opaque };

struct FieldDef {
  std::string name;
  int32_t type = 0;
};

struct TypeDef {
  Kind kind = Kind::opaque;
  int32_t elem = 0;
  int32_t key = 0;               // maps
  int64_t length = 0;            // arrays
  std::vector<FieldDef> fields;  // records
};

// "a boolean", "text", "type 70": a type number as error texts name it.
std::string typeName(int32_t t);

class StreamReader {
 public:
  // Over bytes held whole.
  explicit StreamReader(std::string_view file)
      : buf_(reinterpret_cast<const uint8_t*>(file.data())), lim_(buf_ + file.size()), fileSize_(file.size()) {
    p_ = stop_ = buf_;
  }
  // Over a file read in pieces of `chunk` bytes into a buffer of its own.
  StreamReader(ReadableFile& file, size_t chunk) : reader_(&file), chunk_(chunk ? chunk : 1), fileSize_(file.size()) {}

 protected:
  // The buffered bytes are the file's [bufOff_, bufOff_ + (lim_ - buf_)).
  // The cursor p_ reads the current message, which ends at file offset
  // msgEnd_; stop_ is where the buffered part of it ends, so the hot paths
  // compare p_ with stop_ alone and `fill` brings in more when a read
  // needs it. Offsets in error texts are file offsets, whatever is buffered.
  ReadableFile* reader_ = nullptr;
  size_t chunk_ = 0;
  // The buffer, when reading a file in pieces. Not zero-filled: only the
  // bytes read into it are ever looked at, and clearing megabytes a small
  // file never reaches costs a one-shot search more than the search.
  std::unique_ptr<uint8_t[]> own_;
  size_t ownSize_ = 0;
  const uint8_t* buf_ = nullptr;
  const uint8_t* lim_ = nullptr;
  uint64_t bufOff_ = 0;
  const uint64_t fileSize_;
  uint64_t msgEnd_ = 0;
  const uint8_t* p_ = nullptr;
  const uint8_t* stop_ = nullptr;
  // While set, `fill` keeps the bytes from here on (an entry's name is only
  // used once its record is read).
  const uint8_t* keep_ = nullptr;
  std::string err_;
  std::unordered_map<int32_t, TypeDef> types_;

  uint64_t pos() const { return bufOff_ + uint64_t(p_ - buf_); }
  uint64_t left() const { return msgEnd_ - pos(); }
  size_t buffered() const { return size_t(stop_ - p_); }

  void setStop() {
    const uint64_t bufEnd = bufOff_ + uint64_t(lim_ - buf_);
    stop_ = msgEnd_ >= bufEnd ? lim_ : buf_ + size_t(msgEnd_ - bufOff_);
  }

  bool fail(uint64_t at, const std::string& what) {
    err_ = what + " at byte " + std::to_string(at);
    return false;
  }

  // Makes n more bytes of the message (n <= left()) readable at p_.
  [[gnu::noinline]] bool fill(size_t n);

  // Numbers above 127 are rare in an index (times, sizes): keep them out of
  // the inlined fast path.
  [[gnu::noinline]] bool readUintSlow(uint64_t& v) {
    if (left() == 0) return fail(pos(), "message ends inside a number");
    if (buffered() < 9 && buffered() < left() && !fill(size_t(std::min<uint64_t>(9, left())))) return false;
    if (*p_ < 0x80) {  // the buffer had ended before it
      v = *p_++;
      return true;
    }
    const unsigned n = 256u - *p_;
    if (n > 8) return fail(pos(), "number announces more than 8 bytes");
    if (buffered() - 1 < n) return fail(pos(), "message ends inside a number");
    uint64_t x = 0;
    if (buffered() >= 9) {
      // One unaligned big-endian load; the bytes past the number are shifted out.
      std::memcpy(&x, p_ + 1, 8);
      x = __builtin_bswap64(x) >> (64 - 8 * n);
    } else {
      for (unsigned i = 1; i <= n; ++i) x = (x << 8) | p_[i];
    }
    p_ += 1 + n;
    v = x;
    return true;
  }

  [[gnu::always_inline]] bool readUint(uint64_t& v) {
    if (p_ != stop_ && *p_ < 0x80) [[likely]] {
      v = *p_++;
      return true;
    }
    // Every entry has a size and a time of several bytes: decode those here
    // too while nine bytes are buffered.
    if (size_t(stop_ - p_) >= 9 && *p_ >= 256 - 8) {
      const unsigned n = 256u - *p_;
      uint64_t x;
      std::memcpy(&x, p_ + 1, 8);
      v = __builtin_bswap64(x) >> (64 - 8 * n);
      p_ += 1 + n;
      return true;
    }
    return readUintSlow(v);
  }

  [[gnu::always_inline]] bool readInt(int64_t& v) {
    uint64_t u;
    if (!readUint(u)) return false;
    v = unfoldSigned(u);
    return true;
  }

  bool readTypeId(int32_t& t) {
    const uint64_t at = pos();
    int64_t v;
    if (!readInt(v)) return false;
    if (v < INT32_MIN || v > INT32_MAX) return fail(at, "type number " + std::to_string(v) + " out of range");
    t = int32_t(v);
    return true;
  }

  // The view lasts until the next read (a read may refill the buffer), or
  // while keep_ is at or before it.
  bool readText(std::string_view& s) {
    const uint64_t at = pos();
    uint64_t n;
    if (!readUint(n)) return false;
    if (n > left()) return fail(at, "length " + std::to_string(n) + " runs past the end of the message");
    if (n > buffered() && !fill(size_t(n))) return false;
    s = std::string_view(reinterpret_cast<const char*>(p_), size_t(n));
    p_ += n;
    return true;
  }

  // A count of elements that each take at least minBytes.
  bool readCount(uint64_t& n, size_t minBytes = 1) {
    const uint64_t at = pos();
    if (!readUint(n)) return false;
    if (n > left() / minBytes) return fail(at, "count " + std::to_string(n) + " runs past the end of the message");
    return true;
  }

  // Reads a record of a type with `fields` positions, calling onField(pos)
  // for each stored field with the cursor on its value.
  template <class F>
  bool readRecord(uint64_t fields, F&& onField) {
    uint64_t pos = ~uint64_t(0);  // the position before the first field
    for (;;) {
      const uint64_t at = this->pos();
      uint64_t delta;
      if (!readUint(delta)) return false;
      if (delta == 0) return true;
      if (delta > fields - 1 - pos) return fail(at, "field delta past the last field");
      pos += delta;
      if (!onField(size_t(pos))) return false;
    }
  }

  // Positions p_ on the body of the next message, which starts at pos();
  // sawDefinition only words the error at the file's end.
  bool nextMessage(bool sawDefinition);
  // Reads messages up to the first value, recording the type definitions
  // before it: t is the value's type number, messageAt where its message
  // starts, typeAt where its type number does; the cursor is on its body.
  bool readToValue(int64_t& t, uint64_t& messageAt, uint64_t& typeAt);
  const TypeDef* find(int32_t id) const {
    auto it = types_.find(id);
    return it == types_.end() ? nullptr : &it->second;
  }
  // Skips one value of the given type, as a stored field no one asked for.
  bool skipValue(int32_t type, int depth);

 private:
  bool readDefinition(int32_t id);
  bool readCommon();
  bool readFieldList(std::vector<FieldDef>& out);
};

}  // namespace skimdex::stream
