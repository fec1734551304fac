#include "index/index_file.h"

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "index/lower_follower.h"
#include "platform/memory.h"
#include "platform/replace_file.h"

namespace skimdex {
namespace {

// Both writer and reader refuse messages this long: the value message is held
// in memory whole, and the limit keeps every length within five bytes.
constexpr uint64_t kMaxMessage = uint64_t(1) << 33;

// Values may nest (lists of records of lists ...) only this deep; a file
// defining recursive types must not be able to exhaust the stack.
constexpr int kMaxDepth = 64;

// Predefined type numbers; a file defines its own from kFirstUserType on.
constexpr int32_t kBool = 1, kInt = 2, kUint = 3, kFloat = 4, kBytes = 5, kText = 6, kComplex = 7,
                  kInterface = 8;
constexpr int32_t kFirstUserType = 64;

// The type numbers this writer gives its own types.
constexpr int32_t kFileIndexType = 64, kDirListType = 65, kEntryType = 66, kEntryListType = 67;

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

inline uint64_t foldSigned(int64_t v) {
  return v >= 0 ? uint64_t(v) << 1 : (uint64_t(~v) << 1) | 1;
}

inline int64_t unfoldSigned(uint64_t u) {
  return (u & 1) ? ~int64_t(u >> 1) : int64_t(u >> 1);
}

void appendUint(std::string& out, uint64_t v) {
  char buf[kMaxUintBytes];
  out.append(buf, size_t(putUint(buf, v) - buf));
}
void appendInt(std::string& out, int64_t v) { appendUint(out, foldSigned(v)); }
void appendText(std::string& out, std::string_view s) {
  appendUint(out, s.size());
  out.append(s);
}

// The common part, position 0 of a list or record definition: a record of
// the type's name (position 0) and own number (1).
void appendCommon(std::string& out, std::string_view name, int32_t id) {
  appendUint(out, 1);
  appendUint(out, 1);
  appendText(out, name);
  appendUint(out, 1);
  appendInt(out, id);
  appendUint(out, 0);
}

void appendMessage(std::string& out, const std::string& body) {
  appendUint(out, body.size());
  out += body;
}

// A definition record holds one of seven kinds; lists are kind 1, records 2.
std::string listDefinition(int32_t id, std::string_view name, int32_t elem) {
  std::string b;
  appendInt(b, -id);
  appendUint(b, 2);  // delta -1 -> 1: list type definition
  appendCommon(b, name, id);
  appendUint(b, 1);
  appendInt(b, elem);
  appendUint(b, 0);  // end of the list definition
  appendUint(b, 0);  // end of the definition record
  return b;
}

struct FieldSpec {
  std::string_view name;
  int32_t type;
};

std::string recordDefinition(int32_t id, std::string_view name, std::initializer_list<FieldSpec> fields) {
  std::string b;
  appendInt(b, -id);
  appendUint(b, 3);  // delta -1 -> 2: record type definition
  appendCommon(b, name, id);
  appendUint(b, 1);
  appendUint(b, fields.size());
  for (const FieldSpec& f : fields) {
    appendUint(b, 1);
    appendText(b, f.name);
    appendUint(b, 1);
    appendInt(b, f.type);
    appendUint(b, 0);
  }
  appendUint(b, 0);  // end of the record definition
  appendUint(b, 0);  // end of the definition record
  return b;
}

struct Header {
  std::string bytes;
  size_t messageEnd[4];  // where each definition message ends
};

// The four definition messages every file starts with. The list of entries is
// defined before the entry record: readers of existing files expect exactly
// these bytes, so the order stays.
const Header& header() {
  static const Header h = [] {
    Header r;
    const std::string bodies[4] = {
        recordDefinition(kFileIndexType, "FileIndex",
                         {{"Dirs", kDirListType}, {"Entries", kEntryListType}, {"BuiltAt", kInt}}),
        listDefinition(kDirListType, "[]string", kText),
        listDefinition(kEntryListType, "[]main.Entry", kEntryType),
        recordDefinition(kEntryType, "Entry",
                         {{"Dir", kUint}, {"Name", kText}, {"Size", kInt}, {"Mod", kInt}, {"IsDir", kBool}}),
    };
    for (int i = 0; i < 4; ++i) {
      appendMessage(r.bytes, bodies[i]);
      r.messageEnd[i] = r.bytes.size();
    }
    return r;
  }();
  return h;
}

uint64_t valueBodySize(const FileIndex& idx) {
  uint64_t n = uintSize(foldSigned(kFileIndexType));
  const TextList& dirs = idx.Dirs();
  if (!dirs.empty()) {
    n += 1 + uintSize(dirs.size()) + dirs.byteSize();
    for (size_t i = 0; i < dirs.size(); ++i) n += uintSize(dirs[i].size());
  }
  const size_t count = idx.entryCount();
  if (count) {
    const auto entries = idx.Entries();
    n += 1 + uintSize(count) + idx.names().byteSize();
    for (size_t i = 0; i < count; ++i) {
      const Entry e = entries[i];
      uint64_t m = 1;  // end of record
      if (e.Dir) m += 1 + uintSize(e.Dir);
      if (!e.Name.empty()) m += 1 + uintSize(e.Name.size());
      if (e.Size) m += 1 + uintSize(foldSigned(e.Size));
      if (e.Mod) m += 1 + uintSize(foldSigned(e.Mod));
      if (e.IsDir) m += 2;
      n += m;
    }
  }
  if (idx.BuiltAt) n += 1 + uintSize(foldSigned(idx.BuiltAt));
  return n + 1;  // end of the FileIndex record
}

// Writes one record field: its delta from the previous written position.
inline char* putDelta(char* p, int& last, int pos) {
  p = putUint(p, uint64_t(pos - last));
  last = pos;
  return p;
}

char* putValueBody(char* p, const FileIndex& idx) {
  p = putUint(p, foldSigned(kFileIndexType));
  int last = -1;
  const TextList& dirs = idx.Dirs();
  if (!dirs.empty()) {
    p = putDelta(p, last, 0);
    p = putUint(p, dirs.size());
    for (size_t i = 0; i < dirs.size(); ++i) {
      const std::string_view d = dirs[i];
      p = putUint(p, d.size());
      if (!d.empty()) std::memcpy(p, d.data(), d.size());  // an all-empty arena has no buffer
      p += d.size();
    }
  }
  const size_t count = idx.entryCount();
  if (count) {
    p = putDelta(p, last, 1);
    p = putUint(p, count);
    const auto entries = idx.Entries();
    for (size_t i = 0; i < count; ++i) {
      const Entry e = entries[i];
      int f = -1;
      if (e.Dir) {
        p = putDelta(p, f, 0);
        p = putUint(p, e.Dir);
      }
      if (!e.Name.empty()) {
        p = putDelta(p, f, 1);
        p = putUint(p, e.Name.size());
        std::memcpy(p, e.Name.data(), e.Name.size());
        p += e.Name.size();
      }
      if (e.Size) {
        p = putDelta(p, f, 2);
        p = putUint(p, foldSigned(e.Size));
      }
      if (e.Mod) {
        p = putDelta(p, f, 3);
        p = putUint(p, foldSigned(e.Mod));
      }
      if (e.IsDir) {
        p = putDelta(p, f, 4);
        *p++ = 1;
      }
      *p++ = 0;
    }
  }
  if (idx.BuiltAt) {
    p = putDelta(p, last, 2);
    p = putUint(p, foldSigned(idx.BuiltAt));
  }
  *p++ = 0;
  return p;
}

// ---------------------------------------------------------------- reading

enum class Kind : uint8_t { list, array, map, record, opaque };

struct FieldDef {
  std::string name;
  int32_t type = 0;
};

struct TypeDef {
  Kind kind = Kind::opaque;
  int32_t elem = 0;
  int32_t key = 0;        // maps
  int64_t length = 0;     // arrays
  std::vector<FieldDef> fields;  // records
};

// What the reader does with a stored field of FileIndex or Entry.
enum class Action : uint8_t { skip, dirs, entries, builtAt, dir, name, size, mod, isDir };

class Decoder {
 public:
  // Over bytes held whole.
  explicit Decoder(std::string_view file)
      : buf_(reinterpret_cast<const uint8_t*>(file.data())),
        lim_(buf_ + file.size()),
        fileSize_(file.size()) {
    p_ = stop_ = buf_;
  }
  // Over a file read in pieces of `chunk` bytes into a buffer of its own.
  Decoder(ReadableFile& file, size_t chunk) : reader_(&file), chunk_(chunk ? chunk : 1), fileSize_(file.size()) {}

