/*
 * Writes and reads the small text file that keeps journal positions with a stored index.
 * `encodeJournalState` and `parseJournalState` mirror each other line by line, so a change to one
 * needs the same change in the other. Storing encodes first and hands the text to `replaceFile`;
 * loading reads up to a fixed limit and leaves every check of the content to the parser.
 */
#include "index/journal_state.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/replace_file.h"

namespace skimdex {
namespace {

constexpr std::string_view kMagic = "skimdex change journals 1";
constexpr std::string_view kBuilt = "built ";
constexpr std::string_view kScope = "scope ";

std::string hex16(uint64_t v) {
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(v));
  return out;
}

// FNV-1a, with a separator after each part so that parts cannot run together.
void mix(uint64_t& h, std::string_view part) {
  for (unsigned char c : part) h = (h ^ c) * 0x100000001b3ull;
  h = (h ^ 0xff) * 0x100000001b3ull;
}

template <class T>
bool number(std::string_view s, T& out, int base = 10) {
  // `from_chars` accepts a minus sign for signed types; refusing signs here means that times and
  // USNs read back are not negative.
  if (s.empty() || s[0] == '+' || s[0] == '-') return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  // The whole text must be used up: "12x" stops at the "x" and fails, and a value too large for T
  // comes back as an error code.
  return ec == std::errc() && end == s.data() + s.size();
}

bool plainName(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

Expected<JournalPosition> volumeLine(std::string_view line) {
  JournalPosition p;
  // In "00000000000000ff 1234 C:" a is 16 and b is 21, so the number is the 4 characters from 17.
  // The volume is the rest of the line and may itself hold spaces.
  const size_t a = line.find(' '), b = a == line.npos ? a : line.find(' ', a + 1);
  if (b == line.npos || a != 16 || !number(line.substr(0, a), p.journalId, 16) ||
      !number(line.substr(a + 1, b - a - 1), p.nextUsn) || !plainName(line.substr(b + 1)))
    return Error{"not a volume line"};
  p.volume = std::string(line.substr(b + 1));
  return p;
}

}  // namespace

uint64_t journalScope(const std::vector<std::string>& folders, const Exclusions& rules) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const std::string& f : folders) mix(h, f);
  // Marks where the folders end, so a folder and a rule do not trade places in the digest. Order
  // counts too: the same folders listed in another order give another scope.
  mix(h, "rules");
  for (const ExclusionRule& r : rules.rules()) mix(h, (r.kind == ExclusionRule::Kind::folder ? "f" : "p") + r.text);
  return h;
}

std::string journalStatePath(const std::string& indexPath) { return indexPath + ".journal"; }

std::string encodeJournalState(const JournalState& state) {
  std::string out = std::string(kMagic) + "\n" + std::string(kBuilt) + std::to_string(state.indexBuiltAt) + "\n" +
                    std::string(kScope) + hex16(state.scope) + "\n";
  for (const JournalPosition& p : state.volumes)
    out += hex16(p.journalId) + " " + std::to_string(p.nextUsn) + " " + p.volume + "\n";
  return out;
}

Expected<JournalState> parseJournalState(std::string_view text, const std::string& name) {
  if (text.size() > kMaxJournalStateBytes)
    return Error{name + ": larger than " + std::to_string(kMaxJournalStateBytes) + " bytes"};
  JournalState state;
  size_t at = 0;
  int line = 1;
  for (; at < text.size(); ++line) {
    const size_t end = text.find('\n', at);
    const auto fail = [&](const std::string& why) {
      return Error{name + ": line " + std::to_string(line) + ": " + why};
    };
    if (end == text.npos) return fail("cut short");
    const std::string_view l = text.substr(at, end - at);
    at = end + 1;
    if (line == 1) {
      if (l != kMagic) return fail("not a change journal state");
    } else if (line == 2) {
      if (l.substr(0, kBuilt.size()) != kBuilt || !number(l.substr(kBuilt.size()), state.indexBuiltAt))
        return fail("no index time");
    } else if (line == 3) {
      // `substr` throws when its start lies beyond the end, so the start is capped for lines
      // shorter than the prefix.
      const std::string_view digits = l.substr(std::min(l.size(), kScope.size()));
      if (l.substr(0, kScope.size()) != kScope || digits.size() != 16 || !number(digits, state.scope, 16))
        return fail("no scope");
    } else {
      Expected<JournalPosition> p = volumeLine(l);
      if (!p) return fail(p.error().text);
      for (const JournalPosition& q : state.volumes)
        if (q.volume == p->volume) return fail("volume " + q.volume + " named twice");
      state.volumes.push_back(std::move(*p));
    }
  }
  // `line` is one more than the lines read. Three header lines leave it at 4, so a state without
  // volume lines is accepted and one lacking a header line is not.
  if (line <= 3) return Error{name + ": cut short"};
  return state;
}

Status storeJournalState(FileSystem& fs, const std::string& path, const JournalState& state) {
  const std::string text = encodeJournalState(state);
  return replaceFile(fs, path, [&](WritableFile& f) { return f.write(text); });
}

Expected<JournalState> loadJournalState(FileSystem& fs, const std::string& path) {
  auto file = fs.openRead(path);
  if (!file) return file.error();
  // One byte more than allowed, so that an oversized file reaches the parser as too large instead
  // of being cut at the limit and parsed.
  std::string text(kMaxJournalStateBytes + 1, '\0');
  size_t got = 0;
  // A read may return less than asked for; only zero bytes mean the end of the file.
  while (got < text.size()) {
    Expected<size_t> n = (*file)->read(text.data() + got, text.size() - got);
    if (!n) return Error{"read " + path + ": " + n.error().text};
    if (*n == 0) break;
    got += *n;
  }
  text.resize(got);
  return parseJournalState(text, path);
}

}  // namespace skimdex
