#include "serve/client.h"

namespace skimdex::serve {

Expected<SearchResult> searchServed(const Environment& env, const SearchRequest& req, Millis stall) {
  auto conn = connectTo(env, req.indexPath);
  if (!conn) return conn.error();
  // A server that refuses at once (too many clients) may close before the
  // request is all written: its refusal is still there to read, and says more.
  const Status sent = (*conn)->writeAll(encodeRequest(req), stall);
  char header[kFrameHeaderBytes];
  if (Status s = (*conn)->readExact(header, sizeof header, stall)) return sent ? *sent : *s;
  auto length = frameLength(std::string_view(header, sizeof header), kMaxAnswerBytes, "answer");
  if (!length) return length.error();
  std::string payload(*length, '\0');
  if (Status s = (*conn)->readExact(payload.data(), payload.size(), stall)) return *s;
  return decodeAnswer(payload);
}

}  // namespace skimdex::serve
