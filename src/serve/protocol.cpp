/*
 * Turns search requests and answers into length-prefixed frames and back. Encoders reserve the
 * header, append the version and the fields in wire order, and fill in the length last. Decoders
 * take a payload without its header and pull the fields out through a bounds-checked reader in the
 * same order, so a change to one side needs the same change on the other. Raw numbers are checked
 * against their ranges before they become enums, flags or container sizes.
 */
#include "serve/protocol.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace skimdex::serve {

namespace {

constexpr uint8_t kAnswer = 0;
// A result's bytes besides its name and path: Dir, two text lengths, Size,
// Mod, IsDir and the score.
constexpr size_t kResultFixedBytes = 4 + 4 + 8 + 8 + 1 + 4 + 8;
constexpr uint8_t kRefusal = 1;
constexpr uint8_t kQueryErrorAnswer = 2;

constexpr uint8_t kPinyinBit = 1, kVariantsBit = 2, kFoldBit = 4, kReverseBit = 8, kAllBit = 16;
// A new option bit has to be added here as well, or decodeRequest refuses requests that set it.
constexpr uint8_t kKnownOptions = kPinyinBit | kVariantsBit | kFoldBit | kReverseBit | kAllBit;

void putU8(std::string& out, uint8_t v) { out.push_back(char(v)); }

// Shifts instead of copying memory, so the bytes come out low first on any host: 258 as uint32_t
// gives 02 01 00 00. Negative values keep their two's complement bytes, so an int64_t of -1 gives
// eight FF bytes.
template <class T>
void putLe(std::string& out, T v) {
  char bytes[sizeof(T)];
  for (size_t k = 0; k < sizeof(T); ++k) bytes[k] = char(uint8_t(uint64_t(v) >> (8 * k)));
  out.append(bytes, sizeof(T));
}

void putText(std::string& out, std::string_view s) {
  putLe<uint32_t>(out, uint32_t(s.size()));
  out.append(s);
}

// Reserves room for the header; `finish` fills it in once the payload is known.
// `bytes`: the whole frame's size, when known.
std::string start(size_t bytes = 0) {
  std::string out;
  out.reserve(bytes);
  // Assigning within the reserved capacity keeps it, so a frame whose size was given is appended
  // to without reallocating.
  out.assign(kFrameHeaderBytes, '\0');
  putU8(out, kProtocolVersion);
  return out;
}

// The length leaves out the header itself. A refusal with the text "no" has a payload of 1 + 1 + 4
// + 2 = 8 bytes, so the header becomes 08 00 00 00 and the frame is 12 bytes long.
std::string finish(std::string frame) {
  const uint32_t n = uint32_t(frame.size() - kFrameHeaderBytes);
  for (size_t k = 0; k < kFrameHeaderBytes; ++k) frame[k] = char(uint8_t(n >> (8 * k)));
  return frame;
}

// Reads a payload front to back; the first failure sticks and names its field.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  bool u8(uint8_t& v, const char* field) {
    if (!need(1, field)) return false;
    v = uint8_t(in_[pos_++]);
    return true;
  }
  template <class T>
  bool le(T& v, const char* field) {
    if (!need(sizeof(T), field)) return false;
    uint64_t x = 0;
    // The cast to uint8_t matters where char is signed: a byte of 80 would otherwise extend its
    // sign into all the higher bytes.
    for (size_t k = 0; k < sizeof(T); ++k) x |= uint64_t(uint8_t(in_[pos_ + k])) << (8 * k);
    pos_ += sizeof(T);
    v = T(x);
    return true;
  }
  // The announced length is checked against the bytes left before the string is made, so a false
  // length cannot cause a large allocation.
  bool text(std::string& s, const char* field) {
    uint32_t n = 0;
    if (!le(n, field) || !need(n, field)) return false;
    s.assign(in_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  size_t left() const { return in_.size() - pos_; }
  bool version() {
    uint8_t v = 0;
    if (!u8(v, "version")) return false;
    if (v != kProtocolVersion)
      return fail("unsupported protocol version " + std::to_string(v) + " (this program speaks " +
                  std::to_string(kProtocolVersion) + ")");
    return true;
  }
  bool end() {
    if (pos_ != in_.size()) return fail(std::to_string(in_.size() - pos_) + " bytes after the end");
    return true;
  }
  // Returns false so that a check can end with it. Later reads are not blocked after a failure;
  // callers stop at the first one through their || chains.
  bool fail(std::string what) {
    if (err_.empty()) err_ = std::move(what);
    return false;
  }
  Error error(const char* message) const { return Error{std::string(message) + ": " + err_}; }

 private:
  // pos_ never passes the end, so the subtraction cannot wrap, whereas pos_ + n could where size_t
  // is 32 bits and n comes from the peer.
  bool need(size_t n, const char* field) {
    if (in_.size() - pos_ >= n) return true;
    return fail(std::string("truncated at ") + field);
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string err_;
};

}  // namespace

std::string encodeRequest(const SearchRequest& req) {
  std::string out = start();
  putU8(out, uint8_t(req.filter));
  putU8(out, uint8_t(req.style));
  const SearchOptions& o = req.options;
  putU8(out, uint8_t((o.pinyin ? kPinyinBit : 0) | (o.variants ? kVariantsBit : 0) | (o.fold ? kFoldBit : 0) |
                     (o.reverse ? kReverseBit : 0) | (o.all ? kAllBit : 0)));
  putU8(out, uint8_t(o.sort));
  putText(out, req.indexPath);
  putText(out, req.query);
  // decodeRequest refuses counts outside 1 to kMaxShow, so they are brought into range here: 0 is
  // sent as 1.
  putLe<uint32_t>(out, uint32_t(std::clamp<size_t>(o.show, 1, kMaxShow)));
  return finish(std::move(out));
}

std::string encodeRefusal(std::string_view message) {
  std::string out = start();
  putU8(out, kRefusal);
  putText(out, message);
  return finish(std::move(out));
}

namespace {

std::string encodeQueryError(const QueryError& error) {
  std::string out = start();
  putU8(out, kQueryErrorAnswer);
  putU8(out, uint8_t(error.kind));
  putLe<uint32_t>(out, error.position);
  putText(out, error.detail);
  return finish(std::move(out));
}

}  // namespace

std::string encodeAnswer(const SearchResult& result) {
  // An error takes the place of the whole answer: neither the count nor any results are sent with
  // it.
  if (result.error) return encodeQueryError(*result.error);
  // Sized first: 300 results are about 50 KB, which grown by doubling were
  // copied a dozen times.
  size_t payload = 1 + 1 + 8 + 4;
  // Must match what the loop below writes. The fixed part of a result is 37 bytes, so one with a
  // 5-byte name and a 20-byte path adds 62, giving a payload of 14 + 62 = 76.
  for (const Result& r : result.shown) payload += kResultFixedBytes + r.E.Name.size() + r.Path.size();
  if (payload > kMaxAnswerBytes)
    return encodeRefusal("the answer is over the limit of " + std::to_string(kMaxAnswerBytes) + " bytes");
  std::string out = start(kFrameHeaderBytes + payload);
  putU8(out, kAnswer);
  putLe<int64_t>(out, result.collected);
  putLe<uint32_t>(out, uint32_t(result.shown.size()));
  for (const Result& r : result.shown) {
    putLe<uint32_t>(out, r.E.Dir);
    putText(out, r.E.Name);
    putLe<int64_t>(out, r.E.Size);
    putLe<int64_t>(out, r.E.Mod);
    putU8(out, r.E.IsDir ? 1 : 0);
    putText(out, r.Path);
    // Sent as its bit pattern, so the client gets exactly the same double, with no rounding
    // through text.
    putLe<uint64_t>(out, std::bit_cast<uint64_t>(r.Score));
  }
  return finish(std::move(out));
}

// Header bytes 10 01 00 00 (hex) give 16 + 256 = 272. A length equal to max passes, and so does 0,
// which the decoders then refuse as truncated at the version.
Expected<uint32_t> frameLength(std::string_view header, uint32_t max, const char* what) {
  if (header.size() != kFrameHeaderBytes) return Error{std::string(what) + ": truncated frame header"};
  uint32_t n = 0;
  for (size_t k = 0; k < kFrameHeaderBytes; ++k) n |= uint32_t(uint8_t(header[k])) << (8 * k);
  if (n > max)
    return Error{std::string(what) + " of " + std::to_string(n) + " bytes is over the limit of " + std::to_string(max) +
                 " bytes"};
  return n;
}

// The chain stops at the first field that fails, and in.error names it. The range checks wait
// until the whole payload has been read, so a truncated request is reported as such even if an
// earlier value is unknown.
Expected<SearchRequest> decodeRequest(std::string_view payload) {
  Reader in(payload);
  SearchRequest req;
  uint8_t filter = 0, style = 0, options = 0, sort = 0;
  uint32_t show = 0;
  if (!in.version() || !in.u8(filter, "type filter") || !in.u8(style, "path style") || !in.u8(options, "options") ||
      !in.u8(sort, "sort") || !in.text(req.indexPath, "index path") || !in.text(req.query, "query") ||
      !in.le(show, "shown count") || !in.end())
    return in.error("malformed request");
  if (filter > uint8_t(TypeFilter::folders))
    return Error{"malformed request: unknown type filter " + std::to_string(filter)};
  if (style != uint8_t(PathStyle::windows) && style != uint8_t(PathStyle::posix))
    return Error{"malformed request: unknown path style " + std::to_string(style)};
  // Options of 33 (bits 1 and 32) leave 32 after the mask and are refused, rather than answered
  // with an option silently ignored.
  if (options & ~kKnownOptions) return Error{"malformed request: unknown options " + std::to_string(options)};
  if (sort > uint8_t(SortKey::date)) return Error{"malformed request: unknown sort " + std::to_string(sort)};
  if (show < 1 || show > kMaxShow)
    return Error{"malformed request: a shown count of " + std::to_string(show) + " is outside 1 to " +
                 std::to_string(kMaxShow)};
  req.options = {.pinyin = (options & kPinyinBit) != 0,
                 .variants = (options & kVariantsBit) != 0,
                 .fold = (options & kFoldBit) != 0,
                 .sort = SortKey(sort),
                 .reverse = (options & kReverseBit) != 0,
                 .show = show,
                 .all = (options & kAllBit) != 0};
  req.filter = TypeFilter(filter);
  req.style = PathStyle(style);
  return req;
}

namespace {

// After the kind byte: a malformed query's error, as the search gave it.
Expected<SearchResult> decodeQueryError(Reader& in) {
  uint8_t kind = 0;
  SearchResult r;
  // Created first so the fields can be read straight into it; its presence is also what marks the
  // result as an error.
  r.error.emplace();
  if (!in.u8(kind, "error kind") || !in.le(r.error->position, "error position") ||
      !in.text(r.error->detail, "error detail") || !in.end())
    return in.error("malformed answer");
  if (kind < 1 || kind > kQueryErrorKinds) return Error{"malformed answer: error kind " + std::to_string(kind)};
  r.error->kind = QueryErrorKind(kind);
  return r;
}

}  // namespace

// The kind byte picks the layout of the rest. A refusal comes back as an Error, while a malformed
// query comes back as a successful result whose error is set, so callers must check both.
Expected<SearchResult> decodeAnswer(std::string_view payload) {
  Reader in(payload);
  uint8_t kind = 0;
  if (!in.version() || !in.u8(kind, "answer kind")) return in.error("malformed answer");
  if (kind == kRefusal) {
    std::string message;
    if (!in.text(message, "message") || !in.end()) return in.error("malformed answer");
    return Error{"the server refused: " + message};
  }
  if (kind == kQueryErrorAnswer) return decodeQueryError(in);
  if (kind != kAnswer) return Error{"malformed answer: unknown kind " + std::to_string(kind)};

  SearchResult r;
  uint32_t count = 0;
  if (!in.le(r.collected, "collected count") || !in.le(count, "result count")) return in.error("malformed answer");
  // The count is held to the bytes there are before anything is made of it.
  if (r.collected < 0 || count > r.collected || count > in.left() / kResultFixedBytes)
    return Error{"malformed answer: " + std::to_string(count) + " results of " + std::to_string(r.collected) +
                 " collected"};
  // The check above bounds this allocation: with 100 bytes left, 100 / 37 allows at most 2
  // results, so a count of 3 has already been refused.
  r.shown.resize(count);
  for (Result& x : r.shown) {
    uint8_t isDir = 0;
    uint64_t score = 0;
    if (!in.le(x.E.Dir, "Dir") || !in.text(x.E.Name, "Name") || !in.le(x.E.Size, "Size") || !in.le(x.E.Mod, "Mod") ||
        !in.u8(isDir, "IsDir") || !in.text(x.Path, "path") || !in.le(score, "score"))
      return in.error("malformed answer");
    if (isDir > 1) return Error{"malformed answer: IsDir is " + std::to_string(isDir)};
    x.E.IsDir = isDir != 0;
    x.Score = std::bit_cast<double>(score);
  }
  if (!in.end()) return in.error("malformed answer");
  return r;
}

}  // namespace skimdex::serve