  // Also builds the lowercase table, batch by batch as entries are decoded.
  void withLowers(TableBuild how) {
    wantLowers_ = true;
    how_ = how;
  }

  // The index, shrunk to its size, and with withLowers its table in *lowers.
  Expected<FileIndex> run(LowerNames* lowers = nullptr);

 private:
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
  FileIndex idx_;
  bool wantLowers_ = false;
  TableBuild how_ = TableBuild::secondThread;
  std::optional<LowerFollower> follower_;

  Expected<FileIndex> decode();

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

  bool nextMessage(bool sawDefinition);
  bool readDefinition(int32_t id);
  bool readCommon();
  bool readFieldList(std::vector<FieldDef>& out);
  const TypeDef* find(int32_t id) const {
    auto it = types_.find(id);
    return it == types_.end() ? nullptr : &it->second;
  }
  bool readFileIndex(const TypeDef& rec, uint64_t at);
  bool entryPlan(const TypeDef& rec, std::vector<Action>& plan, uint64_t at);
  bool readDirs();
  bool readEntries(const TypeDef& rec, const std::vector<Action>& plan);
  bool readWriterEntry(uint32_t& dir, std::string_view& name, size_t& nameAt, int64_t& size, int64_t& mod,
                       bool& isDir);
  bool skipValue(int32_t type, int depth);
};

bool Decoder::fill(size_t n) {
  const uint8_t* from = keep_ ? keep_ : p_;
  const size_t kept = size_t(lim_ - from), before = size_t(p_ - from);
  // Held bytes, or a file that ended before the size it had when opened.
  auto shortFile = [&] {
    return fail(bufOff_ + uint64_t(lim_ - buf_), "file ends before its size when opened (" +
                                                      std::to_string(fileSize_) + " bytes)");
  };
  if (!reader_) return shortFile();
  // Room for the kept bytes and a chunk at least; a text longer than a
  // chunk needs a buffer of its size, which the index then holds as well.
  const size_t want = std::max(before + n, kept + chunk_);
  if (ownSize_ < want) {
    const size_t size = std::max(want, 2 * chunk_);
    std::unique_ptr<uint8_t[]> bigger = std::make_unique_for_overwrite<uint8_t[]>(size);
    if (kept) std::memcpy(bigger.get(), from, kept);
    own_ = std::move(bigger);
    ownSize_ = size;
  } else if (kept && from != own_.get()) {
    std::memmove(own_.get(), from, kept);
  }
  bufOff_ += uint64_t(from - buf_);
  buf_ = own_.get();
  lim_ = buf_ + kept;
  p_ = buf_ + before;
  if (keep_) keep_ = buf_;
  uint8_t* const room = own_.get() + ownSize_;
  while (size_t(lim_ - p_) < n) {
    uint8_t* at = own_.get() + (lim_ - buf_);
    Expected<size_t> got = reader_->read(reinterpret_cast<char*>(at), size_t(room - at));
    if (!got) return fail(bufOff_ + uint64_t(lim_ - buf_), "read: " + got.error().text);
    if (*got == 0) return shortFile();
    lim_ += *got;
  }
  setStop();
  return true;
}

std::string typeName(int32_t t) {
  switch (t) {
    case kBool: return "a boolean";
    case kInt: return "a signed integer";
    case kUint: return "an unsigned integer";
    case kText: return "text";
    default: return "type " + std::to_string(t);
  }
}

// Positions p_ on the body of the next message, which starts at pos().
bool Decoder::nextMessage(bool sawDefinition) {
  msgEnd_ = fileSize_;
  if (left() == 0) {
    return fail(pos(), sawDefinition ? "file ends after the type definitions, without the index value"
                                     : "empty file");
  }
  setStop();
  if (buffered() == 0 && !fill(1)) return false;
  const uint64_t at = pos();
  uint64_t len;
  if (*p_ >= 0x80 && 256u - *p_ > 8) return fail(at, "message length announces more than 8 bytes");
  if (!readUint(len)) return fail(at, "file ends inside a message length");
  if (len >= kMaxMessage) return fail(at, "message length " + std::to_string(len) + " is 8 GiB or more");
  if (len > left()) {
    return fail(at, "truncated message: " + std::to_string(len) + " bytes announced, " + std::to_string(left()) +
                        " present");
  }
  msgEnd_ = pos() + len;
  setStop();
  if (len == 0) return fail(at, "empty message");
  return true;
}

bool Decoder::readCommon() {
  return readRecord(2, [&](size_t f) {
    if (f == 0) {
      std::string_view name;
      return readText(name);
    }
    int64_t ownId;  // the message's type number is what counts
    return readInt(ownId);
  });
}

bool Decoder::readFieldList(std::vector<FieldDef>& out) {
  uint64_t n;
  if (!readCount(n)) return false;
  for (uint64_t i = 0; i < n; ++i) {
    FieldDef fd;
    const bool ok = readRecord(2, [&](size_t f) {
      if (f == 0) {
        std::string_view name;
        if (!readText(name)) return false;
        fd.name.assign(name);
        return true;
      }
      return readTypeId(fd.type);
    });
    if (!ok) return false;
    out.push_back(std::move(fd));
  }
  return true;
}

// The definition record: position 0 array, 1 list, 2 record, 3 map, 4..6
// values that encode themselves (stored as byte strings). Exactly one.
bool Decoder::readDefinition(int32_t id) {
  const uint64_t at = pos();
  TypeDef def;
  bool present = false;
  const bool ok = readRecord(7, [&](size_t kind) {
    if (present) return fail(pos(), "type definition holds more than one kind");
    present = true;
    switch (kind) {
      case 0:
        def.kind = Kind::array;
        return readRecord(3, [&](size_t f) {
          if (f == 0) return readCommon();
          if (f == 1) return readTypeId(def.elem);
          return readInt(def.length);
        });
      case 1:
        def.kind = Kind::list;
        return readRecord(2, [&](size_t f) { return f == 0 ? readCommon() : readTypeId(def.elem); });
      case 2:
        def.kind = Kind::record;
        return readRecord(2, [&](size_t f) { return f == 0 ? readCommon() : readFieldList(def.fields); });
      case 3:
        def.kind = Kind::map;
        return readRecord(3, [&](size_t f) {
          if (f == 0) return readCommon();
          return readTypeId(f == 1 ? def.key : def.elem);
        });
      default:
        def.kind = Kind::opaque;
        return readRecord(1, [&](size_t) { return readCommon(); });
    }
  });
  if (!ok) return false;
  if (!present) return fail(at, "empty type definition");
  if (left() != 0) return fail(pos(), "bytes left over after the definition of type " + std::to_string(id));
  types_.emplace(id, std::move(def));
  return true;
}

// Skips one value of the given type, as a stored field no one asked for.
bool Decoder::skipValue(int32_t type, int depth) {
  if (depth > kMaxDepth) return fail(pos(), "values nested too deeply");
  uint64_t u;
  std::string_view s;
  switch (type) {
    case kBool:
    case kInt:
    case kUint:
    case kFloat: return readUint(u);
    case kBytes:
    case kText: return readText(s);
    case kComplex: return readUint(u) && readUint(u);
    case kInterface: return fail(pos(), "interface values are not supported");
    default: break;
  }
  const TypeDef* def = find(type);
  if (!def) return fail(pos(), "value of undefined type " + std::to_string(type));
  switch (def->kind) {
    case Kind::opaque: return readText(s);
    case Kind::record:
      return readRecord(def->fields.size(),
                        [&](size_t f) { return skipValue(def->fields[f].type, depth + 1); });
    case Kind::list:
    case Kind::array: {
      const uint64_t at = pos();
      uint64_t n;
      if (!readCount(n)) return false;
      if (def->kind == Kind::array && n != uint64_t(def->length)) return fail(at, "array length mismatch");
      for (uint64_t i = 0; i < n; ++i)
        if (!skipValue(def->elem, depth + 1)) return false;
      return true;
    }
    case Kind::map: {
      uint64_t n;
      if (!readCount(n, 2)) return false;
      for (uint64_t i = 0; i < n; ++i)
        if (!skipValue(def->key, depth + 1) || !skipValue(def->elem, depth + 1)) return false;
      return true;
    }
  }
  return fail(pos(), "unknown type kind");
}

bool Decoder::entryPlan(const TypeDef& rec, std::vector<Action>& plan, uint64_t at) {
  struct Known {
    std::string_view name;
    Action action;
    int32_t type;
  };
  static constexpr Known kEntryFields[] = {{"Dir", Action::dir, kUint},
                                           {"Name", Action::name, kText},
                                           {"Size", Action::size, kInt},
                                           {"Mod", Action::mod, kInt},
                                           {"IsDir", Action::isDir, kBool}};
  plan.assign(rec.fields.size(), Action::skip);
  bool seen[5] = {};
  bool matched = false;
  for (size_t i = 0; i < rec.fields.size(); ++i) {
    const FieldDef& fd = rec.fields[i];
    for (size_t k = 0; k < 5; ++k) {
      if (fd.name != kEntryFields[k].name) continue;
      if (seen[k]) return fail(at, "Entry field " + fd.name + " is stored twice");
      if (fd.type != kEntryFields[k].type) {
        return fail(at, "Entry field " + fd.name + " is stored as " + typeName(fd.type) + ", not as " +
                            typeName(kEntryFields[k].type));
      }
      seen[k] = matched = true;
      plan[i] = kEntryFields[k].action;
    }
  }
  if (!matched && !rec.fields.empty()) return fail(at, "the stored entry record has no field of Entry");
  return true;
}

bool Decoder::readDirs() {
  uint64_t n;
  if (!readCount(n)) return false;
  for (uint64_t i = 0; i < n; ++i) {
    std::string_view d;
    if (!readText(d)) return false;
    idx_.addDir(d);
  }
  return true;
}

// One entry in the writer's own layout (Dir, Name, Size, Mod, IsDir, in that
// order): the fields are tried in order, which the processor predicts far
// better than a dispatch on each stored field. Refuses exactly what the
// general loop in readEntries refuses, at the same offsets.
[[gnu::always_inline]] inline bool Decoder::readWriterEntry(uint32_t& dir, std::string_view& name, size_t& nameAt,
                                                           int64_t& size, int64_t& mod, bool& isDir) {
  uint64_t pos = ~uint64_t(0), at = 0, delta = 0;
  auto next = [&]() __attribute__((always_inline)) {
    at = this->pos();
    if (!readUint(delta)) return false;
    if (delta > 4 - pos) return fail(at, "field delta past the last field");
    return true;
  };
  // Whether the next stored field is field k (delta 0 ends the record).
  auto is = [&](uint64_t k) __attribute__((always_inline)) {
    if (delta == 0 || pos + delta != k) return false;
    pos = k;
    return true;
  };
  if (!next()) return false;
  uint64_t u;
  if (is(0)) {
    if (!readUint(u)) return false;
    if (u > UINT32_MAX) return fail(at, "directory number " + std::to_string(u) + " is too large");
    dir = uint32_t(u);
    if (!next()) return false;
  }
  if (is(1)) {
    if (!readText(name)) return false;
    // Where it is from keep_: a refill for a later field moves the bytes.
    nameAt = size_t(reinterpret_cast<const uint8_t*>(name.data()) - keep_);
    if (!next()) return false;
  }
  if (is(2)) {
    if (!readInt(size) || !next()) return false;
  }
  if (is(3)) {
    if (!readInt(mod) || !next()) return false;
  }
  if (is(4)) {
    if (!readUint(u)) return false;
    isDir = u != 0;
    if (!next()) return false;
  }
  return true;  // delta is 0 here: any other would have passed the last field
}

bool Decoder::readEntries(const TypeDef& rec, const std::vector<Action>& plan) {
  uint64_t n;
  if (!readCount(n)) return false;
  // Every entry takes at least one byte besides its name, so this bounds the
  // names' bytes by what the message holds, never by the claimed count.
  const size_t nameBytes = size_t(left() - n);
  idx_.reserve(size_t(n), nameBytes);
  if (wantLowers_ && !follower_ && idx_.entryCount() == 0) follower_.emplace(idx_, size_t(n), nameBytes, how_ == TableBuild::secondThread);
  const uint64_t fields = rec.fields.size();
  static constexpr Action kWriterLayout[] = {Action::dir, Action::name, Action::size, Action::mod, Action::isDir};
  const bool writerLayout = std::equal(plan.begin(), plan.end(), std::begin(kWriterLayout), std::end(kWriterLayout));
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t dir = 0;
    std::string_view name;
    size_t nameAt = 0;
    int64_t size = 0, mod = 0;
    bool isDir = false;
    uint64_t pos = ~uint64_t(0);
    keep_ = p_;  // the name's view must outlast the record's other fields
    if (writerLayout) {
      if (!readWriterEntry(dir, name, nameAt, size, mod, isDir)) return false;
    }
    while (!writerLayout) {
      const uint64_t at = this->pos();
      uint64_t delta;
      if (!readUint(delta)) return false;
      if (delta == 0) break;
      if (delta > fields - 1 - pos) return fail(at, "field delta past the last field");
      pos += delta;
      uint64_t u;
      switch (plan[pos]) {
        case Action::dir:
          if (!readUint(u)) return false;
          if (u > UINT32_MAX) return fail(at, "directory number " + std::to_string(u) + " is too large");
          dir = uint32_t(u);
          break;
        case Action::name:
          if (!readText(name)) return false;
          nameAt = size_t(reinterpret_cast<const uint8_t*>(name.data()) - keep_);
          break;
        case Action::size:
          if (!readInt(size)) return false;
          break;
        case Action::mod:
          if (!readInt(mod)) return false;
          break;
        case Action::isDir:
          if (!readUint(u)) return false;
          isDir = u != 0;
          break;
        default:
          if (!skipValue(rec.fields[pos].type, 2)) return false;
          break;
      }
    }
    // A refill moves the kept bytes: the name is where it was from keep_.
    name = std::string_view(reinterpret_cast<const char*>(keep_) + nameAt, name.size());
    idx_.addEntry(dir, name, size, mod, isDir);
    if (follower_ && (i + 1) % LowerFollower::kLowerBatch == 0) follower_->publish(size_t(i + 1));
  }
  if (follower_) follower_->publish(idx_.entryCount());
  keep_ = nullptr;
  return true;
}

bool Decoder::readFileIndex(const TypeDef& rec, uint64_t at) {
  std::vector<Action> plan(rec.fields.size(), Action::skip);
  const TypeDef* entryRec = nullptr;
  std::vector<Action> entryActions;
  bool seenDirs = false, seenEntries = false, seenBuiltAt = false;
  for (size_t i = 0; i < rec.fields.size(); ++i) {
    const FieldDef& fd = rec.fields[i];
    const TypeDef* def = find(fd.type);
    if (fd.name == "Dirs") {
      if (seenDirs) return fail(at, "FileIndex field Dirs is stored twice");
      if (!def || def->kind != Kind::list || def->elem != kText)
        return fail(at, "FileIndex field Dirs is stored as " + typeName(fd.type) + ", not as a list of text");
      seenDirs = true;
      plan[i] = Action::dirs;
    } else if (fd.name == "Entries") {
      if (seenEntries) return fail(at, "FileIndex field Entries is stored twice");
      entryRec = def && def->kind == Kind::list ? find(def->elem) : nullptr;
      if (!entryRec || entryRec->kind != Kind::record)
        return fail(at, "FileIndex field Entries is stored as " + typeName(fd.type) + ", not as a list of records");
      if (!entryPlan(*entryRec, entryActions, at)) return false;
      seenEntries = true;
      plan[i] = Action::entries;
    } else if (fd.name == "BuiltAt") {
      if (seenBuiltAt) return fail(at, "FileIndex field BuiltAt is stored twice");
      if (fd.type != kInt)
        return fail(at, "FileIndex field BuiltAt is stored as " + typeName(fd.type) + ", not as a signed integer");
      seenBuiltAt = true;
      plan[i] = Action::builtAt;
    }
  }
  if (!seenDirs && !seenEntries && !seenBuiltAt && !rec.fields.empty())
    return fail(at, "the stored record has no field of FileIndex");

  return readRecord(rec.fields.size(), [&](size_t f) {
    switch (plan[f]) {
      case Action::dirs: return readDirs();
      case Action::entries: return readEntries(*entryRec, entryActions);
      case Action::builtAt: return readInt(idx_.BuiltAt);
      default: return skipValue(rec.fields[f].type, 1);
    }
  });
}

Expected<FileIndex> Decoder::run(LowerNames* lowers) {
  Expected<FileIndex> idx = decode();
  if (!idx) return idx;  // the follower, if any, is stopped by the destructor
  std::optional<LowerNamesBuilder> builder;
  if (follower_) builder.emplace(follower_->join());
  // The follower has ended: the arena may move now.
  idx->shrinkToFit();
  if (wantLowers_ && lowers)
    *lowers = builder ? std::move(*builder).finish(*idx) : buildLowers(*idx);
  return idx;
}

Expected<FileIndex> Decoder::decode() {
  bool sawDefinition = false;
  for (;;) {
    const uint64_t msg = pos();
    if (!nextMessage(sawDefinition)) return Error{err_};
    const uint64_t at = pos();
    int64_t t;
    if (!readInt(t)) return Error{err_};
    if (t < 0) {
      if (t < -int64_t(INT32_MAX)) {
        fail(at, "type definition for number " + std::to_string(t) + " out of range");
        return Error{err_};
      }
      if (-t < kFirstUserType) {
        fail(at, "type definition for reserved number " + std::to_string(-t));
        return Error{err_};
      }
      const int32_t id = int32_t(-t);
      if (find(id)) {
        fail(at, "type " + std::to_string(id) + " defined twice");
        return Error{err_};
      }
      if (!readDefinition(id)) return Error{err_};
      sawDefinition = true;
      continue;
    }
    const TypeDef* rec = t <= INT32_MAX ? find(int32_t(t)) : nullptr;
    if (!rec || rec->kind != Kind::record) {
      fail(at, "the value's type " + std::to_string(t) + " is not a record type defined in the file");
      return Error{err_};
    }
    if (!readFileIndex(*rec, msg)) return Error{err_};
    break;  // the rest of the message and of the file is not read
  }
  if (!idx_.valid()) {
    fail(msgEnd_, "an entry's directory number lies outside the directory table");
    return Error{err_};
  }
  return std::move(idx_);
}

}  // namespace

