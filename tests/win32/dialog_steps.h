// Working the modal folder dialog from a test: runFolderDialog blocks (in a
// test's own call, or inside the main window's "索引目录" click), so the
// steps run from a thread timer that the dialog's loop dispatches. Timer
// messages come only when nothing else is queued, so whatever one step posts
// has been handled before the next runs. Each step gets the dialog's window.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "ui/win32/folder_dialog.h"

namespace skimdex::win32 {

using DialogStep = std::function<void(HWND dlg)>;

// The folder dialog shown on this thread, if any.
inline HWND findFolderDialog() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM out) -> BOOL {
        wchar_t cls[64];
        if (GetClassNameW(hwnd, cls, 64) && std::wstring_view(cls) == kFolderDialogClass && IsWindowVisible(hwnd)) {
          *reinterpret_cast<HWND*>(out) = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

struct DialogSteps {
  std::vector<DialogStep> steps;
  size_t next = 0;
  int idleTicks = 0;
  int retries = 0;  // for steps that wait for a window of their own
  bool forcedClose = false;

  // One timer tick: the next step on the shown dialog. A dialog still open
  // 100 ticks after the last step is closed, so a test that expected it to
  // close fails rather than hangs.
  void tick() {
    HWND dlg = findFolderDialog();
    if (!dlg) return;
    if (next < steps.size()) {
      steps[next++](dlg);
    } else if (++idleTicks > 100 && !forcedClose) {
      forcedClose = true;
      PostMessageW(dlg, WM_CLOSE, 0, 0);
    }
  }
};

}  // namespace skimdex::win32
