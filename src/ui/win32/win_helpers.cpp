#include "ui/win32/win_helpers.h"

#include <algorithm>

namespace skimdex::win32 {

namespace {

// A function of user32 that older systems lack, or null.
template <typename Fn>
Fn user32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return nullptr;
  // Through void(*)(), which converts to and from every function pointer type.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(user32, name)));
}

int screenDpi() {
  WindowDC screen(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 0;
  return dpi > 0 ? dpi : 96;
}

}  // namespace

Error lastError(std::string_view call) {
  // Read first, since building the strings could make system calls that overwrite the thread's
  // last error.
  const DWORD code = GetLastError();
  return Error{std::string(call) + ": " + systemMessage(code)};
}

std::string windowText(HWND h) {
  if (!h) return {};
  // One extra unit for the terminating null; the resize below cuts to the count actually copied.
  std::wstring buf(size_t(GetWindowTextLengthW(h)) + 1, L'\0');
  buf.resize(size_t(GetWindowTextW(h, buf.data(), int(buf.size()))));
  return narrow(buf);
}

int windowDpi(HWND hwnd) {
  using Fn = UINT(WINAPI*)(HWND);
  static const Fn getDpiForWindow = user32Function<Fn>("GetDpiForWindow");
  if (getDpiForWindow) {
    // Zero means failure, such as an invalid window, and falls through to the device context.
    if (const UINT dpi = getDpiForWindow(hwnd)) return int(dpi);
  }
  WindowDC dc(hwnd);
  const int dpi = dc ? GetDeviceCaps(dc.get(), LOGPIXELSY) : 0;
  return dpi > 0 ? dpi : 96;
}

SIZE frameSize(SIZE client, DWORD style, DWORD exStyle, int dpi) {
  using Fn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const Fn adjustForDpi = user32Function<Fn>("AdjustWindowRectExForDpi");
  RECT r{0, 0, client.cx, client.cy};
  if (!adjustForDpi || !adjustForDpi(&r, style, FALSE, exStyle, UINT(dpi)))
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
  return {r.right - r.left, r.bottom - r.top};
}

OwnedFont& OwnedFont::operator=(OwnedFont&& other) noexcept {
  // Without this test, self-assignment would delete the font being kept.
  if (this != &other) {
    reset();
    font_ = other.font_;
    other.font_ = nullptr;
  }
  return *this;
}

void OwnedFont::reset() {
  if (font_) DeleteObject(font_);
  font_ = nullptr;
}

OwnedFont messageFont(int dpi) {
  using Fn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  static const Fn parametersForDpi = user32Function<Fn>("SystemParametersInfoForDpi");
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof ncm;
  // This height already fits dpi; scaling it again would enlarge the font twice.
  if (parametersForDpi && parametersForDpi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, UINT(dpi)))
    return OwnedFont(CreateFontIndirectW(&ncm.lfMessageFont));
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0)) return OwnedFont();
  // Older systems give the font for the system DPI.
  ncm.lfMessageFont.lfHeight = MulDiv(ncm.lfMessageFont.lfHeight, dpi, screenDpi());
  return OwnedFont(CreateFontIndirectW(&ncm.lfMessageFont));
}

int textWidth(HDC dc, std::wstring_view text) {
  SIZE size{};
  if (!dc || !GetTextExtentPoint32W(dc, text.data(), int(text.size()), &size)) return 0;
  return int(size.cx);
}

// At 96 DPI a text 100 wide gives 116, and one of 40 gives the minimum 75.
int buttonWidth(int textWidth, int dpi) { return std::max(scaled(75, dpi), textWidth + 2 * scaled(8, dpi)); }

int buttonHeight(int textHeight, int dpi) { return std::max(scaled(23, dpi), textHeight + 2 * scaled(4, dpi)); }

// Three buttons of 75, 75 and 90 with gap 8 need 240 + 24 = 264; no buttons need 0.
int rowMinWidth(std::span<const int> widths, int gap) {
  int width = 0;
  for (int w : widths) width += w;
  return width + int(widths.size()) * gap;
}

}  // namespace skimdex::win32
