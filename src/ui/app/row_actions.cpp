/*
 * Maps a key and its place to a command, joins paths into clipboard text and derives an entry's
 * icon kind, each from its arguments alone.
 */
#include "ui/app/row_actions.h"

namespace skimdex {

KeyCommand keyCommand(Key key, KeyPlace where) {
  switch (key) {
    case Key::ctrlL:
    case Key::f3: return KeyCommand::focusQuery;
    case Key::f5: return KeyCommand::rescan;
    case Key::down:
    case Key::up:
    case Key::pageDown: return where == KeyPlace::query ? KeyCommand::enterResults : KeyCommand::none;
    default: break;
  }
  // The keys listed above have returned by now, wherever they were pressed, so Down in the results
  // gives none and never reaches the switch below.
  if (where != KeyPlace::results) return KeyCommand::none;
  switch (key) {
    case Key::escape: return KeyCommand::leaveResults;
    case Key::enter: return KeyCommand::open;
    case Key::ctrlEnter: return KeyCommand::reveal;
    case Key::ctrlC: return KeyCommand::copyPaths;
    default: return KeyCommand::none;
  }
}

std::string pathLines(std::span<const std::string> paths, PathStyle style) {
  const std::string_view newline = style == PathStyle::windows ? "\r\n" : "\n";
  std::string text;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) text += newline;
    text += paths[i];
  }
  return text;
}

IconKind iconKind(const OwnedEntry& entry) {
  if (entry.IsDir) return {true, {}};
  const size_t dot = entry.Name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string extension = entry.Name.substr(dot + 1);
  for (char& c : extension) {
    // Only the bytes A to Z change, so multi-byte UTF-8 characters pass through intact; "a.TXT"
    // gives "txt".
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return {false, std::move(extension)};
}

}  // namespace skimdex
