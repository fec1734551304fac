/*
 * Checks the folder settings dialog by opening the real window and working it with Win32 messages.
 * The dialog runs its own modal loop, so a test hands `run` a list of steps, and a 10 ms thread
 * timer carries them out from inside that loop. A step clicks, types or posts keys and reads the
 * controls back. Once the dialog has closed, the test looks at the `FolderSettings` object it
 * passed in. Steps share the test's locals by reference and reach the step driver through one
 * thread-local pointer. The last message sent on a path must close the dialog, or `run` would not
 * return by itself.
 */
#include "ui/win32/folder_dialog.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "ui/app/folder_list_model.h"
#include "ui/app/texts.h"
#include "win32/dialog_steps.h"

namespace skimdex::win32 {
namespace {

// Relies on `wchar_t` being a 16-bit UTF-16 unit, as it is on Windows. Units are copied one for
// one, so an unpaired surrogate passes through unchanged.
std::wstring widen(std::string_view s) {
  const std::u16string u = utf8::toUtf16(s);
  return std::wstring(reinterpret_cast<const wchar_t*>(u.data()), u.size());
}

// Gives at most 511 characters, since the buffer also holds the terminator. A longer text would
// come back cut and fail an equality check.
std::wstring windowText(HWND hwnd) {
  wchar_t buf[512];
  const int n = GetWindowTextW(hwnd, buf, int(std::size(buf)));
  return std::wstring(buf, size_t(n));
}

// The texts of the list box `id`, in order.
std::vector<std::wstring> listBoxItems(HWND dlg, int id) {
  HWND list = GetDlgItem(dlg, id);
  std::vector<std::wstring> out;
  const int n = int(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    // LB_GETTEXTLEN leaves out the terminator, but LB_GETTEXT writes it. It lands in the slot that
    // `std::wstring` keeps just past its last character, so the string needs no extra element and
    // no trimming.
    std::wstring s(size_t(SendMessageW(list, LB_GETTEXTLEN, WPARAM(i), 0)), L'\0');
    SendMessageW(list, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(s.data()));
    out.push_back(s);
  }
  return out;
}

std::vector<std::wstring> listItems(HWND dlg) { return listBoxItems(dlg, kFolderList); }

std::vector<std::wstring> widenAll(const std::vector<std::string>& v) {
  std::vector<std::wstring> out;
  for (const std::string& s : v) out.push_back(widen(s));
  return out;
}

// Gives LB_ERR, which is -1, when no row is selected; the tests compare with -1.
int selection(HWND dlg) { return int(SendMessageW(GetDlgItem(dlg, kFolderList), LB_GETCURSEL, 0, 0)); }
// LB_SETCURSEL does not raise LBN_SELCHANGE, so the dialog gets no notice of this selection. The
// tests that click a remove button afterwards therefore need it to ask the list box for the
// current row.
void select(HWND dlg, int row) { SendMessageW(GetDlgItem(dlg, kFolderList), LB_SETCURSEL, WPARAM(row), 0); }
// The message is sent, not posted, so the button's handler has finished when this returns and the
// next line can check the result. A handler that opens a modal window keeps the caller here until
// that window closes.
void click(HWND dlg, int id) { SendMessageW(GetDlgItem(dlg, id), BM_CLICK, 0, 0); }

// Turns a length at 96 dpi into pixels. `MulDiv` rounds to nearest: 9 units stay 9 at 96 dpi and
// become 14 at 144 dpi (13.5 rounded up).
int scaled(HWND hwnd, int units) {
  HDC dc = GetDC(hwnd);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(hwnd, dc);
  return MulDiv(units, dpi, 96);
}

RECT childRect(HWND dlg, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(dlg, id), &r);
  // A null source window stands for screen coordinates, and the count of 2 maps the rectangle's
  // two corners as two points. The result is in client coordinates of the dialog, which the layout
  // checks compare with `GetClientRect`.
  MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Runs the dialog and works it from a thread timer (dialog_steps.h).
using Step = DialogStep;
using Driver = DialogSteps;
// A timer callback gets no user pointer, so `onTick` finds the running steps here. It must be set
// whenever the timer can fire, which `run` sees to.
thread_local Driver* driver = nullptr;

// Called by a step whose window has not appeared yet: the step runs again at
// the next tick. False (and a failure) when it has waited too long.
bool retryStep() {
  if (++driver->retries > 500) {
    ADD_FAILURE() << "a step waited in vain";
    return false;
  }
  // `next` already points past the step that is running, so taking one off makes the same step
  // come up again. The caller has to return at once after a true result. On false `next` is left
  // alone and the caller goes on to its own assertion, which then fails.
  --driver->next;
  return true;
}

void CALLBACK onTick(HWND, UINT, UINT_PTR, DWORD) { driver->tick(); }

LRESULT CALLBACK ownerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd, msg, wp, lp); }

