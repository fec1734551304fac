// The query protocol between skimdex-cli and a program that serves an index
// (serve/server.h): one request, one answer, then the connection closes.
//
// Every message is a frame: the payload's length as 4 bytes little-endian,
// then the payload. Payloads start with the protocol version (one byte,
// kProtocolVersion); integers are little-endian, texts are a 4-byte length
// and their bytes (raw: paths need not be UTF-8).
//
//   request   version, filter (0 all, 1 files, 2 folders), style (0 windows,
//             1 posix), options (bit 0 pinyin, bit 1 variants, bit 2 fold,
//             bit 3 reverse, bit 4 all; the other bits must be 0), sort (0 relevance,
//             1 name, 2 path, 3 size, 4 date), index path, query text,
//             shown count (4 bytes, SearchOptions::show, 1 to kMaxShow)
//   answer    version, 0, collected (8 bytes; above kCollectCap when
//             sorted), count (4 bytes, at most collected), then per result:
//             Dir (4), Name, Size (8), Mod (8), IsDir (1 byte, 0 or 1),
//             Path, Score (the double's 8 bytes)
//   refusal   version, 1, message text
//   error     version, 2, the malformed query's QueryError: kind (1 byte,
//             1..kQueryErrorKinds), position (4 bytes), detail text
//
// The answer carries the SearchResult itself, so a client prints it exactly as
// it would print a search it ran; the index path in the request lets a server
// refuse a client that reached it for another index. An answer holds at
// most kMaxShow results whatever `all` says, so a server never makes more
// than that for one client; a client wanting more reads the file.
//
// Limits: a request payload above kMaxRequestBytes and an answer payload
// above kMaxAnswerBytes are refused from their length alone, before anything
// is allocated. Decoding checks every length against the bytes that are
// there and every enumerated value against its range, and wants the payload
// used up exactly; anything else is an Error naming what was wrong.
//
// Threading: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/paths.h"
#include "search/query.h"

namespace skimdex::serve {

// 2: the request's options byte (pinyin), so a served answer is the one a
// direct search with the same options gives. 3: the other SearchOptions and
// the sort byte, and the error answer.
inline constexpr uint8_t kProtocolVersion = 3;
inline constexpr size_t kFrameHeaderBytes = 4;
inline constexpr uint32_t kMaxRequestBytes = 64 * 1024;
inline constexpr uint32_t kMaxAnswerBytes = 32 * 1024 * 1024;

struct SearchRequest {
  std::string indexPath;
  std::string query;
  TypeFilter filter = TypeFilter::all;
  PathStyle style = PathStyle::native;
  SearchOptions options;
};

// Whole frames, header included. An answer whose payload would pass
// kMaxAnswerBytes (names and paths can be long) is encoded as a refusal.
std::string encodeRequest(const SearchRequest& req);
std::string encodeAnswer(const SearchResult& result);
std::string encodeRefusal(std::string_view message);

// The payload length a frame header announces, or an Error when it is above
// max ("request of N bytes is over the limit of M").
Expected<uint32_t> frameLength(std::string_view header, uint32_t max, const char* what);

// Payloads (without the header).
Expected<SearchRequest> decodeRequest(std::string_view payload);
// An answer's result (with its error for an error answer), or the refusal's
// message as the Error.
Expected<SearchResult> decodeAnswer(std::string_view payload);

}  // namespace skimdex::serve
