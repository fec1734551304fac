#include "ui/win32/main_window.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "ui/app/hotkey.h"
#include "ui/app/main_ui.h"
#include "ui/app/metrics.h"
#include "ui/app/row_actions.h"
#include "ui/app/texts.h"
#include "ui/win32/folder_dialog.h"
#include "ui/win32/hotkey_keys.h"
#include "ui/win32/win_helpers.h"

namespace skimdex::win32 {
namespace {

using metrics::kMargin;
using metrics::kSpacing;
constexpr SIZE kInitialSize{metrics::kMainInitial.width, metrics::kMainInitial.height};
constexpr SIZE kMinimumSize{metrics::kMainMinimum.width, metrics::kMainMinimum.height};
// Room of the type filter's drop-down list below its field.
constexpr int kDropDownHeight = 120;

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;

// Row 2, left to right: the commands on the current row at the left, the
// window's own settings and commands at the right.
constexpr RowButton kRow2[] = {
    {kOpenButtonId, texts::kOpen, BS_PUSHBUTTON, RowButton::left},
    {kRevealButtonId, texts::kReveal, BS_PUSHBUTTON, RowButton::left},
    {kCopyButtonId, texts::kCopyPath, BS_PUSHBUTTON, RowButton::left},
    {kTopmostCheckId, texts::kAlwaysOnTop, BS_AUTOCHECKBOX, RowButton::right},
    {kRescanButtonId, texts::kRescan, BS_PUSHBUTTON, RowButton::right},
    {kFoldersButtonId, texts::kFolders, BS_PUSHBUTTON, RowButton::right},
};

bool isPushButton(HWND h) {
  wchar_t cls[16] = {};
  if (!h || !GetClassNameW(h, cls, 16) || lstrcmpiW(cls, WC_BUTTONW) != 0) return false;
  const LONG_PTR type = GetWindowLongPtrW(h, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

// The subclass ids of the controls that take keys for themselves.
constexpr UINT_PTR kQueryEditSubclass = 1;
constexpr UINT_PTR kTableSubclass = 2;

// A press or double click of the left or right button.
bool isPress(UINT msg) {
  return msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK || msg == WM_RBUTTONDOWN || msg == WM_RBUTTONDBLCLK;
}

// Whether the point of a mouse message lies on one of the table's rows.
bool onRow(HWND table, LPARAM lp) {
  LVHITTESTINFO hit{};
  hit.pt = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  return SendMessageW(table, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)) >= 0;
}

// The id of the one global key the window registers.
constexpr int kHotkeyId = 1;

// Every monitor's work area, in screen pixels.
std::vector<metrics::Rect> workAreas() {
  std::vector<metrics::Rect> areas;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM out) -> BOOL {
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        if (GetMonitorInfoW(monitor, &mi)) {
          const RECT& w = mi.rcWork;
          reinterpret_cast<std::vector<metrics::Rect>*>(out)->push_back(
              {int(w.left), int(w.top), int(w.right - w.left), int(w.bottom - w.top)});
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&areas));
  return areas;
}

bool wantsKey(LPARAM lp, WPARAM vk) {
  const auto* msg = reinterpret_cast<const MSG*>(lp);
  return msg && msg->message == WM_KEYDOWN && msg->wParam == vk;
}
bool wantsReturn(LPARAM lp) { return wantsKey(lp, VK_RETURN); }

bool ctrlDown() { return GetKeyState(VK_CONTROL) < 0; }
bool shiftOrAltDown() { return GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_MENU) < 0; }

// The key of the controller's table a press in the result table is, if any.
std::optional<Key> tableKey(WPARAM vk) {
  if (shiftOrAltDown()) return std::nullopt;
  if (ctrlDown()) {
    if (vk == VK_RETURN) return Key::ctrlEnter;
    if (vk == 'C') return Key::ctrlC;
    return std::nullopt;
  }
  if (vk == VK_RETURN) return Key::enter;
  if (vk == VK_ESCAPE) return Key::escape;
  return std::nullopt;
}

}  // namespace

MainWindow::MainWindow(MainUI& ui) : ui_(ui) {}

MainWindow::~MainWindow() {
  // Nothing posted may reach a window that is going away.
  if (attached_) ui_.detachWindow();
  attached_ = false;
  if (hwnd_) DestroyWindow(hwnd_);
  if (clipboardOwner_) DestroyWindow(clipboardOwner_);
}

int MainWindow::scale(int units) const { return scaled(units, dpi_); }

Status MainWindow::create() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The program's icon (resources/skimdex.rc); none in a program without it.
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return lastError("RegisterClassExW");

  const std::wstring title = widen(texts::kWindowTitle);
  // The size follows once the window's DPI is known.
  CreateWindowExW(kExStyle, kWindowClass, title.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                  CW_USEDEFAULT, nullptr, nullptr, instance, this);
  if (!hwnd_) return lastError("CreateWindowExW");
  // From here on other threads may post; what they post runs from the
  // message loop, by which time every control below exists.
  const HWND target = hwnd_;
  ui_.attachWindow(*this, [target] { PostMessageW(target, kWakeMessage, 0, 0); });
  attached_ = true;

  activateMessage_ = RegisterWindowMessageW(kActivateMessageName);
  // A non-elevated second start may send it even to an elevated window.
  if (activateMessage_) ChangeWindowMessageFilterEx(hwnd_, activateMessage_, MSGFLT_ALLOW, nullptr);

  dpi_ = windowDpi(hwnd_);
  placeFirst();

  Status failed = createControls();
  if (failed.ok()) {
    clipboardOwner_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!clipboardOwner_) failed = lastError("CreateWindowExW (clipboard window)");
  }
  if (!failed.ok()) {
    ui_.detachWindow();
    attached_ = false;
    DestroyWindow(hwnd_);
    return failed;
  }

  measure();
  layout();
  // The stored setting last: checking the box is a change, and its handler
  // saves the settings and puts the (still hidden) window on top.
  if (ui_.config().AlwaysOnTop) {
    SendMessageW(control(kTopmostCheckId), BM_SETCHECK, BST_CHECKED, 0);
    ui_.onTopmostToggled();
  }
  return {};
}

