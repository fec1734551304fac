#include "ui/win32/type_icons.h"

#include <shellapi.h>

#include "platform/win32_text.h"

namespace skimdex::win32 {
namespace {

constexpr UINT kByName = SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_SMALLICON;

}  // namespace

HIMAGELIST TypeIcons::smallImageList() {
  SHFILEINFOW info{};
  return reinterpret_cast<HIMAGELIST>(SHGetFileInfoW(L"x", FILE_ATTRIBUTE_NORMAL, &info, sizeof info, kByName));
}

int TypeIcons::indexOf(const IconKind& kind) {
  const std::string key = kind.folder ? std::string("/") : "." + kind.extension;
  if (const auto found = cache_.find(key); found != cache_.end()) return found->second;
  // A stand-in name of the kind: only its extension and the attribute count.
  const std::wstring name = kind.folder ? std::wstring(L"folder") : L"x" + widen(key);
  SHFILEINFOW info{};
  const DWORD attributes = kind.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  const int index = SHGetFileInfoW(name.c_str(), attributes, &info, sizeof info, kByName) ? info.iIcon : -1;
  cache_.emplace(key, index);
  return index;
}

}  // namespace skimdex::win32
