// An index and its lowercase table as text, and a file handed out in pieces,
// shared by the index file's unit tests and its fuzz target so both hold the
// reader to the same notion of "the same index" and "the same table".
// Header-only and free of GoogleTest: the fuzz build has no test framework.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "index/file_index.h"
#include "platform/fs.h"

namespace skimdex::test {

// Everything about an index, one line per item, for readable comparisons.
inline std::string describe(const FileIndex& idx) {
  std::string s = "BuiltAt " + std::to_string(idx.BuiltAt) + "\n";
  for (size_t i = 0; i < idx.Dirs().size(); ++i) s += "dir [" + std::string(idx.Dirs()[i]) + "]\n";
  const auto entries = idx.Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry e = entries[i];
    s += "entry " + std::to_string(e.Dir) + " [" + std::string(e.Name) + "] " + std::to_string(e.Size) + " " +
         std::to_string(e.Mod) + (e.IsDir ? " dir" : "") + "\n";
  }
  return s;
}

// The index, or the error's text.
inline std::string outcome(const Expected<FileIndex>& r) { return r ? describe(*r) : "error: " + r.error().text; }

// Everything a search reads of a table: each lower-cased name, its byte
// mask and position mask as the slices give them back, and whether the name
// is read from the index's arena or from the table's own bytes. A slice bit
// set past the last entry shows as a line of its own.
inline std::string describeTable(const FileIndex& idx, const LowerNames& lowers) {
  std::string out = std::to_string(lowers.size()) + " entries, " + std::to_string(lowers.ownBytes()) + " own bytes\n";
  const std::string_view arena = idx.names().arena();
  for (size_t i = 0; i < lowers.size(); ++i) {
    const std::string_view l = lowers[i];
    const bool shared = !l.empty() && l.data() >= arena.data() && l.data() < arena.data() + arena.size();
    out += std::string(l) + (shared ? " shared " : " own ") + std::to_string(lowers.mask(i)) + " " +
           std::to_string(lowers.positions(i)) + "\n";
  }
  for (size_t i = lowers.size(); i < lowers.sliceWords() * 64; ++i)
    if (lowers.mask(i) || lowers.positions(i))
      out += "past the end " + std::to_string(i) + " " + std::to_string(lowers.mask(i)) + " " +
             std::to_string(lowers.positions(i)) + "\n";
  return out;
}

// A file handed out at most `most` bytes a read, as a pipe or a slow disk
// would; it may claim a size other than its bytes', or fail after `failAfter`.
class PieceFile final : public ReadableFile {
 public:
  PieceFile(std::string bytes, size_t most, uint64_t claimed = ~uint64_t(0))
      : bytes_(std::move(bytes)), most_(most), claimed_(claimed == ~uint64_t(0) ? bytes_.size() : claimed) {}
  size_t failAfter = SIZE_MAX;
  uint64_t size() const override { return claimed_; }
  Expected<size_t> read(char* buf, size_t n) override {
    if (at_ >= failAfter) return Error{"Input/output error"};
    const size_t k = std::min({n, most_, bytes_.size() - at_});
    std::memcpy(buf, bytes_.data() + at_, k);
    at_ += k;
    return k;
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
  size_t most_;
  uint64_t claimed_;
};

}  // namespace skimdex::test