HWND MainWindow::addControl(DWORD exStyle, const wchar_t* cls, std::string_view text, DWORD style, ControlId id) {
  const std::wstring wtext = widen(text);
  HWND h = CreateWindowExW(exStyle, cls, wtext.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, hwnd_,
                           reinterpret_cast<HMENU>(INT_PTR(id)), GetModuleHandleW(nullptr), nullptr);
  if (h && font_) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
  return h;
}

Status MainWindow::createControls() {
  font_ = messageFont(dpi_);

  // Declaration order: creation order, z-order and Tab order alike.
  HWND edit = addControl(WS_EX_CLIENTEDGE, WC_EDITW, "", WS_TABSTOP | ES_AUTOHSCROLL, kQueryEditId);
  if (!edit) return lastError("CreateWindowExW (query box)");
  const std::wstring cue = widen(texts::kQueryCue);
  // FALSE: the cue disappears while the box has the focus.
  SendMessageW(edit, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(cue.c_str()));
  SetWindowSubclass(edit, controlProc, kQueryEditSubclass, reinterpret_cast<DWORD_PTR>(this));

  HWND filter = addControl(0, WC_COMBOBOXW, "", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, kTypeFilterId);
  if (!filter) return lastError("CreateWindowExW (type filter)");
  // Loading sends no selection change and leaves no current item: the filter
  // starts blank, which the query reads as "all".
  for (std::string_view item : {texts::kFilterAll, texts::kFilterFiles, texts::kFilterFolders}) {
    const std::wstring w = widen(item);
    SendMessageW(filter, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(w.c_str()));
  }

  for (const RowButton& b : kRow2) {
    if (!addControl(0, WC_BUTTONW, b.text, WS_TABSTOP | b.style, ControlId(b.id))) {
      return lastError("CreateWindowExW (button)");
    }
  }

  HWND table = addControl(WS_EX_CLIENTEDGE, WC_LISTVIEWW, "",
                          WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS,
                          kResultTableId);
  if (!table) return lastError("CreateWindowExW (result table)");
  // The system's list, shared with every program: the table must not own it.
  if (HIMAGELIST icons = icons_.smallImageList())
    SendMessageW(table, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(icons));
  const DWORD exStyle = LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP | LVS_EX_INFOTIP | LVS_EX_DOUBLEBUFFER;
  SendMessageW(table, LVM_SETEXTENDEDLISTVIEWSTYLE, exStyle, exStyle);
  for (int c = 0; c < ResultModel::kColumns; ++c) {
    std::wstring title = widen(texts::kResultColumns[c].title);
    LVCOLUMNW col{};
    col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    col.fmt = c == metrics::kRightAlignedColumn ? LVCFMT_RIGHT : LVCFMT_LEFT;
    col.cx = scale(texts::kResultColumns[c].width);
    col.pszText = title.data();
    col.iSubItem = c;
    if (SendMessageW(table, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&col)) != c) {
      return lastError("LVM_INSERTCOLUMNW");
    }
  }
  SetWindowSubclass(table, controlProc, kTableSubclass, reinterpret_cast<DWORD_PTR>(this));

  // The only control without a Tab stop; shown literally, on one line.
  if (!addControl(0, WC_STATICW, texts::kStatusInitial, SS_LEFTNOWORDWRAP | SS_NOPREFIX, kStatusLabelId)) {
    return lastError("CreateWindowExW (status label)");
  }
  return {};
}

void MainWindow::measure() {
  WindowDC dc(hwnd_);
  SelectedObject font(dc.get(), font_.get());
  TEXTMETRICW tm{};
  GetTextMetricsW(dc.get(), &tm);
  const auto widthOf = [&](std::string_view text) { return textWidth(dc.get(), widen(text)); };

  // The combo box sizes its field to the font itself; the query box matches it.
  RECT combo{};
  GetWindowRect(control(kTypeFilterId), &combo);
  rowHeight_ = std::max(int(combo.bottom - combo.top), int(tm.tmHeight) + scale(8));
  int longest = 0;
  for (std::string_view item : {texts::kFilterAll, texts::kFilterFiles, texts::kFilterFolders}) {
    longest = std::max(longest, widthOf(item));
  }
  filterWidth_ = longest + GetSystemMetrics(SM_CXVSCROLL) + scale(12);

  buttonHeight_ = buttonHeight(int(tm.tmHeight), dpi_);
  row2Widths_.clear();
  for (const RowButton& b : kRow2) {
    if (b.style != BS_AUTOCHECKBOX) {
      row2Widths_.push_back(buttonWidth(widthOf(b.text), dpi_));
      continue;
    }
    // A check box: its box, the gap and the text, as the control itself
    // measures them where it can.
    SIZE ideal{};
    if (SendMessageW(control(ControlId(b.id)), BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)) && ideal.cx > 0) {
      row2Widths_.push_back(int(ideal.cx) + scale(2));
    } else {
      row2Widths_.push_back(GetSystemMetrics(SM_CXMENUCHECK) + scale(6) + widthOf(b.text));
    }
  }

  statusHeight_ = int(tm.tmHeight) + scale(2);
}

