#include "ui/app/launch_command.h"

namespace skimdex {

LaunchCommand windowsOpenCommand(const std::string& path) {
  return LaunchCommand{"rundll32", {"url.dll,FileProtocolHandler", path}};
}

LaunchCommand windowsRevealCommand(const std::string& path) {
  return LaunchCommand{"explorer", {"/select," + path}};
}

std::string quoteWindowsArg(const std::string& arg) {
  if (arg.empty()) return "\"\"";
  const bool hasSpace = arg.find_first_of(" \t") != std::string::npos;
  const bool needsEscape = arg.find_first_of("\"\\") != std::string::npos;
  if (!hasSpace && !needsEscape) return arg;
  if (!needsEscape) return "\"" + arg + "\"";

  std::string out;
  out.reserve(arg.size() * 2 + 2);
  if (hasSpace) out += '"';
  size_t slashes = 0;  // backslashes written since the last other character
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      // The backslashes before a quote are doubled, and the quote escaped.
      out.append(slashes + 1, '\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out += c;
  }
  if (hasSpace) {
    // So are those before the closing quote.
    out.append(slashes, '\\');
    out += '"';
  }
  return out;
}

std::string windowsCommandLine(const LaunchCommand& cmd) {
  std::string line = cmd.program;
  for (const std::string& a : cmd.args) {
    line += ' ';
    line += quoteWindowsArg(a);
  }
  return line;
}

}  // namespace skimdex
