#include "settings/config.h"

#include <charconv>
#include <memory>
#include <utility>

#include "base/json.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "platform/replace_file.h"

namespace skimdex {

namespace {

// Far beyond any real settings file (a million long paths); a larger file is
// treated as unreadable rather than loaded whole into memory.
constexpr int64_t kMaxConfigBytes = int64_t(256) << 20;
// Beyond any desktop: a stored window place outside these is ignored.
constexpr int64_t kMaxWindowOffset = 1'000'000;
constexpr int64_t kMaxWindowSize = 100'000;

// ---------------------------------------------------------------------------
// Locations

std::string homeDir(const Host& host) {
  const char* name = host.fs.style() == PathStyle::windows ? "USERPROFILE" : "HOME";
  return host.env.get(name).value_or(std::string());
}

// ---------------------------------------------------------------------------
// Reading
//
// A single pass that validates the whole text and takes the known members
// into the record as it goes. A syntax error stops the pass at once; a value
// of the wrong type is remembered and the pass continues, so that malformed
// text is reported as such even when a type mismatch comes first. Values the
// record does not take are skipped by an iterative walker whose stack is one
// byte per open bracket, so deep nesting costs heap, never call stack.

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The simple case folding of the code points that fold to an ASCII letter.
char32_t foldToAscii(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp - 'A' + 'a';
  if (cp == 0x017F) return 's';  // LATIN SMALL LETTER LONG S
  if (cp == 0x212A) return 'k';  // KELVIN SIGN
  return cp;
}

// True when the name folds to `folded` (an ASCII lower-case member name). An
// exact match is a folded match too; the known names differ from each other
// even when folded, so no name can match one exactly and another only when
// folded.
bool nameMatches(std::string_view name, std::string_view folded) {
  size_t k = 0;
  for (size_t i = 0; i < name.size(); ++k) {
    const utf8::Decoded d = utf8::decode(name, i);
    if (k >= folded.size() || foldToAscii(d.cp) != char32_t(folded[k])) return false;
    i += d.len;
  }
  return k == folded.size();
}

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Expected<Config> read() {
    Config cfg;
    if (!readTop(cfg)) return *syntax_;
    if (mismatch_) return *mismatch_;
    return cfg;
  }

 private:
  bool atEnd() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }

  void skipWhite() {
    while (!atEnd() && isWhite(peek())) ++pos_;
  }

  bool fail(const char* what) { return failAt(pos_, what); }

  bool failAt(size_t at, const std::string& what) {
    if (at >= s_.size())
      syntax_ = Error{"malformed settings: " + what + " at the end of the text (offset " + std::to_string(at) + ")"};
    else syntax_ = Error{"malformed settings: " + what + " at offset " + std::to_string(at)};
    return false;
  }

  void wrongType(size_t at, const char* what) {
    if (!mismatch_)
      mismatch_ = Error{std::string("settings of the wrong type: ") + what + " at offset " + std::to_string(at)};
  }

  bool expect(char c, const char* what) {
    skipWhite();
    if (atEnd() || peek() != c) return fail(what);
    ++pos_;
    return true;
  }

  bool readTop(Config& cfg) {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") return fail("byte-order mark");
    skipWhite();
    if (atEnd()) return fail("no value");
    const size_t start = pos_;
    if (peek() == '{') {
      if (!readObject(cfg)) return false;
    } else if (peek() == 'n') {
      if (!readLiteral("null")) return false;
    } else {
      if (!skipValue()) return false;
      wrongType(start, "the settings must be a JSON object");
    }
    skipWhite();
    if (!atEnd()) return fail("unexpected text after the settings object");
    return true;
  }

