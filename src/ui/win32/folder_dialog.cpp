#include "ui/win32/folder_dialog.h"

#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "ui/app/folder_list_model.h"
#include "ui/app/hotkey.h"
#include "ui/app/metrics.h"
#include "ui/app/texts.h"
#include "ui/win32/hotkey_keys.h"
#include "ui/win32/win_helpers.h"

namespace skimdex::win32 {

namespace {

// Sizes in 1/96 inch.
using metrics::kMargin;
using metrics::kSpacing;
constexpr int kMinWidth = metrics::kDialogMinimum.width;
constexpr int kMinHeight = metrics::kDialogMinimum.height;
constexpr int kListMinHeight = 60;
constexpr int kListItemPad = 6;      // room beside the widest path when scrolling sideways
constexpr int kRuleListHeight = 72;  // four lines of rules
constexpr int kCheckPad = 4;         // a check box is taller than its text
constexpr int kExampleIndent = 20;   // the example lines up with the check box's text
constexpr int kHotkeyFieldWidth = 180;

constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

// The button rows, left to right: the folder list's editing buttons at the
// left under it; the rule list's at the right of the rule edit; 确定 and 取消
// at the right of the last row, below both sections they apply to.
constexpr RowButton kButtonRow[] = {
    {kAddFolderButton, texts::kAddFolder, BS_PUSHBUTTON, RowButton::left},
    {kAddDriveButton, texts::kAddDriveC, BS_PUSHBUTTON, RowButton::left},
    {kRemoveButton, texts::kRemoveSelected, BS_PUSHBUTTON, RowButton::left},
};
constexpr RowButton kRuleRow[] = {
    {kAddRuleButton, texts::kAddRule, BS_PUSHBUTTON, RowButton::right},
    {kRemoveRuleButton, texts::kRemoveRule, BS_PUSHBUTTON, RowButton::right},
};
constexpr RowButton kCloseRow[] = {
    {kOkButton, texts::kOk, BS_PUSHBUTTON, RowButton::right},
    {kCancelButton, texts::kCancel, BS_PUSHBUTTON, RowButton::right},
};

// The matching switches of the second section, top to bottom: a check box
// each with its one-line example under the box's text.
struct MatchingSwitch {
  int check, example;
  std::string_view text, exampleText;
  bool (FolderSettings::*get)() const;
  void (FolderSettings::*set)(bool);
};
constexpr MatchingSwitch kSwitches[] = {
    {kPinyinCheck, kPinyinExample, texts::kPinyin, texts::kPinyinExample, &FolderSettings::pinyin,
     &FolderSettings::setPinyin},
    {kVariantsCheck, kVariantsExample, texts::kVariants, texts::kVariantsExample, &FolderSettings::variants,
     &FolderSettings::setVariants},
    {kFoldCheck, kFoldExample, texts::kFold, texts::kFoldExample, &FolderSettings::fold, &FolderSettings::setFold},
};

class FolderDialog {
 public:
  FolderDialog(FolderSettings& settings, const FolderPicker& picker) : settings_(settings), picker_(picker) {}

  // Creates the window and its controls, hidden, at the size and place it
  // opens with. False when anything could not be created.
  bool create(HWND owner);
  HWND hwnd() const { return hwnd_; }
  bool done() const { return done_; }
  void finish() { done_ = true; }
  // Enter and Escape for the dialog as a whole: true when msg was one of
  // them (acted on or dropped), which is then not dispatched.
  bool takeKey(const MSG& msg);

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 private:
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void onCommand(int id);
  int px(int units) const { return scaled(units, dpi_); }
  HWND control(int id) const { return GetDlgItem(hwnd_, id); }
  bool addControl(const wchar_t* cls, std::string_view text, int id, DWORD style, DWORD exStyle = 0);
  void applyFont();
  void measure();
  void layout();
  void place(HWND owner);
  // The list box shows the folders again, none of them selected.
  void refreshList(bool changed);
  // After a rule edit: the list again when it changed, and why the last
  // rule was refused ("" for none).
  void refreshRules(bool changed, const std::string& refused = {});
  void addRule();
  // The global key row: created, measured into place, read on 确定.
  bool createHotkeyRow(DWORD child);
  void readHotkey();
  // Loads a list box with count items from item, none selected, wide enough
  // to scroll to the widest.
  template <typename Item>
  void fillList(int id, int count, Item&& item);