// Gives each test a visible owner window of its own and runs the dialog over it. GoogleTest builds
// a new fixture object for each test, so the owner and the posted-work counter start fresh, while
// the window class is registered once for the whole process.
class FolderDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { owner_ = makeOwner(0); }
  void TearDown() override {
    // A test may have destroyed the owner itself and set `owner_` to null.
    if (owner_) DestroyWindow(owner_);
  }

  static HWND makeOwner(DWORD exStyle) {
    // Registering the same class name a second time would fail, so a static initializer does it on
    // the first call and keeps the result. Later fixtures check the stored result.
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = ownerProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"SkimdexTestOwner";
      return RegisterClassExW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    HWND hwnd = CreateWindowExW(exStyle, L"SkimdexTestOwner", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 640,
                                480, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(hwnd, nullptr);
    return hwnd;
  }

  // Runs the dialog over owner_ through steps; the last step must close it.
  // Without a picker the dialog uses the system's.
  void run(FolderSettings& settings, std::vector<Step> steps, const FolderPicker& picker = {}) {
    // Lives on this stack frame for the whole modal call. Steps may run nested in one another, and
    // all of them work on this one object.
    Driver d;
    d.steps = std::move(steps);
    // Set before the timer exists, so no tick can find a null pointer.
    driver = &d;
    // With no window given, this is a thread timer: the requested id is ignored and the returned
    // one must be used to stop it. Any message loop on this thread that dispatches WM_TIMER runs
    // `onTick`, including the nested loop of a folder picker.
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, onTick);
    ASSERT_NE(timer, 0u);
    // Counts how often the dialog's loop gives posted work a turn; one test needs the count to
    // rise while the dialog is open.
    auto runPosted = [&] { ++posted_; };
    if (picker) {
      runFolderDialog(owner_, settings, runPosted, picker);
    } else {
      runFolderDialog(owner_, settings, runPosted);
    }
    // The timer stops before the pointer is cleared, because a tick in between would go through
    // null.
    KillTimer(nullptr, timer);
    driver = nullptr;
    // `next` counts the steps that were started. A smaller number than the list holds means an
    // early step closed the dialog, and the checks in the later ones never ran.
    EXPECT_EQ(d.next, d.steps.size()) << "the dialog closed before every step ran";
    EXPECT_FALSE(d.forcedClose) << "the dialog stayed open after the last step";
    EXPECT_EQ(findFolderDialog(), nullptr);
  }

  HWND owner_ = nullptr;
  // Adds up over all runs in one test, so a test has to compare two readings and not rely on an
  // absolute value.
  int posted_ = 0;
};

TEST_F(FolderDialogTest, ShowsTheFoldersInOrderWithNothingSelected) {
  // The last one holds an unpaired surrogate (WTF-8): it must reach the list
  // box as that same UTF-16 unit.
  const std::vector<std::string> folders = {"D:\\照片\\2024 夏天", "C:\\", "C:\\b", "C:\\" + std::string(400, 'w'),
                                            "C:\\x\xED\xA0\x80y"};
  FolderSettings settings(folders, PathStyle::windows);
  run(settings, {[&](HWND dlg) {
        EXPECT_EQ(windowText(dlg), widen(texts::kSettingsTitle));
        EXPECT_EQ(GetWindow(dlg, GW_OWNER), owner_);
        std::vector<std::wstring> expected = widenAll(folders);
        // The bytes ED A0 80 give 0xD, 0x20 and 0x00, which join as 0xD000 + 0x800 + 0 = 0xD800.
        // The converted text is checked against a literal first, because the next comparison would
        // still pass if the converter altered the surrogate in the same way on both sides.
        EXPECT_EQ(expected.back(), std::wstring(L"C:\\x\xD800y"));
        EXPECT_EQ(listItems(dlg), expected);
        EXPECT_EQ(selection(dlg), -1);
        // The long path can be scrolled into view.
        HWND list = GetDlgItem(dlg, kFolderList);
        RECT client{};
        GetClientRect(list, &client);
        // A list box scrolls sideways only as far as its horizontal extent, which starts at 0 and
        // does not follow the added strings. The dialog has to set it from the widest row, here
        // the path with 400 letters.
        EXPECT_GT(SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0), client.right);
        click(dlg, kCancelButton);
      }});
}

