// The rows of the result table: the results on display and the texts of
// their four cells (name, full path, size, modification time).
//
// The controller owns the one `ResultModel` and replaces its rows whole with
// each delivered result list (then asks the shell to reset the table); the
// shells only read it. The model keeps no texts: every `Value` call formats
// on demand, which costs little for at most 300 rows.
//
//   column 0  the entry's Name as stored (not lower-cased)
//   column 1  the full Path
//   column 2  formatSize(Size); empty for a folder
//   column 3  the local date "YYYY-MM-DD HH:MM"; empty when Mod is 0
//
// A row or column outside the table gives the empty text, never a failure.
//
// The name cell's highlight: `nameSegments(row)` splits the Name into runs
// that the query matched and runs it did not (search/highlight.h places the
// keywords, with pinyin when the result set was searched with it). The
// positions are found only when a shell asks, which it does for the rows it
// draws, and kept per row until the next `setItems`, so the search pass pays
// nothing and a repaint of the same rows recomputes nothing. The segments
// cover the whole Name in order, each a non-empty run of its bytes cut at
// code point boundaries; an empty query gives one unmatched segment.
//
// Threading: the window's thread only (the controller replaces the rows there
// and the table reads them there), so there is no lock.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "index/fold.h"
#include "search/highlight.h"
#include "search/query.h"

namespace skimdex {

struct NameSegment {
  std::string text;  // bytes of the Name
  bool matched;
  bool operator==(const NameSegment&) const = default;
};

// Name cut at the code point ranges (those of highlight.h, ordered and
// disjoint); ranges past the end are cut short.
std::vector<NameSegment> splitByRanges(std::string_view name, const std::vector<MatchRange>& ranges);

// The segments as a cell `available` units wide can show them, for shells
// that draw the runs themselves and so lose the list's own elision: unchanged
// when they fit; otherwise cut at a code point so that the kept runs plus
// `ellipsis` (as an unmatched run) fit, the way an unhighlighted name ends.
// `width(text, matched)` measures a run in the shell's fonts and must not
// shrink as text grows. With no room at all, only the ellipsis is left.
// Each run comes with its width, so a shell places the runs without
// measuring them again; every run is measured once, and a cut one a few
// times more (a binary search for the cut).
struct FittedName {
  std::vector<NameSegment> segments;
  std::vector<int> widths;  // width(segments[i]) for each
  bool elided = false;      // cut, ending in the ellipsis
};
FittedName elideSegments(std::vector<NameSegment> segments, int available, std::string_view ellipsis,
                         const std::function<int(std::string_view, bool)>& width);

class ResultModel {
 public:
  static constexpr int kColumns = 4;
  // The sort a click on a column's header picks: each column sorts by what
  // it shows (the path by folder, then name: search/sort_order.h).
  static SortKey sortOfColumn(int col);
  // The column showing a sort; -1 for relevance.
  static int columnOfSort(SortKey key);

  int RowCount() const { return int(items_.size()); }
  std::string Value(int row, int col) const;

  // The results on display, best first.
  const std::vector<Result>& items() const { return items_; }
  // query, pinyin and fold mode: how these results were searched, for the highlight.
  void setItems(std::vector<Result> items, std::string query = {}, bool pinyin = false, FoldMode mode = FoldMode::none);

  // The 名称 cell in runs; empty outside the table.
  std::vector<NameSegment> nameSegments(int row) const;
  // How many rows have had their positions found for this result set.
  int rangesComputed() const { return computed_; }

 private:
  std::vector<Result> items_;
  std::string query_;
  bool pinyin_ = false;
  FoldMode mode_ = FoldMode::none;
  // Filled on demand by nameSegments, from the window's thread only.
  mutable std::vector<std::optional<std::vector<MatchRange>>> ranges_;
  mutable int computed_ = 0;
};

}  // namespace skimdex
