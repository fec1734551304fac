#include "index/index_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "index/lower_follower.h"
#include "index/stream_codec.h"
#include "platform/memory.h"

namespace skimdex {
namespace {

using namespace stream;

// The type numbers this writer gives its own types.
constexpr int32_t kFileIndexType = 64, kDirListType = 65, kEntryType = 66, kEntryListType = 67;

// ---------------------------------------------------------------- writing

// The four definition messages every file starts with. The list of entries is
// defined before the entry record: readers of existing files expect exactly
// these bytes, so the order stays.
const std::string& header() {
  static const std::string h = [] {
    std::string r;
    const std::string bodies[4] = {
        recordDefinition(kFileIndexType, "FileIndex",
                         {{"Dirs", kDirListType}, {"Entries", kEntryListType}, {"BuiltAt", kInt}}),
        listDefinition(kDirListType, "[]string", kText),
        listDefinition(kEntryListType, "[]main.Entry", kEntryType),
        recordDefinition(kEntryType, "Entry",
                         {{"Dir", kUint}, {"Name", kText}, {"Size", kInt}, {"Mod", kInt}, {"IsDir", kBool}}),
    };
    for (const std::string& body : bodies) appendMessage(r, body);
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

// What the reader does with a stored field of FileIndex or Entry.
enum class Action : uint8_t { skip, dirs, entries, builtAt, dir, name, size, mod, isDir };

class Decoder : public StreamReader {
 public:
  using StreamReader::StreamReader;

  // Also builds the lowercase table, batch by batch as entries are decoded.
  void withLowers(TableBuild how) {
    wantLowers_ = true;
    how_ = how;
  }

  // The index, shrunk to its size, and with withLowers its table in *lowers.
  Expected<FileIndex> run(LowerNames* lowers = nullptr);

 private:
  FileIndex idx_;
  bool wantLowers_ = false;
  TableBuild how_ = TableBuild::secondThread;
  std::optional<LowerFollower> follower_;

  Expected<FileIndex> decode();
  bool readFileIndex(const TypeDef& rec, uint64_t at);
  bool entryPlan(const TypeDef& rec, std::vector<Action>& plan, uint64_t at);
  bool readDirs();
  bool readEntries(const TypeDef& rec, const std::vector<Action>& plan);
  bool readWriterEntry(uint32_t& dir, std::string_view& name, size_t& nameAt, int64_t& size, int64_t& mod, bool& isDir);
};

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
  if (wantLowers_ && !follower_ && idx_.entryCount() == 0)
    follower_.emplace(idx_, size_t(n), nameBytes, how_ == TableBuild::secondThread);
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
  if (wantLowers_ && lowers) *lowers = builder ? std::move(*builder).finish(*idx) : buildLowers(*idx);
  return idx;
}

Expected<FileIndex> Decoder::decode() {
  int64_t t;
  uint64_t msg, at;
  if (!readToValue(t, msg, at)) return Error{err_};
  const TypeDef* rec = t <= INT32_MAX ? find(int32_t(t)) : nullptr;
  if (!rec || rec->kind != Kind::record) {
    fail(at, "the value's type " + std::to_string(t) + " is not a record type defined in the file");
    return Error{err_};
  }
  // The rest of the message and of the file is not read.
  if (!readFileIndex(*rec, msg)) return Error{err_};
  if (!idx_.valid()) {
    fail(msgEnd_, "an entry's directory number lies outside the directory table");
    return Error{err_};
  }
  return std::move(idx_);
}

}  // namespace

Expected<std::string> encodeIndex(const FileIndex& idx) {
  const std::string& h = header();
  const uint64_t body = valueBodySize(idx);
  const uint64_t message = uintSize(body) + body;
  if (message >= kMaxMessage) {
    return Error{"index too large: its file would hold a message of " + std::to_string(message) +
                 " bytes; the limit is 8 GiB"};
  }
  std::string out;
  const size_t total = h.size() + size_t(message);
  out.reserve(total);
  adviseHugePages(out.data(), total);
  out.resize(total);
  std::memcpy(out.data(), h.data(), h.size());
  char* p = out.data() + h.size();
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

}  // namespace skimdex