TEST_F(FolderDialogTest, ControlsInDeclaredOrderTextsAndLayout) {
  FolderSettings settings({"C:\\a"}, PathStyle::windows);
  run(settings, {[&](HWND dlg) {
        // Creation order is the Tab order.
        const std::vector<std::pair<int, std::string_view>> declared = {
            {kIntroLabel, texts::kSettingsIntro},
            {kFolderList, ""},
            {kAddFolderButton, texts::kAddFolder},
            {kAddDriveButton, texts::kAddDriveC},
            {kRemoveButton, texts::kRemoveSelected},
            {kHintLabel, texts::kSettingsHint},
            {kSectionLabel, texts::kSearchSection},
            {kPinyinCheck, texts::kPinyin},
            {kPinyinExample, texts::kPinyinExample},
            {kVariantsCheck, texts::kVariants},
            {kVariantsExample, texts::kVariantsExample},
            {kFoldCheck, texts::kFold},
            {kFoldExample, texts::kFoldExample},
            {kRulesLabel, texts::kExclusionsLabel},
            {kRuleList, ""},
            {kRuleEdit, ""},
            {kAddRuleButton, texts::kAddRule},
            {kRemoveRuleButton, texts::kRemoveRule},
            {kRuleErrorLabel, ""},
            {kHotkeyLabel, texts::kHotkeyLabel},
            {kHotkeyField, ""},
            {kOkButton, texts::kOk},
            {kCancelButton, texts::kCancel},
        };
        size_t i = 0;
        // Walks the children in sibling Z order, the order dialog navigation follows for Tab.
        for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT), ++i) {
          // An extra control would index past the end of `declared`. The assertion leaves only
          // this step, not the whole test.
          ASSERT_LT(i, declared.size());
          EXPECT_EQ(GetDlgCtrlID(c), declared[i].first);
          if (declared[i].first != kFolderList && declared[i].first != kRuleList) {
            EXPECT_EQ(windowText(c), widen(declared[i].second));
          }
        }
        // Catches controls missing at the end, which the loop by itself would not notice.
        EXPECT_EQ(i, declared.size());
        // Sorting would break the match between a row number and a position in the settings, and
        // `LBS_STANDARD` brings `LBS_SORT` with it. The current-selection messages used here are
        // meant for single-selection list boxes.
        for (int id : {kFolderList, kRuleList})
          EXPECT_EQ(GetWindowLongW(GetDlgItem(dlg, id), GWL_STYLE) & (LBS_SORT | LBS_MULTIPLESEL | LBS_EXTENDEDSEL), 0);
        // The heading stands out from the labels around it.
        auto weight = [&](int id) {
          LOGFONTW lf{};
          GetObjectW(reinterpret_cast<HFONT>(SendMessageW(GetDlgItem(dlg, id), WM_GETFONT, 0, 0)), sizeof lf, &lf);
          return lf.lfWeight;
        };
        EXPECT_GT(weight(kSectionLabel), weight(kHintLabel));
        // An auto check box flips its own mark when clicked; a plain `BS_CHECKBOX` would change
        // only if the dialog set it.
        for (int id : {kPinyinCheck, kVariantsCheck, kFoldCheck})
          EXPECT_EQ(GetWindowLongW(GetDlgItem(dlg, id), GWL_STYLE) & BS_TYPEMASK, BS_AUTOCHECKBOX);

        // No button may be a default button, or Enter would stand for it.
        for (int id : {kAddFolderButton, kAddDriveButton, kRemoveButton, kAddRuleButton, kRemoveRuleButton, kOkButton,
                       kCancelButton})
          EXPECT_EQ(GetWindowLongW(GetDlgItem(dlg, id), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);

        // Widen the dialog: the folder list takes the room, 确定 and 取消
        // stay at the bottom right.
        RECT before{};
        // Taken before the resize, so that the growth can be worked out at the end.
        GetClientRect(dlg, &before);
        const RECT ruleListBefore = childRect(dlg, kRuleList);
        // The size is in raw outer pixels, so the client area is smaller. It is read again below
        // before anything is compared with it.
        SetWindowPos(dlg, nullptr, 0, 0, 900, 800, SWP_NOZORDER | SWP_NOMOVE);
        RECT client{};
        GetClientRect(dlg, &client);
        // `m` is the margin and `s` the gap between neighbours, each rounded to pixels separately.
        // The sums below add the rounded values, as scaling 15 units in one go could differ by a
        // pixel.
        const int m = scaled(dlg, 9), s = scaled(dlg, 6);
        const RECT intro = childRect(dlg, kIntroLabel), list = childRect(dlg, kFolderList),
                   add = childRect(dlg, kAddFolderButton), drive = childRect(dlg, kAddDriveButton),
                   remove = childRect(dlg, kRemoveButton), ok = childRect(dlg, kOkButton),
                   cancel = childRect(dlg, kCancelButton), hint = childRect(dlg, kHintLabel),
                   section = childRect(dlg, kSectionLabel), check = childRect(dlg, kPinyinCheck),
                   example = childRect(dlg, kPinyinExample), variants = childRect(dlg, kVariantsCheck),
                   variantsExample = childRect(dlg, kVariantsExample), fold = childRect(dlg, kFoldCheck),
                   foldExample = childRect(dlg, kFoldExample), rulesLabel = childRect(dlg, kRulesLabel),
                   rules = childRect(dlg, kRuleList), edit = childRect(dlg, kRuleEdit),
                   addRule = childRect(dlg, kAddRuleButton), removeRule = childRect(dlg, kRemoveRuleButton),
                   error = childRect(dlg, kRuleErrorLabel), hotkey = childRect(dlg, kHotkeyField),
                   hotkeyLabel = childRect(dlg, kHotkeyLabel);
        EXPECT_EQ(intro.left, m);
        EXPECT_EQ(intro.top, m);
        EXPECT_EQ(list.left, m);
        EXPECT_EQ(list.right, client.right - m);
        EXPECT_EQ(list.top, intro.bottom + s);
        // The button rows are boxes with their own margin.
        EXPECT_EQ(add.top, list.bottom + s + m);
        // Below the buttons comes the margin of their box and then the gap. At 96 dpi that is 9 +
        // 6 = 15 pixels.
        EXPECT_EQ(hint.top, add.bottom + m + s);
        // The dialog's margin and the box's own margin add up, 18 pixels at 96 dpi. The same
        // doubling holds for 取消 at the right and bottom edges.
        EXPECT_EQ(add.left, 2 * m);
        EXPECT_EQ(drive.left, add.right + s);
        EXPECT_EQ(remove.left, drive.right + s);
        for (const RECT& b : {drive, remove}) EXPECT_EQ(b.top, add.top);
        // The second section, top to bottom, under the first.
        EXPECT_EQ(section.top, hint.bottom + s);
        EXPECT_EQ(check.top, section.bottom + s);
        EXPECT_EQ(example.top, check.bottom + s);
        EXPECT_GT(example.left, check.left);
        EXPECT_EQ(variants.top, example.bottom + s);
        EXPECT_EQ(variantsExample.top, variants.bottom + s);
        EXPECT_EQ(fold.top, variantsExample.bottom + s);
        EXPECT_EQ(foldExample.top, fold.bottom + s);
        for (const RECT& c : {variants, fold}) EXPECT_EQ(c.left, check.left);
        for (const RECT& e : {variantsExample, foldExample}) EXPECT_EQ(e.left, example.left);
        EXPECT_EQ(rulesLabel.top, foldExample.bottom + s);
        EXPECT_EQ(rules.top, rulesLabel.bottom + s);
        EXPECT_EQ(rules.left, m);
        EXPECT_EQ(rules.right, client.right - m);
        EXPECT_EQ(edit.top, rules.bottom + s);
        EXPECT_EQ(edit.left, m);
        EXPECT_EQ(addRule.left, edit.right + s);
        EXPECT_EQ(removeRule.left, addRule.right + s);
        EXPECT_EQ(removeRule.right, client.right - m);
        for (const RECT& b : {addRule, removeRule}) EXPECT_EQ(b.top, edit.top);
        EXPECT_EQ(error.top, edit.bottom + s);
        // The global key's row: its label, then the field at the right.
        EXPECT_EQ(hotkey.top, error.bottom + s);
        EXPECT_EQ(hotkey.right, client.right - m);
        EXPECT_EQ(hotkeyLabel.left, m);
        EXPECT_EQ(hotkey.left, hotkeyLabel.right + s);
        EXPECT_EQ(ok.top, hotkey.bottom + s + m);
        EXPECT_EQ(cancel.bottom, client.bottom - 2 * m);
        EXPECT_EQ(cancel.right, client.right - 2 * m);
        EXPECT_EQ(ok.right, cancel.left - s);
        EXPECT_EQ(ok.top, cancel.top);
        // Only the folder list grew.
        EXPECT_EQ(rules.bottom - rules.top, ruleListBefore.bottom - ruleListBefore.top);
        // The list must take the whole growth in height on top of at least 60 pixels, with one
        // pixel of slack. If the client height went from 500 to 760, the list must be at least 60
        // + 260 - 1 = 319 high.
        EXPECT_GE(list.bottom - list.top, 60 + (client.bottom - before.bottom) - 1);
        click(dlg, kCancelButton);
      }});
}

