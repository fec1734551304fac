#include "serve/client.h"

namespace skimdex::serve {

Expected<SearchResult> searchServed(const Environment& env, const SearchRequest& req, Millis patience) {
  SearchRequest asked = req;
  asked.indexPath = indexIdentity(req.indexPath);
  auto conn = connectTo(env, asked.indexPath);
  if (!conn) return conn.error();
  const Deadline until = deadlineIn(patience);
  // A server that refuses at once (too many clients) may close before the
  // request is all written: its refusal is still there to read, and says more.
  const Status sent = (*conn)->writeAll(encodeRequest(asked), until);
  char header[kFrameHeaderBytes];
  if (Status s = (*conn)->readExact(header, sizeof header, until); !s.ok()) return sent.ok() ? s.error() : sent.error();
  auto length = frameLength(std::string_view(header, sizeof header), kMaxAnswerBytes, "answer");
  if (!length) return length.error();
  std::string payload(*length, '\0');
  if (Status s = (*conn)->readExact(payload.data(), payload.size(), until); !s.ok()) return s.error();
  return decodeAnswer(payload);
}

}  // namespace skimdex::serve
