// The window geometry both shells build to, in units of 1/96 inch (pixels
// at 100 % scaling); each shell scales by its window's DPI.
//
// Threading: constants only.
#pragma once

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

}  // namespace skimdex::metrics
