// The folder settings dialog: a modal window over the main window that edits
// the controller's `FolderSettings` (folder_list_model.h holds the logic;
// this file only builds the controls and wires them to it).
//
//   "觅帆会在以下目录中建立文件名索引。确定后会自动重新扫描。"
//   [ list of folders                                              ]
//   添加目录…  添加整个 C 盘  删除所选
//   "提示：首次索引整个 C 盘可能需要几分钟，之后打开都是秒开。"
//   搜索与排除                                    (bold)
//   [x] 拼音匹配
//       "用拼音或首字母查找中文名称，例如 jdbg 可找到“季度报告”"
//   "不索引以下文件夹和名称（可用 * 和 ?）"
//   [ list of exclusion rules                                      ]
//   [ rule edit                                     ]  添加  删除
//   (why the last rule was refused; empty otherwise)
//   "显示或隐藏窗口的全局快捷键："  [ key field ]
//                                                      确定  取消
//
// Sizes are in 1/96 inch scaled to the window's DPI; boxes keep a margin of 9
// and a spacing of 6; the folder list takes the spare room, the rule list
// keeps four lines. The client area is never
// smaller than 520 x 380 (nor than the controls need), and the dialog opens
// at that size, centred over the owner and kept inside its monitor's work
// area. Text is in the system's message font for the window's DPI.
//
// No button is a default button: Enter closes nothing, whichever control has
// the focus (in the rule edit it adds the rule, as 添加 does). Escape, "取消",
// the close box and Alt+F4 close without confirming; "确定" confirms, then
// closes. The key field is the system's hotkey control: it shows the
// settings' global key and, on 确定, gives back the one typed into it (a
// modifier is required; an empty field is no key, a key the settings cannot
// spell leaves the key as it was).
//
// `runFolderDialog` runs its own message loop and returns when the dialog has
// closed. While it runs the owner is disabled, and after every message the
// loop dispatches it calls runPosted (the controller's posted functions keep
// running). Afterwards the owner is enabled again and brought to the front
// without leaving or entering the topmost band. A WM_QUIT met in the loop
// closes the dialog and is posted again for the caller's loop. If the dialog
// cannot be built (an owner that is no window, out of resources) it returns at
// once without confirming.
//
// Threading: the window's thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace skimdex {
class FolderSettings;
}

namespace skimdex::win32 {

// Runs the folder picker owned by owner and returns the chosen folder as
// WTF-8, or "" when the user cancelled or nothing with a file-system path was
// chosen.
using FolderPicker = std::function<std::string(HWND owner)>;

// The system's browse-for-folder dialog, rooted at the desktop, accepting
// only file-system folders.
std::string browseForFolder(HWND owner);

void runFolderDialog(HWND owner, FolderSettings& settings, const std::function<void()>& runPosted);
// The same with another folder picker (tests).
void runFolderDialog(HWND owner, FolderSettings& settings, const std::function<void()>& runPosted,
                     const FolderPicker& picker);

// For finding the dialog and its controls from outside (tests, drivers).
inline constexpr wchar_t kFolderDialogClass[] = L"SkimdexFolderDialog";
enum FolderDialogControl : int {
  kFolderList = 1001,
  kAddFolderButton,
  kAddDriveButton,
  kRemoveButton,
  kOkButton,
  kCancelButton,
  kIntroLabel,
  kHintLabel,
  kSectionLabel,
  kPinyinCheck,
  kPinyinExample,
  kRulesLabel,
  kRuleList,
  kRuleEdit,
  kAddRuleButton,
  kRemoveRuleButton,
  kRuleErrorLabel,
  kVariantsCheck,
  kVariantsExample,
  kFoldCheck,
  kFoldExample,
  kHotkeyLabel,
  kHotkeyField,
};

}  // namespace skimdex::win32
