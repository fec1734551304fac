// The main window of the Windows program: plain Win32 and the common
// controls (version 6, selected by the manifest), no framework. It builds the
// declared controls, forwards their events to the controller (`MainUI`) and
// carries out what the controller asks through the `Shell` interface.
//
//   [ query box ........................................ ] [type filter]
//   打开  打开所在文件夹  复制路径            [ ] 总在最前  重新索引  索引目录
//   [ result table: 名称 | 路径 | 大小 | 修改时间                        ]
//   status line
//
// Building follows the controller's order: the native window exists and is
// attached to the controller before any control is made; each control is
// created in declaration order (which is also the Tab order) and its events
// reach the controller only through the window procedure, so handlers are
// live from the moment the control exists. The type filter's items are loaded
// before its first notification can matter and leave it blank. The always-on-
// top box gets its stored state last; checking it runs its handler (settings
// written, window put on top) just as a click would.
//
// Sizes are in 1/96 inch, scaled by the window's DPI. The initial (800 x 560)
// and minimum (720 x 480) sizes are those of the client area. Boxes keep a
// margin of 9 and a spacing of 6, row margins on top of the window's margin;
// the table takes the spare height, the query box the spare width of its
// row. Text is in the system's message font for the window's DPI.
//
// Posted functions: the controller's wake-up posts `kWakeMessage` to this
// window; its window procedure runs `MainUI::runPosted`. Any loop on the
// thread dispatches that message — the main loop and every modal loop (the
// folder dialog, the folder picker) alike — so posted work keeps running while
// a dialog is open.
//
// Keyboard: `translate` must see every message of the thread's loop before it
// is dispatched (it gives Tab/Shift+Tab their dialog meaning). Return in the
// query box opens the first result once per press, never its auto-repeats;
// Return in the table opens the current row; neither falls through to the
// dialog navigation, nor does Escape in the table. Ctrl+A in the query box
// selects its text.
//
// Tips: the table's list view shows a cell's whole text as a tip while the
// pointer rests on a cell it draws cut. The 名称 cell of a highlighted name is
// drawn by the window, with its matched runs in bold, so it can be cut where
// the same letters in the plain font would fit; its tip goes by the drawn
// form: the whole name when that ends in "...", none when it fits.
//
// Keys typed while the window itself still holds the focus (before the
// start-up step focuses the query box) go to the query box as characters.
//
// Placing: the window opens at its stored place (`Config::Window`) when a
// grabbable part of its caption lies on a monitor's work area, else at its
// initial size limited to the work area of the monitor it opens on, where
// the system puts it. When it closes, its place (the restored one when
// minimised or maximised) goes to `MainUI::windowClosing`. Per-monitor DPI
// (the manifest): on WM_DPICHANGED fonts, sizes and column widths follow the
// new DPI and the window takes the system's suggested rectangle.
//
// The 路径 column takes the width the others leave (metrics::fitColumns)
// whenever the table's width changes or its rows are replaced (a scroll bar
// may have come or gone); 大小 is right-aligned.
//
// One window: `kActivateMessage` (registered by name, so another process
// can send it; wParam 0 brings the window forward, 1 toggles it) and the
// global key (WM_HOTKEY, `setGlobalHotkey`) reach `bringForward` (shown,
// restored if minimised, brought to the foreground, the query box focused)
// and `toggleShown` (that, or hidden when it is the foreground window).
//
// Mouse: a press or double click of either button in the table where there
// is no row (below the last one) only gives the table the focus; the current
// row stays, so open, reveal and copy still act on it.
//
// The result list's actions (ui/app/row_actions.h): the list view takes
// extended selection (Ctrl/Shift-click). A right click on a row (which
// becomes the current row first, alone selected unless it already was
// selected), Shift+F10 or the menu key (the current row) opens the row
// menu: the controller's own items, then the shell's own menu for the
// current row's file (shell_item_menu.h). A right click below the rows
// opens nothing. Dragging selected rows drags their files (file_drag.h).
// The 名称 cell shows the type's icon from the system image list
// (type_icons.h), asked only for the rows drawn; the highlighted names
// drawn by the window draw it too. Keys of the controller's table go to it
// first: from the query box and the table in their subclasses, Ctrl+L, F3
// and F5 from anywhere in the window in `translate`.
//
// Bad state: every `Shell` method does nothing (or returns the neutral value)
// when the window has not been built or is gone. A failed build reports the
// failing call with the system's message.
//
// Threading: the window's thread only, except the wake-up, which any thread
// may call. The controller must outlive the window; the window detaches
// itself from the controller when destroyed.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "settings/config.h"
#include "ui/app/result_model.h"
#include "ui/app/shell.h"
#include "ui/win32/file_drag.h"
#include "ui/win32/shell_item_menu.h"
#include "ui/win32/type_icons.h"
#include "ui/win32/win_helpers.h"

namespace skimdex {
class MainUI;
}

namespace skimdex::win32 {

// Control identifiers, for WM_COMMAND and for whoever drives the window from
// outside (tests, GetDlgItem).
enum ControlId : int {
  kQueryEditId = 100,
  kTypeFilterId,
  kOpenButtonId,
  kRevealButtonId,
  kCopyButtonId,
  kTopmostCheckId,
  kRescanButtonId,
  kFoldersButtonId,
  kResultTableId,
  kStatusLabelId,
};

// The private message that runs the controller's posted functions.
inline constexpr UINT kWakeMessage = WM_APP + 1;
// The window class name, for finding the window from outside.
inline constexpr wchar_t kWindowClass[] = L"SkimdexMainWindow";
// The name of the message another start of the program sends the window.
inline constexpr wchar_t kActivateMessageName[] = L"Skimdex.BringForward";
inline constexpr WPARAM kActivateRaise = 0;
inline constexpr WPARAM kActivateToggle = 1;

class MainWindow : public Shell {
 public:
  explicit MainWindow(MainUI& ui);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window and its controls and applies the initial values; the
  // window stays hidden. An error names the call that failed; the window is
  // then destroyed again and detached.
  Status create();
  // Shows the window at its initial size and place.
  void show();
  // Runs the message loop until the window has been closed. The loop's exit
  // code is not used.
  void runLoop();
  // The keyboard navigation step of a loop: true when msg was handled and
  // must not be dispatched again.
  bool translate(MSG& msg);