  bool readObject(Config& cfg) {
    ++pos_;  // '{'
    skipWhite();
    if (!atEnd() && peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipWhite();
      if (atEnd() || peek() != '"') return fail("expected a member name in double quotes");
      std::string name;
      if (!readString(&name)) return false;
      if (!expect(':', "expected ':' after a member name")) return false;
      skipWhite();
      if (atEnd()) return fail("expected a value");
      if (nameMatches(name, "folders")) {
        if (!readFolders(cfg)) return false;
      } else if (nameMatches(name, "alwaysontop")) {
        if (!readAlwaysOnTop(cfg)) return false;
      } else if (nameMatches(name, "pinyin")) {
        if (!readOptionalBool(cfg.Pinyin)) return false;
      } else if (nameMatches(name, "variants")) {
        if (!readOptionalBool(cfg.Variants)) return false;
      } else if (nameMatches(name, "fold")) {
        if (!readOptionalBool(cfg.Fold)) return false;
      } else if (nameMatches(name, "exclusions")) {
        if (!readExclusions(cfg)) return false;
      } else if (nameMatches(name, "window")) {
        if (!readWindow(cfg)) return false;
      } else if (nameMatches(name, "hotkey")) {
        if (!readHotkey(cfg)) return false;
      } else if (nameMatches(name, "sort")) {
        if (!readSort(cfg)) return false;
      } else {
        const size_t at = pos_;
        if (!skipValue()) return false;
        cfg.Others.emplace_back(std::move(name), std::string(s_.substr(at, pos_ - at)));
      }
      skipWhite();
      if (atEnd()) return fail("expected ',' or '}'");
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return fail("expected ',' or '}'");
      ++pos_;
    }
  }

  // At a value's first byte.
  bool readFolders(Config& cfg) {
    const size_t start = pos_;
    if (peek() == 'n') {
      if (!readLiteral("null")) return false;
      cfg.Folders.reset();
      return true;
    }
    if (peek() != '[') {
      if (!skipValue()) return false;
      wrongType(start, "\"folders\" must be an array of strings or null");
      return true;
    }
    ++pos_;
    // A null element keeps what the previous "folders" member held at that
    // index, the way a decoder that reuses the earlier list behaves.
    const std::optional<std::vector<std::string>> earlier = std::move(cfg.Folders);
    std::vector<std::string> list;
    const bool read = readElements([&] {
      const size_t at = pos_;
      if (peek() == '"') {
        list.emplace_back();
        return readString(&list.back());
      }
      if (peek() == 'n') {
        if (!readLiteral("null")) return false;
        const size_t i = list.size();
        list.push_back(earlier && i < earlier->size() ? (*earlier)[i] : std::string());
        return true;
      }
      if (!skipValue()) return false;
      wrongType(at, "each element of \"folders\" must be a string or null");
      return true;
    });
    if (!read) return false;
    cfg.Folders = std::move(list);
    return true;
  }

  // The elements of an array whose '[' was just read, up to and with its
  // ']': each is handed to `element` at its first byte, which reads it
  // (false: a syntax error, already reported).
  template <class Element>
  bool readElements(Element element) {
    skipWhite();
    if (!atEnd() && peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipWhite();
      if (atEnd()) return fail("expected a value");
      if (!element()) return false;
      skipWhite();
      if (atEnd()) return fail("expected ',' or ']'");
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return fail("expected ',' or ']'");
      ++pos_;
    }
  }

  // Reads true or false into `out`. Any other value is left unread for the
  // caller, which `other` then says.
  bool readBool(bool& out, bool& other) {
    other = false;
    switch (peek()) {
      case 't':
        if (!readLiteral("true")) return false;
        out = true;
        return true;
      case 'f':
        if (!readLiteral("false")) return false;
        out = false;
        return true;
      default: other = true; return true;
    }
  }

  bool readAlwaysOnTop(Config& cfg) {
    const size_t start = pos_;
    bool other;
    if (!readBool(cfg.AlwaysOnTop, other)) return false;
    if (!other) return true;
    if (peek() == 'n') return readLiteral("null");
    if (!skipValue()) return false;
    wrongType(start, "\"alwaysOnTop\" must be true, false or null");
    return true;
  }

  // The optional members below never fail the read: a value of the wrong
  // type is skipped as if the member were absent. They came after the file
  // format was settled, so a hand edit or a future build's different shape
  // of them must not cost the user the folder list (a failed read falls back
  // to the defaults) nor set the whole file aside as .bad at the next save.

  bool readOptionalBool(bool& value) {
    bool other;
    if (!readBool(value, other)) return false;
    return !other || skipValue();  // null or the wrong type: unchanged
  }

