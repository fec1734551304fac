/*
 * Builds the help pages as strings fitted to a terminal width. The caller gets that width from
 * helpColumns and passes it to programHelp or commandHelp, which put the page together from
 * wrapped paragraphs and two-column lists. Everything that breaks lines ends in wrap, which breaks
 * only at plain spaces; the usage line relies on this by disguising the spaces that must hold.
 * Widths are counted in screen columns rather than bytes, so Chinese examples in option help wrap
 * correctly.
 */
#include "cli/help.h"

#include <algorithm>
#include <charconv>

#include "base/utf8.h"
#include "platform/env.h"

namespace skimdex::cli {

namespace {

constexpr int kMinColumns = 40, kMaxColumns = 100, kDefaultColumns = 80;
// Option help starts at most this far in; a longer option puts it below.
constexpr int kMaxOptionColumn = 28;

// True for characters that take two columns on a terminal: 报 (U+62A5) falls in the second range,
// while é (U+00E9) falls in none.
bool isWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// For example, "报告 cafe" is 11 bytes but 2+2+1+4 = 9 columns.
int displayWidth(std::string_view s) {
  int w = 0;
  for (size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::decode(s, i);
    w += isWide(d.cp) ? 2 : 1;
    i += d.len;
  }
  return w;
}

struct Row {
  std::string term, text;
};

// Terms with their text aligned in a column after the widest term.
std::string rows(const std::vector<Row>& list, int columns) {
  int widest = 0;
  for (const Row& r : list) widest = std::max(widest, displayWidth(r.term));
  // Two columns of indent, the widest term and a gap of two: if -h, --help (10 wide) is the
  // widest, text starts at column 14.
  const int column = std::min(2 + widest + 2, kMaxOptionColumn);
  std::string out;
  for (const Row& r : list) {
    const std::string term = "  " + r.term;
    // Can hold only when the cap applied, that is for terms wider than 24 columns; their text then
    // starts on the next line.
    if (displayWidth(term) + 2 > column) {
      out += term + "\n" + wrap(r.text, columns, column, column);
    } else {
      // The wrapped text begins with column spaces, and the term overwrites the first of them,
      // leaving at least two as the gap.
      std::string line = wrap(r.text, columns, column, column);
      out += line.replace(0, term.size(), term);  // the term is ASCII, a column a byte
    }
  }
  return out;
}

std::string optionTerm(const Option& o) {
  // Four spaces stand in for a missing alias such as "-t, ", so the long names line up.
  std::string term = o.alias ? std::string(o.alias) + ", " : "    ";
  term += o.name;
  if (o.value) term += std::string(" ") + o.value;
  return term;
}

const Row kHelpRow{"-h, --help", "Print this help"};

constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

// A usage line broken between its words, its bracketed groups and the
// alternatives of a group, so that "[--index FILE]" stays whole.
std::string usageLines(std::string_view usage, int columns) {
  std::string glued;
  int depth = 0;
  for (size_t i = 0; i < usage.size(); ++i) {
    const char c = usage[i];
    if (c == '[') ++depth;
    if (c == ']') --depth;
    // Spaces next to a bar stay breakable: in [--limit N | --all] the line may break around the
    // bar but not between --limit and N.
    const bool besideBar = (i > 0 && usage[i - 1] == '|') || (i + 1 < usage.size() && usage[i + 1] == '|');
    if (c == ' ' && depth > 0 && !besideBar) glued += kNoBreakSpace;
    else glued += c;
  }
  std::string lines = wrap(glued, columns, 4, 0);
  // Restored only after wrapping. A no-break space also counts as one column, so the line widths
  // stay right.
  for (size_t at; (at = lines.find(kNoBreakSpace)) != std::string::npos;)
    lines.replace(at, kNoBreakSpace.size(), 1, ' ');
  return lines;
}

}  // namespace

int helpColumns(const Environment& env, int terminalColumns) {
  int columns = terminalColumns > 0 ? terminalColumns : kDefaultColumns;
  // COLUMNS overrides the terminal's own width, but a value such as 0 or 80x is ignored. Either
  // way the result is clamped, so 200 becomes 100.
  if (const auto v = env.get("COLUMNS")) {
    int given = 0;
    const char* end = v->data() + v->size();
    if (auto r = std::from_chars(v->data(), end, given); r.ec == std::errc() && r.ptr == end && given > 0)
      columns = given;
  }
  return std::clamp(columns, kMinColumns, kMaxColumns);
}

// Runs of spaces collapse to one, and the result ends with a newline even for empty text.
std::string wrap(std::string_view text, int columns, int indent, int firstIndent) {
  std::string out(size_t(firstIndent), ' ');
  int at = firstIndent;
  bool lineEmpty = true;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const size_t end = std::min(text.find(' ', i), text.size());
    const std::string_view word = text.substr(i, end - i);
    const int w = displayWidth(word);
    // At column 75 of 80 a word of 4 still fits and one of 5 moves down. A word wider than the
    // whole line is put on a line by itself, uncut.
    if (!lineEmpty && at + 1 + w > columns) {
      out += '\n';
      out.append(size_t(indent), ' ');
      at = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out += ' ';
      ++at;
    }
    out += word;
    at += w;
    lineEmpty = false;
    i = end;
  }
  out += '\n';
  return out;
}

std::string versionLine() { return std::string("skimdex-cli ") + SKIMDEX_VERSION; }

std::string programHelp(int columns) {
  std::string out = wrap(
      "skimdex-cli finds files and folders by name over an index of the folders you choose, kept in the data "
      "directory ($XDG_CONFIG_HOME/Skimdex or ~/.config/Skimdex; %AppData%\\Skimdex on Windows) and shared with "
      "the desktop app.",
      columns, 0, 0);
  out += "\nUsage: skimdex-cli COMMAND [OPTIONS] [ARGS...]\n\nCommands:\n";
  std::vector<Row> list;
  for (const Command& c : commands())
    if (!c.hidden) list.push_back({c.name, c.about});
  out += rows(list, columns);
  out += "\nOptions:\n";
  out += rows({kHelpRow, {"-V, --version", "Print the version"}}, columns);
  out += "\nExit status:\n";
  out += wrap("0 success, 2 usage error or failure; search ends with 1 when nothing matches.", columns, 2, 2);
  out += '\n';
  out += wrap("Run skimdex-cli COMMAND --help for a command's options and examples.", columns, 0, 0);
  return out;
}

std::string commandHelp(const Command& cmd, int columns) {
  std::string out = wrap(cmd.summary, columns, 0, 0);
  out += '\n';
  out += usageLines(std::string("Usage: skimdex-cli ").append(cmd.usage), columns);
  std::vector<Row> list;
  for (const Option& o : cmd.options) list.push_back({optionTerm(o), o.help});
  list.push_back(kHelpRow);
  out += "\nOptions:\n";
  out += rows(list, columns);
  if (!cmd.examples.empty()) {
    out += "\nExamples:\n";
    for (const Example& e : cmd.examples) {
      out += wrap(std::string(e.what) + ":", columns, 2, 2);
      out += "    ";
      // Not wrapped, so that the command can be copied as one line.
      out += e.line;
      out += '\n';
    }
  }
  return out;
}

}  // namespace skimdex::cli
