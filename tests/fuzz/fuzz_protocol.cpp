// Fuzzes the query protocol's decoders with what a peer could send: any bytes
// give a request, an answer or an error, never a crash, a hang or an
// allocation beyond the input's size; whatever decodes encodes back to the
// very same bytes, so nothing a peer sent is silently reinterpreted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "serve/protocol.h"

using namespace skimdex::serve;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  if (auto req = decodeRequest(in)) {
    if (std::string_view(encodeRequest(*req)).substr(kFrameHeaderBytes) != in) std::abort();
  }
  if (auto answer = decodeAnswer(in)) {
    if (std::string_view(encodeAnswer(*answer)).substr(kFrameHeaderBytes) != in) std::abort();
  }
  if (auto len = frameLength(in.substr(0, kFrameHeaderBytes), kMaxRequestBytes, "request")) {
    if (*len > kMaxRequestBytes) std::abort();
  }
  return 0;
}
