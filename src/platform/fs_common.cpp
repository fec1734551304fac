// The path-joining default of held folders, for backends that list by full
// path only.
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

}  // namespace

Expected<std::vector<DirItem>> FileSystem::listAt(const HeldFolder* base, const std::string& rel) {
  return list(fullPath(style(), base, rel));
}

Expected<std::unique_ptr<HeldFolder>> FileSystem::holdAt(const HeldFolder* base, const std::string& rel) {
  return std::unique_ptr<HeldFolder>(std::make_unique<PathFolder>(fullPath(style(), base, rel)));
}

}  // namespace skimdex
