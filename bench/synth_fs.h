// A synthetic tree in memory for the live benchmarks: `depth` levels of
// `fan` folders, each folder with `files` files, every listing made from the
// folder's path (names mixing cases, digits and CJK in the proportions of
// gen_names.py), with files added and folders renamed on top. A scan of it
// costs the walk and the index building without the system's directory
// reads: the floor of a real rescan.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "platform/fs.h"

namespace skimdex::bench {

inline uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

const char* const kWords[] = {"report", "Report",  "IMG",     "final", "notes", "Budget", "draft", "photo",
                              "README", "config",  "main",    "test",  "报告",  "文件",   "Ärger", "backup",
                              "scan",   "invoice", "Meeting", "v2",    "data",  "index",  "build", "src"};
const char* const kExts[] = {".txt", ".pdf", ".jpg", ".JPG", ".docx", ".cpp", ".h", ".md", ".png", ""};

// depth levels of `fan` folders, each folder with `files` files.
class SynthFs final : public FileSystem {
 public:
  SynthFs(size_t fan, size_t depth, size_t files) : fan_(fan), depth_(depth), files_(files) {}

  static constexpr const char* kRoot = "/synth";

  void addFile(const std::string& folder, const std::string& name, int64_t size) {
    DirItem item;
    item.name = name;
    item.info.kind = ItemKind::file;
    item.info.size = size;
    item.info.mod = 1'800'000'000;
    extra_[folder].push_back(std::move(item));
  }
  // A folder renamed within its parent: listed under the new name, its
  // contents made from the old path as before.
  void renameFolder(const std::string& from, const std::string& to) { moved_.emplace_back(from, to); }
  size_t listCalls() const { return listCalls_; }

  PathStyle style() const override { return PathStyle::posix; }
  Expected<ItemInfo> stat(const std::string&) override { return folderInfo(); }
  Expected<ItemInfo> lstat(const std::string&) override { return folderInfo(); }
  Expected<std::vector<DirItem>> list(const std::string& shown) override {
    ++listCalls_;
    std::string path = shown;
    for (auto it = moved_.rbegin(); it != moved_.rend(); ++it)
      if (path == it->second || path.starts_with(it->second + "/")) path = it->first + path.substr(it->second.size());
    const size_t level = size_t(std::count(path.begin(), path.end(), '/')) - 1;  // the root is level 0
    const uint64_t h = std::hash<std::string>{}(path);
    std::vector<DirItem> out;
    out.reserve(files_ + fan_);
    if (level < depth_) {
      for (size_t k = 0; k < fan_; ++k) {
        DirItem d;
        d.name = std::string(kWords[mix(h + k) % std::size(kWords)]) + " " + std::to_string(k);
        d.info = folderInfo();
        out.push_back(std::move(d));
      }
    }
    for (size_t k = 0; k < files_; ++k) {
      const uint64_t r = mix(h ^ (k * 0x9e3779b97f4a7c15ULL));
      DirItem f;
      f.name = std::string(kWords[r % std::size(kWords)]) + "_" + std::to_string(k) +
               kExts[(r >> 8) % std::size(kExts)];
      f.info.kind = ItemKind::file;
      f.info.size = int64_t(r >> 40);
      f.info.mod = 1'600'000'000 + int64_t((r >> 20) % 100'000'000);
      out.push_back(std::move(f));
    }
    if (auto it = extra_.find(path); it != extra_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    for (const auto& [from, to] : moved_) {
      if (paths::parent(PathStyle::posix, from) != path) continue;
      for (DirItem& item : out)
        if (item.name == paths::baseName(PathStyle::posix, from)) item.name = paths::baseName(PathStyle::posix, to);
    }
    return out;
  }
  Expected<std::string> readFile(const std::string&) override { return Error{"no files"}; }
  Expected<std::unique_ptr<WritableFile>> create(const std::string&) override { return Error{"read-only"}; }
  Status checkReadWrite(const std::string&) override { return Error{"read-only"}; }
  Expected<std::string> realPath(const std::string& path) override { return path; }
  Status rename(const std::string&, const std::string&) override { return Error{"read-only"}; }
  Status remove(const std::string&) override { return Error{"read-only"}; }
  Status makeDirs(const std::string&) override { return Error{"read-only"}; }
  Status removeUnowned(const std::string&) override { return Error{"read-only"}; }
  Status makePrivateFolder(const std::string&) override { return Error{"read-only"}; }
  Status syncFolder(const std::string&) override { return Error{"read-only"}; }

 private:
  static ItemInfo folderInfo() {
    ItemInfo i;
    i.kind = ItemKind::folder;
    i.mod = 1'700'000'000;
    return i;
  }
  size_t fan_, depth_, files_;
  std::unordered_map<std::string, std::vector<DirItem>> extra_;
  std::vector<std::pair<std::string, std::string>> moved_;
  size_t listCalls_ = 0;
};

// Levels of 10 folders, as many as give folders of at most 60 items, with
// the files spread evenly (gen_names.py's trees hold 10 to 50 a folder).
struct SynthShape {
  size_t fan = 10, depth = 1, files = 1;
};
inline SynthShape synthShape(size_t entries) {
  SynthShape s;
  size_t folders = 10;
  for (size_t level = 10; entries / (folders + 1) > 60; ++s.depth) folders += (level *= s.fan);
  s.files = std::max<size_t>(1, (entries - folders) / (folders + 1));
  return s;
}

}  // namespace skimdex::bench