Expected<std::string> encodeIndex(const FileIndex& idx) {
  const Header& h = header();
  const uint64_t body = valueBodySize(idx);
  const uint64_t message = uintSize(body) + body;
  if (message >= kMaxMessage) {
    return Error{"index too large: its file would hold a message of " + std::to_string(message) +
                 " bytes; the limit is 8 GiB"};
  }
  std::string out;
  const size_t total = h.bytes.size() + size_t(message);
  out.reserve(total);
  adviseHugePages(out.data(), total);
  out.resize(total);
  std::memcpy(out.data(), h.bytes.data(), h.bytes.size());
  char* p = out.data() + h.bytes.size();
  p = putUint(p, body);
  p = putValueBody(p, idx);
  (void)p;  // valueBodySize and putValueBody agree; the tests hold them to it
  return out;
}

namespace {

template <class... Source>
Expected<FileIndex> decodeWith(uint64_t fileSize, LowerNames* lowers, TableBuild how, Source&&... source) {
  // Memory is bounded by the input's size, yet a small entry in the file is
  // a larger one in memory (100 MB of empty entries make 4 GB of index): an
  // index this machine cannot hold is refused like a malformed one.
  try {
    Decoder d(std::forward<Source>(source)...);
    if (lowers) d.withLowers(how);
    return d.run(lowers);
  } catch (const std::bad_alloc&) {
    return Error{"the index is too large for the memory available (" + std::to_string(fileSize) +
                 " bytes in the file)"};
  }
}

}  // namespace