void MainWindow::layout() {
  if (!hwnd_ || !rowHeight_) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  const int width = client.right;
  const int height = client.bottom;
  const int m = scale(kMargin);
  const int s = scale(kSpacing);

  HDWP batch = BeginDeferWindowPos(12);
  const auto place = [&](ControlId id, int x, int y, int w, int h) {
    HWND c = control(id);
    if (!c) return;
    if (batch)
      batch = DeferWindowPos(batch, c, nullptr, x, y, std::max(w, 0), std::max(h, 0), SWP_NOZORDER | SWP_NOACTIVATE);
    if (!batch) MoveWindow(c, x, y, std::max(w, 0), std::max(h, 0), TRUE);
  };

  // Row 1 sits inside the window's margin and keeps its own margin too.
  const int left = 2 * m;
  const int right = width - 2 * m;
  int y = 2 * m;
  const int filterX = right - filterWidth_;
  place(kQueryEditId, left, y, filterX - s - left, rowHeight_);
  // A combo box's height includes its drop-down list.
  place(kTypeFilterId, filterX, y, filterWidth_, rowHeight_ + scale(kDropDownHeight));

  // Row 2, inside the same margins.
  y = m + (2 * m + rowHeight_) + s + m;
  layoutRow(kRow2, row2Widths_, left, right, s,
            [&](size_t i, int x) { place(ControlId(kRow2[i].id), x, y, row2Widths_[i], buttonHeight_); });

  // The table takes the spare height between row 2 and the status line.
  const int tableTop = m + (2 * m + rowHeight_) + s + (2 * m + buttonHeight_) + s;
  const int statusTop = height - m - statusHeight_;
  place(kResultTableId, m, tableTop, width - 2 * m, statusTop - s - tableTop);
  place(kStatusLabelId, m, statusTop, width - 2 * m, statusHeight_);
  if (batch) EndDeferWindowPos(batch);
  fitColumns();
}