  // Read whole or not at all: a list with one bad element is ignored rather
  // than read in part, since a rule silently dropped from the middle would
  // change what is excluded without a word.
  bool readExclusions(Config& cfg) {
    if (peek() != '[') return skipValue();  // null or the wrong type: unchanged
    ++pos_;
    std::vector<std::string> list;
    bool allStrings = true;
    const bool read = readElements([&] {
      if (peek() == '"') {
        list.emplace_back();
        return readString(&list.back());
      }
      allStrings = false;
      return skipValue();
    });
    if (!read) return false;
    if (allStrings) cfg.Exclusions = std::move(list);
    return true;
  }

  // Four integers or nothing: a place with a size of 0 or one far off any
  // desktop is a hand edit's mistake, and the system's own placement serves
  // better than a window nobody can reach.
  bool readWindow(Config& cfg) {
    if (peek() != '[') return skipValue();  // null or the wrong type: unchanged
    ++pos_;
    std::vector<int64_t> numbers;
    bool allIntegers = true;
    const bool read = readElements([&] {
      const size_t at = pos_;
      if (!skipValue()) return false;
      const std::string_view text = s_.substr(at, pos_ - at);
      int64_t n = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (ec != std::errc() || end != text.data() + text.size()) allIntegers = false;
      numbers.push_back(n);
      return true;
    });
    if (!read) return false;
    const auto within = [](int64_t n, int64_t lo, int64_t hi) { return n >= lo && n <= hi; };
    if (!allIntegers || numbers.size() != 4) return true;
    if (!within(numbers[0], -kMaxWindowOffset, kMaxWindowOffset) ||
        !within(numbers[1], -kMaxWindowOffset, kMaxWindowOffset) || !within(numbers[2], 1, kMaxWindowSize) ||
        !within(numbers[3], 1, kMaxWindowSize))
      return true;
    cfg.Window = WindowPlace{int(numbers[0]), int(numbers[1]), int(numbers[2]), int(numbers[3])};
    return true;
  }

  bool readHotkey(Config& cfg) {
    if (peek() != '"') return skipValue();  // null or the wrong type: unchanged
    std::string key;
    if (!readString(&key)) return false;
    cfg.Hotkey = std::move(key);
    return true;
  }

  bool readSort(Config& cfg) {
    if (peek() != '"') return skipValue();  // null or the wrong type: unchanged
    return readString(&cfg.Sort);
  }

  // Any JSON value, validated and dropped.
  bool skipValue() {
    std::string open;  // the brackets still open, innermost last
    for (;;) {
      // A value starts here.
      skipWhite();
      if (atEnd()) return fail("expected a value");
      const char c = peek();
      if (c == '{' || c == '[') {
        ++pos_;
        skipWhite();
        if (atEnd() || peek() != (c == '{' ? '}' : ']')) {
          open.push_back(c);
          if (c == '{' && !skipMemberName()) return false;
          continue;  // to the container's first value
        }
        ++pos_;  // an empty container is a complete value
      } else if (!skipScalar()) {
        return false;
      }
      // After a complete value: close finished containers, or go on to the
      // next value of the innermost one.
      for (;;) {
        if (open.empty()) return true;
        const char close = open.back() == '{' ? '}' : ']';
        const char* expected = close == '}' ? "expected ',' or '}'" : "expected ',' or ']'";
        skipWhite();
        if (atEnd()) return fail(expected);
        if (peek() == close) {
          ++pos_;
          open.pop_back();
          continue;
        }
        if (peek() != ',') return fail(expected);
        ++pos_;
        if (close == '}' && !skipMemberName()) return false;
        break;
      }
    }
  }

  bool skipMemberName() {
    skipWhite();
    if (atEnd() || peek() != '"') return fail("expected a member name in double quotes");
    if (!readString(nullptr)) return false;
    return expect(':', "expected ':' after a member name");
  }

  bool skipScalar() {
    switch (peek()) {
      case '"': return readString(nullptr);
      case 't': return readLiteral("true");
      case 'f': return readLiteral("false");
      case 'n': return readLiteral("null");
      default: return readNumber();
    }
  }

  bool readLiteral(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return fail("invalid literal");
    pos_ += word.size();
    return true;
  }

  bool readNumber() {
    auto digit = [&] { return !atEnd() && peek() >= '0' && peek() <= '9'; };
    const size_t start = pos_;
    if (!atEnd() && peek() == '-') ++pos_;
    if (!digit()) return failAt(start, "expected a value");
    if (peek() == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (!atEnd() && peek() == '.') {
      ++pos_;
      if (!digit()) return fail("expected a digit after the decimal point");
      while (digit()) ++pos_;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digit()) return fail("expected a digit in the exponent");
      while (digit()) ++pos_;
    }
    return true;
  }

