/*
 * Builds the stream's pieces by appending to strings, and supplies the reader's out-of-line part.
 * For reading, readToValue loops over messages: nextMessage bounds each one, a negative type
 * number sends it through readDefinition into types_, and the first other number ends the loop
 * with the cursor just past it. skipValue then walks values by the definitions in types_. These
 * methods share the cursor p_, and fill, which moves the buffered bytes, must rebase every pointer
 * into them. A failure leaves its text in err_ and returns false up the whole call chain.
 */
#include "index/stream_codec.h"

#include <utility>

namespace skimdex::stream {

// Nine bytes hold the longest form, a marker and eight value bytes: UINT64_MAX becomes F8 and
// eight FF.
void appendUint(std::string& out, uint64_t v) {
  char buf[kMaxUintBytes];
  out.append(buf, size_t(putUint(buf, v) - buf));
}
void appendInt(std::string& out, int64_t v) { appendUint(out, foldSigned(v)); }
void appendText(std::string& out, std::string_view s) {
  appendUint(out, s.size());
  out.append(s);
}

namespace {

// The common part, position 0 of a list or record definition: a record of
// the type's name (position 0) and own number (1).
void appendCommon(std::string& out, std::string_view name, int32_t id) {
  // The first 1 opens position 0 of the enclosing record, the second the name inside the common
  // part. With name "ab" and id 64 the bytes are 01 01 02 61 62 01 FF 80 00. The last 0 closes
  // only the common part, so the caller goes on with a delta of 1 for position 1.
  appendUint(out, 1);
  appendUint(out, 1);
  appendText(out, name);
  appendUint(out, 1);
  appendInt(out, id);
  appendUint(out, 0);
}

}  // namespace

void appendMessage(std::string& out, const std::string& body) {
  appendUint(out, body.size());
  out += body;
}

// For FE 01 2C at offset 0, n is 2, len 300 and prefix 3, so the message ends at 303.
size_t messageEnd(std::string_view written, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(written.data()) + at;
  uint64_t len = p[0];
  size_t prefix = 1;
  if (len >= 0x80) {
    const size_t n = 256 - size_t(len);
    len = 0;
    for (size_t i = 1; i <= n; ++i) len = (len << 8) | p[i];
    prefix += n;
  }
  return at + prefix + size_t(len);
}

// A definition record holds one of seven kinds; lists are kind 1, records 2.
std::string listDefinition(int32_t id, std::string_view name, int32_t elem) {
  std::string b;
  // The negated number is what marks a definition for readToValue; id 64 is written as -64, which
  // folds to 127, the single byte 7F.
  appendInt(b, -id);
  appendUint(b, 2);  // delta -1 -> 1: list type definition
  appendCommon(b, name, id);
  appendUint(b, 1);
  appendInt(b, elem);
  appendUint(b, 0);  // end of the list definition
  appendUint(b, 0);  // end of the definition record
  return b;
}

std::string recordDefinition(int32_t id, std::string_view name, std::initializer_list<FieldSpec> fields) {
  std::string b;
  appendInt(b, -id);
  appendUint(b, 3);  // delta -1 -> 2: record type definition
  appendCommon(b, name, id);
  appendUint(b, 1);
  appendUint(b, fields.size());
  for (const FieldSpec& f : fields) {
    // Each field is a record of its own: delta 1 and the name, delta 1 and the type number, then 0
    // to close it.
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

bool StreamReader::fill(size_t n) {
  // The first byte that must survive: the held one if keep_ is set, else the cursor. `before` is
  // the cursor's distance from it, so p_ can be put back after the move.
  const uint8_t* from = keep_ ? keep_ : p_;
  const size_t kept = size_t(lim_ - from), before = size_t(p_ - from);
  // Held bytes, or a file that ended before the size it had when opened.
  auto shortFile = [&] {
    return fail(bufOff_ + uint64_t(lim_ - buf_),
                "file ends before its size when opened (" + std::to_string(fileSize_) + " bytes)");
  };
  if (!reader_) return shortFile();
  // Room for the kept bytes and a chunk at least; a text longer than a
  // chunk needs a buffer of its size, which the index then holds as well.
  const size_t want = std::max(before + n, kept + chunk_);
  if (ownSize_ < want) {
    const size_t size = std::max(want, 2 * chunk_);
    std::unique_ptr<uint8_t[]> bigger = std::make_unique_for_overwrite<uint8_t[]>(size);
    // On the first fill the pointers are null and nothing is kept, so the copy is skipped.
    if (kept) std::memcpy(bigger.get(), from, kept);
    own_ = std::move(bigger);
    ownSize_ = size;
  } else if (kept && from != own_.get()) {
    // Source and target can overlap in the same buffer, which memmove allows and memcpy does not.
    std::memmove(own_.get(), from, kept);
  }
  // Must run while buf_ still points at the old bytes: the file offset advances by what is dropped
  // before `from`, which leaves pos() unchanged.
  bufOff_ += uint64_t(from - buf_);
  buf_ = own_.get();
  lim_ = buf_ + kept;
  p_ = buf_ + before;
  if (keep_) keep_ = buf_;
  uint8_t* const room = own_.get() + ownSize_;
  // One read may return fewer bytes than asked for, so this repeats until n are there. It offers
  // all the room left, so bytes of later messages may come in too; setStop keeps the cursor's
  // limit at the current message.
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

bool StreamReader::nextMessage(bool sawDefinition) {
  // Until the length is known the message is taken to reach the file's end, so left() counts the
  // rest of the file and the length itself can be read.
  msgEnd_ = fileSize_;
  if (left() == 0) {
    return fail(pos(), sawDefinition ? "file ends after the type definitions, without the index value" : "empty file");
  }
  setStop();
  if (buffered() == 0 && !fill(1)) return false;
  const uint64_t at = pos();
  uint64_t len;
  // Checked before readUint so that the error names the message length. F8 announces 8 bytes and
  // passes, F7 announces 9 and fails.
  if (*p_ >= 0x80 && 256u - *p_ > 8) return fail(at, "message length announces more than 8 bytes");
  if (!readUint(len)) return fail(at, "file ends inside a message length");
  if (len >= kMaxMessage) return fail(at, "message length " + std::to_string(len) + " is 8 GiB or more");
  if (len > left()) {
    return fail(
        at, "truncated message: " + std::to_string(len) + " bytes announced, " + std::to_string(left()) + " present");
  }
  // Narrows the limit from the file to this message; stop_ has to follow, since the fast paths
  // compare with it alone.
  msgEnd_ = pos() + len;
  setStop();
  if (len == 0) return fail(at, "empty message");
  return true;
}

bool StreamReader::readCommon() {
  return readRecord(2, [&](size_t f) {
    if (f == 0) {
      std::string_view name;
      return readText(name);
    }
    int64_t ownId;  // the message's type number is what counts
    return readInt(ownId);
  });
}

bool StreamReader::readFieldList(std::vector<FieldDef>& out) {
  uint64_t n;
  if (!readCount(n)) return false;
  for (uint64_t i = 0; i < n; ++i) {
    FieldDef fd;
    const bool ok = readRecord(2, [&](size_t f) {
      if (f == 0) {
        std::string_view name;
        if (!readText(name)) return false;
        // Copied, because the view may not outlast the next read, which is the field's type.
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
bool StreamReader::readDefinition(int32_t id) {
  const uint64_t at = pos();
  TypeDef def;
  bool present = false;
  // A field left out keeps its default: a list without an element type has elem 0, which skipValue
  // reports as undefined once it meets an element.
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
      default: def.kind = Kind::opaque; return readRecord(1, [&](size_t) { return readCommon(); });
    }
  });
  if (!ok) return false;
  if (!present) return fail(at, "empty type definition");
  if (left() != 0) return fail(pos(), "bytes left over after the definition of type " + std::to_string(id));
  // Stored only once the definition has filled its message exactly; readToValue has already
  // refused a number defined before.
  types_.emplace(id, std::move(def));
  return true;
}

bool StreamReader::skipValue(int32_t type, int depth) {
  // A type may name itself or one defined later, since references are resolved only here; the
  // depth limit is what ends such recursion.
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
      return readRecord(def->fields.size(), [&](size_t f) { return skipValue(def->fields[f].type, depth + 1); });
    case Kind::list:
    case Kind::array: {
      const uint64_t at = pos();
      uint64_t n;
      if (!readCount(n)) return false;
      // A negative length turns into a huge unsigned number, which no count that passed readCount
      // can equal.
      if (def->kind == Kind::array && n != uint64_t(def->length)) return fail(at, "array length mismatch");
      for (uint64_t i = 0; i < n; ++i)
        if (!skipValue(def->elem, depth + 1)) return false;
      return true;
    }
    case Kind::map: {
      uint64_t n;
      // A key and a value take at least one byte each, so 10 bytes left allow at most 5 pairs.
      if (!readCount(n, 2)) return false;
      for (uint64_t i = 0; i < n; ++i)
        if (!skipValue(def->key, depth + 1) || !skipValue(def->elem, depth + 1)) return false;
      return true;
    }
  }
  return fail(pos(), "unknown type kind");
}

bool StreamReader::readToValue(int64_t& t, uint64_t& messageAt, uint64_t& typeAt) {
  bool sawDefinition = false;
  for (;;) {
    messageAt = pos();
    if (!nextMessage(sawDefinition)) return false;
    typeAt = pos();
    if (!readInt(t)) return false;
    if (t >= 0) return true;
    // Keeps -t within int32_t for the cast below: -2147483647 passes, -2147483648 does not.
    if (t < -int64_t(INT32_MAX))
      return fail(typeAt, "type definition for number " + std::to_string(t) + " out of range");
    if (-t < kFirstUserType) return fail(typeAt, "type definition for reserved number " + std::to_string(-t));
    const int32_t id = int32_t(-t);
    if (find(id)) return fail(typeAt, "type " + std::to_string(id) + " defined twice");
    if (!readDefinition(id)) return false;
    sawDefinition = true;
  }
}

}  // namespace skimdex::stream