TEST_F(FolderDialogTest, OpensAtLeastMinimumSizeOverTheOwnerAndCannotShrink) {
  FolderSettings settings({}, PathStyle::windows);
  run(settings, {[&](HWND dlg) {
        RECT client{};
        GetClientRect(dlg, &client);
        // The minimum applies to the client area and grows with the resolution: 520 by 380 at 96
        // dpi, 780 by 570 at 144 dpi.
        EXPECT_GE(client.right, scaled(dlg, 520));
        EXPECT_GE(client.bottom, scaled(dlg, 380));

        RECT d{}, o{};
        GetWindowRect(dlg, &d);
        GetWindowRect(owner_, &o);
        // Halving whole pixels can drop half a pixel on either side, hence the tolerance of 1.
        EXPECT_NEAR((d.left + d.right) / 2, (o.left + o.right) / 2, 1);
        EXPECT_NEAR((d.top + d.bottom) / 2, (o.top + o.bottom) / 2, 1);

        // Asks for far less than the minimum. The call returns after the window has been sized, so
        // the limit must already show in the next line.
        SetWindowPos(dlg, nullptr, 0, 0, 100, 100, SWP_NOZORDER | SWP_NOMOVE);
        GetClientRect(dlg, &client);
        EXPECT_GE(client.right, scaled(dlg, 520));
        EXPECT_GE(client.bottom, scaled(dlg, 380));
        click(dlg, kCancelButton);
      }});
}

TEST_F(FolderDialogTest, KeptInsideTheWorkAreaWhenTheOwnerIsNearTheEdge) {
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(owner_, MONITOR_DEFAULTTOPRIMARY), &mi);
  // At 300 by 200, the owner has its centre exactly on the bottom right corner of the work area. A
  // dialog merely centred on it would hang over by half its size, at least 260 pixels to the right
  // at 96 dpi.
  SetWindowPos(owner_, nullptr, mi.rcWork.right - 150, mi.rcWork.bottom - 100, 300, 200, SWP_NOZORDER);
  FolderSettings settings({}, PathStyle::windows);
  run(settings, {[&](HWND dlg) {
        RECT d{};
        GetWindowRect(dlg, &d);
        EXPECT_LE(d.right, mi.rcWork.right);
        EXPECT_LE(d.bottom, mi.rcWork.bottom);
        EXPECT_GE(d.left, mi.rcWork.left);
        EXPECT_GE(d.top, mi.rcWork.top);
        click(dlg, kCancelButton);
      }});
}

TEST_F(FolderDialogTest, AddDriveRootAppendsEveryTimeAndClearsTheSelection) {
  FolderSettings settings({"D:\\a"}, PathStyle::windows);
  run(settings, {[&](HWND dlg) {
                   select(dlg, 0);
                   click(dlg, kAddDriveButton);
                   EXPECT_EQ(listItems(dlg), (std::vector<std::wstring>{L"D:\\a", L"C:\\"}));
                   EXPECT_EQ(selection(dlg), -1);
                   // Adds the same root again; the list and the settings both keep duplicates. The
                   // result is read in the next step, after the dialog's loop has run in between.
                   click(dlg, kAddDriveButton);
                 },
                 [&](HWND dlg) {
                   EXPECT_EQ(listItems(dlg), (std::vector<std::wstring>{L"D:\\a", L"C:\\", L"C:\\"}));
                   click(dlg, kOkButton);
                 }});
  EXPECT_TRUE(settings.confirmed());
  EXPECT_EQ(settings.items(), (std::vector<std::string>{"D:\\a", "C:\\", "C:\\"}));
}

TEST_F(FolderDialogTest, RemoveSelectedNeedsASelectionEachTime) {
  FolderSettings settings({"A:\\", "B:\\", "C:\\"}, PathStyle::windows);
  run(settings, {[&](HWND dlg) {
                   click(dlg, kRemoveButton);  // nothing selected
                   EXPECT_EQ(listItems(dlg).size(), 3u);
                   select(dlg, 1);
                   click(dlg, kRemoveButton);
                   EXPECT_EQ(listItems(dlg), (std::vector<std::wstring>{L"A:\\", L"C:\\"}));
                   EXPECT_EQ(selection(dlg), -1);
                   click(dlg, kRemoveButton);  // the selection went with the reload
                   EXPECT_EQ(listItems(dlg).size(), 2u);
                   // Rows are renumbered after a removal: row 1 was `B:\` before and is `C:\` now.
                   select(dlg, 1);
                   click(dlg, kRemoveButton);
                 },
                 [&](HWND dlg) {
                   EXPECT_EQ(listItems(dlg), (std::vector<std::wstring>{L"A:\\"}));
                   click(dlg, kOkButton);
                 }});
  EXPECT_TRUE(settings.confirmed());
  EXPECT_EQ(settings.items(), (std::vector<std::string>{"A:\\"}));
}

TEST_F(FolderDialogTest, ConfirmWithAnEmptiedList) {
  FolderSettings settings({"C:\\a"}, PathStyle::windows);
  run(settings, {[&](HWND dlg) {
        select(dlg, 0);
        click(dlg, kRemoveButton);
        EXPECT_TRUE(listItems(dlg).empty());
        click(dlg, kOkButton);
      }});
  // An empty list is a valid answer and must stay distinct from a cancelled dialog, so the flag is
  // checked as well as the items.
  EXPECT_TRUE(settings.confirmed());
  EXPECT_TRUE(settings.items().empty());
}

