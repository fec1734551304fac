// The logic of the folder settings dialog, without any toolkit: the private
// copy of the folder list that the dialog edits (its list box shows it) and
// the outcome of the dialog.
//
// The shell builds the dialog around one `FolderSettings` made by
// `MainUI::openSettings`, and wires its controls:
//
//   "添加目录…"     run the folder picker; add(path)
//   "添加整个 C 盘"  addDriveRoot()   ("C:\" under Windows rules, "/" under POSIX)
//   "删除所选"      removeAt(the list box's selected index, -1 for none)
//   "确定"         confirm(), then close the dialog
//   "取消", close box  close the dialog (the edits are dropped)
//
// The second section (its controls are the shell's to choose) edits the
// exclusion rules (index/exclusions.h) and the pinyin, variants and fold
// switches the same way:
// `addExclusion` takes a rule as typed and refuses, changing nothing, an
// invalid one (the error says why) or one already listed;
// `removeExclusionAt` is `removeAt` for the rules; `setPinyin`, `setVariants`
// and `setFold` set the boxes.
//
// Each edit returns true when it changed the list; the shell must then reload
// the list box from `count`/`item` with no item selected (the list's reset).
// When it returns false nothing changed and the list box stays as it is.
// Nothing checks for duplicates or whether a path exists. Only a confirmed
// dialog changes the settings: `MainUI::openSettings` reads `confirmed()`,
// `items()`, `exclusions()` and the switches after the shell's dialog has
// closed.
//
// Threading: the window's thread only.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/paths.h"

namespace skimdex {

class FolderSettings {
 public:
  FolderSettings(std::vector<std::string> folders, PathStyle style, std::vector<std::string> exclusions = {},
                 bool pinyin = false)
      : items_(std::move(folders)), style_(style), exclusions_(std::move(exclusions)), pinyin_(pinyin) {}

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

  // The rules in display order, as typed.
  const std::vector<std::string>& exclusions() const { return exclusions_; }
  // The rule list box's model, as count/item are the folder list's.
  int exclusionCount() const { return int(exclusions_.size()); }
  std::string exclusion(int i) const;
  Status addExclusion(const std::string& rule);
  bool removeExclusionAt(int selected);
  bool pinyin() const { return pinyin_; }
  void setPinyin(bool on) { pinyin_ = on; }
  const std::string& hotkey() const { return hotkey_; }
  void setHotkey(std::string key) { hotkey_ = std::move(key); }
  bool variants() const { return variants_; }
  void setVariants(bool on) { variants_ = on; }
  bool fold() const { return fold_; }
  void setFold(bool on) { fold_ = on; }

  // "确定": the dialog closes with the edited list taking effect.
  void confirm() { confirmed_ = true; }
  bool confirmed() const { return confirmed_; }

 private:
  std::vector<std::string> items_;
  PathStyle style_;
  std::vector<std::string> exclusions_;
  bool pinyin_ = false;
  std::string hotkey_;
  bool variants_ = false;
  bool fold_ = false;
  bool confirmed_ = false;
};

}  // namespace skimdex
