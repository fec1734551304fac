// The global key (ui/app/hotkey.h) in the system's terms: the modifiers and
// virtual key RegisterHotKey takes, and the word the hotkey control
// (HKM_SETHOTKEY / HKM_GETHOTKEY) holds.
//
// Threading: pure functions.
#pragma once

#include <windows.h>

#include <optional>

#include "ui/app/hotkey.h"

namespace skimdex::win32 {

struct SystemKey {
  UINT modifiers;  // MOD_CONTROL, MOD_ALT, MOD_SHIFT, MOD_WIN
  UINT vk;
};
SystemKey systemKey(const Hotkey& key);

// The control's word: the virtual key in the low byte, HOTKEYF_* above it.
WORD controlKey(const Hotkey& key);
// None for an empty control or a key outside hotkey.h's set.
std::optional<Hotkey> fromControlKey(WORD word);

}  // namespace skimdex::win32