TEST_F(FolderDialogTest, CancelCloseBoxAndWmCloseCloseWithoutConfirming) {
  const std::pair<const char*, Step> ways[] = {
      {"取消", [](HWND dlg) { click(dlg, kCancelButton); }},
      {"close box", [](HWND dlg) { PostMessageW(dlg, WM_SYSCOMMAND, SC_CLOSE, 0); }},
      {"WM_CLOSE", [](HWND dlg) { PostMessageW(dlg, WM_CLOSE, 0, 0); }},
  };
  for (const auto& [name, close] : ways) {
    SCOPED_TRACE(name);
    FolderSettings settings({"C:\\a"}, PathStyle::windows);
    run(settings, {[&](HWND dlg) {
          // Makes an edit first, so that each way out leaves a changed list behind. Only the flag
          // is checked afterwards, since that is what tells the caller whether to use the edits.
          click(dlg, kAddDriveButton);
          close(dlg);
        }});
    EXPECT_FALSE(settings.confirmed());
  }
}

// Posts a whole key stroke (down, character, up) to hwnd.
void postKey(HWND hwnd, WPARAM vk) {
  // The keys are posted so that they pass through the dialog's message loop, where Enter and
  // Escape can be caught; sent messages would go straight to the control. The virtual key doubles
  // as the character, which holds for Enter (0x0D) and Escape (0x1B) but not for keys in general,
  // such as F2.
  PostMessageW(hwnd, WM_KEYDOWN, vk, 1);
  PostMessageW(hwnd, WM_CHAR, vk, 1);
  // Bit 30 says the key was down before and bit 31 that it is being released, as in a real
  // WM_KEYUP.
  PostMessageW(hwnd, WM_KEYUP, vk, 1 | (1u << 30) | (1u << 31));
}

std::vector<std::wstring> ruleItems(HWND dlg) { return listBoxItems(dlg, kRuleList); }

TEST_F(FolderDialogTest, EnterClosesNothingWhereverTheFocusIs) {
  FolderSettings settings({"C:\\a"}, PathStyle::windows);
  std::vector<Step> steps;
  for (int focus : {kFolderList, kOkButton, kCancelButton, kAddDriveButton, kRuleEdit, kPinyinCheck, kHotkeyField}) {
    // Copies `focus`, because the loop variable is gone by the time the step runs.
    steps.push_back([=](HWND dlg) {
      SetFocus(GetDlgItem(dlg, focus));
      postKey(GetDlgItem(dlg, focus), VK_RETURN);
    });
    // The check needs a step of its own: the key is only queued when the previous one returns.
    // WM_TIMER has a lower priority than posted messages, so the stroke is handled before the next
    // tick arrives.
    steps.push_back([=, &settings](HWND dlg) {
      SCOPED_TRACE("focus " + std::to_string(focus));
      EXPECT_TRUE(IsWindowVisible(dlg));
      EXPECT_FALSE(settings.confirmed());
      EXPECT_EQ(listItems(dlg).size(), 1u);
      EXPECT_TRUE(ruleItems(dlg).empty()) << "an empty rule edit adds nothing";
    });
  }
  steps.push_back([](HWND dlg) { click(dlg, kCancelButton); });
  run(settings, std::move(steps));
  EXPECT_FALSE(settings.confirmed());
}

TEST_F(FolderDialogTest, EscapeIsCancelWhereverTheFocusIs) {
  for (int focus : {kFolderList, kOkButton, kRuleEdit, kPinyinCheck, kHotkeyField}) {
    SCOPED_TRACE("focus " + std::to_string(focus));
    FolderSettings settings({"C:\\a"}, PathStyle::windows);
    run(settings, {[=](HWND dlg) {
          click(dlg, kAddDriveButton);
          SetFocus(GetDlgItem(dlg, focus));
          postKey(GetDlgItem(dlg, focus), VK_ESCAPE);
        }});
    EXPECT_FALSE(settings.confirmed());
  }
}

TEST_F(FolderDialogTest, EnterInTheRuleEditAddsTheRule) {
  FolderSettings settings({"C:\\a"}, PathStyle::windows);
  run(settings, {[](HWND dlg) {
                   HWND edit = GetDlgItem(dlg, kRuleEdit);
                   SetFocus(edit);
                   SetWindowTextW(edit, L"node_modules");
                   // Posted, so the rule appears only after this step returns; the next step looks
                   // for it.
                   postKey(edit, VK_RETURN);
                 },
                 [](HWND dlg) {
                   EXPECT_TRUE(IsWindowVisible(dlg));
                   EXPECT_EQ(ruleItems(dlg), std::vector<std::wstring>{L"node_modules"});
                   EXPECT_EQ(windowText(GetDlgItem(dlg, kRuleEdit)), L"");
                   click(dlg, kOkButton);
                 }});
  EXPECT_TRUE(settings.confirmed());
  EXPECT_EQ(settings.exclusions(), std::vector<std::string>{"node_modules"});
}