void MainWindow::placeFirst() {
  const std::vector<metrics::Rect> areas = workAreas();
  if (const std::optional<WindowPlace>& stored = ui_.config().Window) {
    // The stored size is the client area's, in 1/96 inch.
    const SIZE frame = frameSize({scale(stored->width), scale(stored->height)}, kStyle, kExStyle, dpi_);
    if (auto usable = metrics::usablePlace({stored->x, stored->y, int(frame.cx), int(frame.cy)}, areas)) {
      SetWindowPos(hwnd_, nullptr, usable->x, usable->y, usable->width, usable->height, SWP_NOZORDER | SWP_NOACTIVATE);
      return;
    }
  }
  // The geometry's sizes are those of the client area; the frame, not the
  // client area, must fit the work area (at 200 % the initial size is
  // larger than a 1600 x 1000 screen).
  const SIZE frame = frameSize({scale(kInitialSize.cx), scale(kInitialSize.cy)}, kStyle, kExStyle, dpi_);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  metrics::Extent size{int(frame.cx), int(frame.cy)};
  if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &mi)) {
    size = metrics::firstExtent(size, {int(mi.rcWork.right - mi.rcWork.left), int(mi.rcWork.bottom - mi.rcWork.top)});
    RECT at{};
    GetWindowRect(hwnd_, &at);
    // The system's default place, moved back in so that the whole frame shows.
    const int x = std::clamp(int(at.left), int(mi.rcWork.left), int(mi.rcWork.right) - size.width);
    const int y = std::clamp(int(at.top), int(mi.rcWork.top), int(mi.rcWork.bottom) - size.height);
    SetWindowPos(hwnd_, nullptr, x, y, size.width, size.height, SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  SetWindowPos(hwnd_, nullptr, 0, 0, size.width, size.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

WindowPlace MainWindow::place() const {
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  RECT frame{};
  // Minimised or maximised: the place it comes back to.
  if ((IsIconic(hwnd_) || IsZoomed(hwnd_)) && GetWindowPlacement(hwnd_, &wp)) {
    frame = wp.rcNormalPosition;
  } else {
    GetWindowRect(hwnd_, &frame);
  }
  const SIZE border = frameSize({0, 0}, kStyle, kExStyle, dpi_);
  const auto units = [&](LONG px) { return std::max(1, MulDiv(int(px), 96, dpi_)); };
  return {int(frame.left), int(frame.top), units(frame.right - frame.left - border.cx),
          units(frame.bottom - frame.top - border.cy)};
}

void MainWindow::fitColumns() {
  HWND table = control(kResultTableId);
  if (!table) return;
  RECT rows{};
  GetClientRect(table, &rows);
  std::array<int, ResultModel::kColumns> widths{};
  for (int c = 0; c < ResultModel::kColumns; ++c)
    widths[size_t(c)] = int(SendMessageW(table, LVM_GETCOLUMNWIDTH, c, 0));
  const auto fitted = metrics::fitColumns(widths, metrics::kStretchColumn, scale(metrics::kStretchColumnMinimum),
                                          int(rows.right));
  const int path = fitted[metrics::kStretchColumn];
  if (path != widths[metrics::kStretchColumn]) SendMessageW(table, LVM_SETCOLUMNWIDTH, metrics::kStretchColumn, path);
}

void MainWindow::onDpiChanged(int dpi, const RECT& suggested) {
  dpi_ = dpi;
  // The controls let go of the old font before it is deleted.
  OwnedFont old = std::move(font_);
  font_ = messageFont(dpi_);
  for (HWND c = GetWindow(hwnd_, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_ ? font_.get() : GetStockObject(DEFAULT_GUI_FONT)), TRUE);
  if (HWND table = control(kResultTableId)) {
    for (int c = 0; c < ResultModel::kColumns; ++c)
      SendMessageW(table, LVM_SETCOLUMNWIDTH, c, scale(texts::kResultColumns[c].width));
  }
  measure();
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  layout();
}

void MainWindow::show() {
  if (!hwnd_) return;
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
  shownAt_ = place();
}

void MainWindow::bringForward() {
  if (!hwnd_) return;
  ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(hwnd_);
  focusQuery();
}

void MainWindow::toggleShown() {
  if (!hwnd_) return;
  if (IsWindowVisible(hwnd_) && !IsIconic(hwnd_) && GetForegroundWindow() == hwnd_) {
    ShowWindow(hwnd_, SW_HIDE);
    return;
  }
  bringForward();
}

bool MainWindow::setGlobalHotkey(const std::string& key) {
  if (!hwnd_) return true;
  if (hotkeyHeld_) UnregisterHotKey(hwnd_, kHotkeyId);
  hotkeyHeld_ = false;
  const std::optional<Hotkey> parsed = parseHotkey(key);
  if (!parsed) return true;  // no key wanted
  const SystemKey system = systemKey(*parsed);
  hotkeyHeld_ = RegisterHotKey(hwnd_, kHotkeyId, system.modifiers | MOD_NOREPEAT, system.vk) != FALSE;
  return hotkeyHeld_;
}

namespace {

// The keys the window takes wherever the focus is.
std::optional<Key> windowKey(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || shiftOrAltDown()) return std::nullopt;
  if (ctrlDown()) return msg.wParam == 'L' ? std::optional(Key::ctrlL) : std::nullopt;
  if (msg.wParam == VK_F3) return Key::f3;
  if (msg.wParam == VK_F5) return Key::f5;
  return std::nullopt;
}

}  // namespace

bool MainWindow::translate(MSG& msg) {
  if (!hwnd_) return false;
  // No control has the focus yet (the start-up step gives it to the query
  // box): what is typed goes there instead of being lost.
  if (msg.message == WM_CHAR && msg.hwnd == hwnd_ && GetFocus() == hwnd_) {
    if (HWND edit = control(kQueryEditId)) SendMessageW(edit, WM_CHAR, msg.wParam, msg.lParam);
    return true;
  }
  if (const std::optional<Key> key = windowKey(msg); key && (msg.hwnd == hwnd_ || IsChild(hwnd_, msg.hwnd))) {
    if (ui_.onKey(*key, KeyPlace::other)) return true;
  }
  return IsDialogMessageW(hwnd_, &msg);
}

void MainWindow::runLoop() {
  looping_ = true;
  MSG msg;
  while (hwnd_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (translate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  looping_ = false;
}

LRESULT CALLBACK MainWindow::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  return self->handle(msg, wp, lp);
}

LRESULT MainWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  if (activateMessage_ && msg == activateMessage_) {
    if (wp == kActivateToggle) {
      toggleShown();
    } else {
      bringForward();
    }
    return 0;
  }
  switch (msg) {
    case kWakeMessage: ui_.runPosted(); return 0;
    case WM_SIZE: layout(); return 0;
    case WM_HOTKEY:
      if (wp == kHotkeyId) toggleShown();
      return 0;
    case WM_DPICHANGED: onDpiChanged(HIWORD(wp), *reinterpret_cast<const RECT*>(lp)); return 0;
    case WM_CLOSE:
      if (attached_) ui_.windowClosing(shownAt_, place());
      break;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      const SIZE frame = frameSize({scale(kMinimumSize.cx), scale(kMinimumSize.cy)}, kStyle, kExStyle, dpi_);
      info->ptMinTrackSize = {frame.cx, frame.cy};
      return 0;
    }
    case WM_COMMAND: onCommand(LOWORD(wp), HIWORD(wp)); return 0;
    case WM_NOTIFY: return onNotify(reinterpret_cast<NMHDR*>(lp));
    case WM_CONTEXTMENU:
      if (reinterpret_cast<HWND>(wp) != control(kResultTableId)) break;
      onTableMenu(lp);
      return 0;
    case WM_INITMENUPOPUP:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_MENUCHAR:
      // The shell's submenus are filled and drawn by the shell.
      if (LRESULT r = 0; shellMenu_ && shellMenu_->forward(msg, wp, lp, &r)) return r;
      break;
    case DM_GETDEFID: {
      // The keyboard navigation asks which button Return presses: the push
      // button that has the focus, if any. Otherwise Return does nothing.
      HWND focus = GetFocus();
      if (isPushButton(focus) && GetParent(focus) == hwnd_) return MAKELRESULT(GetDlgCtrlID(focus), DC_HASDEFID);
      return 0;
    }
    case WM_ACTIVATE:
      // Like a dialog, the window hands the keyboard focus back to the
      // control that had it when the window was last left.
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(hwnd_, focus)) lastFocus_ = focus;
      } else if (lastFocus_ && IsWindow(lastFocus_)) {
        SetFocus(lastFocus_);
        return 0;
      }
      break;
    case WM_SETFOCUS:
      if (lastFocus_ && IsWindow(lastFocus_)) SetFocus(lastFocus_);
      return 0;
    case WM_DESTROY:
      if (hotkeyHeld_) UnregisterHotKey(hwnd_, kHotkeyId);
      hotkeyHeld_ = false;
      if (looping_) PostQuitMessage(0);
      return 0;
    default: break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

void MainWindow::onCommand(int id, int code) {
  switch (id) {
    case kQueryEditId:
      if (code == EN_CHANGE) ui_.onQueryChanged();
      break;
    case kTypeFilterId:
      if (code == CBN_SELCHANGE) ui_.onQueryChanged();
      break;
    case kOpenButtonId:
      if (code == BN_CLICKED) ui_.openSelected(false);
      break;
    case kRevealButtonId:
      if (code == BN_CLICKED) ui_.openSelected(true);
      break;
    case kCopyButtonId:
      if (code == BN_CLICKED) ui_.copySelectedPath();
      break;
    case kTopmostCheckId:
      if (code == BN_CLICKED) ui_.onTopmostToggled();
      break;
    case kRescanButtonId:
      if (code == BN_CLICKED) ui_.startRescan();
      break;
    case kFoldersButtonId:
      if (code == BN_CLICKED) ui_.openSettings();
      break;
    default:  // IDOK/IDCANCEL from Return/Escape elsewhere: nothing to do
      break;
  }
}

LRESULT MainWindow::onNotify(NMHDR* hdr) {
  if (!hdr || hdr->idFrom != UINT_PTR(kResultTableId)) return 0;
  switch (hdr->code) {
    case LVN_GETDISPINFOW: fillCell(*reinterpret_cast<NMLVDISPINFOW*>(hdr)); return 0;
    case LVN_BEGINDRAG: dragFiles(ui_.selectedPaths()); return 0;
    case NM_CUSTOMDRAW: return onTableCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(hdr));
    case LVN_GETINFOTIPW: setNameTip(*reinterpret_cast<NMLVGETINFOTIPW*>(hdr)); return 0;
    case LVN_COLUMNCLICK: ui_.onHeaderClicked(reinterpret_cast<NMLISTVIEW*>(hdr)->iSubItem); return 0;
    case LVN_ITEMACTIVATE: {
      // A double click on a row. Below the last row there is no item and
      // nothing happens.
      const int row = reinterpret_cast<NMITEMACTIVATE*>(hdr)->iItem;
      if (row < 0 || row >= ui_.resultModel().RowCount()) return 0;
      setCurrentRow(row);
      ui_.openSelected(false);
      return 0;
    }
    default: return 0;
  }
}