  // Four hex digits at s_[at..]; -1 when they are not there.
  int hex4(size_t at) const {
    if (at + 4 > s_.size()) return -1;
    int v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int h = hexValue(s_[at + k]);
      if (h < 0) return -1;
      v = v << 4 | h;
    }
    return v;
  }

  // At the opening quote; appends the decoded text to *out unless out is null.
  bool readString(std::string* out) {
    std::string scratch;
    std::string& dst = out ? *out : scratch;
    ++pos_;
    for (;;) {
      if (atEnd()) return fail("unterminated string");
      const unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail("control character in a string");
      if (c == '\\') {
        if (!readEscape(dst)) return false;
        continue;
      }
      if (c < 0x80) {
        if (out) dst.push_back(char(c));
        ++pos_;
        continue;
      }
      const utf8::Decoded d = utf8::decode(s_, pos_);
      if (out) {
        if (d.valid) dst.append(s_.substr(pos_, d.len));
        else utf8::append(dst, utf8::kReplacement);
      }
      pos_ += d.len;
    }
  }

  // At the backslash.
  bool readEscape(std::string& dst) {
    const size_t start = pos_;
    ++pos_;
    if (atEnd()) return fail("unterminated string");
    const char e = peek();
    ++pos_;
    switch (e) {
      case '"': dst.push_back('"'); return true;
      case '\\': dst.push_back('\\'); return true;
      case '/': dst.push_back('/'); return true;
      case 'b': dst.push_back('\b'); return true;
      case 'f': dst.push_back('\f'); return true;
      case 'n': dst.push_back('\n'); return true;
      case 'r': dst.push_back('\r'); return true;
      case 't': dst.push_back('\t'); return true;
      case 'u': break;
      default: return failAt(start, "invalid escape in a string");
    }
    const int unit = hex4(pos_);
    if (unit < 0) return failAt(start, "invalid \\u escape in a string");
    pos_ += 4;
    char32_t cp = char32_t(unit);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate pairs only with a \u escape of a low one right after
      // it; otherwise it stands alone and the next escape is read on its own.
      const int low = pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u' ? hex4(pos_ + 2) : -1;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + char32_t(low - 0xDC00);
        pos_ += 6;
      } else {
        cp = utf8::kReplacement;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = utf8::kReplacement;
    }
    utf8::append(dst, cp);
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::optional<Error> syntax_;
  std::optional<Error> mismatch_;
};

}  // namespace

// ---------------------------------------------------------------------------

std::string appDir(const Host& host) {
  const std::string dir = dataDirPath(host.env, host.fs.style()).value_or("Skimdex");
  (void)host.fs.makePrivateFolder(dir);  // best effort: a failure shows up when the files are used
  return dir;
}

std::string configPath(const Host& host) { return paths::join(host.fs.style(), appDir(host), "config.json"); }

std::string indexPath(const Host& host) { return paths::join(host.fs.style(), appDir(host), "index.gob"); }

std::optional<std::vector<std::string>> defaultFolders(const Host& host) {
  const PathStyle style = host.fs.style();
  const std::string home = homeDir(host);
  std::vector<std::string> found;
  for (const char* name : {"Desktop", "Documents", "Downloads"}) {
    std::string path = paths::join(style, home, name);
    const auto info = host.fs.stat(path);
    if (info && info->kind == ItemKind::folder) found.push_back(std::move(path));
  }
  if (found.empty()) {
    if (home.empty()) return std::nullopt;
    found.push_back(home);
  }
  return found;
}

