// What the result list's row commands mean, decided once for both shells:
// the row menu's own items, what each key does where it is pressed, the
// clipboard text of several paths and the icon a row's type shows.
//
// Rows: a command on "the current row" (open, reveal, copy name) takes the
// one row `Shell::currentRow` names; copy path and a drag take every
// selected row (`Shell::selectedRows`), in table order. MainUI (main_ui.h)
// carries the commands out; the shells only map their menu items and key
// events onto these values.
//
// Keys (the shells' own names for them map onto `Key`):
//   query box  Down, Up, PageDown  into the results, row 0 current when no
//                                  row is (nothing without rows)
//   results    Escape              back to the query box
//              Enter / Ctrl+Enter  open / reveal the current row
//              Ctrl+C              copy the selected rows' paths
//   anywhere   Ctrl+L, F3          the query box
//              F5                  a rescan (重新索引)
// Any other key, or one of these elsewhere, means nothing here and stays
// the control's own.
//
// Threading: pure functions and constants, any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "search/query.h"
#include "ui/app/texts.h"

namespace skimdex {

enum class RowAction { open, reveal, copyPath, copyName };

struct RowMenuItem {
  RowAction action;
  std::string_view text;
};
// The row menu's own items, top down; a shell adds the system's own items
// for the file below them.
inline constexpr RowMenuItem kRowMenu[] = {
    {RowAction::open, texts::kOpen},
    {RowAction::reveal, texts::kReveal},
    {RowAction::copyPath, texts::kCopyPath},
    {RowAction::copyName, texts::kCopyName},
};

enum class Key { down, up, pageDown, escape, enter, ctrlEnter, ctrlC, ctrlL, f3, f5 };
enum class KeyPlace { query, results, other };
enum class KeyCommand { none, enterResults, leaveResults, open, reveal, copyPaths, focusQuery, rescan };

KeyCommand keyCommand(Key key, KeyPlace where);

// Paths one a line, as the platform's text has its lines ("\r\n" between
// Windows paths, "\n" between POSIX ones), with no line end after the last.
std::string pathLines(std::span<const std::string> paths, PathStyle style);

// A row's icon depends only on this: folders share one, files go by the
// name's extension (after the last ".", ASCII letters lower-cased; "" for a
// name without one or one that only starts with "."), so a shell can cache
// the icon per kind and never touch the file.
struct IconKind {
  bool folder = false;
  std::string extension;
  bool operator==(const IconKind&) const = default;
};
IconKind iconKind(const OwnedEntry& entry);

}  // namespace skimdex
