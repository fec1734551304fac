// The logic of the folder settings dialog, without any toolkit: the private
// copies of the folder list, the pinyin switch and the exclusion rules that
// the dialog edits (its list boxes and check box show them) and the outcome
// of the dialog.
//
// The shell builds the dialog around one `FolderSettings` made by
// `MainUI::openSettings`, and wires its controls:
//
//   "添加目录…"     run the folder picker; add(path)
//   "添加整个 C 盘"  addDriveRoot()   ("C:\" under Windows rules, "/" under POSIX)
//   "删除所选"      removeAt(the list box's selected index, -1 for none)
//   "拼音匹配"      setPinyin(checked)
//   rule edit + "添加"  addRule(the edit's text); on true clear the edit
//   "删除"         removeRuleAt(the rule list's selected index, -1 for none)
//   "确定"         confirm(), then close the dialog
//   "取消", close box  close the dialog (the edits are dropped)
//
// Each edit returns true when it changed the list; the shell must then reload
// the list box from `count`/`item` with no item selected (the list's reset).
// When it returns false nothing changed and the list box stays as it is.
// The same holds for the rule list (`ruleCount`/`rule`). A rule that the
// validator refuses is not added; `ruleError()` then holds the reason to show
// beside the rules until the next rule edit, which clears it. Rules are
// trimmed of surrounding spaces; an empty rule changes nothing and says
// nothing. Nothing checks for duplicates or whether a path exists. Only a confirmed
// dialog changes the settings: `MainUI::openSettings` reads `confirmed()` and
// `items()` after the shell's dialog has closed.
//
// Threading: the window's thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"

namespace skimdex {

class FolderSettings {
 public:
  // Checks one trimmed, non-empty rule: the reason it is refused, in the
  // interface's language, or nothing when it is good.
  using RuleValidator = std::function<std::optional<std::string>(std::string_view rule)>;

  FolderSettings(std::vector<std::string> folders, PathStyle style)
      : items_(std::move(folders)), style_(style) {}
  FolderSettings(std::vector<std::string> folders, bool pinyin, std::vector<std::string> rules,
                 RuleValidator validate, PathStyle style)
      : items_(std::move(folders)),
        style_(style),
        pinyin_(pinyin),
        rules_(std::move(rules)),
        validate_(std::move(validate)) {}

  // The list model: the folders in display order.
  int count() const { return int(items_.size()); }
  // The folder at row i; empty outside the list.
  std::string item(int i) const;
  const std::vector<std::string>& items() const { return items_; }

  // Appends path unless it is empty (a cancelled or failed picker).
  bool add(const std::string& path);
  // Appends the root of the system drive: "C:\" or "/".
  bool addDriveRoot();
  // Removes the item at the list box's selection; a negative index (nothing
  // selected) or one past the end changes nothing.
  bool removeAt(int selected);

  bool pinyin() const { return pinyin_; }
  void setPinyin(bool on) { pinyin_ = on; }

  // The rule list, in the order the rules were added.
  int ruleCount() const { return int(rules_.size()); }
  std::string rule(int i) const;
  const std::vector<std::string>& rules() const { return rules_; }
  bool addRule(std::string_view text);
  bool removeRuleAt(int selected);
  // Why the last rule given to addRule was refused; empty otherwise.
  const std::string& ruleError() const { return ruleError_; }

  // "确定": the dialog closes with the edited list taking effect.
  void confirm() { confirmed_ = true; }
  bool confirmed() const { return confirmed_; }

 private:
  std::vector<std::string> items_;
  PathStyle style_;
  bool confirmed_ = false;
  bool pinyin_ = false;
  std::vector<std::string> rules_;
  RuleValidator validate_;
  std::string ruleError_;
};

}  // namespace skimdex
