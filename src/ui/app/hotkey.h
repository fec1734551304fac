// The global key that brings the window forward (the Windows program only:
// Linux desktops grant no global keys to programs, and bind `skimdex
// --toggle` in their own settings instead), as the settings spell it:
// modifiers and one key joined by "+", e.g. "Ctrl+Alt+Space".
//
// Modifiers: Ctrl, Alt, Shift, Win, each at most once, at least one of them;
// keys: A-Z, 0-9, F1-F24, Space. Names are read in any case and written as
// above, modifiers in that order. Anything else does not parse: a hand edit
// that spells an unknown key leaves the window without a global key rather
// than with a wrong one.
//
// Threading: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace skimdex {

struct Hotkey {
  bool ctrl = false, alt = false, shift = false, win = false;
  // "A".."Z", "0".."9", "F1".."F24" or "Space".
  std::string key;
  bool operator==(const Hotkey&) const = default;
};

inline constexpr std::string_view kDefaultHotkey = "Ctrl+Alt+Space";

std::optional<Hotkey> parseHotkey(std::string_view text);
std::string formatHotkey(const Hotkey& key);

}  // namespace skimdex
