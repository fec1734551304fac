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
// Threading: the window's thread only (the controller replaces the rows there
// and the table reads them there), so there is no lock.
#pragma once

#include <string>
#include <vector>

#include "search/query.h"

namespace skimdex {

class ResultModel {
 public:
  static constexpr int kColumns = 4;

  int RowCount() const { return int(items_.size()); }
  std::string Value(int row, int col) const;

  // The results on display, best first.
  const std::vector<Result>& items() const { return items_; }
  void setItems(std::vector<Result> items) { items_ = std::move(items); }

 private:
  std::vector<Result> items_;
};

}  // namespace skimdex