void MainWindow::fillCell(NMLVDISPINFOW& info) {
  const int row = info.item.iItem;
  if ((info.item.mask & LVIF_IMAGE) && info.item.iSubItem == 0) {
    const std::vector<Result>& rows = ui_.results();
    info.item.iImage = row >= 0 && size_t(row) < rows.size() ? icons_.indexOf(iconKind(rows[size_t(row)].E)) : -1;
  }
  if (!(info.item.mask & LVIF_TEXT)) return;
  std::wstring& text = cellText_[nextCell_++ % cellText_.size()];
  text = widen(ui_.resultModel().Value(row, info.item.iSubItem));
  if (info.item.pszText && info.item.cchTextMax > int(text.size())) {
    std::memcpy(info.item.pszText, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  } else {
    // Too long for the table's buffer (a deep path): the table may read
    // ours, which stays valid until two more cells have been asked for.
    info.item.pszText = text.data();
  }
}

void MainWindow::onTableMenu(LPARAM lp) {
  HWND table = control(kResultTableId);
  POINT at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  if (lp == LPARAM(-1)) {
    // The keyboard: under the current row's name.
    const int row = currentRow();
    RECT cell{};
    cell.left = LVIR_LABEL;
    if (row < 0 || !SendMessageW(table, LVM_GETITEMRECT, WPARAM(row), reinterpret_cast<LPARAM>(&cell))) return;
    at = {cell.left, cell.bottom};
    ClientToScreen(table, &at);
  } else {
    LVHITTESTINFO hit{};
    hit.pt = at;
    ScreenToClient(table, &hit.pt);
    const int row = int(SendMessageW(table, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    if (row < 0 || row >= ui_.resultModel().RowCount()) return;  // below the rows: nothing
    if (!(SendMessageW(table, LVM_GETITEMSTATE, WPARAM(row), LVIS_SELECTED) & LVIS_SELECTED)) {
      setCurrentRow(row);
    } else {
      // One of several selected: it becomes the menu's row, the rest stay.
      LVITEMW item{};
      item.state = item.stateMask = LVIS_FOCUSED;
      SendMessageW(table, LVM_SETITEMSTATE, WPARAM(row), reinterpret_cast<LPARAM>(&item));
    }
  }
  runRowMenu(at);
}

void MainWindow::runRowMenu(POINT at) {
  const int row = currentRow();
  if (row < 0 || size_t(row) >= ui_.results().size()) return;
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  // Our items take the ids 1..n; the shell's come after kShellFirst.
  constexpr UINT kShellFirst = 0x100;
  for (size_t i = 0; i < std::size(kRowMenu); ++i) {
    AppendMenuW(menu, MF_STRING, UINT(i + 1), widen(kRowMenu[i].text).c_str());
  }
  ShellItemMenu shell(hwnd_, ui_.results()[size_t(row)].Path);
  const bool shellItems = shell.addTo(menu, kShellFirst);
  // 打开 is what Return and a double click do: the default, in bold, whatever
  // the shell's own part chose.
  SetMenuDefaultItem(menu, 1, FALSE);
  shellMenu_ = shellItems ? &shell : nullptr;
  const UINT chosen = UINT(TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, hwnd_, nullptr));
  shellMenu_ = nullptr;
  DestroyMenu(menu);
  if (chosen >= 1 && chosen <= std::size(kRowMenu)) {
    ui_.runRowAction(kRowMenu[chosen - 1].action);
  } else if (chosen >= kShellFirst && shellItems) {
    shell.invoke(chosen);
  }
}

LRESULT MainWindow::onTableCustomDraw(NMLVCUSTOMDRAW* cd) {
  switch (cd->nmcd.dwDrawStage) {
    case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
      // Only the name column is ours; the other cells draw as they always did.
      if (cd->iSubItem == 0 && drawNameCell(*cd)) return CDRF_SKIPDEFAULT;
      return CDRF_DODEFAULT;
    default: return CDRF_DODEFAULT;
  }
}

std::optional<MainWindow::NameCellLayout> MainWindow::layOutNameCell(HWND table, HDC dc, int row) {
  // Asked for the rows being painted or tipped, never while searching.
  std::vector<NameSegment> segments = ui_.resultModel().nameSegments(row);
  if (segments.empty() || (segments.size() == 1 && !segments.front().matched)) return std::nullopt;
  NameCellLayout layout{};
  layout.cell.left = LVIR_LABEL;
  if (!dc || !SendMessageW(table, LVM_GETSUBITEMRECT, WPARAM(row), reinterpret_cast<LPARAM>(&layout.cell))) {
    return std::nullopt;
  }

  layout.normal = reinterpret_cast<HFONT>(SendMessageW(table, WM_GETFONT, 0, 0));
  if (layout.normal != boldOf_ || !boldFont_) {
    LOGFONTW lf{};
    if (!layout.normal || GetObjectW(layout.normal, sizeof lf, &lf) != sizeof lf) return std::nullopt;
    lf.lfWeight = FW_BOLD;
    boldFont_ = OwnedFont(CreateFontIndirectW(&lf));
    boldOf_ = layout.normal;
    if (!boldFont_) return std::nullopt;
  }

  const int saved = SaveDC(dc);
  const auto widthOf = [&](std::string_view text, bool matched) {
    SelectObject(dc, matched ? boldFont_.get() : layout.normal);
    return textWidth(dc, widen(text));
  };
  // Where the list view starts and ends a label's text.
  const int pad = 2 * GetSystemMetrics(SM_CXEDGE);
  const int left = layout.cell.left + pad;
  const int available = int(layout.cell.right - pad - left);
  // "..." as the list view ends the names it draws itself.
  FittedName fitted = elideSegments(std::move(segments), available, "...", widthOf);
  layout.elided = fitted.elided;
  int x = left;
  for (size_t i = 0; i < fitted.segments.size(); ++i) {
    layout.runs.push_back({std::move(fitted.segments[i]), x});
    x += fitted.widths[i];
  }
  RestoreDC(dc, saved);
  return layout;
}

bool MainWindow::drawNameCell(const NMLVCUSTOMDRAW& cd) {
  const int row = int(cd.nmcd.dwItemSpec);
  HWND table = cd.nmcd.hdr.hwndFrom;
  HDC dc = cd.nmcd.hdc;
  const std::optional<NameCellLayout> layout = layOutNameCell(table, dc, row);
  if (!layout) return false;

  // The colours the list view gives a row in the same state, so that the
  // bold runs stay as readable as the rest of a selected row.
  const bool selected = SendMessageW(table, LVM_GETITEMSTATE, WPARAM(row), LVIS_SELECTED) & LVIS_SELECTED;
  COLORREF back, fore;
  if (selected && GetFocus() == table) {
    back = GetSysColor(COLOR_HIGHLIGHT);
    fore = GetSysColor(COLOR_HIGHLIGHTTEXT);
  } else if (selected) {
    back = GetSysColor(COLOR_BTNFACE);
    fore = GetSysColor(COLOR_BTNTEXT);
  } else {
    back = COLORREF(SendMessageW(table, LVM_GETTEXTBKCOLOR, 0, 0));
    if (back == CLR_NONE || back == CLR_DEFAULT) back = COLORREF(SendMessageW(table, LVM_GETBKCOLOR, 0, 0));
    fore = COLORREF(SendMessageW(table, LVM_GETTEXTCOLOR, 0, 0));
  }
  drawRowIcon(table, dc, row, back);
  const int saved = SaveDC(dc);
  SetDCBrushColor(dc, back);
  FillRect(dc, &layout->cell, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, fore);
  SelectObject(dc, layout->normal);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  const int y = layout->cell.top + (layout->cell.bottom - layout->cell.top - int(tm.tmHeight)) / 2;
  for (const NameCellLayout::Run& run : layout->runs) {
    SelectObject(dc, run.segment.matched ? boldFont_.get() : layout->normal);
    const std::wstring text = widen(run.segment.text);
    ExtTextOutW(dc, run.x, y, ETO_CLIPPED, &layout->cell, text.c_str(), UINT(text.size()), nullptr);
  }
  RestoreDC(dc, saved);
  return true;
}

void MainWindow::drawRowIcon(HWND table, HDC dc, int row, COLORREF back) {
  const auto list = reinterpret_cast<HIMAGELIST>(SendMessageW(table, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
  RECT box{};
  box.left = LVIR_ICON;
  if (!list || !SendMessageW(table, LVM_GETITEMRECT, WPARAM(row), reinterpret_cast<LPARAM>(&box))) return;
  SetDCBrushColor(dc, back);
  FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  const int index = icons_.indexOf(iconKind(ui_.results()[size_t(row)].E));
  int w = 0, h = 0;
  if (index < 0 || !ImageList_GetIconSize(list, &w, &h)) return;
  ImageList_Draw(list, index, dc, box.left + (box.right - box.left - w) / 2, box.top + (box.bottom - box.top - h) / 2,
                 ILD_TRANSPARENT);
}

void MainWindow::setNameTip(NMLVGETINFOTIPW& tip) {
  // The list view judges a cell by its text in the plain font, which is
  // right for every cell it draws itself; a highlighted name is wider as
  // drawn, so its tip goes by the drawn form instead.
  if (tip.iSubItem != 0 || !tip.pszText || tip.cchTextMax <= 0) return;
  HWND table = tip.hdr.hwndFrom;
  WindowDC dc(table);
  const std::optional<NameCellLayout> layout = layOutNameCell(table, dc.get(), tip.iItem);
  if (!layout) return;
  const std::wstring name = layout->elided ? widen(ui_.resultModel().Value(tip.iItem, 0)) : std::wstring();
  lstrcpynW(tip.pszText, name.c_str(), tip.cchTextMax);
}

LRESULT CALLBACK MainWindow::controlProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR data) {
  auto* self = reinterpret_cast<MainWindow*>(data);
  if (msg == WM_NCDESTROY) {
    RemoveWindowSubclass(hwnd, controlProc, id);
    return DefSubclassProc(hwnd, msg, wp, lp);
  }
  // Both controls claim Return from the keyboard navigation, which would
  // otherwise turn it into a default-button press.
  if (msg == WM_GETDLGCODE && wantsReturn(lp)) return DefSubclassProc(hwnd, msg, wp, lp) | DLGC_WANTALLKEYS;
  // Escape in the table goes back to the query box, not to the navigation.
  if (msg == WM_GETDLGCODE && id == kTableSubclass && wantsKey(lp, VK_ESCAPE))
    return DefSubclassProc(hwnd, msg, wp, lp) | DLGC_WANTALLKEYS;

  if (id == kQueryEditSubclass) {
    bool handled = false;
    const LRESULT r = self->queryEditKey(hwnd, msg, wp, lp, handled);
    if (handled) return r;
  } else if (id == kTableSubclass && msg == WM_KEYDOWN) {
    if (const std::optional<Key> key = tableKey(wp); key && self->ui_.onKey(*key, KeyPlace::results)) return 0;
    // Return never falls through to the list view, which would beep.
    if (wp == VK_RETURN) return 0;
  } else if (id == kTableSubclass && msg == WM_CHAR && (wp == L'\r' || wp == L'\n' || wp == 0x03 || wp == 0x1B)) {
    return 0;  // the key went to the controller; the list view would search for it
  } else if (id == kTableSubclass && isPress(msg) && !onRow(hwnd, lp)) {
    // The list view would clear the selection there, and open, reveal and
    // copy would then have no row to act on.
    SetFocus(hwnd);
    return 0;
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

LRESULT MainWindow::queryEditKey(HWND edit, UINT msg, WPARAM wp, LPARAM lp, bool& handled) {
  handled = true;
  if (msg == WM_KEYDOWN && (wp == VK_DOWN || wp == VK_UP || wp == VK_NEXT) && !ctrlDown() && !shiftOrAltDown()) {
    const Key key = wp == VK_DOWN ? Key::down : wp == VK_UP ? Key::up : Key::pageDown;
    if (ui_.onKey(key, KeyPlace::query)) return 0;
  }
  if (msg == WM_KEYDOWN && wp == VK_RETURN) {
    // Bit 30: the key was already down, an auto-repeat of a held key.
    if (!(lp & (LPARAM(1) << 30))) ui_.openFirst();
    return 0;
  }
  if (msg == WM_CHAR && (wp == L'\r' || wp == L'\n')) return 0;  // no beep
  if (msg == WM_CHAR && wp == 0x01) {                            // Ctrl+A
    SendMessageW(edit, EM_SETSEL, 0, -1);
    return 0;
  }
  handled = false;
  return 0;
}

// --- Shell ------------------------------------------------------------------

void MainWindow::setStatusText(const std::string& text) {
  if (HWND label = control(kStatusLabelId)) SetWindowTextW(label, widen(text).c_str());
}

void MainWindow::resetResultRows() {
  HWND table = control(kResultTableId);
  if (!table) return;
  LVITEMW none{};
  none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(table, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&none));
  SendMessageW(table, LVM_SETITEMCOUNT, WPARAM(ui_.resultModel().RowCount()), 0);
  SendMessageW(table, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&none));
  SendMessageW(table, LVM_SETSELECTIONMARK, 0, -1);
  if (ui_.resultModel().RowCount() > 0) SendMessageW(table, LVM_ENSUREVISIBLE, 0, FALSE);
  // The vertical scroll bar may have come or gone with the rows.
  fitColumns();
  InvalidateRect(table, nullptr, TRUE);
}

int MainWindow::currentRow() const {
  HWND table = control(kResultTableId);
  if (!table) return -1;
  const int focused = int(SendMessageW(table, LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED));
  if (focused >= 0 && (SendMessageW(table, LVM_GETITEMSTATE, WPARAM(focused), LVIS_SELECTED) & LVIS_SELECTED))
    return focused;
  return int(SendMessageW(table, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
}

std::vector<int> MainWindow::selectedRows() const {
  std::vector<int> rows;
  HWND table = control(kResultTableId);
  if (!table) return rows;
  for (int row = -1; (row = int(SendMessageW(table, LVM_GETNEXTITEM, WPARAM(row), LVNI_SELECTED))) >= 0;) {
    rows.push_back(row);
  }
  return rows;
}

void MainWindow::focusResults() {
  if (HWND table = control(kResultTableId)) SetFocus(table);
}

void MainWindow::setCurrentRow(int row) {
  HWND table = control(kResultTableId);
  if (!table || row < 0 || row >= ui_.resultModel().RowCount()) return;
  LVITEMW none{};
  none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(table, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&none));
  LVITEMW item{};
  item.state = item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(table, LVM_SETITEMSTATE, WPARAM(row), reinterpret_cast<LPARAM>(&item));
  SendMessageW(table, LVM_SETSELECTIONMARK, 0, row);
  SendMessageW(table, LVM_ENSUREVISIBLE, WPARAM(row), FALSE);
}

std::string MainWindow::queryText() const { return windowText(control(kQueryEditId)); }

TypeFilter MainWindow::typeFilter() const {
  HWND filter = control(kTypeFilterId);
  if (!filter) return TypeFilter::all;
  const LRESULT sel = SendMessageW(filter, CB_GETCURSEL, 0, 0);
  return typeFilterAt(sel == CB_ERR ? -1 : int(sel));
}

void MainWindow::focusQuery() {
  if (HWND edit = control(kQueryEditId)) SetFocus(edit);
}

void MainWindow::showSortIndicator(int column, bool ascending) {
  HWND table = control(kResultTableId);
  HWND header = table ? reinterpret_cast<HWND>(SendMessageW(table, LVM_GETHEADER, 0, 0)) : nullptr;
  if (!header) return;
  // Items are numbered as the columns were inserted, whatever order the
  // user dragged them into.
  for (int c = 0; c < ResultModel::kColumns; ++c) {
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    if (!SendMessageW(header, HDM_GETITEMW, WPARAM(c), reinterpret_cast<LPARAM>(&item))) continue;
    item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
    if (c == column) item.fmt |= ascending ? HDF_SORTUP : HDF_SORTDOWN;
    SendMessageW(header, HDM_SETITEMW, WPARAM(c), reinterpret_cast<LPARAM>(&item));
  }
}

void MainWindow::setRescanEnabled(bool enabled) {
  HWND button = control(kRescanButtonId);
  if (!button) return;
  // A disabled control that keeps the focus leaves the keyboard dead.
  if (!enabled && GetFocus() == button) {
    if (HWND next = GetNextDlgTabItem(hwnd_, button, FALSE); next && next != button) SetFocus(next);
  }
  EnableWindow(button, enabled);
}

bool MainWindow::isTopmostChecked() const {
  HWND box = control(kTopmostCheckId);
  return box && SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// BM_SETCHECK sends no BN_CLICKED, so the controller hears no toggle.
void MainWindow::setTopmostCheck(bool on) {
  if (HWND box = control(kTopmostCheckId)) SendMessageW(box, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void MainWindow::setWindowTopmost(bool on) {
  if (!hwnd_) return;
  SetWindowPos(hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
}

bool MainWindow::copyToClipboard(const std::string& text) {
  ClipboardSession clipboard(clipboardOwner_);
  if (!clipboard.isOpen()) return false;
  bool done = false;
  // Emptying takes the other formats away too: a path pasted anywhere, as
  // rich text or as a file, is then the path and nothing older.
  if (EmptyClipboard()) {
    const std::wstring wide = widen(text);
    const size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
      if (void* p = GlobalLock(memory)) {
        std::memcpy(p, wide.c_str(), bytes);
        GlobalUnlock(memory);
        done = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
      }
      if (!done) GlobalFree(memory);  // still ours: the clipboard did not take it
    }
  }
  return done;
}

void MainWindow::runFolderSettings(FolderSettings& settings) {
  if (!hwnd_) return;
  runFolderDialog(hwnd_, settings, [this] { ui_.runPosted(); });
}

}  // namespace skimdex::win32