std::optional<Config> readConfig(const Host& host) {
  const std::string path = configPath(host);
  const auto info = host.fs.stat(path);
  if (info && info->size > kMaxConfigBytes) return std::nullopt;
  auto text = host.fs.readFile(path);
  if (!text) return std::nullopt;
  auto parsed = parseConfig(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Config loadConfig(const Host& host) {
  Config cfg = readConfig(host).value_or(Config{});
  if (!cfg.Folders || cfg.Folders->empty()) cfg.Folders = defaultFolders(host);
  return cfg;
}

Status saveConfig(const Host& host, const Config& cfg) {
  FileSystem& fs = host.fs;
  const std::string path = configPath(host);
  std::string target = path;
  bool keepBad = false;
  if (const auto at = fs.lstat(path)) {
    // A linked settings file (kept by a dotfile manager) is replaced where it
    // really lives, so the link survives and keeps pointing at the settings.
    if (at->kind == ItemKind::link) {
      auto real = fs.realPath(path);
      if (!real) return Error{"resolve " + path + ": " + real.error().text};
      target = std::move(*real);
    }
    // Renaming over a file needs only the folder's permission; a write in
    // place would need the file's. Asking for the latter keeps a file the
    // user locked (chmod 000, 0400, read-only) from being replaced.
    if (Status denied = fs.checkReadWrite(target); !denied.ok())
      return Error{"open " + target + ": " + denied.error().text};
    const auto info = fs.stat(target);
    if (!info) return Error{"stat " + target + ": " + info.error().text};
    if (info->size > kMaxConfigBytes) {
      keepBad = true;  // never loaded, so what it holds would be lost
    } else {
      auto text = fs.readFile(target);
      if (!text) return Error{"read " + target + ": " + text.error().text};
      keepBad = !parseConfig(*text);
    }
  }
  const std::string text = encodeConfig(cfg);
  Expected<Replacement> next = Replacement::prepare(fs, target, [&](WritableFile& f) { return f.write(text); });
  if (!next) return next.error();
  // Text the user wrote that could not be read is set aside, one generation
  // deep, instead of being replaced by what was saved over it.
  const std::string bad = target + ".bad";
  if (keepBad) {
    if (Status st = fs.rename(target, bad); !st.ok())
      return Error{"rename " + target + " " + bad + ": " + st.error().text};
  }
  if (Status st = next->commit(); !st.ok()) {
    if (keepBad && !fs.lstat(target)) (void)fs.rename(bad, target);
    return st;
  }
  return {};
}

std::string encodeConfig(const Config& cfg) {
  std::string out = "{\n  \"folders\": ";
  if (!cfg.Folders) {
    out += "null";
  } else if (cfg.Folders->empty()) {
    out += "[]";
  } else {
    out += "[\n";
    const auto& list = *cfg.Folders;
    for (size_t i = 0; i < list.size(); ++i) {
      out += "    ";
      json::appendString(out, list[i]);
      out += i + 1 < list.size() ? ",\n" : "\n";
    }
    out += "  ]";
  }
  out += ",\n  \"alwaysOnTop\": ";
  out += cfg.AlwaysOnTop ? "true" : "false";
  // Written only when set, so default settings keep the bytes older builds
  // wrote and read.
  if (cfg.Pinyin) out += ",\n  \"pinyin\": true";
  if (cfg.Variants) out += ",\n  \"variants\": true";
  if (cfg.Fold) out += ",\n  \"fold\": true";
  if (!cfg.Exclusions.empty()) {
    out += ",\n  \"exclusions\": [\n";
    const auto& list = cfg.Exclusions;
    for (size_t i = 0; i < list.size(); ++i) {
      out += "    ";
      json::appendString(out, list[i]);
      out += i + 1 < list.size() ? ",\n" : "\n";
    }
    out += "  ]";
  }
  if (!cfg.Sort.empty()) {
    out += ",\n  \"sort\": ";
    json::appendString(out, cfg.Sort);
  }
  if (cfg.Window) {
    const WindowPlace& w = *cfg.Window;
    out += ",\n  \"window\": [" + std::to_string(w.x) + ", " + std::to_string(w.y) + ", " + std::to_string(w.width) +
           ", " + std::to_string(w.height) + "]";
  }
  if (cfg.Hotkey) {
    out += ",\n  \"hotkey\": ";
    json::appendString(out, *cfg.Hotkey);
  }
  // Another build's members, kept for it; a name read with bad bytes or a
  // lone surrogate comes back with U+FFFD in their place.
  for (const auto& [name, value] : cfg.Others) {
    out += ",\n  ";
    json::appendString(out, name);
    out += ": ";
    out += value;
  }
  out += "\n}";
  return out;
}

Expected<Config> parseConfig(std::string_view text) { return Reader(text).read(); }

}  // namespace skimdex
