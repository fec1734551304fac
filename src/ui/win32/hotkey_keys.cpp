/*
 * Converts the global key between its named form and the system's numbers. Both outward
 * conversions go through virtualKey and the way back through keyName, so the two helpers must
 * cover the same names.
 */
#include "ui/win32/hotkey_keys.h"

#include <commctrl.h>

#include <string>

namespace skimdex::win32 {
namespace {

UINT virtualKey(const std::string& name) {
  if (name == "Space") return VK_SPACE;
  if (name.size() == 1) return UINT(static_cast<unsigned char>(name[0]));  // 'A'-'Z', '0'-'9'
  // The one-character test must come first: a bare "F" would leave std::stoi no digits and make it
  // throw. "F5" gives VK_F1 + 5 - 1, which is VK_F5.
  return VK_F1 + UINT(std::stoi(name.substr(1))) - 1;                      // "F1".."F24"
}

std::string keyName(UINT vk) {
  if (vk == VK_SPACE) return "Space";
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return std::string(1, char(vk));
  if (vk >= VK_F1 && vk <= VK_F24) return "F" + std::to_string(vk - VK_F1 + 1);
  return "";
}

}  // namespace

SystemKey systemKey(const Hotkey& key) {
  UINT mods = 0;
  if (key.ctrl) mods |= MOD_CONTROL;
  if (key.alt) mods |= MOD_ALT;
  if (key.shift) mods |= MOD_SHIFT;
  if (key.win) mods |= MOD_WIN;
  return {mods, virtualKey(key.key)};
}

WORD controlKey(const Hotkey& key) {
  // The control has no flag for the Windows key; such a key shows without it.
  BYTE flags = 0;
  if (key.ctrl) flags |= HOTKEYF_CONTROL;
  if (key.alt) flags |= HOTKEYF_ALT;
  if (key.shift) flags |= HOTKEYF_SHIFT;
  return MAKEWORD(BYTE(virtualKey(key.key)), flags);
}

std::optional<Hotkey> fromControlKey(WORD word) {
  const BYTE flags = HIBYTE(word);
  Hotkey key;
  key.ctrl = flags & HOTKEYF_CONTROL;
  key.alt = flags & HOTKEYF_ALT;
  key.shift = flags & HOTKEYF_SHIFT;
  key.key = keyName(LOBYTE(word));
  // Shift alone is enough of a modifier; a bare F5 is refused.
  if (key.key.empty() || !(key.ctrl || key.alt || key.shift)) return std::nullopt;
  return key;
}

}  // namespace skimdex::win32
