// Fuzzes the global key's reader (the settings' "hotkey", written by hand):
// any bytes give a key or none, never a crash; a key that was read is
// written in a form that reads back as the same key, and writes the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/app/hotkey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto key = skimdex::parseHotkey(text);
  if (!key) return 0;
  const std::string written = skimdex::formatHotkey(*key);
  const auto again = skimdex::parseHotkey(written);
  if (!again || !(*again == *key) || skimdex::formatHotkey(*again) != written) std::abort();
  return 0;
}
