/*
 * Holds the fixed expectations for the window tests as tables, and writes the matching folder tree
 * to disk. Each table is a function-local static: built on the first call, then handed out by
 * reference to the same vector. The tables depend on each other: the query, sort and key cases
 * name files and rely on sizes from the file table, which the tree's constructor also walks, so a
 * changed file must be carried through all of them.
 */
#include "support/window_fixture.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace skimdex::test {

namespace stdfs = std::filesystem;

const std::vector<WindowTreeFile>& windowTreeFiles() {
  static const std::vector<WindowTreeFile> files = {
      {"报告 2024.txt", 100},
      {"Report & notes.md", 400},
      {"report-final.docx", 900},
      {"project/main.cpp", 1600},
      {"project/readme.txt", 2500},
      {"project/深度学习笔记.pdf", 3600},
      {"project/docs/a_file_name_that_is_far_too_long_for_its_column_in_the_result_table_of_the_window.txt", 4900},
      {"photos/holiday report.jpg", 6400},
  };
  return files;
}

// Names are in byte order, so capitals precede small letters and ASCII precedes Chinese: "Report"
// < "holiday" < "report".
const std::vector<WindowQueryCase>& windowQueryCases() {
  static const std::vector<WindowQueryCase> cases = {
      {"report", {"Report & notes.md", "holiday report.jpg", "report-final.docx"}},
      {"mcpp", {"main.cpp"}},  // a subsequence: m..c..pp
      {"报告", {"报告 2024.txt"}},
      {"笔记 pdf", {"深度学习笔记.pdf"}},
      // The query language.
      {"*.txt",
       {"a_file_name_that_is_far_too_long_for_its_column_in_the_result_table_of_the_window.txt", "readme.txt",
        "报告 2024.txt"}},
      {"ext:md;docx", {"Report & notes.md", "report-final.docx"}},
      {"report !final", {"Report & notes.md", "holiday report.jpg"}},
      {"project/ cpp|readme", {"main.cpp", "readme.txt"}},
  };
  return cases;
}

// Steps run in order, since each click builds on the last: three on column 2 go descending,
// ascending, then no arrow. By size the first gives 6400, 900, 400.
const std::vector<WindowSortStep>& windowSortSteps() {
  static const std::vector<WindowSortStep> steps = {
      {2, 2, false, {"holiday report.jpg", "report-final.docx", "Report & notes.md"}},  // largest first
      {2, 2, true, {"Report & notes.md", "report-final.docx", "holiday report.jpg"}},
      {2, -1, false, {"Report & notes.md", "holiday report.jpg", "report-final.docx"}},
      // A to Z by the lower-cased name: ' ' before '-'.
      {0, 0, true, {"holiday report.jpg", "Report & notes.md", "report-final.docx"}},
  };
  return steps;
}

// A current row of -1 becomes 0 when focus enters the table; a row already selected stays selected
// in each case.
const std::vector<WindowKeyCase>& windowKeyCases() {
  using K = WindowKey;
  using F = WindowFocus;
  static const std::vector<WindowKeyCase> cases = {
      {"Down from the box selects row 0", K::down, F::query, -1, F::table, 0, nullptr, false},
      {"Up from the box keeps the current row", K::up, F::query, 2, F::table, 2, nullptr, false},
      {"PageDown from the box", K::pageDown, F::query, -1, F::table, 0, nullptr, false},
      {"Escape in the table", K::escape, F::table, 1, F::query, 1, nullptr, false},
      {"Enter in the table opens", K::enter, F::table, 1, F::table, 1, "open", false},
      {"Ctrl+Enter in the table reveals", K::ctrlEnter, F::table, 2, F::table, 2, "reveal", false},
      {"Ctrl+C in the table copies", K::ctrlC, F::table, 0, F::table, 0, nullptr, true},
      {"Ctrl+L in the table", K::ctrlL, F::table, 1, F::query, 1, nullptr, false},
      {"F3 in the table", K::f3, F::table, 0, F::query, 0, nullptr, false},
  };
  return cases;
}

TempWindowTree::TempWindowTree() {
  const stdfs::path root = u8path(dir_.path());
  for (const WindowTreeFile& f : windowTreeFiles()) {
    const stdfs::path p = root / u8path(f.path);
    // Several files share a folder; an existing one is no error here.
    stdfs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << std::string(size_t(f.size), 'x');
    // Flushing first brings out buffered write errors; a failed open is caught here too.
    if (!out.flush()) throw std::runtime_error("cannot write the window test tree");
  }
  // No file path implies this folder, so the loop never makes it.
  stdfs::create_directories(root / u8path(kWindowTreeEmptyFolder));
}

}  // namespace skimdex::test