// The key field shows the stored key; 确定 gives back what it holds.
TEST_F(FolderDialogTest, TheKeyFieldShowsAndReturnsTheGlobalKey) {
  // One opening of the dialog with the key as stored, as the field shows it, as the test changes
  // it and as the settings give it back.
  struct Case {
    const char* name;
    std::string stored;
    WORD shown;  // HKM_GETHOTKEY on opening
    WORD typed;  // HKM_SETHOTKEY before 确定; 0xFFFF: left alone
    std::string returned;
  };
  // The low byte is the virtual key and the high byte the modifiers. Ctrl+Alt+Space is 0x20 with 2
  // | 4, so 0x0620, and Ctrl+Shift+F is 0x46 with 2 | 1, so 0x0346. The field has no flag for the
  // Windows key: `Win+Alt+F3` shows as Alt+F3, and the dialog must bring the missing part back
  // from the stored text.
  const Case cases[] = {
      {"the default, left alone", "Ctrl+Alt+Space", MAKEWORD(VK_SPACE, HOTKEYF_CONTROL | HOTKEYF_ALT), 0xFFFF,
       "Ctrl+Alt+Space"},
      {"another key typed", "Ctrl+Alt+Space", MAKEWORD(VK_SPACE, HOTKEYF_CONTROL | HOTKEYF_ALT),
       MAKEWORD('F', HOTKEYF_CONTROL | HOTKEYF_SHIFT), "Ctrl+Shift+F"},
      {"emptied: no key", "Alt+F2", MAKEWORD(VK_F2, HOTKEYF_ALT), 0, ""},
      {"no key stored", "", 0, 0xFFFF, ""},
      {"a key the settings cannot spell keeps the old one", "Alt+F2", MAKEWORD(VK_F2, HOTKEYF_ALT),
       MAKEWORD(VK_HOME, HOTKEYF_ALT), "Alt+F2"},
      {"the Windows key survives the field", "Win+Alt+F3", MAKEWORD(VK_F3, HOTKEYF_ALT), 0xFFFF, "Alt+Win+F3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderSettings settings({"C:\\a"}, PathStyle::windows);
    settings.setHotkey(c.stored);
    run(settings, {[&](HWND dlg) {
          HWND field = GetDlgItem(dlg, kHotkeyField);
          EXPECT_EQ(WORD(SendMessageW(field, HKM_GETHOTKEY, 0, 0)), c.shown);
          // Zero is a real value here, as it empties the field, so "left alone" needs a different
          // mark.
          if (c.typed != 0xFFFF) SendMessageW(field, HKM_SETHOTKEY, c.typed, 0);
          click(dlg, kOkButton);
        }});
    EXPECT_TRUE(settings.confirmed());
    // An emptied field gives an empty string, while a key without a spelling gives back the stored
    // one. The modifiers come out in a fixed order, so `Win+Alt+F3` returns as `Alt+Win+F3`.
    EXPECT_EQ(settings.hotkey(), c.returned);
  }
}

TEST_F(FolderDialogTest, TabMovesThroughTheControlsInOrderSkippingLabels) {
  FolderSettings settings({"C:\\a"}, PathStyle::windows);
  // The first control stands at the end again, so the last pair checks that Tab wraps from 取消 to
  // the folder list. The 15 entries make 14 moves.
  const int order[] = {kFolderList,       kAddFolderButton, kAddDriveButton, kRemoveButton, kPinyinCheck,
                       kVariantsCheck,    kFoldCheck,       kRuleList,       kRuleEdit,     kAddRuleButton,
                       kRemoveRuleButton, kHotkeyField,     kOkButton,       kCancelButton, kFolderList};
  std::vector<Step> steps;
  for (size_t i = 0; i + 1 < std::size(order); ++i) {
    steps.push_back([=](HWND dlg) {
      // Each move sets its own starting point, so one wrong move does not make the following ones
      // fail too.
      SetFocus(GetDlgItem(dlg, order[i]));
      PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 1);
    });
    steps.push_back([=](HWND) { EXPECT_EQ(GetDlgCtrlID(GetFocus()), order[i + 1]) << "after " << order[i]; });
  }
  steps.push_back([](HWND dlg) { click(dlg, kCancelButton); });
  run(settings, std::move(steps));
}

void typeRule(HWND dlg, std::wstring_view text) {
  // Replaces whatever the edit held. The view is copied because `SetWindowTextW` needs a
  // terminated string.
  SetWindowTextW(GetDlgItem(dlg, kRuleEdit), std::wstring(text).c_str());
  click(dlg, kAddRuleButton);
}

// The second section edits the dialog's copy: the check box and the rule list
// start as given, a refused rule is shown and kept in the edit, and only 确定
// lets the edits out.
TEST_F(FolderDialogTest, PinyinAndRulesAreEditedAndKeptOnlyWhenConfirmed) {
  const std::pair<const char*, Step> closes[] = {
      {"确定", [](HWND dlg) { click(dlg, kOkButton); }},
      {"取消", [](HWND dlg) { click(dlg, kCancelButton); }},
      {"WM_CLOSE", [](HWND dlg) { PostMessageW(dlg, WM_CLOSE, 0, 0); }},
  };
  for (const auto& [name, close] : closes) {
    SCOPED_TRACE(name);
    // The last two arguments are the exclusion rules and the pinyin switch, which starts off here
    // so that one click turns it on.
    FolderSettings settings({"C:\\a"}, PathStyle::windows, {"*.tmp", "缓存"}, false);
    run(settings, {[&](HWND dlg) {
                     EXPECT_EQ(SendMessageW(GetDlgItem(dlg, kPinyinCheck), BM_GETCHECK, 0, 0), BST_UNCHECKED);
                     EXPECT_EQ(ruleItems(dlg), (std::vector<std::wstring>{L"*.tmp", L"缓存"}));
                     click(dlg, kPinyinCheck);
                     typeRule(dlg, L"node_modules");
                     EXPECT_EQ(windowText(GetDlgItem(dlg, kRuleEdit)), L"");
                     typeRule(dlg, L"a\\b");  // a folder rule must be absolute
                     EXPECT_EQ(windowText(GetDlgItem(dlg, kRuleErrorLabel)),
                               L"无法添加“a\\b”：文件夹须写完整的绝对路径。")
                         << "the reason in the window's language, quoting the rule";
                     EXPECT_EQ(windowText(GetDlgItem(dlg, kRuleEdit)), L"a\\b");
                     click(dlg, kRemoveRuleButton);  // nothing selected: nothing removed, the reason goes
                     EXPECT_EQ(windowText(GetDlgItem(dlg, kRuleErrorLabel)), L"");
                     // Row 0 is `*.tmp`. The refused `a\b` never joined the list, so 缓存 and
                     // `node_modules` are what remains.
                     SendMessageW(GetDlgItem(dlg, kRuleList), LB_SETCURSEL, 0, 0);
                     click(dlg, kRemoveRuleButton);
                     EXPECT_EQ(ruleItems(dlg), (std::vector<std::wstring>{L"缓存", L"node_modules"}));
                     EXPECT_EQ(SendMessageW(GetDlgItem(dlg, kRuleList), LB_GETCURSEL, 0, 0), LB_ERR);
                     // The folder list is untouched by the rule edits.
                     EXPECT_EQ(listItems(dlg), std::vector<std::wstring>{L"C:\\a"});
                   },
                   close});
    // Compared as text through a `string_view`; two `const char*` values would compare addresses.
    EXPECT_EQ(settings.confirmed(), std::string_view(name) == "确定");
    // The shell reads these only when confirmed; they are the edited copy.
    EXPECT_TRUE(settings.pinyin());
    // Holds after 取消 and WM_CLOSE as well: the edits stay in the object and are not rolled back. A
    // caller has to ask `confirmed()` before it uses any of these values.
    EXPECT_EQ(settings.exclusions(), (std::vector<std::string>{"缓存", "node_modules"}));
  }
}

