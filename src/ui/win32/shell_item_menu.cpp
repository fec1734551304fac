#include "ui/win32/shell_item_menu.h"

#include "platform/win32_text.h"

namespace skimdex::win32 {

ShellItemMenu::ShellItemMenu(HWND owner, const std::string& path) : owner_(owner) {
  const std::wstring wide = widen(path);
  PIDLIST_ABSOLUTE item = nullptr;
  if (FAILED(SHParseDisplayName(wide.c_str(), nullptr, &item, 0, nullptr)) || !item) return;
  IShellFolder* parent = nullptr;
  PCUITEMID_CHILD child = nullptr;
  if (SUCCEEDED(SHBindToParent(item, IID_IShellFolder, reinterpret_cast<void**>(&parent), &child)) && parent) {
    void* ui = nullptr;
    if (SUCCEEDED(parent->GetUIObjectOf(owner, 1, &child, IID_IContextMenu, nullptr, &ui))) {
      menu_ = static_cast<IContextMenu*>(ui);
    }
    parent->Release();
  }
  CoTaskMemFree(item);
  if (!menu_) return;
  menu_->QueryInterface(IID_IContextMenu3, reinterpret_cast<void**>(&menu3_));
  menu_->QueryInterface(IID_IContextMenu2, reinterpret_cast<void**>(&menu2_));
}

ShellItemMenu::~ShellItemMenu() {
  if (menu3_) menu3_->Release();
  if (menu2_) menu2_->Release();
  if (menu_) menu_->Release();
}

bool ShellItemMenu::addTo(HMENU menu, UINT first) {
  if (!menu_ || !menu) return false;
  const int before = GetMenuItemCount(menu);
  if (!AppendMenuW(menu, MF_SEPARATOR, 0, nullptr)) return false;
  const HRESULT hr = menu_->QueryContextMenu(menu, UINT(before + 1), first, 0x7FFF, CMF_NORMAL);
  // The count of ids it took is in the code part of a success.
  if (FAILED(hr) || HRESULT_CODE(hr) == 0) {
    DeleteMenu(menu, UINT(before), MF_BYPOSITION);
    return false;
  }
  first_ = first;
  return true;
}

void ShellItemMenu::invoke(UINT id) {
  if (!menu_ || id < first_) return;
  CMINVOKECOMMANDINFOEX info{};
  info.cbSize = sizeof info;
  info.fMask = CMIC_MASK_UNICODE;
  info.hwnd = owner_;
  // The verb as its offset among the shell's ids, never as text.
  info.lpVerb = MAKEINTRESOURCEA(id - first_);
  info.lpVerbW = MAKEINTRESOURCEW(id - first_);
  info.nShow = SW_SHOWNORMAL;
  menu_->InvokeCommand(reinterpret_cast<CMINVOKECOMMANDINFO*>(&info));
}

bool ShellItemMenu::forward(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
  if (menu3_) {
    LRESULT r = 0;
    if (SUCCEEDED(menu3_->HandleMenuMsg2(msg, wp, lp, &r))) {
      if (result) *result = r;
      return true;
    }
    return false;
  }
  if (menu2_ && msg != WM_MENUCHAR && SUCCEEDED(menu2_->HandleMenuMsg(msg, wp, lp))) {
    if (result) *result = msg == WM_INITMENUPOPUP ? 0 : TRUE;
    return true;
  }
  return false;
}

}  // namespace skimdex::win32
