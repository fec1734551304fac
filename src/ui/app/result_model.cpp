#include "ui/app/result_model.h"

#include "search/format.h"

namespace skimdex {

std::string ResultModel::Value(int row, int col) const {
  if (row < 0 || row >= RowCount()) return {};
  const Result& r = items_[size_t(row)];
  switch (col) {
    case 0:
      return std::string(r.E.Name);
    case 1:
      return r.Path;
    case 2:
      return r.E.IsDir ? std::string() : formatSize(r.E.Size);
    case 3:
      return r.E.Mod == 0 ? std::string() : formatTableDate(r.E.Mod);
    default:
      return {};
  }
}

}  // namespace skimdex
