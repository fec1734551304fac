#include "ui/app/folder_list_model.h"

namespace skimdex {

std::string FolderSettings::item(int i) const {
  if (i < 0 || i >= count()) return {};
  return items_[size_t(i)];
}

bool FolderSettings::add(const std::string& path) {
  if (path.empty()) return false;
  items_.push_back(path);
  return true;
}

bool FolderSettings::addDriveRoot() {
  items_.push_back(style_ == PathStyle::windows ? "C:\\" : "/");
  return true;
}

bool FolderSettings::removeAt(int selected) {
  if (selected < 0 || selected >= count()) return false;
  items_.erase(items_.begin() + selected);
  return true;
}

}  // namespace skimdex
