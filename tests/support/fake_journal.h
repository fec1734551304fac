// Change journals for tests: volumes whose records the test appends, read
// back in pages as the system hands them out (support/usn_page.h), and a
// folder resolver over a map; `FakeJournals` makes the opener and resolver
// factory a `JournalCatchUp` takes.
//
// Threading: one test thread, or the service's threads one at a time (the
// catch-up is used under a lock); the counters are for after the fact.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "index/journal_catch_up.h"
#include "support/usn_page.h"

namespace skimdex::test {

// A volume's journal: records 100 USNs apart from `first`, handed out
// `perPage` at a time.
struct FakeVolume {
  uint64_t id = 0xabc;
  int64_t first = 1000;
  int64_t lowestValid = 0;
  std::vector<UsnRecord> records;
  size_t perPage = 2;
  std::function<void(std::vector<uint8_t>&)> spoil;  // breaks every page
  bool openFails = false;
  int reads = 0;

  int64_t next() const { return first + 100 * int64_t(records.size()); }
  void add(uint64_t parent, uint32_t reason, bool dir = false, uint64_t file = fileRef(900), std::string name = "n") {
    UsnRecord r;
    r.usn = next();
    r.file = file;
    r.parent = parent;
    r.reason = reason;
    r.attributes = dir ? kUsnAttributeDirectory : 0;
    r.name = std::move(name);
    records.push_back(std::move(r));
  }
};

class FakeJournal : public UsnJournal {
 public:
  explicit FakeJournal(FakeVolume& v) : v_(v) {}
  Expected<UsnJournalData> query() override { return UsnJournalData{v_.id, v_.first, v_.next(), v_.lowestValid}; }
  Expected<size_t> read(int64_t start, uint64_t id, std::span<uint8_t> out) override {
    ++v_.reads;
    if (id != v_.id) return Error{"The journal entry has been deleted from the journal."};
    size_t i = size_t((start - v_.first) / 100), end = std::min(i + v_.perPage, v_.records.size());
    UsnPageWriter w(end < v_.records.size() ? v_.records[end].usn : v_.next());
    for (; i < end; ++i) w.add(v_.records[i]);
    if (v_.spoil) v_.spoil(w.bytes());
    const size_t n = std::min(w.bytes().size(), out.size());
    std::copy_n(w.bytes().begin(), n, out.begin());
    return n;
  }

 private:
  FakeVolume& v_;
};

class MapResolver : public FolderResolver {
 public:
  explicit MapResolver(std::map<uint64_t, std::string> m) : m_(std::move(m)) {}
  std::optional<std::string> folderPath(uint64_t ref) override {
    auto it = m_.find(ref);
    return it == m_.end() ? std::nullopt : std::optional(it->second);
  }

 private:
  std::map<uint64_t, std::string> m_;
};

struct FakeJournals {
  std::map<std::string, FakeVolume> volumes;
  std::map<uint64_t, std::string> folders;  // what every volume's resolver answers
  int resolversMade = 0;
  bool resolverFails = false;

  JournalCatchUp catchUp(PathStyle style = PathStyle::windows) {
    return JournalCatchUp(
        [this](const std::string& v) -> Expected<std::unique_ptr<UsnJournal>> {
          auto it = volumes.find(v);
          if (it == volumes.end() || it->second.openFails) return Error{"The request is not supported."};
          return std::unique_ptr<UsnJournal>(new FakeJournal(it->second));
        },
        [this](const std::string& v) -> Expected<std::unique_ptr<FolderResolver>> {
          ++resolversMade;
          if (resolverFails) return Error{"cannot read the file table of " + v};
          return std::unique_ptr<FolderResolver>(new MapResolver(folders));
        },
        style);
  }
};

}  // namespace skimdex::test