Expected<FileIndex> decodeIndex(std::string_view bytes) {
  return decodeWith(bytes.size(), nullptr, TableBuild::secondThread, bytes);
}

Expected<FileIndex> decodeIndex(ReadableFile& file, size_t chunk) {
  return decodeWith(file.size(), nullptr, TableBuild::secondThread, file, chunk);
}

Expected<LoadedIndex> decodeIndexWithLowers(ReadableFile& file, size_t chunk, TableBuild how) {
  LowerNames lowers;
  Expected<FileIndex> idx = decodeWith(file.size(), &lowers, how, file, chunk);
  if (!idx) return idx.error();
  return LoadedIndex{std::move(*idx), std::move(lowers)};
}

Status saveIndex(FileSystem& fs, const FileIndex& idx, const std::string& indexPath) {
  Expected<std::string> file = encodeIndex(idx);
  if (!file) return file.error();
  const Header& h = header();
  const std::string_view all = *file;
  const size_t ends[5] = {h.messageEnd[0], h.messageEnd[1], h.messageEnd[2], h.messageEnd[3], all.size()};
  return replaceFile(fs, indexPath, [&](WritableFile& f) -> Status {
    size_t from = 0;
    for (size_t end : ends) {
      if (Status failed = f.write(all.substr(from, end - from))) return failed;
      from = end;
    }
    return std::nullopt;
  });
}