  HWND hwnd() const { return hwnd_; }
  HWND control(ControlId id) const { return hwnd_ ? GetDlgItem(hwnd_, id) : nullptr; }

  // Shell
  void setStatusText(const std::string& text) override;
  void resetResultRows() override;
  int currentRow() const override;
  void setCurrentRow(int row) override;
  std::vector<int> selectedRows() const override;
  void focusResults() override;
  std::string queryText() const override;
  TypeFilter typeFilter() const override;
  void focusQuery() override;
  void setRescanEnabled(bool enabled) override;
  void showSortIndicator(int column, bool ascending) override;
  bool isTopmostChecked() const override;
  void setTopmostCheck(bool on) override;
  void setWindowTopmost(bool on) override;
  bool copyToClipboard(const std::string& text) override;
  void runFolderSettings(FolderSettings& settings) override;
  bool setGlobalHotkey(const std::string& key) override;

  void bringForward();
  void toggleShown();

 private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK controlProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR self);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT onNotify(NMHDR* hdr);
  LRESULT onTableCustomDraw(NMLVCUSTOMDRAW* cd);
  // The 名称 cell of a row as this window draws it: its matched runs in
  // bold, ended in "..." when they do not fit. Drawing and the cell's tip
  // both go by it, so a name is tipped exactly when it is drawn cut.
  struct NameCellLayout {
    RECT cell;     // the label's rectangle in the table
    HFONT normal;  // the table's font; matched runs are in boldFont_
    struct Run {
      NameSegment segment;
      int x;  // where its text starts
    };
    std::vector<Run> runs;  // what is drawn, after any elision
    bool elided;            // the name is drawn cut
  };
  // Measured in dc; empty when nothing matched (the list view draws such a
  // cell, and decides its tip, itself) or the row has no cell.
  std::optional<NameCellLayout> layOutNameCell(HWND table, HDC dc, int row);
  // Draws the 名称 cell of a row with its matched runs in bold; false when
  // the list view's own drawing shows it as well (nothing matched).
  bool drawNameCell(const NMLVCUSTOMDRAW& cd);
  // The tip of a cell whose text the window draws itself.
  void setNameTip(NMLVGETINFOTIPW& tip);
  void onCommand(int id, int code);
  // WM_CONTEXTMENU from the table at screen point lp (-1, -1: the keyboard).
  void onTableMenu(LPARAM lp);
  // Runs the row menu at screen point at; returns when it has closed and its
  // item has run.
  void runRowMenu(POINT at);
  // LVN_GETDISPINFOW: a cell's text or the name cell's icon.
  void fillCell(NMLVDISPINFOW& info);
  // Draws the row's type icon where the list view would; for the name cells
  // the window draws itself.
  void drawRowIcon(HWND table, HDC dc, int row, COLORREF back);
  LRESULT queryEditKey(HWND edit, UINT msg, WPARAM wp, LPARAM lp, bool& handled);

  Status createControls();
  // The first size and place: the stored one, or the initial size within
  // the work area.
  void placeFirst();
  // The place as the settings keep it (see Config::Window).
  WindowPlace place() const;
  // The 路径 column takes the spare width of the table's rows.
  void fitColumns();
  void onDpiChanged(int dpi, const RECT& suggested);
  HWND addControl(DWORD exStyle, const wchar_t* cls, std::string_view text, DWORD style, ControlId id);
  void measure();
  void layout();
  int scale(int units) const;

  // First, so it goes last: the shell's menu, its verbs (copy and cut use
  // the OLE clipboard) and the drags need OLE until the window is gone.
  OleApartment ole_;
  MainUI& ui_;
  HWND hwnd_ = nullptr;
  HWND clipboardOwner_ = nullptr;  // message-only window that opens the clipboard
  OwnedFont font_;                 // null: the controls keep the system font
  // The table's font in bold for matched runs, and the font it was made from.
  OwnedFont boldFont_;
  HFONT boldOf_ = nullptr;
  HWND lastFocus_ = nullptr;  // the control that gets the focus back on activation
  bool looping_ = false;      // inside runLoop: closing the window ends it
  int dpi_ = 96;
  UINT activateMessage_ = 0;  // kActivateMessageName's number
  bool hotkeyHeld_ = false;
  WindowPlace shownAt_{};
  bool attached_ = false;

  // Natural sizes in pixels, measured once the font is known.
  int rowHeight_ = 0;  // query box and type filter
  int filterWidth_ = 0;
  int buttonHeight_ = 0;
  int statusHeight_ = 0;
  std::vector<int> row2Widths_;  // the row-2 controls, in the order of their table

  TypeIcons icons_;
  // The shell's part of the row menu while it is up, for its messages.
  ShellItemMenu* shellMenu_ = nullptr;

  // Cell texts handed to the table stay valid until two more are asked for.
  std::array<std::wstring, 3> cellText_;
  size_t nextCell_ = 0;
};

}  // namespace skimdex::win32
