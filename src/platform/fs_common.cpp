// The parts of the file-system seam that are the same on every backend: the
// path-joining default of held folders, for backends that list by full path
// only, unique temporary files and the removal of those left behind.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/fs.h"

namespace skimdex {

namespace {

class PathFolder final : public HeldFolder {
 public:
  explicit PathFolder(std::string p) : path(std::move(p)) {}
  const std::string path;
};

std::string fullPath(PathStyle style, const HeldFolder* base, const std::string& rel) {
  if (!base) return rel;
  const std::string& dir = static_cast<const PathFolder*>(base)->path;
  std::string out = dir;
  if (!out.empty() && !paths::isSeparator(style, out.back())) out.push_back(paths::separator(style));
  return out += rel;
}

// Attempts before giving up: with 64 random bits a taken name is already
// unlikely, so a run of them means the folder is being flooded on purpose.
constexpr int kTempAttempts = 16;

uint64_t nextTempNumber() {
  // Seeded once per process so that two processes saving into the same
  // folder do not walk the same names; the counter keeps one process's own
  // calls apart without asking the system again.
  static const uint64_t seed = [] {
    std::random_device rd;
    return (uint64_t(rd()) << 32) ^ uint64_t(rd());
  }();
  static std::atomic<uint64_t> counter{0};
  // A multiply by an odd constant spreads consecutive counts over all bits.
  return seed ^ (counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull);
}

// A file already read whole, handed out in pieces.
class HeldBytes final : public ReadableFile {
 public:
  explicit HeldBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_.size(); }
  Expected<size_t> read(char* buf, size_t n) override {
    const size_t k = std::min(n, bytes_.size() - at_);
    if (k) std::memcpy(buf, bytes_.data() + at_, k);
    at_ += k;
    return k;
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

}  // namespace

Expected<std::unique_ptr<ReadableFile>> FileSystem::openRead(const std::string& path) {
  Expected<std::string> bytes = readFile(path);
  if (!bytes) return bytes.error();
  return std::unique_ptr<ReadableFile>(std::make_unique<HeldBytes>(std::move(*bytes)));
}

Expected<std::vector<DirItem>> FileSystem::listAt(const HeldFolder* base, const std::string& rel) {
  return list(fullPath(style(), base, rel));
}

Expected<std::unique_ptr<HeldFolder>> FileSystem::holdAt(const HeldFolder* base, const std::string& rel) {
  return std::unique_ptr<HeldFolder>(std::make_unique<PathFolder>(fullPath(style(), base, rel)));
}

Expected<TempFile> createTemp(FileSystem& fs, const std::string& beside) {
  Error last{"no attempt"};
  for (int i = 0; i < kTempAttempts; ++i) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp-%016llx", static_cast<unsigned long long>(nextTempNumber()));
    std::string path = beside + suffix;
    auto created = fs.create(path);
    if (created) return TempFile{std::move(path), std::move(*created)};
    last = created.error();
    // Only a taken name is worth another try; any other failure (a missing
    // folder, no permission, a full disk) would repeat.
    if (!fs.lstat(path)) break;
  }
  return last;
}

void removeStaleTemps(FileSystem& fs, const std::string& beside) {
  const PathStyle style = fs.style();
  const std::string folder = paths::parent(style, beside);
  const std::string prefix = std::string(paths::baseName(style, beside)) + ".tmp-";
  auto listed = fs.list(folder.empty() ? "." : folder);
  if (!listed) return;
  for (const DirItem& item : *listed) {
    const std::string_view name = item.name;
    if (item.info.kind != ItemKind::file || name.size() != prefix.size() + 16 || !name.starts_with(prefix)) continue;
    if (!std::all_of(name.begin() + ptrdiff_t(prefix.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
      continue;
    (void)fs.removeUnowned(paths::join(style, folder, item.name));
  }
}

}  // namespace skimdex