  FolderSettings& settings_;
  const FolderPicker& picker_;
  HWND hwnd_ = nullptr;
  HWND focus_ = nullptr;   // the control to give the focus back to on activation
  OwnedFont font_;         // null: the controls keep the system font
  OwnedFont headingFont_;  // the message font in bold; null: the heading keeps font_
  int dpi_ = 96;
  bool done_ = false;

  // In pixels, from measure().
  int labelHeight_ = 0;
  int buttonHeight_ = 0;
  int checkHeight_ = 0;
  std::array<int, std::size(kButtonRow)> buttonWidths_{};
  std::array<int, std::size(kRuleRow)> ruleWidths_{};
  std::array<int, std::size(kCloseRow)> closeWidths_{};
  SIZE minClient_{};
  SIZE minWindow_{};
};

bool registerClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = FolderDialog::windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kFolderDialogClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

bool FolderDialog::create(HWND owner) {
  if (!registerClass()) return false;
  // Created where the owner is, so that the DPI read below is that of the
  // monitor the dialog will open on.
  RECT ownerRect{};
  if (owner && !GetWindowRect(owner, &ownerRect)) return false;
  const std::wstring title = widen(texts::kSettingsTitle);
  if (!CreateWindowExW(kExStyle, kFolderDialogClass, title.c_str(), kStyle, ownerRect.left, ownerRect.top, 0, 0, owner,
                       nullptr, GetModuleHandleW(nullptr), this))
    return false;
  dpi_ = windowDpi(hwnd_);
  font_ = messageFont(dpi_);

  constexpr DWORD child = WS_CHILD | WS_VISIBLE;
  bool built = addControl(L"STATIC", texts::kSettingsIntro, kIntroLabel, child | SS_LEFT | SS_NOPREFIX) &&
               addControl(L"LISTBOX", "", kFolderList,
                          child | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY,
                          WS_EX_CLIENTEDGE);
  for (const RowButton& b : kButtonRow)
    built = built && addControl(L"BUTTON", b.text, b.id, child | WS_TABSTOP | b.style);
  built = built && addControl(L"STATIC", texts::kSettingsHint, kHintLabel, child | SS_LEFT | SS_NOPREFIX) &&
          addControl(L"STATIC", texts::kSearchSection, kSectionLabel, child | SS_LEFT | SS_NOPREFIX);
  for (const MatchingSwitch& sw : kSwitches)
    built = built && addControl(L"BUTTON", sw.text, sw.check, child | WS_TABSTOP | BS_AUTOCHECKBOX) &&
            addControl(L"STATIC", sw.exampleText, sw.example, child | SS_LEFT | SS_NOPREFIX);
  built = built && addControl(L"STATIC", texts::kExclusionsLabel, kRulesLabel, child | SS_LEFT | SS_NOPREFIX) &&
          addControl(L"LISTBOX", "", kRuleList,
                     child | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY,
                     WS_EX_CLIENTEDGE) &&
          addControl(L"EDIT", "", kRuleEdit, child | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE);
  for (const RowButton& b : kRuleRow)
    built = built && addControl(L"BUTTON", b.text, b.id, child | WS_TABSTOP | b.style);
  built = built && addControl(L"STATIC", "", kRuleErrorLabel, child | SS_LEFT | SS_NOPREFIX) && createHotkeyRow(child);
  for (const RowButton& b : kCloseRow)
    built = built && addControl(L"BUTTON", b.text, b.id, child | WS_TABSTOP | b.style);
  if (!built) return false;

  for (const MatchingSwitch& sw : kSwitches)
    SendMessageW(control(sw.check), BM_SETCHECK, (settings_.*sw.get)() ? BST_CHECKED : BST_UNCHECKED, 0);
  applyFont();
  measure();
  refreshList(true);
  refreshRules(true);
  place(owner);
  focus_ = control(kFolderList);
  return true;
}

bool FolderDialog::createHotkeyRow(DWORD child) {
  // The class is registered on request; asking again is harmless.
  INITCOMMONCONTROLSEX hotkeyClass{sizeof hotkeyClass, ICC_HOTKEY_CLASS};
  InitCommonControlsEx(&hotkeyClass);
  if (!addControl(L"STATIC", texts::kHotkeyLabel, kHotkeyLabel, child | SS_LEFT | SS_NOPREFIX) ||
      !addControl(HOTKEY_CLASSW, "", kHotkeyField, child | WS_TABSTOP, WS_EX_CLIENTEDGE))
    return false;
  HWND field = control(kHotkeyField);
  // A key without a modifier would take that key from every program.
  SendMessageW(field, HKM_SETRULES, HKCOMB_NONE | HKCOMB_S, MAKELPARAM(HOTKEYF_CONTROL | HOTKEYF_ALT, 0));
  if (std::optional<Hotkey> key = parseHotkey(settings_.hotkey()))
    SendMessageW(field, HKM_SETHOTKEY, controlKey(*key), 0);
  return true;
}

void FolderDialog::readHotkey() {
  const WORD word = WORD(SendMessageW(control(kHotkeyField), HKM_GETHOTKEY, 0, 0));
  if (LOBYTE(word) == 0) {
    settings_.setHotkey("");
  } else if (std::optional<Hotkey> key = fromControlKey(word)) {
    // The control cannot show the Windows key: a stored Win+ key typed
    // again keeps it.
    const std::optional<Hotkey> before = parseHotkey(settings_.hotkey());
    if (before && before->win && !key->win && controlKey(*before) == word) key->win = true;
    settings_.setHotkey(formatHotkey(*key));
  }
}

bool FolderDialog::takeKey(const MSG& m) {
  if (m.message != WM_KEYDOWN && m.message != WM_KEYUP && m.message != WM_CHAR) return false;
  if (m.wParam != VK_RETURN && m.wParam != VK_ESCAPE) return false;
  if (m.hwnd != hwnd_ && !IsChild(hwnd_, m.hwnd)) return false;
  if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) done_ = true;  // 取消
  if (m.message == WM_KEYDOWN && m.wParam == VK_RETURN && m.hwnd == control(kRuleEdit)) addRule();
  return true;
}

bool FolderDialog::addControl(const wchar_t* cls, std::string_view text, int id, DWORD style, DWORD exStyle) {
  const std::wstring wide = widen(text);
  return CreateWindowExW(exStyle, cls, wide.c_str(), style, 0, 0, 0, 0, hwnd_,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                         nullptr) != nullptr;
}

void FolderDialog::applyFont() {
  if (!font_) return;
  OwnedFont heading;
  LOGFONTW lf{};
  if (GetObjectW(font_.get(), sizeof lf, &lf) == sizeof lf) {
    lf.lfWeight = FW_BOLD;
    heading = OwnedFont(CreateFontIndirectW(&lf));
  }
  for (HWND c = GetWindow(hwnd_, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    const HFONT f = GetDlgCtrlID(c) == kSectionLabel && heading ? heading.get() : font_.get();
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
  }
  // Only now: the heading has let go of the old bold font.
  headingFont_ = std::move(heading);
}

void FolderDialog::measure() {
  WindowDC dc(hwnd_);
  SelectedObject font(dc.get(), font_.get());
  TEXTMETRICW tm{};
  GetTextMetricsW(dc.get(), &tm);
  const auto widthOf = [&](std::string_view text) { return textWidth(dc.get(), widen(text)); };

  labelHeight_ = tm.tmHeight;
  buttonHeight_ = buttonHeight(int(tm.tmHeight), dpi_);
  checkHeight_ = labelHeight_ + px(kCheckPad);
  for (size_t i = 0; i < std::size(kButtonRow); ++i) buttonWidths_[i] = buttonWidth(widthOf(kButtonRow[i].text), dpi_);
  for (size_t i = 0; i < std::size(kRuleRow); ++i) ruleWidths_[i] = buttonWidth(widthOf(kRuleRow[i].text), dpi_);
  for (size_t i = 0; i < std::size(kCloseRow); ++i) closeWidths_[i] = buttonWidth(widthOf(kCloseRow[i].text), dpi_);
  int labelsWidth = std::max({widthOf(texts::kSettingsIntro), widthOf(texts::kSettingsHint),
                              widthOf(texts::kExclusionsLabel),
                              widthOf(texts::kHotkeyLabel) + px(kSpacing) + px(kHotkeyFieldWidth)});
  for (const MatchingSwitch& sw : kSwitches)
    labelsWidth = std::max(labelsWidth, px(kExampleIndent) + widthOf(sw.exampleText));

  const int m = px(kMargin), s = px(kSpacing);
  // The folder buttons and the closing buttons are boxes of their own with
  // their own margin; the rule buttons sit beside the edit, which keeps at
  // least the room of the list's minimum height in width.
  const int rowWidth = m + std::max(rowMinWidth(buttonWidths_, s), rowMinWidth(closeWidths_, s)) + m;
  const int ruleRowWidth = px(kListMinHeight) + s + rowMinWidth(ruleWidths_, s);
  const int rowHeight = m + buttonHeight_ + m;
  minClient_.cx = std::max({px(kMinWidth), m + labelsWidth + m, m + rowWidth + m, m + ruleRowWidth + m});
  const int firstSection = labelHeight_ + s + px(kListMinHeight) + s + rowHeight + s + labelHeight_;
  const int switches = int(std::size(kSwitches)) * (checkHeight_ + s + labelHeight_ + s);
  const int secondSection = labelHeight_ + s + switches + labelHeight_ + s + px(kRuleListHeight) + s + buttonHeight_ +
                            s + labelHeight_ + s + buttonHeight_;
  minClient_.cy = std::max(px(kMinHeight), m + firstSection + s + secondSection + s + rowHeight + m);
  minWindow_ = frameSize(minClient_, kStyle, kExStyle, dpi_);
}

void FolderDialog::layout() {
  RECT rc{};
  GetClientRect(hwnd_, &rc);
  const int w = rc.right, h = rc.bottom;
  const int m = px(kMargin), s = px(kSpacing);

  HDWP defer = BeginDeferWindowPos(
      int(std::size(kButtonRow) + std::size(kRuleRow) + std::size(kCloseRow) + 2 * std::size(kSwitches)) + 8);
  auto put = [&](int id, int x, int y, int cx, int cy) {
    HWND c = control(id);
    cx = std::max(cx, 0);
    cy = std::max(cy, 0);
    if (defer) {
      defer = DeferWindowPos(defer, c, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
      SetWindowPos(c, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    }
  };

  const int inner = w - 2 * m;
  put(kIntroLabel, m, m, inner, labelHeight_);
  // From the bottom up: everything but the folder list keeps its height.
  const int closeTop = h - m - (m + buttonHeight_ + m) + m;
  layoutRow(kCloseRow, closeWidths_, m + m, w - m - m, s,
            [&](size_t i, int x) { put(kCloseRow[i].id, x, closeTop, closeWidths_[i], buttonHeight_); });
  const int hotkeyTop = closeTop - m - s - buttonHeight_;
  const int hotkeyLabelWidth = inner - px(kHotkeyFieldWidth) - s;
  put(kHotkeyLabel, m, hotkeyTop + (buttonHeight_ - labelHeight_) / 2, hotkeyLabelWidth, labelHeight_);
  put(kHotkeyField, m + hotkeyLabelWidth + s, hotkeyTop, px(kHotkeyFieldWidth), buttonHeight_);
  const int errorTop = hotkeyTop - s - labelHeight_;
  put(kRuleErrorLabel, m, errorTop, inner, labelHeight_);
  const int ruleRowTop = errorTop - s - buttonHeight_;
  int editRight = w - m;
  layoutRow(kRuleRow, ruleWidths_, m, w - m, s, [&](size_t i, int x) {
    put(kRuleRow[i].id, x, ruleRowTop, ruleWidths_[i], buttonHeight_);
    editRight = std::min(editRight, x - s);
  });
  put(kRuleEdit, m, ruleRowTop, editRight - m, buttonHeight_);
  const int ruleListTop = ruleRowTop - s - px(kRuleListHeight);
  put(kRuleList, m, ruleListTop, inner, px(kRuleListHeight));
  const int rulesLabelTop = ruleListTop - s - labelHeight_;
  put(kRulesLabel, m, rulesLabelTop, inner, labelHeight_);
  int switchesTop = rulesLabelTop;
  for (size_t i = std::size(kSwitches); i-- > 0;) {
    const int exampleTop = switchesTop - s - labelHeight_;
    put(kSwitches[i].example, m + px(kExampleIndent), exampleTop, inner - px(kExampleIndent), labelHeight_);
    switchesTop = exampleTop - s - checkHeight_;
    put(kSwitches[i].check, m, switchesTop, inner, checkHeight_);
  }
  const int sectionTop = switchesTop - s - labelHeight_;
  put(kSectionLabel, m, sectionTop, inner, labelHeight_);
  const int hintTop = sectionTop - s - labelHeight_;
  put(kHintLabel, m, hintTop, inner, labelHeight_);
  const int rowTop = hintTop - s - (m + buttonHeight_ + m);
  const int buttonTop = rowTop + m;
  layoutRow(kButtonRow, buttonWidths_, m + m, w - m - m, s,
            [&](size_t i, int x) { put(kButtonRow[i].id, x, buttonTop, buttonWidths_[i], buttonHeight_); });
  const int listTop = m + labelHeight_ + s;
  put(kFolderList, m, listTop, inner, rowTop - s - listTop);
  if (defer) EndDeferWindowPos(defer);
}

void FolderDialog::place(HWND owner) {
  const int cx = minWindow_.cx, cy = minWindow_.cy;
  RECT around{};
  if (!owner || IsIconic(owner) || !GetWindowRect(owner, &around)) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(owner ? owner : hwnd_, MONITOR_DEFAULTTOPRIMARY), &mi);
    around = mi.rcWork;
  }
  int x = around.left + (around.right - around.left - cx) / 2;
  int y = around.top + (around.bottom - around.top - cy) / 2;

  const RECT want{x, y, x + cx, y + cy};
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (GetMonitorInfoW(MonitorFromRect(&want, MONITOR_DEFAULTTONEAREST), &mi)) {
    const RECT& work = mi.rcWork;
    // Only where it fits: a dialog larger than the work area keeps its centre.
    if (cx <= work.right - work.left) x = std::clamp(x, int(work.left), int(work.right) - cx);
    if (cy <= work.bottom - work.top) y = std::clamp(y, int(work.top), int(work.bottom) - cy);
  }
  SetWindowPos(hwnd_, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
  layout();
}

void FolderDialog::refreshList(bool changed) {
  if (changed) fillList(kFolderList, settings_.count(), [&](int i) { return settings_.item(i); });
}

void FolderDialog::refreshRules(bool changed, const std::string& refused) {
  if (changed) fillList(kRuleList, settings_.exclusionCount(), [&](int i) { return settings_.exclusion(i); });
  SetWindowTextW(control(kRuleErrorLabel), widen(refused).c_str());
}

void FolderDialog::addRule() {
  HWND edit = control(kRuleEdit);
  // A refused rule stays in the edit to be corrected.
  if (Status refused = settings_.addExclusion(windowText(edit)); !refused.ok()) {
    refreshRules(false, refused.error().text);
    return;
  }
  SetWindowTextW(edit, L"");
  refreshRules(true);
}

template <typename Item>
void FolderDialog::fillList(int id, int count, Item&& itemAt) {
  HWND list = control(id);
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);

  int widest = 0;
  {
    WindowDC dc(list);
    SelectedObject font(dc.get(), font_.get());
    for (int i = 0; i < count; ++i) {
      const std::wstring item = widen(itemAt(i));
      SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
      widest = std::max(widest, textWidth(dc.get(), item));
    }
  }

  SendMessageW(list, LB_SETHORIZONTALEXTENT, WPARAM(widest + px(kListItemPad)), 0);
  SendMessageW(list, LB_SETCURSEL, WPARAM(-1), 0);
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
}

void FolderDialog::onCommand(int id) {
  switch (id) {
    case kAddFolderButton:
      if (picker_) refreshList(settings_.add(picker_(hwnd_)));
      break;
    case kAddDriveButton: refreshList(settings_.addDriveRoot()); break;
    case kRemoveButton:
      refreshList(settings_.removeAt(int(SendMessageW(control(kFolderList), LB_GETCURSEL, 0, 0))));
      break;
    case kAddRuleButton: addRule(); break;
    case kRemoveRuleButton:
      refreshRules(settings_.removeExclusionAt(int(SendMessageW(control(kRuleList), LB_GETCURSEL, 0, 0))));
      break;
    case kOkButton:
      readHotkey();
      settings_.confirm();
      done_ = true;
      break;
    case kCancelButton: done_ = true; break;
    default:
      for (const MatchingSwitch& sw : kSwitches)
        if (id == sw.check) (settings_.*sw.set)(SendMessageW(control(id), BM_GETCHECK, 0, 0) == BST_CHECKED);
      // IDOK and IDCANCEL, which the dialog manager makes of Enter and
      // Escape, stand for nothing here.
      break;
  }
}

LRESULT CALLBACK FolderDialog::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<FolderDialog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_NCCREATE) {
    self = static_cast<FolderDialog*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

LRESULT FolderDialog::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(wp) == BN_CLICKED) onCommand(LOWORD(wp));
      return 0;
    case WM_CLOSE:  // the close box, Alt+F4, the system menu
      done_ = true;
      return 0;
    case WM_GETMINMAXINFO:
      if (minWindow_.cx > 0) {
        auto* mmi = reinterpret_cast<MINMAXINFO*>(lp);
        mmi->ptMinTrackSize = {minWindow_.cx, minWindow_.cy};
      }
      return 0;
    case WM_SIZE:
      if (minWindow_.cx > 0) layout();
      return 0;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wp);
      // The controls let go of the old font before it is deleted.
      OwnedFont old = std::move(font_);
      font_ = messageFont(dpi_);
      applyFont();
      measure();
      refreshList(true);
      refreshRules(true);
      const RECT* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      layout();
      return 0;
    }
    case WM_ACTIVATE:
      // What the dialog manager does for its dialogs: the focus comes back to
      // the control that had it (after the folder picker, say).
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND f = GetFocus();
        if (f && IsChild(hwnd_, f)) focus_ = f;
        return 0;
      }
      if (focus_ && IsWindow(focus_)) {
        SetFocus(focus_);
        return 0;
      }
      return DefWindowProcW(hwnd_, msg, wp, lp);
    case WM_SETFOCUS:
      if (focus_ && IsWindow(focus_)) SetFocus(focus_);
      return 0;
    case WM_DESTROY: done_ = true; return 0;
    case WM_NCDESTROY: {
      HWND gone = hwnd_;
      SetWindowLongPtrW(gone, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      return DefWindowProcW(gone, msg, wp, lp);
    }
    default: return DefWindowProcW(hwnd_, msg, wp, lp);
  }
}

}  // namespace

