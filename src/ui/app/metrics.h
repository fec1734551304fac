// The window geometry both shells build to, in units of 1/96 inch (pixels
// at 100 % scaling); each shell scales by its window's DPI. Beside the
// constants, the rules both shells place and size by, as pure functions over
// whatever unit the shell passes in (all arguments in one unit).
//
// Threading: constants and pure functions only.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>

namespace skimdex::metrics {

struct Extent {
  int width;
  int height;
};

// Every box of the main window and the folder dialog: the margin on each
// side and the gap between neighbours.
inline constexpr int kMargin = 9;
inline constexpr int kSpacing = 6;

// The window sizes are those of the client area, the room inside the frame
// and caption, in both shells and both windows: the frame's size differs
// between systems, themes and window managers, the room the layout needs
// does not. Qt sizes a top-level widget that way itself; the Windows shell
// adds its frame to them (AdjustWindowRectEx).
inline constexpr Extent kMainInitial{800, 560};
inline constexpr Extent kMainMinimum{720, 480};
inline constexpr Extent kDialogMinimum{520, 380};

// A rectangle: its top-left corner and its size.
struct Rect {
  int x, y, width, height;
  bool operator==(const Rect&) const = default;
};

// The result table's column widths for rows that have `room` across: every
// column but `stretch` keeps its declared width, and column `stretch` takes
// what is left, never less than `stretchMinimum`; so the table is filled
// without a sideways scroll bar whenever the others and that minimum fit.
template <size_t N>
std::array<int, N> fitColumns(const std::array<int, N>& declared, size_t stretch, int stretchMinimum, int room) {
  std::array<int, N> out = declared;
  int others = 0;
  for (size_t i = 0; i < N; ++i)
    if (i != stretch) others += declared[i];
  if (stretch < N) out[stretch] = std::max(stretchMinimum, room - others);
  return out;
}

// The result table's column that takes the spare width (路径), and the least
// it is given when the window is narrow.
inline constexpr size_t kStretchColumn = 1;
inline constexpr int kStretchColumnMinimum = 120;
// The column whose cells and title are right-aligned (大小: sizes line up
// by their last digit); the others are left-aligned.
inline constexpr int kRightAlignedColumn = 2;

// The size a window first opens with: the size it wants, but never larger
// than the room of the work area it opens on (a display scaled to 200 %
// would otherwise open it larger than the screen). A window always has at
// least a pixel each way.
inline Extent firstExtent(Extent want, Extent room) {
  return {std::max(1, std::min(want.width, room.width)), std::max(1, std::min(want.height, room.height))};
}

// How much of a stored window's top edge must lie on a work area for the
// place to be used: enough of the caption to grab it and drag it.
inline constexpr int kGrabWidth = 48;
inline constexpr int kGrabHeight = 8;

// The stored frame when a strip of its top edge, kGrabWidth by kGrabHeight,
// lies wholly on one of the work areas, with its size limited to that area;
// none otherwise (a monitor that was unplugged, a place from a larger
// desktop), and the system then places the window as on a first start.
inline std::optional<Rect> usablePlace(const Rect& stored, std::span<const Rect> workAreas) {
  for (const Rect& area : workAreas) {
    const int left = std::max(stored.x, area.x);
    const int right = std::min(stored.x + stored.width, area.x + area.width);
    const bool grabbable = right - left >= std::min(kGrabWidth, stored.width) && stored.y >= area.y &&
                           stored.y + kGrabHeight <= area.y + area.height;
    if (!grabbable) continue;
    const Extent size = firstExtent({stored.width, stored.height}, {area.width, area.height});
    return Rect{stored.x, stored.y, size.width, size.height};
  }
  return std::nullopt;
}

}  // namespace skimdex::metrics
