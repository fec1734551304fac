// The system's own context menu for one file or folder (the shell's
// IContextMenu: 打开方式, 发送到, 属性, … as the file manager shows them),
// merged into a menu of ours.
//
// The item is named by its PIDL (SHParseDisplayName, then its parent
// folder's GetUIObjectOf with the child PIDL), and a chosen item is run with
// InvokeCommand and the verb's offset, never a command string: nothing in a
// path can change what runs. While the menu is up, the owner window forwards
// WM_INITMENUPOPUP, WM_DRAWITEM, WM_MEASUREITEM and WM_MENUCHAR through
// `forward`, so the shell can fill and draw its submenus (IContextMenu2/3).
//
// Bad input: a path the shell cannot parse (gone, refused) gives an empty
// object whose `addTo` adds nothing; every failure leaves our own items as
// they are.
//
// Threading: the window's thread, inside its single-threaded COM apartment.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shlobj.h>

#include <string>

namespace skimdex::win32 {

class ShellItemMenu {
 public:
  // The menu of path (WTF-8, absolute), for owner's windows.
  ShellItemMenu(HWND owner, const std::string& path);
  ~ShellItemMenu();
  ShellItemMenu(const ShellItemMenu&) = delete;
  ShellItemMenu& operator=(const ShellItemMenu&) = delete;

  // Appends the shell's items to menu, after a separator, with command ids
  // from first on (up to 0x7FFF); false when there are none.
  bool addTo(HMENU menu, UINT first);
  // Runs the item with command id `id` (one of those addTo gave).
  void invoke(UINT id);
  // A message of the owner while the menu is up: true when the shell
  // handled it, with its result in *result.
  bool forward(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);

 private:
  HWND owner_;
  UINT first_ = 0;
  IContextMenu* menu_ = nullptr;
  IContextMenu2* menu2_ = nullptr;
  IContextMenu3* menu3_ = nullptr;
};

}  // namespace skimdex::win32
