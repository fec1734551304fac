/*
 * Converts between a hotkey's text and its flags and key name. Parsing cuts the text at each "+":
 * every part before the last must be a modifier, and the last must be the key. Spaces are not
 * trimmed, so "Ctrl + A" is refused.
 */
#include "ui/app/hotkey.h"

#include <cctype>

namespace skimdex {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  // Equal lengths keep the loop inside both views.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The key's written name, or "" when it names no key of the set.
std::string keyName(std::string_view part) {
  if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0])))
    return std::string(1, char(std::toupper(static_cast<unsigned char>(part[0]))));
  if (sameName(part, "Space")) return "Space";
  // At most two digits follow the F, so n cannot overflow. A lone "F" was already taken as a
  // letter above.
  if (part.size() >= 2 && part.size() <= 3 && (part[0] == 'F' || part[0] == 'f')) {
    int n = 0;
    for (char c : part.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return "";
      n = n * 10 + (c - '0');
    }
    // "F24" passes; "F25" and "F05" do not.
    if (part[1] != '0' && n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return "";
}

}  // namespace

std::optional<Hotkey> parseHotkey(std::string_view text) {
  Hotkey out;
  for (;;) {
    const size_t plus = text.find('+');
    const std::string_view part = text.substr(0, plus);
    if (plus == std::string_view::npos) {
      // After a trailing "+" this part is empty, which names no key, so "Ctrl+" fails.
      out.key = keyName(part);
      if (out.key.empty() || !(out.ctrl || out.alt || out.shift || out.win)) return std::nullopt;
      return out;
    }
    bool* flag = sameName(part, "Ctrl")    ? &out.ctrl
                 : sameName(part, "Alt")   ? &out.alt
                 : sameName(part, "Shift") ? &out.shift
                 : sameName(part, "Win")   ? &out.win
                                           : nullptr;
    // An unknown name or a repeat, as in "Ctrl+Ctrl+A", fails the whole text.
    if (!flag || *flag) return std::nullopt;
    *flag = true;
    text.remove_prefix(plus + 1);
  }
}

// The fixed order normalizes spelling: "shift+ctrl+f5" parsed and formatted gives "Ctrl+Shift+F5".
std::string formatHotkey(const Hotkey& key) {
  std::string out;
  if (key.ctrl) out += "Ctrl+";
  if (key.alt) out += "Alt+";
  if (key.shift) out += "Shift+";
  if (key.win) out += "Win+";
  return out + key.key;
}

}  // namespace skimdex
