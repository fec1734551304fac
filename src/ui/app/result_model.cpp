/*
 * Holds the table's rows and turns them into cell texts and highlighted name runs when asked.
 * setItems swaps in the rows with the query settings they were searched by and clears the cached
 * match ranges; nameSegments then fills that cache row by row and cuts the name with
 * splitByRanges. elideSegments can then fit those runs to a cell.
 */
#include "ui/app/result_model.h"

#include "base/utf8.h"
#include "search/format.h"

namespace skimdex {

// Walks bytes and code points side by side, because the ranges count code points while substr
// needs byte offsets. For "abcd" with the range 1 to 3 (end excluded) the runs are "a", "bc"
// (matched) and "d".
std::vector<NameSegment> splitByRanges(std::string_view name, const std::vector<MatchRange>& ranges) {
  std::vector<NameSegment> out;
  auto push = [&](size_t from, size_t to, bool matched) {
    if (to <= from) return;
    if (!out.empty() && out.back().matched == matched) {
      out.back().text.append(name.substr(from, to - from));
    } else {
      out.push_back({std::string(name.substr(from, to - from)), matched});
    }
  };
  size_t byte = 0, start = 0;
  uint32_t cp = 0;
  size_t next = 0;  // the range that comes next
  bool inside = false;
  while (byte < name.size()) {
    // The state changes at this code point: push the run before it.
    const bool want = next < ranges.size() && cp >= ranges[next].begin && cp < ranges[next].end;
    if (want != inside) {
      push(start, byte, inside);
      start = byte;
      inside = want;
    }
    byte += utf8::decode(name, byte).len;
    ++cp;
    while (next < ranges.size() && cp >= ranges[next].end) ++next;
  }
  push(start, byte, inside);
  return out;
}

FittedName elideSegments(std::vector<NameSegment> segments, int available, std::string_view ellipsis,
                         const std::function<int(std::string_view, bool)>& width) {
  FittedName out;
  int total = 0;
  for (const NameSegment& s : segments) total += out.widths.emplace_back(width(s.text, s.matched));
  if (total <= available) {
    out.segments = std::move(segments);
    return out;
  }
  out.elided = true;
  // With 50 available, an ellipsis of 10 and runs of 30 and 40, room starts at 40: the first run
  // leaves 10, and the second is cut to a prefix no wider than that.
  int room = available - width(ellipsis, false);
  size_t kept = 0;
  for (; kept < segments.size(); ++kept) {
    NameSegment& s = segments[kept];
    if (out.widths[kept] <= room) {
      room -= out.widths[kept];
      continue;
    }
    // The longest run of whole code points that fits: the prefix widths grow
    // with the text, so a binary search over the boundaries finds it.
    std::vector<size_t> ends;
    for (size_t b = 0; b < s.text.size();) ends.push_back(b += utf8::decode(s.text, b).len);
    // hi starts at the full length, already known to be too wide, so a run of one code point skips
    // the loop and is dropped whole.
    size_t lo = 0, hi = ends.size();  // the first lo code points fit; hi of them do not
    int fits = 0;                     // the width of those lo
    while (hi - lo > 1) {
      const size_t mid = (lo + hi) / 2;
      const int w = width(std::string_view(s.text).substr(0, ends[mid - 1]), s.matched);
      if (w <= room) {
        lo = mid;
        fits = w;
      } else {
        hi = mid;
      }
    }
    if (lo > 0) {
      s.text.resize(ends[lo - 1]);
      out.widths[kept] = fits;  // lo only ever takes a measured mid
      ++kept;
    }
    // Later runs are dropped even if narrow enough, since what is shown must stay a prefix of the
    // name.
    break;
  }
  segments.resize(kept);
  out.widths.resize(kept);
  if (!segments.empty() && !segments.back().matched) {
    segments.back().text.append(ellipsis);
    out.widths.back() = width(segments.back().text, false);
  } else {
    segments.push_back({std::string(ellipsis), false});
    out.widths.push_back(width(ellipsis, false));
  }
  out.segments = std::move(segments);
  return out;
}

void ResultModel::setItems(std::vector<Result> items, std::string query, bool pinyin, FoldMode mode) {
  items_ = std::move(items);
  query_ = std::move(query);
  pinyin_ = pinyin;
  mode_ = mode;
  // One slot per row, so the row check in nameSegments covers both vectors.
  ranges_.assign(items_.size(), std::nullopt);
  computed_ = 0;
}

std::vector<NameSegment> ResultModel::nameSegments(int row) const {
  if (row < 0 || row >= RowCount()) return {};
  const std::string_view name = items_[size_t(row)].E.Name;
  std::optional<std::vector<MatchRange>>& ranges = ranges_[size_t(row)];
  // An empty list of ranges still counts as computed, so a row without matches is not searched
  // again.
  if (!ranges) {
    ranges = matchRanges(name, query_, pinyin_, PathStyle::native, mode_);
    ++computed_;
  }
  return splitByRanges(name, *ranges);
}

SortKey ResultModel::sortOfColumn(int col) {
  static constexpr SortKey kSorts[kColumns] = {SortKey::name, SortKey::path, SortKey::size, SortKey::date};
  return col >= 0 && col < kColumns ? kSorts[col] : SortKey::relevance;
}

// Searches through sortOfColumn, so the two mappings cannot disagree.
int ResultModel::columnOfSort(SortKey key) {
  for (int col = 0; col < kColumns; ++col)
    if (sortOfColumn(col) == key) return col;
  return -1;
}

std::string ResultModel::Value(int row, int col) const {
  if (row < 0 || row >= RowCount()) return {};
  const Result& r = items_[size_t(row)];
  switch (col) {
    case 0: return std::string(r.E.Name);
    case 1: return r.Path;
    case 2: return r.E.IsDir ? std::string() : formatSize(r.E.Size);
    case 3: return r.E.Mod == 0 ? std::string() : formatTableDate(r.E.Mod);
    default: return {};
  }
}

}  // namespace skimdex