Status saveIndex(FileSystem& fs, const IndexSnapshot& snap, const std::string& indexPath) {
  if (const IndexBase* whole = snap.whole(); whole && whole->index().BuiltAt == snap.builtAt())
    return saveIndex(fs, whole->index(), indexPath);
  return saveIndex(fs, snap.flatten(), indexPath);
}

namespace {

// Opens indexPath and decodes it with `decode`; errors name the file.
template <class T, class Decode>
Expected<T> loadWith(FileSystem& fs, const std::string& indexPath, Decode decode) {
  Expected<std::unique_ptr<ReadableFile>> file = fs.openRead(indexPath);
  if (!file) return Error{"index file " + indexPath + ": " + file.error().text};
  Expected<T> loaded = decode(**file);
  if (!loaded) return Error{"index file " + indexPath + ": " + loaded.error().text};
  return loaded;
}

}  // namespace

Expected<FileIndex> loadIndex(FileSystem& fs, const std::string& indexPath) {
  return loadWith<FileIndex>(fs, indexPath, [](ReadableFile& f) { return decodeIndex(f); });
}

Expected<LoadedIndex> loadIndexWithLowers(FileSystem& fs, const std::string& indexPath, TableBuild how) {
  return loadWith<LoadedIndex>(fs, indexPath,
                               [how](ReadableFile& f) { return decodeIndexWithLowers(f, kLoadChunk, how); });
}

Expected<std::shared_ptr<const IndexSnapshot>> loadSnapshot(FileSystem& fs, const std::string& indexPath) {
  Expected<LoadedIndex> loaded = loadIndexWithLowers(fs, indexPath);
  if (!loaded) return loaded.error();
  const uint64_t bytes = loaded->index.memoryBytes();
  try {
    return IndexSnapshot::make(std::move(loaded->index), std::move(loaded->lowers));
  } catch (const std::bad_alloc&) {
    return Error{"index file " + indexPath + ": the index is too large for the memory available (" +
                 std::to_string(bytes) + " bytes loaded)"};
  }
}

}  // namespace skimdex
