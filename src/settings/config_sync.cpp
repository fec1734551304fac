/*
 * Three-way merge of a program's settings with the settings file. A save first runs a refresh,
 * which reads the file and, if it differs from the last reading, merges it and moves base_ and
 * stored_ forward together. Callers must go on from the returned record: handing in the older one
 * again would make the others' changes look like edits undone here, and the merge would revert
 * them.
 */
#include "settings/config_sync.h"

#include <algorithm>
#include <utility>

namespace skimdex {
namespace {

bool holdsFolders(const Config& c) { return c.Folders && !c.Folders->empty(); }

template <class T>
T pick(const T& base, const T& mine, const T& theirs) {
  // On a conflict this program wins: base "", mine "name", theirs "size" gives "name".
  return mine == base ? theirs : mine;
}

bool holds(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::vector<std::string> mergeList(const std::vector<std::string>& base, const std::vector<std::string>& mine,
                                   const std::vector<std::string>& theirs) {
  // With one side unchanged the other list is taken whole, so a mere reordering or a repeated item
  // survives.
  if (mine == base) return theirs;
  if (theirs == base) return mine;
  std::vector<std::string> out;
  for (const std::string& item : theirs) {
    // Base {A,B}, mine {A,C}, theirs {A,B,D}: B is dropped here, leaving A, D; the second loop
    // adds C.
    const bool removedHere = holds(base, item) && !holds(mine, item);
    if (!removedHere && !holds(out, item)) out.push_back(item);
  }
  for (const std::string& item : mine) {
    // An item still in base but gone from theirs was removed by the other side, so it must not
    // come back.
    if (!holds(base, item) && !holds(out, item)) out.push_back(item);
  }
  return out;
}

std::optional<std::vector<std::string>> mergeFolders(const std::optional<std::vector<std::string>>& base,
                                                     const std::optional<std::vector<std::string>>& mine,
                                                     const std::optional<std::vector<std::string>>& theirs) {
  // Compared as optionals, a missing list differs from an empty one; only the item merge below
  // treats them alike.
  if (mine == base) return theirs;
  if (theirs == base) return mine;
  static const std::vector<std::string> none;
  return mergeList(base.value_or(none), mine.value_or(none), theirs.value_or(none));
}

}  // namespace

Config mergeConfig(const Config& base, const Config& mine, const Config& theirs) {
  Config out;
  out.Folders = mergeFolders(base.Folders, mine.Folders, theirs.Folders);
  out.AlwaysOnTop = pick(base.AlwaysOnTop, mine.AlwaysOnTop, theirs.AlwaysOnTop);
  out.Pinyin = pick(base.Pinyin, mine.Pinyin, theirs.Pinyin);
  out.Variants = pick(base.Variants, mine.Variants, theirs.Variants);
  out.Fold = pick(base.Fold, mine.Fold, theirs.Fold);
  out.Exclusions = mergeList(base.Exclusions, mine.Exclusions, theirs.Exclusions);
  out.Window = pick(base.Window, mine.Window, theirs.Window);
  out.Hotkey = pick(base.Hotkey, mine.Hotkey, theirs.Hotkey);
  out.Sort = pick(base.Sort, mine.Sort, theirs.Sort);
  out.Others = pick(base.Others, mine.Others, theirs.Others);
  return out;
}

SharedConfig::SharedConfig(const Host& host, Config loaded)
    : host_(host), base_(std::move(loaded)), stored_(readConfig(host_)) {}

Config SharedConfig::refresh(const Config& mine) {
  std::optional<Config> read = readConfig(host_);
  if (!read || read == stored_) return mine;
  Config theirs = *read;
  // If the list was already gone at the last reading, base_.Folders stands in for it, so the merge
  // sees no change by others.
  if (!holdsFolders(theirs)) {
    // loadConfig's rule, but only for a list that went away just now.
    theirs.Folders = stored_ && !holdsFolders(*stored_) ? base_.Folders : defaultFolders(host_);
  }
  Config merged = mergeConfig(base_, mine, theirs);
  base_ = std::move(theirs);
  // Kept as read, without the folders filled in above; otherwise the next unchanged reading would
  // look different.
  stored_ = std::move(read);
  return merged;
}

SharedConfig::Saved SharedConfig::save(const Config& mine) {
  Saved out{refresh(mine), {}};
  out.status = saveConfig(host_, out.cfg);
  // After a failure the file still holds base, and the next save tries
  // this program's changes again.
  if (out.status.ok()) {
    base_ = out.cfg;
    stored_ = out.cfg;
  }
  return out;
}

bool ConfigChangeCheck::changed(const Expected<ItemInfo>& info) {
  Stamp now;
  if (info) now = Stamp{true, info->size, info->mod};
  const bool differs = !last_ || *last_ != now;
  const bool worth = differs || changedLast_;
  // Records the difference alone, not worth, which would keep itself true. Stamps 1, 2, 2, 2 give
  // true, true, true, false.
  changedLast_ = differs;
  last_ = now;
  return worth;
}

}  // namespace skimdex
