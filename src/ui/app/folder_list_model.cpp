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

std::string FolderSettings::rule(int i) const {
  if (i < 0 || i >= ruleCount()) return {};
  return rules_[size_t(i)];
}

bool FolderSettings::addRule(std::string_view text) {
  ruleError_.clear();
  // Spaces typed around a pattern are never meant as part of a name.
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  if (validate_) {
    if (std::optional<std::string> why = validate_(text)) {
      ruleError_ = std::move(*why);
      return false;
    }
  }
  rules_.emplace_back(text);
  return true;
}

bool FolderSettings::removeRuleAt(int selected) {
  ruleError_.clear();
  if (selected < 0 || selected >= ruleCount()) return false;
  rules_.erase(rules_.begin() + selected);
  return true;
}

}  // namespace skimdex
