// The small folder tree that the window tests of both desktop shells scan,
// and the queries each shell must answer with the same rows, so that the two
// windows are held to one table.
//
// The tree holds what a window trips over: Chinese names (an input method's
// text, wide glyphs), "&" (a mnemonic marker to a label), a name far wider
// than its column, nested folders and an empty one. File sizes are distinct,
// so a row can be told apart by its size cell.
//
// Threading: build once, then read. Bad input: none; the tree is fixed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/fixture_tree.h"

namespace skimdex::test {

struct WindowTreeFile {
  std::string path;  // relative to the root, '/' between elements
  int64_t size;
};
// Every file of the tree; their folders follow from the paths.
const std::vector<WindowTreeFile>& windowTreeFiles();
// The one folder that holds nothing.
inline constexpr const char* kWindowTreeEmptyFolder = "empty folder";
// What a scan of the root records: 8 files; project, project/docs, photos
// and the empty folder.
inline constexpr int kWindowTreeEntries = 12;

struct WindowQueryCase {
  std::string query;               // as typed
  std::vector<std::string> names;  // the names in the result rows, sorted
};
// Each query's result rows; the found and shown counts are names.size().
const std::vector<WindowQueryCase>& windowQueryCases();

// Header clicks over the rows of kWindowSortQuery, one after another: the
// column clicked (0 名称 .. 3 修改时间), the arrow then shown (column -1 for
// none), and the names in row order (sorted by name when back to relevance,
// whose order the table of queries does not fix).
struct WindowSortStep {
  int column;
  int arrowColumn;
  bool ascending;
  std::vector<std::string> names;
};
inline constexpr const char* kWindowSortQuery = "report";
const std::vector<WindowSortStep>& windowSortSteps();

// The keyboard table both windows are held to. Each case starts with the
// rows of "report" shown (three), `current` the selected row (-1: none) and
// the focus in `from`; the window then gets the key, and the case says
// where the focus and the current row are after it and what it started.
enum class WindowKey { down, up, pageDown, escape, enter, ctrlEnter, ctrlC, ctrlL, f3 };
enum class WindowFocus { query, table };
struct WindowKeyCase {
  const char* name;
  WindowKey key;
  WindowFocus from;
  int current;
  WindowFocus focusAfter;
  int currentAfter;
  const char* launch;  // "open" or "reveal" of the current row; null: nothing
  bool copiesPath;     // the current row's path is then on the clipboard
};
const std::vector<WindowKeyCase>& windowKeyCases();

// The tree in a fresh temporary folder, removed with it on destruction.
class TempWindowTree {
 public:
  TempWindowTree();
  // Absolute, UTF-8, in the platform's style.
  const std::string& root() const { return dir_.path(); }

 private:
  TempDir dir_;
};

}  // namespace skimdex::test
