/*
 * Turns a result's path into wide text and hands it to the shell through the ShellPorts given to
 * the launcher. Opening reports a refusal as an error, while revealing first tries to select the
 * item and falls back to opening its parent.
 */
#include "ui/win32/launcher.h"

#include <shellapi.h>
#include <shlobj.h>

#include "base/paths.h"
#include "platform/win32_text.h"
#include "ui/win32/win_helpers.h"

namespace skimdex::win32 {
namespace {

class RealShellPorts : public ShellPorts {
 public:
  bool execute(HWND owner, const std::wstring& file, const std::wstring& workingFolder) override {
    const ComApartment com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No process handle wanted: the started program is never waited for.
    info.fMask = SEE_MASK_DEFAULT;
    info.hwnd = owner;
    info.lpVerb = nullptr;
    // Borrowed pointers: the caller's strings must outlive the ShellExecuteExW call.
    info.lpFile = file.c_str();
    info.lpDirectory = workingFolder.empty() ? nullptr : workingFolder.c_str();
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info) != FALSE;
  }

  bool showSelected(const std::wstring& item) override {
    const ComApartment com;
    PIDLIST_ABSOLUTE pidl = nullptr;
    if (FAILED(SHParseDisplayName(item.c_str(), nullptr, &pidl, 0, nullptr)) || !pidl) return false;
    // No children given: the item itself is selected in its parent.
    const HRESULT shown = SHOpenFolderAndSelectItems(pidl, 0, nullptr, 0);
    // Freed before the result is looked at, so a failed show does not leak the item list.
    CoTaskMemFree(pidl);
    return SUCCEEDED(shown);
  }
};

std::wstring parentFolder(const std::string& path) { return widen(paths::parent(PathStyle::windows, path)); }

}  // namespace

ShellPorts& realShellPorts() {
  static RealShellPorts ports;
  return ports;
}

Status Win32Launcher::open(const std::string& path) {
  if (!ports_.execute(owner_, widen(path), parentFolder(path))) return Error{"the shell cannot open " + path};
  return {};
}

Status Win32Launcher::reveal(const std::string& path) {
  if (ports_.showSelected(widen(path))) return {};
  // A fallback that opens counts as success though nothing is selected; if it fails, the error
  // names the parent folder, not the item.
  return open(paths::parent(PathStyle::windows, path));
}

}  // namespace skimdex::win32
