// The placing rules both shells follow (metrics.h) and the global key's
// spelling (hotkey.h).
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "ui/app/hotkey.h"
#include "ui/app/metrics.h"
#include "ui/app/texts.h"

namespace skimdex {
namespace {

using metrics::Rect;

// Widths come from the live column table while the expected results below are literals, so
// changing a declared width means updating those rows too. The loop reads four entries, so the
// table must hold at least that many.
std::array<int, 4> declaredWidths() {
  std::array<int, 4> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = texts::kResultColumns[i].width;
  return out;
}

// The stretch column gets the room less the other widths, but not less than its minimum. With 760
// the path gets 760 - 470 = 290, below its declared 400, so it shrinks as well as grows. With 500
// only 30 would be left, so it stays at 120 and the row is 590 wide, more than the room.
TEST(FitColumns, ThePathColumnTakesTheSpareRoom) {
  struct Case {
    const char* name;
    int room;
    std::array<int, 4> widths;
  };
  // 240 + 90 + 140 = 470 beside the path column.
  const Case cases[] = {
      {"the default window's rows: all four in full", 760, {240, 290, 90, 140}},
      {"the declared widths", 870, {240, 400, 90, 140}},
      {"a wide window", 1560, {240, 1090, 90, 140}},
      {"narrow: the path keeps its minimum, the others their widths", 500, {240, 120, 90, 140}},
      {"no room at all", 0, {240, 120, 90, 140}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(metrics::fitColumns(declaredWidths(), metrics::kStretchColumn, metrics::kStretchColumnMinimum, c.room),
              c.widths);
  }
  // Index 5 is outside a two-column array, so both widths come back unchanged even though 70 of
  // the 100 is spare.
  EXPECT_EQ(metrics::fitColumns(std::array<int, 2>{10, 20}, 5, 0, 100), (std::array<int, 2>{10, 20})) << "no stretch";
}

// Width and height are limited separately: 1600 x 560 in a room of 1024 x 768 loses width only. A
// room of zero still gives 1 x 1, so the result is not an empty extent.
TEST(FirstExtent, TheFirstSizeFitsTheWorkArea) {
  struct Case {
    const char* name;
    metrics::Extent want, room, got;
  };
  const Case cases[] = {
      {"fits", {800, 560}, {1600, 1000}, {800, 560}},
      {"200 % on a 1600 x 1000 screen", {1600, 1120}, {1600, 960}, {1600, 960}},
      {"too wide only", {1600, 560}, {1024, 768}, {1024, 560}},
      {"no room reported", {800, 560}, {0, 0}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const metrics::Extent got = metrics::firstExtent(c.want, c.room);
    EXPECT_EQ(got.width, c.got.width);
    EXPECT_EQ(got.height, c.got.height);
  }
}

TEST(UsablePlace, APlaceOffEveryScreenIsIgnored) {
  // The screens lie side by side and together cover x from 0 up to 3200, so a window at 3500
  // misses both.
  const std::vector<Rect> screens = {{0, 0, 1920, 1040}, {1920, 0, 1280, 1024}};
  struct Case {
    const char* name;
    Rect stored;
    std::optional<Rect> used;
  };
  // The caption decides, not the visible area: at y = -40 most of the window would show, yet it is
  // refused. At the left edge, x = -780 leaves 20 of the 800 wide window on screen, too little,
  // while x = -700 leaves 100 and is accepted unchanged.
  const Case cases[] = {
      {"on the first screen", {100, 100, 800, 560}, Rect{100, 100, 800, 560}},
      {"on the second screen", {2000, 50, 800, 560}, Rect{2000, 50, 800, 560}},
      {"across both: the screen its caption starts on", {1500, 50, 800, 560}, Rect{1500, 50, 800, 560}},
      {"a monitor that was unplugged", {3500, 100, 800, 560}, std::nullopt},
      {"above the desktop: no caption to grab", {100, -40, 800, 560}, std::nullopt},
      {"below the desktop", {100, 1100, 800, 560}, std::nullopt},
      {"only a sliver at the left edge", {-780, 100, 800, 560}, std::nullopt},
      {"enough of the caption at the left edge", {-700, 100, 800, 560}, Rect{-700, 100, 800, 560}},
      {"larger than its screen: made to fit", {0, 0, 2500, 1500}, Rect{0, 0, 1920, 1040}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(metrics::usablePlace(c.stored, screens), c.used);
  }
  EXPECT_EQ(metrics::usablePlace({0, 0, 800, 560}, {}), std::nullopt) << "no screens known";
}

// Modifiers are accepted in any order and written back in a fixed one. At least one is required,
// and none may be repeated. Function keys run from F1 to F24 without a leading zero.
TEST(HotkeyText, ParsesTheWrittenFormInAnyCase) {
  struct Case {
    const char* text;
    std::optional<Hotkey> key;
    const char* written;  // formatHotkey of what was read
  };
  const Case cases[] = {
      {"Ctrl+Alt+Space", Hotkey{true, true, false, false, "Space"}, "Ctrl+Alt+Space"},
      {"shift+ctrl+f", Hotkey{true, false, true, false, "F"}, "Ctrl+Shift+F"},
      {"Win+F12", Hotkey{false, false, false, true, "F12"}, "Win+F12"},
      {"Alt+F24", Hotkey{false, true, false, false, "F24"}, "Alt+F24"},
      {"Ctrl+7", Hotkey{true, false, false, false, "7"}, "Ctrl+7"},
      {"", std::nullopt, ""},
      {"Space", std::nullopt, ""},  // no modifier
      {"Ctrl+Ctrl+A", std::nullopt, ""},
      {"Ctrl+", std::nullopt, ""},
      {"Ctrl+F25", std::nullopt, ""},
      {"Ctrl+F0", std::nullopt, ""},
      {"Ctrl+F01", std::nullopt, ""},
      {"Ctrl+Banana", std::nullopt, ""},
      {"Hyper+A", std::nullopt, ""},
      {"Ctrl+A+B", std::nullopt, ""},
      {"Ctrl+é", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Hotkey> got = parseHotkey(c.text);
    EXPECT_EQ(got, c.key);
    // EXPECT_EQ does not end the test on a mismatch, so the guard keeps an empty result from being
    // dereferenced.
    if (got) {
      EXPECT_EQ(formatHotkey(*got), c.written);
    }
  }
  EXPECT_TRUE(parseHotkey(kDefaultHotkey));
}

}  // namespace
}  // namespace skimdex
