/*
 * Holds the edits of the folder dialog in plain vectors, so that nothing outside changes until the
 * caller reads them back. Row indexes come from a list box and are range-checked before use.
 * Exclusion rules get more checking than folders: addExclusion validates, parses and compares a
 * rule with those listed before it appends.
 */
#include "ui/app/folder_list_model.h"

#include <algorithm>

#include "index/exclusions.h"
#include "index/lowercase.h"
#include "ui/app/texts.h"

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
  // Later rows move up by one, so indexes taken before this call no longer fit.
  items_.erase(items_.begin() + selected);
  return true;
}

namespace {

// The dialog speaks the window's language; the CLI gives parseExclusionRule's English.
std::string_view reasonText(RuleProblem problem) {
  switch (problem) {
    case RuleProblem::empty: return texts::kRuleEmpty;
    case RuleProblem::nulByte: return texts::kRuleNul;
    case RuleProblem::relativeFolder: return texts::kRuleRelative;
    case RuleProblem::wildcardInFolder: return texts::kRuleWildcardInFolder;
    case RuleProblem::dotName: return texts::kRuleDotName;
  }
  return {};
}

Error refused(const std::string& rule, std::string_view reason) {
  std::string text(texts::kRuleRefused);
  text += rule;
  text += texts::kRuleRefusedEnd;
  text += reason;
  return Error{std::move(text)};
}

}  // namespace

Status FolderSettings::addExclusion(const std::string& rule) {
  // Asked before parsing, so that the refusal carries the dialog's own text; the parser's error
  // below is only a fallback.
  if (const auto problem = ruleProblem(style_, rule)) return refused(rule, reasonText(*problem));
  auto parsed = parseExclusionRule(style_, rule);
  if (!parsed) return parsed.error();
  // The same rule in another spelling ("Node_Modules", "/a/b/", "c:\\BUILD"
  // for "C:\\build": Windows folders compare as the scanner compares them) is a repeat.
  const auto key = [&](const ExclusionRule& r) {
    // Case is folded just for Windows folder rules; other rules compare by the text the parser
    // gives.
    return r.kind == ExclusionRule::Kind::folder && style_ == PathStyle::windows ? toLower(r.text) : r.text;
  };
  for (const std::string& have : exclusions_) {
    auto known = parseExclusionRule(style_, have);
    // A listed rule that does not parse is passed over and blocks nothing. The kinds must match
    // too, so a folder rule never counts as a repeat of another kind.
    if (known && known->kind == parsed->kind && key(*known) == key(*parsed)) return refused(rule, texts::kRuleRepeated);
  }
  // The typed spelling is stored, not the parsed text, so each later comparison parses it again.
  exclusions_.push_back(rule);
  return {};
}

std::string FolderSettings::exclusion(int i) const {
  if (i < 0 || i >= exclusionCount()) return {};
  return exclusions_[size_t(i)];
}

bool FolderSettings::removeExclusionAt(int selected) {
  if (selected < 0 || size_t(selected) >= exclusions_.size()) return false;
  exclusions_.erase(exclusions_.begin() + selected);
  return true;
}

}  // namespace skimdex
