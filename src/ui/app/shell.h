// The seams between the controller (main_ui.h) and a desktop toolkit.
//
// `Shell` is what a toolkit front end (src/ui/win32, src/ui/qt) implements for
// the controller: the few control operations the controller needs, carried
// out on the window's thread. The shell builds the windows, forwards every
// event to a `MainUI` method and does what the controller asks; any rule that
// both shells would need lives in the controller instead.
//
// `Launcher` opens a path with its associated program or reveals it in the
// file manager, each platform its own way (Windows: the shell's open and
// select calls, see ui/win32/launcher.h; Linux: the desktop's opener and
// file-manager service). The path is handed over as one whole value, never
// through a command interpreter, and nothing started is waited for.
//
// Rules for implementers:
// - Every `Shell` method is called on the window's thread only, and only
//   between `MainUI::attachWindow` and `MainUI::detachWindow`.
// - A method whose control does not exist (yet) does nothing, or returns the
//   neutral value given below; it never fails.
// - Failures (clipboard busy) are swallowed; `copyToClipboard` reports
//   whether it worked, `setGlobalHotkey` whether the key could be had, and
//   the launcher whether the launch failed, which the controller says.
//
// Threading: window's thread only (both interfaces).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "search/query.h"

namespace skimdex {

// The type filter's choices, in the order both shells list them ("全部",
// "文件", "文件夹"); any other selection index, -1 for none, means all.
inline TypeFilter typeFilterAt(int choice) {
  return choice == 1 ? TypeFilter::files : choice == 2 ? TypeFilter::folders : TypeFilter::all;
}

class FolderSettings;

class Shell {
 public:
  virtual ~Shell() = default;

  // The status label's whole text, shown literally ("&" is no mnemonic).
  virtual void setStatusText(const std::string& text) = 0;

  // The result model's rows were replaced: the table re-reads RowCount and
  // every visible cell, and is left with no current and no selected row.
  virtual void resetResultRows() = 0;
  // The table's current row, -1 for none (or when the table does not exist).
  virtual int currentRow() const = 0;
  // Selects row alone, gives it the focus mark and scrolls it into view,
  // without moving the keyboard focus.
  virtual void setCurrentRow(int row) = 0;
  // Every selected row in ascending order (Ctrl/Shift-click select
  // several); empty for none. The current row is the one with the focus
  // mark when that is selected, else the first selected row.
  virtual std::vector<int> selectedRows() const = 0;
  // Gives the result table the keyboard focus.
  virtual void focusResults() = 0;

  // The query box's whole text, UTF-8 ("" without the control).
  virtual std::string queryText() const = 0;
  // The type filter's choice (all without the control; see typeFilterAt).
  virtual TypeFilter typeFilter() const = 0;
  // Gives the query box the keyboard focus.
  virtual void focusQuery() = 0;

  virtual void setRescanEnabled(bool enabled) = 0;

  // The result table's header shows the sort: an arrow on `column`
  // (ResultModel::columnOfSort), up when the rows ascend (A to Z, smallest
  // or oldest first), down when they descend; no arrow for column -1.
  virtual void showSortIndicator(int column, bool ascending) = 0;

  // The always-on-top check box's state (false without the control).
  virtual bool isTopmostChecked() const = 0;
  // Sets the check box (a change made outside the window); this is not
  // reported back as a toggle.
  virtual void setTopmostCheck(bool on) = 0;
  // Puts the main window into the topmost band of the window stack or takes
  // it out, without moving, resizing or activating it.
  virtual void setWindowTopmost(bool on) = 0;

  // Puts text on the clipboard as Unicode text; true only when every step
  // worked.
  virtual bool copyToClipboard(const std::string& text) = 0;

  // Runs the folder settings dialog modally over the main window and returns
  // when it has closed (see folder_list_model.h for the wiring). While it
  // runs, its loop keeps calling `MainUI::runPosted` after every dispatched
  // message, and the main window takes no input. If the dialog cannot be
  // built, returns at once without confirming.
  virtual void runFolderSettings(FolderSettings& settings) = 0;

  // Makes key (hotkey.h's form; "" for none) the global key that shows the
  // window or hides it when it is in front, in place of any earlier one;
  // false when the system refused it (another program holds it). Shells of
  // systems without global keys keep this.
  virtual bool setGlobalHotkey(const std::string& key) {
    (void)key;
    return true;
  }
};

// A launch that fails at once (nothing can open the path, the opener cannot
// start) returns the error; one that fails later (the opener ends with an
// error, the file manager service replies with one) is reported by the
// launcher itself, to MainUI::launchFailed, from whatever thread learns it.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Opens path with the program associated with it (a folder in the file
  // manager).
  virtual Status open(const std::string& path) = 0;
  // Shows path selected in its folder in the file manager.
  virtual Status reveal(const std::string& path) = 0;
};

}  // namespace skimdex
