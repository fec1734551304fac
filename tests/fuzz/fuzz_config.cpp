// Fuzzes the settings reader: any bytes must give a record or an error, never
// a crash or a hang; a record that was read must survive writing and reading
// again unchanged. The input is also used as a folder name, which must come
// back from the written form with only its bad UTF-8 bytes replaced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "settings/config.h"

using skimdex::Config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = skimdex::parseConfig(text);
  if (parsed) {
    auto again = skimdex::parseConfig(skimdex::encodeConfig(*parsed));
    if (!again || !(*again == *parsed)) std::abort();
  }

  Config named;
  named.Folders = std::vector<std::string>{std::string(text)};
  auto back = skimdex::parseConfig(skimdex::encodeConfig(named));
  if (!back || !back->Folders || back->Folders->size() != 1 || (*back->Folders)[0] != skimdex::utf8::sanitize(text))
    std::abort();
  return 0;
}