std::string browseForFolder(HWND owner) {
  // The new dialog style needs a single-threaded apartment; the window's
  // thread may not have one yet.
  const ComApartment com;
  const std::wstring instruction = widen(texts::kPickFolder);
  BROWSEINFOW bi{};
  bi.hwndOwner = owner;
  bi.pidlRoot = nullptr;  // the desktop: the whole shell namespace
  bi.lpszTitle = instruction.c_str();
  bi.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS;
  std::string chosen;
  if (PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&bi)) {
    // Long enough for any path the file system allows.
    std::wstring path(32768, L'\0');
    if (SHGetPathFromIDListEx(item, path.data(), DWORD(path.size()), GPFIDL_DEFAULT)) {
      path.resize(wcslen(path.c_str()));
      chosen = narrow(path);
    }
    CoTaskMemFree(item);
  }
  return chosen;
}

void runFolderDialog(HWND owner, FolderSettings& settings, const std::function<void()>& runPosted) {
  runFolderDialog(owner, settings, runPosted, browseForFolder);
}

void runFolderDialog(HWND owner, FolderSettings& settings, const std::function<void()>& runPosted,
                     const FolderPicker& picker) {
  if (owner && !IsWindow(owner)) return;
  FolderDialog dialog(settings, picker);
  if (!dialog.create(owner)) {
    if (dialog.hwnd()) DestroyWindow(dialog.hwnd());
    return;
  }
  HWND hwnd = dialog.hwnd();

  const bool disabledOwner = owner && !EnableWindow(owner, FALSE);
  ShowWindow(hwnd, SW_SHOW);
  SetFocus(GetDlgItem(hwnd, kFolderList));

  MSG msg;
  while (!dialog.done()) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // The program is ending: leave the quit message for the caller's loop.
      PostQuitMessage(int(msg.wParam));
      break;
    }
    if (got == -1) break;
    // Enter and Escape would reach the dialog manager as IDOK and IDCANCEL,
    // or click the focused button; the dialog has no default button.
    if (!dialog.takeKey(msg) && !IsDialogMessageW(hwnd, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (runPosted) runPosted();
  }

  // The owner takes over before the dialog goes, so that activation passes
  // to it and not to some other program's window. HWND_TOP moves it up
  // within its own band: a topmost owner stays topmost, another stays out.
  if (owner && IsWindow(owner)) {
    if (disabledOwner) EnableWindow(owner, TRUE);
    if (dialog.hwnd()) ShowWindow(dialog.hwnd(), SW_HIDE);
    SetWindowPos(owner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(owner);
  }
  if (dialog.hwnd()) DestroyWindow(dialog.hwnd());
}

}  // namespace skimdex::win32
