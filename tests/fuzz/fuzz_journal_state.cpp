// Fuzzes the change-journal state reader: any bytes must give positions or
// an error, never a crash or a hang; positions that were read must come
// back unchanged from their written form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "index/journal_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto state = skimdex::parseJournalState(text);
  if (!state) return 0;
  auto again = skimdex::parseJournalState(skimdex::encodeJournalState(*state));
  if (!again || !(*again == *state)) std::abort();
  return 0;
}
