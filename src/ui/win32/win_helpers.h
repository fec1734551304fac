// The small Win32 chores both windows of the Windows shell share: thin
// wrappers over the system calls, RAII for the handles they hand out, and the
// one description of a row of buttons.
//
// The guards release what they hold when they go out of scope, so an early
// return never leaks a device context, leaves a font selected into one, or
// leaves the clipboard open (which would lock every other program out of
// it). A guard whose call failed holds nothing and releases nothing; test it
// before use.
//
// Sizes are in 1/96 inch; `scaled` turns them into pixels at a DPI. Text goes
// through platform/win32_text.h (WTF-8 in the program, UTF-16 at the system).
//
// Threading: the thread that owns the windows involved.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/win32_text.h"

namespace skimdex::win32 {

// "call: the system's message" for the calling thread's last error.
Error lastError(std::string_view call);

// The window's text as WTF-8; "" for no window.
std::string windowText(HWND h);

// The DPI of the window's monitor where the system can tell it (Windows 10
// 1607 and later), else the screen's; 96 when neither is known.
int windowDpi(HWND hwnd);

inline int scaled(int units, int dpi) { return MulDiv(units, dpi, 96); }

// The outer size of a window of that style whose client area is client
// pixels at dpi (menu-less windows only).
SIZE frameSize(SIZE client, DWORD style, DWORD exStyle, int dpi);

// A font the holder deletes.
class OwnedFont {
 public:
  OwnedFont() = default;
  explicit OwnedFont(HFONT font) : font_(font) {}
  ~OwnedFont() { reset(); }
  OwnedFont(OwnedFont&& other) noexcept : font_(other.font_) { other.font_ = nullptr; }
  OwnedFont& operator=(OwnedFont&& other) noexcept;
  OwnedFont(const OwnedFont&) = delete;
  OwnedFont& operator=(const OwnedFont&) = delete;

  HFONT get() const { return font_; }
  explicit operator bool() const { return font_ != nullptr; }
  void reset();

 private:
  HFONT font_ = nullptr;
};

// The system's message font (what dialogs use) at dpi; empty when even the
// system cannot say (the controls then keep the system font).
OwnedFont messageFont(int dpi);

// A window's device context, released when the guard goes.
class WindowDC {
 public:
  explicit WindowDC(HWND hwnd) : hwnd_(hwnd), dc_(GetDC(hwnd)) {}
  ~WindowDC() {
    if (dc_) ReleaseDC(hwnd_, dc_);
  }
  WindowDC(const WindowDC&) = delete;
  WindowDC& operator=(const WindowDC&) = delete;

  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

 private:
  HWND hwnd_;
  HDC dc_;
};

// A GDI object selected into a device context; the one it replaced goes back
// in when the guard goes. A null object or context selects nothing.
class SelectedObject {
 public:
  SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc), old_(dc && object ? SelectObject(dc, object) : nullptr) {}
  ~SelectedObject() {
    if (old_) SelectObject(dc_, old_);
  }
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// The clipboard, open for owner until the guard goes.
class ClipboardSession {
 public:
  explicit ClipboardSession(HWND owner) : open_(owner && OpenClipboard(owner)) {}
  ~ClipboardSession() {
    if (open_) CloseClipboard();
  }
  ClipboardSession(const ClipboardSession&) = delete;
  ClipboardSession& operator=(const ClipboardSession&) = delete;

  bool isOpen() const { return open_; }

 private:
  bool open_;
};

// The calling thread inside a single-threaded COM apartment (what the
// shell's dialogs and its open and select calls need) until the guard goes.
// Entering one the thread already has only counts; a thread already in the
// multithreaded apartment stays there, and the guard then leaves nothing.
class ComApartment {
 public:
  ComApartment() : entered_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComApartment() {
    if (entered_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool entered_;
};

// The width of text drawn with the font selected into dc, in pixels.
int textWidth(HDC dc, std::wstring_view text);

// Push buttons are never narrower or lower than the Windows standard button
// (75 x 23), else as large as their text with room around it.
int buttonWidth(int textWidth, int dpi);
int buttonHeight(int textHeight, int dpi);

// A row of buttons: a group at the left, a stretch, a group at the right.
// Each window describes its rows once, as a table of these, in creation
// (and Tab) order; creation, measuring and layout all walk that table.
struct RowButton {
  enum Side { left, right };
  int id;
  std::string_view text;
  DWORD style;  // the button's own BS_* style
  Side side;
};

// The x of each button of row, widths[i] wide: the left group from left on,
// the right group ending at right, neighbours gap apart. place(i, x) is
// called once per button.
template <typename Place>
void layoutRow(std::span<const RowButton> row, std::span<const int> widths, int left, int right, int gap,
               Place&& place) {
  int x = left;
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i].side != RowButton::left) continue;
    place(i, x);
    x += widths[i] + gap;
  }
  x = right;
  for (size_t i = row.size(); i-- > 0;) {
    if (row[i].side != RowButton::right) continue;
    x -= widths[i];
    place(i, x);
    x -= gap;
  }
}

// The narrowest a row can be between its margins: its buttons, and a gap
// between neighbours with the stretch counted as an item of its own.
int rowMinWidth(std::span<const int> widths, int gap);

}  // namespace skimdex::win32