TEST_F(FolderDialogTest, PinyinCheckBoxStartsChecked) {
  FolderSettings settings({}, PathStyle::windows, {}, true);
  run(settings, {[&](HWND dlg) {
        EXPECT_EQ(SendMessageW(GetDlgItem(dlg, kPinyinCheck), BM_GETCHECK, 0, 0), BST_CHECKED);
        // Covers turning the switch off, the opposite direction to the test above.
        click(dlg, kPinyinCheck);
        click(dlg, kOkButton);
      }});
  EXPECT_FALSE(settings.pinyin());
}

// 简繁通用 and 忽略重音和全角 start as given and are edited apart from each
// other and from 拼音匹配.
TEST_F(FolderDialogTest, VariantsAndFoldCheckBoxesEditTheirOwnSwitch) {
  struct Case {
    const char* name;
    bool variants, fold;  // as given
    int click;
  };
  // Both switches start equal in each case. If a click reached the wrong box, or both, the results
  // would differ from the expected pair.
  const Case cases[] = {
      {"variants turned on", false, false, kVariantsCheck},
      {"fold turned on", false, false, kFoldCheck},
      {"variants turned off", true, true, kVariantsCheck},
      {"fold turned off", true, true, kFoldCheck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderSettings settings({}, PathStyle::windows);
    settings.setVariants(c.variants);
    settings.setFold(c.fold);
    run(settings, {[&](HWND dlg) {
          const auto checked = [&](int id) {
            return SendMessageW(GetDlgItem(dlg, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
          };
          EXPECT_EQ(checked(kVariantsCheck), c.variants);
          EXPECT_EQ(checked(kFoldCheck), c.fold);
          EXPECT_FALSE(checked(kPinyinCheck));
          click(dlg, c.click);
          click(dlg, kOkButton);
        }});
    EXPECT_TRUE(settings.confirmed());
    // Comparing two booleans with `!=` flips the given value just for the box that was clicked.
    // For "variants turned off", variants gives true != true, which is false, and fold gives true
    // != false, which stays true.
    EXPECT_EQ(settings.variants(), c.variants != (c.click == kVariantsCheck));
    EXPECT_EQ(settings.fold(), c.fold != (c.click == kFoldCheck));
    EXPECT_FALSE(settings.pinyin());
  }
}

TEST_F(FolderDialogTest, OwnerDisabledWhileOpenAndPostedWorkKeepsRunning) {
  FolderSettings settings({}, PathStyle::windows);
  EXPECT_TRUE(IsWindowEnabled(owner_));
  int postedWhileOpen = 0;
  run(settings, {[&](HWND) {
                   EXPECT_FALSE(IsWindowEnabled(owner_));
                   // Remembers the count at this tick. A higher one in the next step proves that
                   // posted work ran while the dialog was open, not merely before or after.
                   postedWhileOpen = posted_;
                 },
                 [&](HWND dlg) {
                   EXPECT_GT(posted_, postedWhileOpen);
                   click(dlg, kCancelButton);
                 }});
  EXPECT_TRUE(IsWindowEnabled(owner_));
  // Depends on the order of closing: the owner must be enabled again before the dialog is
  // destroyed, because Windows does not activate a disabled window and would pick another one.
  EXPECT_EQ(GetActiveWindow(), owner_);
}

TEST_F(FolderDialogTest, OwnerKeepsItsTopmostBand) {
  for (const bool topmost : {true, false}) {
    SCOPED_TRACE(topmost ? "topmost owner" : "ordinary owner");
    // Replaces the owner from `SetUp`, as each round needs its own extended style. `TearDown`
    // destroys the last one.
    DestroyWindow(owner_);
    owner_ = makeOwner(topmost ? WS_EX_TOPMOST : 0);
    FolderSettings settings({}, PathStyle::windows);
    run(settings, {[&](HWND dlg) { click(dlg, kOkButton); }});
    EXPECT_EQ((GetWindowLongW(owner_, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, topmost);
    EXPECT_TRUE(IsWindowEnabled(owner_));
  }
}

TEST_F(FolderDialogTest, PickedFolderIsAppendedAndACancelledPickAddsNothing) {
  FolderSettings settings({"C:\\a"}, PathStyle::windows);
  std::vector<std::string> answers = {"D:\\照片", ""};
  std::vector<HWND> owners;
  // Stands in for the system picker and hands out the prepared answers in turn. There are two
  // answers for two clicks, and an empty string means the pick was cancelled.
  FolderPicker picker = [&](HWND owner) {
    owners.push_back(owner);
    std::string answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  };
  run(settings, {[&](HWND dlg) {
        select(dlg, 0);
        click(dlg, kAddFolderButton);
        EXPECT_EQ(listItems(dlg), (std::vector<std::wstring>{L"C:\\a", L"D:\\照片"}));
        EXPECT_EQ(selection(dlg), -1);
        select(dlg, 1);
        click(dlg, kAddFolderButton);  // cancelled: the list stays as it is
        EXPECT_EQ(listItems(dlg).size(), 2u);
        // A cancelled pick must not reload the list, since a reload would clear the selection as
        // the successful pick did.
        EXPECT_EQ(selection(dlg), 1);
        // Checked before `owners[0]` is read. The picker's owner must be the dialog, not the
        // window beneath it, so that the dialog is the one blocked.
        ASSERT_EQ(owners.size(), 2u);
        EXPECT_EQ(owners[0], dlg);
        click(dlg, kOkButton);
      }},
      picker);
  EXPECT_EQ(settings.items(), (std::vector<std::string>{"C:\\a", "D:\\照片"}));
}

// The system's folder picker, owned by the dialog and worked through its own
// messages: a cancelled pick adds nothing, a chosen folder arrives as its path.
TEST_F(FolderDialogTest, SystemPickerCancelledOrChosen) {
  // The Windows directory exists on every machine, so the picker can select it without test data
  // on disk.
  wchar_t windowsDir[MAX_PATH];
  const UINT n = GetWindowsDirectoryW(windowsDir, MAX_PATH);
  ASSERT_GT(n, 0u);
  FolderSettings settings({}, PathStyle::windows);
  // Carries the dialog in and the found picker out. The enumeration callback must be a plain
  // function and so cannot capture, which is why it gets this pair through its LPARAM.
  std::pair<HWND, HWND> search;
  auto pickerOf = [&](HWND dlg) {
    search = {dlg, nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM lp) -> BOOL {
          auto* io = reinterpret_cast<std::pair<HWND, HWND>*>(lp);
          wchar_t cls[16];
          // `#32770` is the system's class for dialog boxes. Ownership by the dialog under test
          // keeps other dialogs out, and the visibility check waits until the picker is on screen.
          if (GetWindow(hwnd, GW_OWNER) == io->first && IsWindowVisible(hwnd) && GetClassNameW(hwnd, cls, 16) &&
              std::wstring_view(cls) == L"#32770") {
            io->second = hwnd;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.second;
  };
  // Holds the picker's instruction text when one of its children shows it.
  auto showsInstruction = [](HWND picker) {
    std::pair<std::wstring, bool> io{widen(texts::kPickFolder), false};
    EnumChildWindows(
        picker,
        [](HWND c, LPARAM lp) -> BOOL {
          auto* p = reinterpret_cast<std::pair<std::wstring, bool>*>(lp);
          if (windowText(c) == p->first) p->second = true;
          // Returning false ends the enumeration at the first match.
          return !p->second;
        },
        reinterpret_cast<LPARAM>(&io));
    return io.second;
  };
  run(settings, {// Each click blocks in the picker's loop, where the next steps run.
                 [&](HWND dlg) {
                   // This step starts first and ends last. The click does not return until the
                   // picker closes, and meanwhile the second step cancels it from the nested loop.
                   // The second click waits in the same way for the third step. Only then does
                   // this step go on to press 确定, so here the first step is the one that closes
                   // the dialog.
                   click(dlg, kAddFolderButton);
                   EXPECT_TRUE(listItems(dlg).empty());
                   click(dlg, kAddFolderButton);
                   EXPECT_EQ(listItems(dlg), std::vector<std::wstring>{std::wstring(windowsDir, n)});
                   click(dlg, kOkButton);
                 },
                 [&](HWND dlg) {
                   HWND picker = pickerOf(dlg);
                   // While the picker is not up yet, the step asks to be run again and leaves.
                   // Once the retries are used up, it falls through to the assertion below.
                   if (!picker && retryStep()) return;
                   ASSERT_NE(picker, nullptr);
                   EXPECT_FALSE(IsWindowEnabled(dlg));
                   EXPECT_TRUE(showsInstruction(picker));
                   // Posted, so this step is finished before the picker closes and the blocked
                   // click returns.
                   PostMessageW(picker, WM_COMMAND, IDCANCEL, 0);
                 },
                 [&](HWND dlg) {
                   HWND picker = pickerOf(dlg);
                   if (!picker && retryStep()) return;
                   ASSERT_NE(picker, nullptr);
                   // TRUE says that the last argument is a path string and not an item id list.
                   // This one is sent, so the folder is selected before the posted IDOK is
                   // handled.
                   SendMessageW(picker, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(windowsDir));
                   PostMessageW(picker, WM_COMMAND, IDOK, 0);
                 }});
  EXPECT_EQ(
      settings.items(),
      std::vector<std::string>{utf8::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(windowsDir), n))});
}

TEST_F(FolderDialogTest, QuitMessageClosesTheDialogAndIsKeptForTheCaller) {
  FolderSettings settings({}, PathStyle::windows);
  // No step closes the dialog here; WM_QUIT alone has to end its loop.
  run(settings, {[&](HWND) { PostQuitMessage(7); }});
  EXPECT_FALSE(settings.confirmed());
  MSG msg;
  // The dialog's loop takes WM_QUIT off the queue, so it must post it again with the same exit
  // code, or the program's outer loop would never end. Removing it here also keeps it away from
  // the loops of later tests.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_TRUE(IsWindowEnabled(owner_));
}

TEST_F(FolderDialogTest, ReturnsAtOnceWhenTheDialogCannotBeBuilt) {
  FolderSettings settings({"C:\\a"}, PathStyle::windows);
  DestroyWindow(owner_);
  HWND gone = owner_;
  // Stops `TearDown` from destroying the same window twice; `gone` keeps the dead handle for the
  // call.
  owner_ = nullptr;
  bool ran = false;
  // Called directly and not through `run`, whose steps would never get a turn. With a destroyed
  // owner the window cannot be created, and the call must return without entering its loop, so the
  // posted-work callback stays unused.
  runFolderDialog(gone, settings, [&] { ran = true; });
  EXPECT_FALSE(settings.confirmed());
  EXPECT_FALSE(ran);
  EXPECT_EQ(findFolderDialog(), nullptr);
}

}  // namespace
}  // namespace skimdex::win32
