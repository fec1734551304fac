// Drives the real main window over a real controller, the real file system
// (a temporary folder tree) and a temporary data directory, in this process,
// with window messages as a user's input would produce them. Only the
// launcher (what would start) is a stand-in. Every test starts from a fresh
// data directory, so each one walks through the first-use scan of the same
// small tree.
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_fakes.h"
#include "base/utf8.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "settings/config.h"
#include "support/fake_clock.h"
#include "support/window_fixture.h"
#include "support/wine.h"
#include "ui/app/main_ui.h"
#include "ui/app/row_actions.h"
#include "ui/app/texts.h"
#include "ui/win32/file_drag.h"
#include "ui/win32/folder_dialog.h"
#include "ui/win32/main_window.h"
#include "ui/win32/win_helpers.h"
#include "win32/dialog_steps.h"

namespace skimdex::win32 {
namespace {

namespace fs = std::filesystem;
using test::RecordingLauncher;

// A scan, a debounce and a repaint take well under a second; the margin is
// for loaded machines. A deadline, never a measurement.
constexpr DWORD kWaitMs = 15000;

std::wstring W(std::string_view s) {
  const std::u16string u = utf8::toUtf16(s);
  return std::wstring(u.begin(), u.end());
}
std::string N(std::wstring_view s) {
  return utf8::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}
std::string S(std::string_view s) { return std::string(s); }

std::string windowText(HWND h) {
  std::wstring buf(size_t(GetWindowTextLengthW(h)) + 1, L'\0');
  buf.resize(size_t(GetWindowTextW(h, buf.data(), int(buf.size()))));
  return N(buf);
}

std::string readAll(const std::string& path) {
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string out(size_t(GetFileSize(h, nullptr)), '\0');
  DWORD got = 0;
  ReadFile(h, out.data(), DWORD(out.size()), &got, nullptr);
  CloseHandle(h);
  out.resize(got);
  return out;
}

fs::path uniqueTempDir(const wchar_t* stem) {
  static int serial = 0;
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  fs::path dir = fs::path(base) / (std::wstring(stem) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(++serial));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// --- Clipboard, read and written as another program would ------------------

std::wstring clipboardText() {
  std::wstring out;
  if (!OpenClipboard(nullptr)) return L"(clipboard busy)";
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
      out = p;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return out;
}

bool clipboardHas(UINT format) {
  if (!OpenClipboard(nullptr)) return false;
  const bool has = GetClipboardData(format) != nullptr;
  CloseClipboard();
  return has;
}

void putOnClipboard(UINT format, const std::wstring& text) {
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  memcpy(GlobalLock(mem), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(mem);
  if (!SetClipboardData(format, mem)) GlobalFree(mem);
}

// Text plus a format of another program's own, as a rich editor leaves it.
UINT otherProgramsFormat() { return RegisterClipboardFormatW(L"Skimdex Test Rich Format"); }
void fillClipboard() {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  putOnClipboard(CF_UNICODETEXT, L"before");
  putOnClipboard(otherProgramsFormat(), L"<b>before</b>");
  CloseClipboard();
}

// --- The program under test -------------------------------------------------

LRESULT CALLBACK recordStatus(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR ref) {
  if (msg == WM_SETTEXT && lp)
    reinterpret_cast<std::vector<std::string>*>(ref)->push_back(N(reinterpret_cast<const wchar_t*>(lp)));
  return DefSubclassProc(hwnd, msg, wp, lp);
}

// The controller, the window and the stand-ins of one run of the program.
struct App {
  RecordingLauncher launcher;
  std::unique_ptr<MainUI> ui;
  std::unique_ptr<MainWindow> window;
  std::vector<std::string> statuses;  // every text the status line was given, in order
  Status built;

  explicit App(const Host& host, Clock& clock = systemClock()) {
    ui = std::make_unique<MainUI>(loadConfig(host), AppServices{host, clock, launcher});
    ui->start();
    window = std::make_unique<MainWindow>(*ui);
    built = window->create();
    if (!built.ok()) return;
    SetWindowSubclass(ctl(kStatusLabelId), recordStatus, 1, reinterpret_cast<DWORD_PTR>(&statuses));
    window->show();
  }
  ~App() {
    window.reset();  // detaches: nothing posted runs any more
    ui.reset();      // waits for the controller's threads
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }

  HWND hwnd() const { return window->hwnd(); }
  HWND ctl(ControlId id) const { return window->control(id); }

  // Runs the thread's messages the way the program's loop does until done()
  // holds; false if it does not within the deadline.
  bool pumpUntil(const std::function<bool()>& done, DWORD deadline = kWaitMs) {
    const DWORD start = GetTickCount();
    for (;;) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT || window->translate(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      if (done()) return true;
      if (GetTickCount() - start > deadline) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }
  // Runs what is queued now (posted input, what it sends on).
  void pump() {
    pumpUntil([] { return false; }, 0);
  }

  void type(std::string_view text) { SetWindowTextW(ctl(kQueryEditId), W(text).c_str()); }
  std::string status() const { return windowText(ctl(kStatusLabelId)); }
  int rows() const { return int(SendMessageW(ctl(kResultTableId), LVM_GETITEMCOUNT, 0, 0)); }
  std::string cell(int row, int col) const {
    wchar_t buf[1024] = {};
    LVITEMW item{};
    item.iSubItem = col;
    item.pszText = buf;
    item.cchTextMax = 1024;
    const LRESULT n = SendMessageW(ctl(kResultTableId), LVM_GETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&item));
    return N(std::wstring_view(buf, size_t(n)));
  }
  int selectedRow() const { return int(SendMessageW(ctl(kResultTableId), LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED)); }
  int focusedRow() const { return int(SendMessageW(ctl(kResultTableId), LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED)); }
  // A user's click on a row: select it and give it the focus mark.
  void selectRow(int row) {
    LVITEMW item{};
    item.state = item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(ctl(kResultTableId), LVM_SETITEMSTATE, WPARAM(row), reinterpret_cast<LPARAM>(&item));
  }
  void click(ControlId id) {
    SendMessageW(ctl(id), BM_CLICK, 0, 0);
    pump();
  }
  void key(HWND target, WPARAM vk, bool repeat = false) {
    PostMessageW(target, WM_KEYDOWN, vk, 1 | (repeat ? LPARAM(1) << 30 : 0));
    pump();
  }
  RECT rectOf(HWND h) const {
    RECT r{};
    GetWindowRect(h, &r);
    MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  // Types query and waits for its result list (older deliveries are
  // dropped by the controller, so the next one shown is this query's).
  bool waitForResults(std::string_view query) {
    const size_t before = statuses.size();
    type(query);
    return pumpUntil(
        [&] { return statuses.size() > before && statuses.back().rfind(S(texts::kFound), 0) == 0 && rows() > 0; });
  }
};

class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tree_ = new test::TempWindowTree(); }
  static void TearDownTestSuite() {
    delete tree_;
    tree_ = nullptr;
  }

  void SetUp() override {
    useFreshDataDir();
    fillClipboard();
  }
  // For a test that starts the program as on first use more than once.
  void useFreshDataDir() {
    if (!data_.empty()) {
      std::error_code ignored;
      fs::remove_all(data_, ignored);
    }
    data_ = uniqueTempDir(L"skimdex-win32-data");
    env_.set("AppData", N(data_.wstring()));
    host_ = std::make_unique<Host>(Host{realFileSystem(), env_});
  }
  void TearDown() override {
    host_.reset();
    std::error_code ignored;
    fs::remove_all(data_, ignored);
  }

  static std::string tree() { return tree_->root(); }
  static constexpr int kTreeEntries = test::kWindowTreeEntries;

  void saveSettings(bool alwaysOnTop) {
    Config cfg;
    cfg.Folders = std::vector<std::string>{tree()};
    cfg.AlwaysOnTop = alwaysOnTop;
    saveConfig(*host_, cfg);
  }

  // Writes the settings, starts the program and waits for the bare summary
  // that ends the first scan.
  std::unique_ptr<App> start() {
    saveSettings(false);
    auto app = std::make_unique<App>(*host_);
    if (!app->built.ok()) {
      ADD_FAILURE() << app->built.error().text;
      return nullptr;
    }
    const bool ready = app->pumpUntil([&] {
      const auto& texts = app->statuses;
      return !texts.empty() && texts.back().rfind(S(texts::kSummaryIndexed), 0) == 0 &&
             std::count_if(texts.begin(), texts.end(),
                           [](const std::string& t) { return t.rfind(S(texts::kScanDone), 0) == 0; }) == 1;
    });
    if (!ready) {
      std::string seen;
      for (const std::string& t : app->statuses) seen += t + " | ";
      ADD_FAILURE() << "status texts so far: " << seen;
      return nullptr;
    }
    return app;
  }

  static test::TempWindowTree* tree_;  // the tree the Qt window is held to as well
  fs::path data_;
  FakeEnvironment env_;
  std::unique_ptr<Host> host_;
};

test::TempWindowTree* MainWindowTest::tree_ = nullptr;

TEST_F(MainWindowTest, FirstRunScansThenSearchesAsYouType) {
  std::unique_ptr<App> app = start();
  ASSERT_TRUE(app);
  const std::string summaryStart = S(texts::kSummaryIndexed) + std::to_string(kTreeEntries) +
                                   S(texts::kSummaryItemsLastScan);
  const std::vector<std::string>& texts = app->statuses;
  // First use, scanning, the final progress count, completion, then the
  // bare summary of the re-run empty query.
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], texts::kFirstUse);
  EXPECT_EQ(texts[1], texts::kScanStarted);
  EXPECT_EQ(texts[2], S(texts::kScanProgress) + std::to_string(kTreeEntries) + S(texts::kScanProgressEnd));
  EXPECT_EQ(texts[3].rfind(S(texts::kScanDone) + summaryStart, 0), 0u) << texts[3];
  EXPECT_EQ(texts[3], S(texts::kScanDone) + texts[4]);
  EXPECT_EQ(texts[4].rfind(summaryStart, 0), 0u) << texts[4];
  EXPECT_EQ(app->status(), texts[4]);
  EXPECT_TRUE(IsWindowEnabled(app->ctl(kRescanButtonId)));
  EXPECT_TRUE(fs::exists(fs::path(W(indexPath(*host_)))));
  // The start-up step has put the focus into the query box.
  EXPECT_TRUE(app->pumpUntil([&] { return GetFocus() == app->ctl(kQueryEditId); }));
  const std::string summary = texts[4];

  // The queries the Qt window is held to as well.
  for (const test::WindowQueryCase& c : test::windowQueryCases()) {
    SCOPED_TRACE(c.query);
    ASSERT_TRUE(app->waitForResults(c.query));
    std::vector<std::string> names;
    for (int r = 0; r < app->rows(); ++r) names.push_back(app->cell(r, 0));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
    const std::string n = std::to_string(c.names.size());
    EXPECT_EQ(app->status(), S(texts::kFound) + n + S(texts::kFoundShown) + n + S(texts::kFoundEnd) + summary);
  }

  // A row's four cells: name, full path, size, date.
  ASSERT_TRUE(app->waitForResults("-final"));
  ASSERT_EQ(app->rows(), 1);
  EXPECT_EQ(app->cell(0, 0), "report-final.docx");
  EXPECT_EQ(app->cell(0, 1), tree() + "\\report-final.docx");
  EXPECT_EQ(app->cell(0, 2), "900 B");
  EXPECT_EQ(app->cell(0, 3).size(), 16u);  // YYYY-MM-DD HH:MM
  // A path longer than the table's own cell buffer still comes through whole.
  ASSERT_TRUE(app->waitForResults("far too long"));
  EXPECT_EQ(app->cell(0, 1), tree() + "\\project\\docs\\" + app->cell(0, 0));

  app->type("zzzq");
  EXPECT_TRUE(
      app->pumpUntil([&] { return app->status() == S(texts::kNotFound) + "zzzq" + S(texts::kNotFoundEnd) + summary; }));
  EXPECT_EQ(app->rows(), 0);

  // Ctrl+A selects the whole text.
  HWND edit = app->ctl(kQueryEditId);
  SendMessageW(edit, EM_SETSEL, 2, 2);
  PostMessageW(edit, WM_CHAR, 0x01, 1);
  app->pump();
  DWORD from = 1, to = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  EXPECT_EQ(from, 0u);
  EXPECT_EQ(to, 4u);
  EXPECT_EQ(app->window->queryText(), "zzzq");

  // The next start finds the stored index: no first use, no scan.
  app.reset();
  App again(*host_);
  ASSERT_TRUE(again.built.ok());
  ASSERT_TRUE(again.pumpUntil([&] { return !again.statuses.empty(); }));
  EXPECT_EQ(again.statuses.front().rfind(summaryStart, 0), 0u) << again.statuses.front();
}

// The pixels of a rectangle of a window as they are on screen now.
std::vector<COLORREF> grab(HWND hwnd, const RECT& r) {
  std::vector<COLORREF> out;
  HDC dc = GetDC(hwnd);
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) out.push_back(GetPixel(dc, x, y));
  ReleaseDC(hwnd, dc);
  return out;
}

// Matched runs are drawn by the table's custom draw, which places them only
// for the rows it paints; a selected row keeps the selection's colours, its
// text included, so the highlight stays readable.
TEST_F(MainWindowTest, NameCellsOfDrawnRowsAreHighlightedAndSelectedRowsReadable) {
  std::unique_ptr<App> app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->waitForResults("report"));
  HWND table = app->ctl(kResultTableId);
  RedrawWindow(table, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  app->pump();
  const ResultModel& model = app->ui->resultModel();
  EXPECT_EQ(model.rangesComputed(), app->rows()) << "each shown row placed once, when drawn";
  for (int row = 0; row < app->rows(); ++row) {
    const std::vector<NameSegment> segments = model.nameSegments(row);
    ASSERT_FALSE(segments.empty());
    std::string matched;
    for (const NameSegment& seg : segments)
      if (seg.matched) matched += seg.text;
    std::transform(matched.begin(), matched.end(), matched.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    EXPECT_EQ(matched, "report") << app->cell(row, 0);
  }

  SetFocus(table);
  app->selectRow(0);
  RedrawWindow(table, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  app->pump();
  RECT cell{};
  cell.left = LVIR_LABEL;
  ASSERT_TRUE(SendMessageW(table, LVM_GETSUBITEMRECT, 0, reinterpret_cast<LPARAM>(&cell)));
  const std::vector<COLORREF> pixels = grab(table, cell);
  const COLORREF back = GetSysColor(COLOR_HIGHLIGHT), fore = GetSysColor(COLOR_HIGHLIGHTTEXT);
  const auto count = [&](COLORREF c) { return std::count(pixels.begin(), pixels.end(), c); };
  EXPECT_GT(count(back), long(pixels.size()) / 2) << "the selection's background";
  EXPECT_GT(count(fore), 10) << "text in the selection's text colour";
}

// The tip the table shows for a cell while the pointer rests on it. The list
// view asks the window with LVN_GETINFOTIP: it hands over the cell's text
// when it finds that text, in the table's plain font, wider than the cell,
// and an empty text marked LVGIT_UNFOLDED when it fits; the text that comes
// back is the tip, none when empty. Wine's list view never asks, so this
// asks as the list view does.
std::string listTip(const App& app, int row, int col) {
  HWND table = app.ctl(kResultTableId);
  RECT label{};
  label.top = col;
  label.left = LVIR_LABEL;
  if (!SendMessageW(table, LVM_GETSUBITEMRECT, WPARAM(row), reinterpret_cast<LPARAM>(&label))) return "(no cell)";
  const std::wstring text = W(app.cell(row, col));
  const int textWidth = int(SendMessageW(table, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text.c_str())));
  const int margin = 2 * GetSystemMetrics(SM_CXEDGE);  // either side of a label's text
  const bool folded = textWidth > label.right - label.left - 2 * margin;
  std::wstring buffer(INFOTIPSIZE, L'\0');
  if (folded) lstrcpynW(buffer.data(), text.c_str(), INFOTIPSIZE);
  NMLVGETINFOTIPW tip{};
  tip.hdr.hwndFrom = table;
  tip.hdr.idFrom = UINT_PTR(kResultTableId);
  tip.hdr.code = LVN_GETINFOTIPW;
  tip.dwFlags = folded ? 0 : LVGIT_UNFOLDED;
  tip.pszText = buffer.data();
  tip.cchTextMax = INFOTIPSIZE;
  tip.iItem = row;
  tip.iSubItem = col;
  SendMessageW(GetParent(table), WM_NOTIFY, WPARAM(kResultTableId), reinterpret_cast<LPARAM>(&tip));
  return N(buffer.c_str());
}

// The window draws a highlighted name itself, its matched runs in bold, so
// the name can be cut where the same letters in the plain font would fit. Its
// tip follows the drawn form: the whole name when that is cut, none when it
// fits. Cells the list view draws itself keep the list view's tips.
TEST_F(MainWindowTest, HighlightedNamesCutAsDrawnShowTheWholeNameAsTip) {
  std::unique_ptr<App> app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->waitForResults("report"));
  HWND table = app->ctl(kResultTableId);
  const int row = 0;
  const std::string name = app->cell(row, 0);
  const std::vector<NameSegment> segments = app->ui->resultModel().nameSegments(row);

  // The name's width in the table's font, plain and as drawn.
  const auto plainFont = reinterpret_cast<HFONT>(SendMessageW(table, WM_GETFONT, 0, 0));
  LOGFONTW lf{};
  ASSERT_EQ(GetObjectW(plainFont, sizeof lf, &lf), int(sizeof lf));
  lf.lfWeight = FW_BOLD;
  const HFONT boldFont = CreateFontIndirectW(&lf);
  ASSERT_TRUE(boldFont);
  int plain = 0, drawn = 0;
  {
    WindowDC dc(table);
    SelectedObject keep(dc.get(), plainFont);
    plain = textWidth(dc.get(), W(name));
    for (const NameSegment& segment : segments) {
      SelectObject(dc.get(), segment.matched ? boldFont : plainFont);
      drawn += textWidth(dc.get(), W(segment.text));
    }
  }
  DeleteObject(boldFont);
  ASSERT_GE(drawn - plain, 4) << name << ": its bold runs must widen it for the middle case to exist";

  // Column widths are set by their label's room for text: the label lies a
  // fixed distance inside its column, with a margin either side of the text.
  const int margin = 2 * GetSystemMetrics(SM_CXEDGE);
  const auto labelWidth = [&] {
    RECT label{};
    label.left = LVIR_LABEL;
    SendMessageW(table, LVM_GETSUBITEMRECT, WPARAM(row), reinterpret_cast<LPARAM>(&label));
    return int(label.right - label.left);
  };
  const int inset = int(SendMessageW(table, LVM_GETCOLUMNWIDTH, 0, 0)) - labelWidth();
  struct Case {
    const char* what;
    int room;  // for the text, in pixels
    bool tip;
  };
  const Case cases[] = {
      {"fits even with its bold runs", drawn + margin, false},
      {"fits in plain letters, not with its bold runs", (plain + drawn) / 2, true},
      {"too wide even in plain letters", plain / 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SendMessageW(table, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(c.room + 2 * margin + inset, 0));
    RedrawWindow(table, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    app->pump();
    ASSERT_EQ(labelWidth(), c.room + 2 * margin);
    EXPECT_EQ(listTip(*app, row, 0), c.tip ? name : "");
  }
  // A path cut by its narrowed column, and a size that fits.
  SendMessageW(table, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(plain / 2, 0));
  app->pump();
  EXPECT_EQ(listTip(*app, row, 1), app->cell(row, 1));
  EXPECT_EQ(listTip(*app, row, 2), "");
}

// A click on a header item, as the mouse gives it: the header tells the
// list, which tells the window.
void clickHeader(App& app, int column) {
  HWND header = reinterpret_cast<HWND>(SendMessageW(app.ctl(kResultTableId), LVM_GETHEADER, 0, 0));
  RECT r{};
  ASSERT_TRUE(SendMessageW(header, HDM_GETITEMRECT, WPARAM(column), reinterpret_cast<LPARAM>(&r)));
  const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);  // clear of the dividers
  SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(header, WM_LBUTTONUP, 0, at);
  app.pump();
}

// The arrow of header item c: 1 up, -1 down, 0 none.
int arrowOf(const App& app, int column) {
  HWND header = reinterpret_cast<HWND>(SendMessageW(app.ctl(kResultTableId), LVM_GETHEADER, 0, 0));
  HDITEMW item{};
  item.mask = HDI_FORMAT;
  SendMessageW(header, HDM_GETITEMW, WPARAM(column), reinterpret_cast<LPARAM>(&item));
  return item.fmt & HDF_SORTUP ? 1 : item.fmt & HDF_SORTDOWN ? -1 : 0;
}

TEST_F(MainWindowTest, HeaderClicksSortReverseAndRestoreRelevance) {
  std::unique_ptr<App> app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->waitForResults(test::kWindowSortQuery));
  for (int c = 0; c < ResultModel::kColumns; ++c) EXPECT_EQ(arrowOf(*app, c), 0) << c;
  const auto names = [&](bool sorted) {
    std::vector<std::string> out;
    for (int r = 0; r < app->rows(); ++r) out.push_back(app->cell(r, 0));
    if (sorted) std::sort(out.begin(), out.end());
    return out;
  };
  for (const test::WindowSortStep& step : test::windowSortSteps()) {
    SCOPED_TRACE(step.column);
    clickHeader(*app, step.column);
    EXPECT_TRUE(app->pumpUntil([&] { return names(step.arrowColumn < 0) == step.names; }));
    for (int c = 0; c < ResultModel::kColumns; ++c)
      EXPECT_EQ(arrowOf(*app, c), c != step.arrowColumn ? 0 : step.ascending ? 1 : -1) << c;
  }
  EXPECT_EQ(loadConfig(*host_).Sort, "name");
}

TEST_F(MainWindowTest, TypeFilterStartsBlankAndNarrowsKinds) {
  std::unique_ptr<App> app = start();
  ASSERT_TRUE(app);
  HWND filter = app->ctl(kTypeFilterId);
  EXPECT_EQ(SendMessageW(filter, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(windowText(filter), "");
  EXPECT_EQ(GetWindowLongPtrW(filter, GWL_STYLE) & 3, CBS_DROPDOWNLIST);
  ASSERT_EQ(SendMessageW(filter, CB_GETCOUNT, 0, 0), 3);
  const std::string_view items[] = {texts::kFilterAll, texts::kFilterFiles, texts::kFilterFolders};
  for (int i = 0; i < 3; ++i) {
    wchar_t buf[64] = {};
    SendMessageW(filter, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(buf));
    EXPECT_EQ(N(buf), items[i]);
  }

  // "o" is in files and folders alike; blank means all of them.
  ASSERT_TRUE(app->waitForResults("o"));
  const int all = app->rows();
  // Folders show no size.
  const auto kinds = [&] {
    std::set<bool> folders;
    for (int r = 0; r < app->rows(); ++r) folders.insert(app->cell(r, 2).empty());
    return folders;
  };
  EXPECT_EQ(kinds(), (std::set<bool>{true, false}));

  struct Case {
    const char* name;
    WPARAM key;
    int index;
    std::set<bool> folderRows;
  };
  const Case cases[] = {
      {"down to all", VK_DOWN, 0, {true, false}},
      {"down to files", VK_DOWN, 1, {false}},
      {"down to folders", VK_DOWN, 2, {true}},
      {"up to files", VK_UP, 1, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetFocus(filter);
    app->key(filter, c.key);
    EXPECT_EQ(SendMessageW(filter, CB_GETCURSEL, 0, 0), c.index);
    EXPECT_EQ(app->window->typeFilter(), typeFilterAt(c.index));
    EXPECT_TRUE(app->pumpUntil([&] { return app->rows() > 0 && kinds() == c.folderRows; }));
    if (c.index == 0) {
      EXPECT_TRUE(app->pumpUntil([&] { return app->rows() == all; }));
    }
  }
}

TEST_F(MainWindowTest, ReturnOpensTheFirstResultOncePerPress) {
  std::unique_ptr<App> app = start();
  ASSERT_TRUE(app);
  HWND edit = app->ctl(kQueryEditId);
  SetFocus(edit);

  // Without results Return does nothing.
  app->key(edit, VK_RETURN);
  EXPECT_TRUE(app->launcher.calls.empty());

  ASSERT_TRUE(app->waitForResults("report"));
  ASSERT_GT(app->rows(), 2);
  // Another row selected by the user: Return still opens the first.
  app->selectRow(2);
  ASSERT_EQ(app->selectedRow(), 2);

  // One press held down: the first press opens, the repeats do not. The
  // keys pass through the loop's keyboard navigation as a user's would.
  app->key(edit, VK_RETURN);
  for (int i = 0; i < 3; ++i) app->key(edit, VK_RETURN, /*repeat=*/true);
  PostMessageW(edit, WM_KEYUP, VK_RETURN, LPARAM(0xC0000001));
  app->pump();
  EXPECT_EQ(app->launcher.calls, std::vector<std::string>{"open " + app->cell(0, 1)});
  EXPECT_EQ(app->selectedRow(), 0);
  EXPECT_EQ(app->focusedRow(), 0);
  EXPECT_EQ(GetFocus(), edit);  // the focus stays in the query box
  EXPECT_EQ(app->window->queryText(), "report");

  // The next press opens again.
  app->key(edit, VK_RETURN);
  EXPECT_EQ(app->launcher.calls.size(), 2u);
}

TEST_F(MainWindowTest, CommandsAndActivationActOnTheCurrentRowOnly) {
  std::unique_ptr<App> app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->waitForResults("report"));
  ASSERT_EQ(app->rows(), 3);

  // A new result list has no current row: the commands do nothing.
  EXPECT_EQ(app->selectedRow(), -1);
  for (ControlId id : {kOpenButtonId, kRevealButtonId, kCopyButtonId}) app->click(id);
  EXPECT_TRUE(app->launcher.calls.empty());
  EXPECT_EQ(clipboardText(), L"before");

  app->selectRow(1);
  const std::string path1 = app->cell(1, 1);
  app->click(kOpenButtonId);
  app->click(kRevealButtonId);
  EXPECT_EQ(app->launcher.calls, (std::vector<std::string>{"open " + path1, "reveal " + path1}));
  app->launcher.calls.clear();

  // A double click on a row makes it current and opens it.
  HWND table = app->ctl(kResultTableId);
  RECT row2{LVIR_BOUNDS};
  ASSERT_TRUE(SendMessageW(table, LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&row2)));
  PostMessageW(table, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(row2.left + 30, (row2.top + row2.bottom) / 2));
  app->pump();
  EXPECT_EQ(app->launcher.calls, std::vector<std::string>{"open " + app->cell(2, 1)});
  EXPECT_EQ(app->selectedRow(), 2);
  app->launcher.calls.clear();

  // Below the last row: nothing, and the current row stays.
  PostMessageW(table, WM_LBUTTONDBLCLK, MK_LBUTTON,
               MAKELPARAM(row2.left + 30, row2.bottom + 3 * (row2.bottom - row2.top)));
  app->pump();
  EXPECT_TRUE(app->launcher.calls.empty());
  EXPECT_EQ(app->selectedRow(), 2);

  // Return with the focus in the table opens the row with the focus mark,
  // and does not reach the query box.
  SetFocus(table);
  app->selectRow(0);
  app->key(table, VK_RETURN);
  EXPECT_EQ(app->launcher.calls, std::vector<std::string>{"open " + app->cell(0, 1)});
  EXPECT_EQ(GetFocus(), table);

  // The next result list drops the current row again.
  ASSERT_TRUE(app->waitForResults("project"));
  EXPECT_EQ(app->selectedRow(), -1);
  EXPECT_EQ(app->focusedRow(), -1);
}

// Mouse input as the system delivers a click: press and release, and for a
// double click a second press that arrives as WM_xBUTTONDBLCLK.
struct PressCase {
  const char* name;
  std::vector<UINT> messages;
};

TEST_F(MainWindowTest, PressesBelowTheLastRowKeepTheCurrentRow) {
  std::unique_ptr<App> app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->waitForResults("report"));
  ASSERT_EQ(app->rows(), 3);
  HWND table = app->ctl(kResultTableId);
  RECT row1{LVIR_BOUNDS}, last{LVIR_BOUNDS};
  ASSERT_TRUE(SendMessageW(table, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row1)));
  ASSERT_TRUE(SendMessageW(table, LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&last)));
  RECT client{};
  GetClientRect(table, &client);
  const int x = row1.left + 30;
  const int below = last.bottom + 3 * (last.bottom - last.top);
  ASSERT_LT(below, client.bottom);
  const auto press = [&](const std::vector<UINT>& messages, int y) {
    for (UINT m : messages) {
      const WPARAM buttons = m == WM_LBUTTONDOWN || m == WM_LBUTTONDBLCLK   ? MK_LBUTTON
                             : m == WM_RBUTTONDOWN || m == WM_RBUTTONDBLCLK ? MK_RBUTTON
                                                                            : 0;
      PostMessageW(table, m, buttons, MAKELPARAM(x, y));
    }
    app->pump();
  };

  const PressCase cases[] = {
      {"click", {WM_LBUTTONDOWN, WM_LBUTTONUP}},
      {"double click", {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
      {"right click", {WM_RBUTTONDOWN, WM_RBUTTONUP}},
      {"right double click", {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK, WM_RBUTTONUP}},
  };
  for (const PressCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A click on a row still makes it the current row.
    press({WM_LBUTTONDOWN, WM_LBUTTONUP}, (row1.top + row1.bottom) / 2);
    ASSERT_EQ(app->selectedRow(), 1);
    fillClipboard();

    press(c.messages, below);
    EXPECT_EQ(app->selectedRow(), 1);
    EXPECT_EQ(GetFocus(), table);
    EXPECT_TRUE(app->launcher.calls.empty());
    app->click(kCopyButtonId);
    EXPECT_EQ(clipboardText(), W(app->cell(1, 1)));
  }
}

TEST_F(MainWindowTest, CopyPutsExactlyThePathOnTheClipboard) {
  std::unique_ptr<App> app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(clipboardHas(otherProgramsFormat()));
  ASSERT_TRUE(app->waitForResults("& notes"));
  ASSERT_EQ(app->rows(), 1);
  app->selectRow(0);
  app->click(kCopyButtonId);

  const std::string path = tree() + "\\Report & notes.md";
  EXPECT_EQ(clipboardText(), W(path));
  // The older content went with the copy: no rich text of "before" beside it.
  EXPECT_FALSE(clipboardHas(otherProgramsFormat()));
  // Shown after the handler returned, the ampersand as it is.
  EXPECT_TRUE(app->pumpUntil([&] { return app->status() == S(texts::kCopied) + path; })) << app->status();
  EXPECT_TRUE(GetWindowLongPtrW(app->ctl(kStatusLabelId), GWL_STYLE) & SS_NOPREFIX);
  EXPECT_TRUE(app->launcher.calls.empty());

  // A clipboard held open by another program: the copy fails quietly and
  // the status line keeps its text.
  app->type("");
  ASSERT_TRUE(app->pumpUntil([&] { return app->status().rfind(S(texts::kSummaryIndexed), 0) == 0; }));
  ASSERT_TRUE(app->waitForResults("-final"));
  app->selectRow(0);
  const std::string shown = app->status();
  HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    const bool held = OpenClipboard(nullptr);
    SetEvent(opened);
    WaitForSingleObject(release, kWaitMs);
    if (held) CloseClipboard();
  });
  WaitForSingleObject(opened, kWaitMs);
  app->click(kCopyButtonId);
  app->pumpUntil([] { return false; }, 200);
  EXPECT_EQ(app->status(), shown);
  SetEvent(release);
  holder.join();
  CloseHandle(opened);
  CloseHandle(release);
  EXPECT_EQ(clipboardText(), W(path));
}

struct TopmostCase {
  const char* name;
  bool stored;
};
void PrintTo(const TopmostCase& c, std::ostream* os) { *os << c.name; }

class AlwaysOnTopTest : public MainWindowTest, public ::testing::WithParamInterface<TopmostCase> {};

TEST_P(AlwaysOnTopTest, WindowAndSettingsFollowTheBox) {
  const bool stored = GetParam().stored;
  // The settings file in a form of its own, so that a rewrite shows.
  const std::string settings = configPath(*host_);
  std::string escaped;
  for (char c : tree()) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  const std::string handWritten = std::string("{\"alwaysOnTop\":") + (stored ? "true" : "false") + ",\"folders\":[\"" +
                                  escaped + "\"]}";
  {
    HANDLE h = CreateFileW(W(settings).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, handWritten.data(), DWORD(handWritten.size()), &written, nullptr);
    CloseHandle(h);
  }
  Config cfg;
  cfg.Folders = std::vector<std::string>{tree()};
  cfg.AlwaysOnTop = stored;

  App app(*host_);
  ASSERT_TRUE(app.built.ok());
  HWND box = app.ctl(kTopmostCheckId);
  const auto topmost = [&] { return (GetWindowLongPtrW(app.hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), stored ? BST_CHECKED : BST_UNCHECKED);
  EXPECT_EQ(topmost(), stored);
  // Building with the setting on writes the settings; with it off nothing is written.
  EXPECT_EQ(readAll(settings), stored ? encodeConfig(cfg) : handWritten);

  for (int click = 1; click <= 2; ++click) {
    SCOPED_TRACE(click);
    app.click(kTopmostCheckId);
    const bool on = click == 1 ? !stored : stored;
    EXPECT_EQ(app.window->isTopmostChecked(), on);
    cfg.AlwaysOnTop = on;
    EXPECT_EQ(readAll(settings), encodeConfig(cfg));
    EXPECT_EQ(topmost(), on);
    EXPECT_TRUE(IsWindowVisible(app.hwnd()));
  }
}

INSTANTIATE_TEST_SUITE_P(Stored, AlwaysOnTopTest, ::testing::Values(TopmostCase{"on", true}, TopmostCase{"off", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// Writes the window's pixels, as the screen shows them, to a 24-bit BMP.
bool saveScreenshot(HWND hwnd, const fs::path& file) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  SelectObject(mem, old);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = w;
  info.biHeight = h;  // bottom-up, as BMP files store rows
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  const DWORD stride = DWORD((w * 3 + 3) & ~3);
  std::vector<char> pixels(size_t(stride) * h);
  const int got = GetDIBits(mem, bmp, 0, UINT(h), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  if (got != h) return false;

  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;  // "BM"
  header.bfOffBits = sizeof header + sizeof info;
  header.bfSize = DWORD(header.bfOffBits + pixels.size());
  FILE* f = _wfopen(file.c_str(), L"wb");
  if (!f) return false;
  fwrite(&header, sizeof header, 1, f);
  fwrite(&info, sizeof info, 1, f);
  fwrite(pixels.data(), 1, pixels.size(), f);
  return fclose(f) == 0;
}

TEST_F(MainWindowTest, LayoutTabOrderSizesAndScreenshot) {
  std::unique_ptr<App> app = start();
  ASSERT_TRUE(app);
  HWND hwnd = app->hwnd();
  EXPECT_EQ(windowText(hwnd), texts::kWindowTitle);
  // The sizes are those of the client area; the frame comes on top.
  const auto clientSize = [&] {
    RECT r{};
    GetClientRect(hwnd, &r);
    return std::pair<int, int>(r.right, r.bottom);
  };
  EXPECT_EQ(clientSize(), (std::pair<int, int>(800, 560)));
  RECT initial{};
  GetWindowRect(hwnd, &initial);
  EXPECT_GT(initial.bottom - initial.top, 560);

  wchar_t cue[256] = {};
  ASSERT_TRUE(SendMessageW(app->ctl(kQueryEditId), EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cue), 256));
  EXPECT_EQ(N(cue), texts::kQueryCue);
  EXPECT_EQ(app->status(), app->statuses.back());

  // Tab walks the controls in declaration order; the status line is skipped.
  const ControlId tabOrder[] = {kQueryEditId,    kTypeFilterId,   kOpenButtonId,    kRevealButtonId, kCopyButtonId,
                                kTopmostCheckId, kRescanButtonId, kFoldersButtonId, kResultTableId};
  HWND at = app->ctl(kQueryEditId);
  for (size_t i = 1; i <= std::size(tabOrder); ++i) {
    SetFocus(at);
    app->key(at, VK_TAB);
    const HWND expected = app->ctl(tabOrder[i % std::size(tabOrder)]);
    EXPECT_EQ(GetFocus(), expected) << "after " << GetDlgCtrlID(at);
    at = expected;
  }

  // Columns: titles and widths (this display has 96 DPI).
  HWND header = reinterpret_cast<HWND>(SendMessageW(app->ctl(kResultTableId), LVM_GETHEADER, 0, 0));
  ASSERT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 4);
  for (int c = 0; c < 4; ++c) {
    wchar_t title[32] = {};
    HDITEMW item{};
    item.mask = HDI_TEXT;
    item.pszText = title;
    item.cchTextMax = 32;
    SendMessageW(header, HDM_GETITEMW, WPARAM(c), reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(N(title), texts::kResultColumns[c].title);
    // 路径 takes what the others leave (checked below).
    if (c != 1) {
      EXPECT_EQ(SendMessageW(app->ctl(kResultTableId), LVM_GETCOLUMNWIDTH, WPARAM(c), 0),
                texts::kResultColumns[c].width);
    }
    LVCOLUMNW col{};
    col.mask = LVCF_FMT;
    SendMessageW(app->ctl(kResultTableId), LVM_GETCOLUMNW, WPARAM(c), reinterpret_cast<LPARAM>(&col));
    EXPECT_EQ(col.fmt & LVCFMT_JUSTIFYMASK, c == 2 ? LVCFMT_RIGHT : LVCFMT_LEFT) << "大小 lines up by its last digit";
  }
  // The four columns fill the rows' width exactly, with or without a
  // vertical scroll bar, so no sideways one shows.
  const auto filled = [&] {
    HWND table = app->ctl(kResultTableId);
    RECT rows{};
    GetClientRect(table, &rows);
    int sum = 0;
    for (int c = 0; c < 4; ++c) sum += int(SendMessageW(table, LVM_GETCOLUMNWIDTH, WPARAM(c), 0));
    return sum == rows.right && !(GetWindowLongW(table, GWL_STYLE) & WS_HSCROLL);
  };
  EXPECT_TRUE(filled()) << "no rows";

  ASSERT_TRUE(app->waitForResults("o"));
  ASSERT_GT(app->rows(), 5);
  app->selectRow(1);
  EXPECT_TRUE(filled()) << "rows shown";

  // No two controls overlap; top to bottom: row 1, row 2, table, status.
  std::vector<std::pair<ControlId, RECT>> rects;
  for (int id = kQueryEditId; id <= kStatusLabelId; ++id)
    rects.push_back({ControlId(id), app->rectOf(app->ctl(ControlId(id)))});
  for (size_t i = 0; i < rects.size(); ++i) {
    for (size_t j = i + 1; j < rects.size(); ++j) {
      RECT both;
      EXPECT_FALSE(IntersectRect(&both, &rects[i].second, &rects[j].second))
          << rects[i].first << " and " << rects[j].first;
    }
  }
  const auto rect = [&](ControlId id) { return app->rectOf(app->ctl(id)); };
  RECT client{};
  GetClientRect(hwnd, &client);
  EXPECT_LT(rect(kQueryEditId).bottom, rect(kOpenButtonId).top);
  EXPECT_LT(rect(kOpenButtonId).bottom, rect(kResultTableId).top);
  EXPECT_LT(rect(kResultTableId).bottom, rect(kStatusLabelId).top);
  // Margins: the window's 9, plus the rows' own 9.
  EXPECT_EQ(rect(kQueryEditId).left, 18);
  EXPECT_EQ(rect(kQueryEditId).top, 18);
  EXPECT_EQ(rect(kTypeFilterId).right, client.right - 18);
  EXPECT_EQ(rect(kTypeFilterId).left - rect(kQueryEditId).right, 6);
  EXPECT_EQ(rect(kResultTableId).left, 9);
  EXPECT_EQ(rect(kResultTableId).right, client.right - 9);
  EXPECT_EQ(rect(kStatusLabelId).bottom, client.bottom - 9);
  // Row 2: three buttons at the left, the stretch, three controls at the right.
  const ControlId row2[] = {kOpenButtonId,   kRevealButtonId, kCopyButtonId,
                            kTopmostCheckId, kRescanButtonId, kFoldersButtonId};
  EXPECT_EQ(rect(kOpenButtonId).left, 18);
  for (size_t i = 1; i < std::size(row2); ++i) {
    const int gap = rect(row2[i]).left - rect(row2[i - 1]).right;
    if (i == 3) {
      EXPECT_GT(gap, 6);
    } else {
      EXPECT_EQ(gap, 6) << i;
    }
  }
  EXPECT_EQ(rect(kFoldersButtonId).right, client.right - 18);

  // Growing gives the table the extra height; shrinking stops at the minimum.
  const int tableHeight = rect(kResultTableId).bottom - rect(kResultTableId).top;
  SetWindowPos(hwnd, nullptr, 0, 0, initial.right - initial.left + 100, initial.bottom - initial.top + 140,
               SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(rect(kResultTableId).bottom - rect(kResultTableId).top, tableHeight + 140);
  EXPECT_TRUE(filled()) << "wider";
  SetWindowPos(hwnd, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(clientSize(), (std::pair<int, int>(720, 480)));
  SetWindowPos(hwnd, nullptr, 0, 0, initial.right - initial.left, initial.bottom - initial.top,
               SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(clientSize(), (std::pair<int, int>(800, 560)));

  // The picture, for a person to look at: fonts, Chinese text, placement.
  SetFocus(app->ctl(kResultTableId));
  SetForegroundWindow(hwnd);
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  app->pumpUntil([] { return false; }, 300);
  const fs::path dir = fs::path(SKIMDEX_ARTIFACTS_DIR).make_preferred();
  fs::create_directories(dir);
  EXPECT_TRUE(saveScreenshot(hwnd, dir / L"win32-main-window.bmp"));
}

// --- The folder dialog, worked while it runs modally over the window --------

// The dialog runs modally inside the click on "索引目录"; dialog_steps.h works it.
thread_local DialogSteps* dialogDriver = nullptr;

void CALLBACK stepFolderDialog(HWND, UINT, UINT_PTR, DWORD) { dialogDriver->tick(); }

// Clicks "索引目录" and works the dialog through steps; the last must close it.
void workFolderDialog(App& app, std::vector<std::function<void(HWND dlg)>> steps) {
  DialogSteps d;
  d.steps = std::move(steps);
  dialogDriver = &d;
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, stepFolderDialog);
  ASSERT_NE(timer, 0u);
  app.click(kFoldersButtonId);
  KillTimer(nullptr, timer);
  dialogDriver = nullptr;
  EXPECT_EQ(d.next, d.steps.size()) << "the dialog closed before every step ran, or never opened";
  EXPECT_FALSE(d.forcedClose) << "the dialog stayed open after its closing step";
  EXPECT_EQ(findFolderDialog(), nullptr);
}

void clickIn(HWND dlg, int id) { SendMessageW(GetDlgItem(dlg, id), BM_CLICK, 0, 0); }

// A rule added in the dialog reaches the scan only through 确定: the settings
// file gains it and the rescan that follows leaves out the matched item with
// everything below it, so the summary drops by exactly that many. 取消 writes
// nothing and scans nothing. Each kind of rule (a name, a wildcard, a folder
// path) goes its own way through the rule parser.
TEST_F(MainWindowTest, RuleAddedInTheFolderDialogLeavesTheRescanOnlyWhenConfirmed) {
  struct Case {
    const char* name;
    std::string rule;
    std::string query;  // finds only what the rule excludes
    int excluded;       // items the rule takes out of the tree's scan
    bool confirm;
  };
  const Case cases[] = {
      {"folder name", "project", "mcpp", 6, true},  // the folder, its 3 files, docs and the file in it
      {"file pattern", "*.txt", "readme", 3, true},
      {"folder path", tree() + "\\photos", "holiday", 2, true},
      {"cancelled", "project", "mcpp", 0, false},
  };
  const auto count = [](const std::vector<std::string>& texts, std::string_view prefix) {
    return std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(S(prefix), 0) == 0; });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useFreshDataDir();  // each case starts with the first scan of the whole tree
    std::unique_ptr<App> app = start();
    ASSERT_TRUE(app);
    // Before the rule, the query does find something: its absence later is the rule's doing.
    ASSERT_TRUE(app->waitForResults(c.query));
    const int foundBefore = app->rows();
    app->type("");
    ASSERT_TRUE(app->pumpUntil([&] { return app->status().rfind(S(texts::kSummaryIndexed), 0) == 0; }));
    const std::string settingsPath = configPath(*host_);
    const std::string settingsBefore = readAll(settingsPath);
    const size_t statusesBefore = app->statuses.size();

    workFolderDialog(*app, {[&](HWND dlg) {
      SetWindowTextW(GetDlgItem(dlg, kRuleEdit), W(c.rule).c_str());
      clickIn(dlg, kAddRuleButton);
      EXPECT_EQ(windowText(GetDlgItem(dlg, kRuleErrorLabel)), "") << "the rule was refused";
      EXPECT_EQ(SendMessageW(GetDlgItem(dlg, kRuleList), LB_GETCOUNT, 0, 0), 1);
      clickIn(dlg, c.confirm ? kOkButton : kCancelButton);
    }});

    if (!c.confirm) {
      app->pump();
      EXPECT_EQ(readAll(settingsPath), settingsBefore);
      const std::vector<std::string> after(app->statuses.begin() + long(statusesBefore), app->statuses.end());
      EXPECT_EQ(count(after, texts::kScanStarted), 0) << "no rescan";
      EXPECT_EQ(app->ui->config().Exclusions, std::vector<std::string>{});
      ASSERT_TRUE(app->waitForResults(c.query));
      EXPECT_EQ(app->rows(), foundBefore);
      continue;
    }

    Config expected;
    expected.Folders = std::vector<std::string>{tree()};
    expected.AlwaysOnTop = false;
    expected.Exclusions = {c.rule};
    const std::string written = readAll(settingsPath);
    EXPECT_EQ(written, encodeConfig(expected));
    EXPECT_LT(written.find("\"alwaysOnTop\""), written.find("\"exclusions\"")) << written;

    ASSERT_TRUE(app->pumpUntil([&] { return count(app->statuses, texts::kScanDone) == 2; }));
    const auto done = std::find_if(app->statuses.rbegin(), app->statuses.rend(),
                                   [](const std::string& t) { return t.rfind(S(texts::kScanDone), 0) == 0; });
    EXPECT_EQ(done->rfind(S(texts::kScanDone) + S(texts::kSummaryIndexed) + std::to_string(kTreeEntries - c.excluded) +
                              S(texts::kSummaryItemsLastScan),
                          0),
              0u)
        << *done;
    app->type(c.query);
    EXPECT_TRUE(app->pumpUntil([&] {
      return app->status().rfind(S(texts::kNotFound) + c.query + S(texts::kNotFoundEnd), 0) == 0;
    })) << app->status();
    EXPECT_EQ(app->rows(), 0);
  }
}

TEST_F(MainWindowTest, ClosingTheWindowEndsTheLoop) {
  std::unique_ptr<App> app = start();
  ASSERT_TRUE(app);
  PostMessageW(app->hwnd(), WM_CLOSE, 0, 0);
  app->window->runLoop();
  EXPECT_EQ(app->hwnd(), nullptr);
  // Once detached, posted work never runs and nothing reaches the window.
  app->ui->detachWindow();
  std::thread([&] { app->ui->setStatus("late"); }).join();
  app->pump();
  EXPECT_NE(app->statuses.back(), "late");
  // The Shell calls of a window that is gone do nothing.
  app->window->setStatusText("gone");
  EXPECT_EQ(app->window->currentRow(), -1);
  EXPECT_EQ(app->window->queryText(), "");
}

// The program file carries its manifest (byte for byte, type 24, number 1),
// its icon (RT_GROUP_ICON 1 and its images) and its version resource (number
// 1), all English (United States), and nothing else.
TEST(ProgramFile, CarriesTheManifestTheIconAndTheVersion) {
  HMODULE exe = LoadLibraryExW(W(SKIMDEX_GUI_BINARY).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(exe) << SKIMDEX_GUI_BINARY;
  struct Found {
    std::vector<ULONG_PTR> types, names;
    std::vector<WORD> languages;
  } found;
  EnumResourceTypesW(
      exe,
      [](HMODULE, LPWSTR type, LONG_PTR f) -> BOOL {
        reinterpret_cast<Found*>(f)->types.push_back(IS_INTRESOURCE(type) ? ULONG_PTR(type) : ~ULONG_PTR(0));
        return TRUE;
      },
      LONG_PTR(&found));
  std::sort(found.types.begin(), found.types.end());
  // RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST.
  EXPECT_EQ(found.types, (std::vector<ULONG_PTR>{3, 14, 16, 24}));
  for (ULONG_PTR type : {ULONG_PTR(14), ULONG_PTR(16), ULONG_PTR(24)}) {
    SCOPED_TRACE(type);
    found.names.clear();
    EnumResourceNamesW(
        exe, MAKEINTRESOURCEW(type),
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR f) -> BOOL {
          reinterpret_cast<Found*>(f)->names.push_back(IS_INTRESOURCE(name) ? ULONG_PTR(name) : ~ULONG_PTR(0));
          return TRUE;
        },
        LONG_PTR(&found));
    EXPECT_EQ(found.names, std::vector<ULONG_PTR>{1});
    found.languages.clear();
    EnumResourceLanguagesW(
        exe, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(1),
        [](HMODULE, LPCWSTR, LPCWSTR, WORD lang, LONG_PTR f) -> BOOL {
          reinterpret_cast<Found*>(f)->languages.push_back(lang);
          return TRUE;
        },
        LONG_PTR(&found));
    EXPECT_EQ(found.languages, std::vector<WORD>{1033});
  }

  const auto bytesOf = [&](ULONG_PTR type) {
    HRSRC res = FindResourceExW(exe, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(1), 1033);
    if (!res) return std::string();
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(exe, res)));
    return std::string(bytes, SizeofResource(exe, res));
  };
  const std::string manifest = bytesOf(24);
  EXPECT_EQ(manifest, readAll(std::string(SKIMDEX_SOURCE_DIR) + "/resources/app.manifest"));
  EXPECT_NE(manifest.find("<description>觅帆 - 快速文件搜索</description>"), std::string::npos);
  EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos) << "the fallback before Windows 10 1607";

  // The fixed part carries 1.0.0.0 as file and product version; the strings
  // name the product.
  const std::string version = bytesOf(16);
  const size_t fixed = version.find("\xBD\x04\xEF\xFE");
  ASSERT_NE(fixed, std::string::npos);
  VS_FIXEDFILEINFO info{};
  ASSERT_GE(version.size(), fixed + sizeof info);
  std::memcpy(&info, version.data() + fixed, sizeof info);
  EXPECT_EQ(info.dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(info.dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(info.dwFileType, DWORD(VFT_APP));
  const std::wstring wideVersion(reinterpret_cast<const wchar_t*>(version.data()), version.size() / 2);
  for (const wchar_t* text : {L"ProductName", L"Skimdex", L"FileDescription", L"1.0.0"})
    EXPECT_NE(wideVersion.find(text), std::wstring::npos) << N(text);
  FreeLibrary(exe);

  // The window class shows the same icon.
  EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1)), nullptr) << "the tests carry the resources too";
}

// --- One window, its global key, its place -----------------------------------

TEST_F(MainWindowTest, AnotherStartRaisesOrTogglesTheWindow) {
  std::unique_ptr<App> app = start();
  ASSERT_TRUE(app);
  HWND hwnd = app->hwnd();
  const UINT message = RegisterWindowMessageW(kActivateMessageName);
  ASSERT_NE(message, 0u);

  ShowWindow(hwnd, SW_MINIMIZE);
  app->pump();
  ASSERT_TRUE(IsIconic(hwnd));
  SendMessageW(hwnd, message, kActivateRaise, 0);
  app->pump();
  EXPECT_FALSE(IsIconic(hwnd));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(GetForegroundWindow(), hwnd);
  EXPECT_EQ(GetFocus(), app->ctl(kQueryEditId));

  // In front: toggling hides it; hidden, toggling brings it back. The global
  // key toggles the same way.
  SendMessageW(hwnd, message, kActivateToggle, 0);
  app->pump();
  EXPECT_FALSE(IsWindowVisible(hwnd));
  SendMessageW(hwnd, message, kActivateToggle, 0);
  app->pump();
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(GetForegroundWindow(), hwnd);
  SendMessageW(hwnd, WM_HOTKEY, 1, 0);
  app->pump();
  EXPECT_FALSE(IsWindowVisible(hwnd));
  SendMessageW(hwnd, WM_HOTKEY, 1, 0);
  app->pump();
  EXPECT_TRUE(IsWindowVisible(hwnd));
}

LRESULT CALLBACK plainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd, msg, wp, lp); }

// Another program's window, to hold a global key.
HWND otherWindow() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = plainProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SkimdexTestKeyHolder";
    return RegisterClassExW(&wc) != 0;
  }();
  return registered ? CreateWindowExW(0, L"SkimdexTestKeyHolder", L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr)
                    : nullptr;
}

TEST_F(MainWindowTest, TheGlobalKeyIsHeldAndATakenOneIsSaidOnce) {
  HWND holder = otherWindow();
  ASSERT_TRUE(holder);
  if (!RegisterHotKey(holder, 7, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, VK_SPACE)) {
    DestroyWindow(holder);
    GTEST_SKIP() << "this system grants no global keys, error " << GetLastError();
  }
  {
    // Said after the start-up's own texts: the first scan's last is the summary.
    saveSettings(false);
    App app(*host_);
    ASSERT_TRUE(app.built.ok());
    const std::string taken = S(texts::kHotkeyTaken) + "Ctrl+Alt+Space" + S(texts::kHotkeyTakenEnd);
    EXPECT_TRUE(app.pumpUntil([&] { return !app.statuses.empty() && app.statuses.back() == taken; }));
    ASSERT_GE(app.statuses.size(), 2u);
    EXPECT_EQ(app.statuses[app.statuses.size() - 2].rfind(S(texts::kSummaryIndexed), 0), 0u);
    EXPECT_EQ(std::count(app.statuses.begin(), app.statuses.end(), taken), 1);
  }
  UnregisterHotKey(holder, 7);
  useFreshDataDir();  // start() waits for a first scan
  {
    std::unique_ptr<App> app = start();
    ASSERT_TRUE(app);
    EXPECT_FALSE(RegisterHotKey(holder, 7, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, VK_SPACE)) << "the window holds it";
    // Another key instead: the old one is let go.
    EXPECT_TRUE(app->window->setGlobalHotkey("Ctrl+Shift+F11"));
    EXPECT_TRUE(RegisterHotKey(holder, 7, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, VK_SPACE));
    UnregisterHotKey(holder, 7);
    EXPECT_TRUE(app->window->setGlobalHotkey(""));
    EXPECT_TRUE(RegisterHotKey(holder, 8, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, VK_F11));
    UnregisterHotKey(holder, 8);
  }
  DestroyWindow(holder);
}

TEST_F(MainWindowTest, KeysTypedBeforeTheStartUpStepGoToTheQueryBox) {
  test::FakeClock clock;
  saveSettings(false);
  auto app = std::make_unique<App>(*host_, clock);
  struct Finish {
    test::FakeClock& clock;
    ~Finish() { clock.finish(); }
  } finish{clock};
  ASSERT_TRUE(app->built.ok());
  ASSERT_TRUE(clock.waitForSleepers(1));  // the start-up step waits
  app->pump();
  ASSERT_EQ(GetFocus(), app->hwnd()) << "no control has the focus before the step";
  for (wchar_t c : std::wstring(L"re")) PostMessageW(app->hwnd(), WM_CHAR, c, 1);
  app->pump();
  EXPECT_EQ(app->window->queryText(), "re");
  EXPECT_EQ(GetFocus(), app->hwnd());

  clock.advance(500);
  EXPECT_TRUE(app->pumpUntil([&] { return GetFocus() == app->ctl(kQueryEditId); }));
}

TEST_F(MainWindowTest, AFailedLaunchIsSaidInTheStatusLine) {
  std::unique_ptr<App> app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->waitForResults("-final"));
  app->selectRow(0);
  const std::string path = app->cell(0, 1);
  app->launcher.fails = true;
  app->click(kOpenButtonId);
  const std::string said = S(texts::kOpenFailed) + path + S(texts::kOpenFailedEnd);
  EXPECT_TRUE(app->pumpUntil([&] { return app->status() == said; })) << app->status();
}

TEST_F(MainWindowTest, ThePlaceIsStoredAtCloseAndUsedNextTime) {
  {
    std::unique_ptr<App> app = start();
    ASSERT_TRUE(app);
    RECT frame{};
    GetWindowRect(app->hwnd(), &frame);
    SetWindowPos(app->hwnd(), nullptr, 40, 30, frame.right - frame.left + 100, frame.bottom - frame.top + 50,
                 SWP_NOZORDER);
    PostMessageW(app->hwnd(), WM_CLOSE, 0, 0);
    app->window->runLoop();
  }
  const std::optional<Config> stored = readConfig(*host_);
  ASSERT_TRUE(stored && stored->Window);
  EXPECT_EQ(*stored->Window, (WindowPlace{40, 30, 900, 610})) << "the client area in 1/96 inch at 96 DPI";

  struct Case {
    const char* name;
    WindowPlace place;
    std::optional<POINT> at;  // none: wherever the system puts it
    SIZE client;
  };
  const Case cases[] = {
      {"on the screen", {40, 30, 900, 610}, POINT{40, 30}, {900, 610}},
      {"off every screen", {5000, 4000, 900, 610}, std::nullopt, {800, 560}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = *stored;
    cfg.Window = c.place;
    ASSERT_TRUE(saveConfig(*host_, cfg).ok());
    App again(*host_);
    ASSERT_TRUE(again.built.ok());
    RECT frame{}, client{};
    GetWindowRect(again.hwnd(), &frame);
    GetClientRect(again.hwnd(), &client);
    if (c.at) {
      EXPECT_EQ(frame.left, c.at->x);
      EXPECT_EQ(frame.top, c.at->y);
    }
    EXPECT_EQ(client.right, c.client.cx);
    EXPECT_EQ(client.bottom, c.client.cy);
  }
}

TEST_F(MainWindowTest, ANewDpiScalesFontsColumnsAndMargins) {
  std::unique_ptr<App> app = start();
  ASSERT_TRUE(app);
  HWND hwnd = app->hwnd();
  const auto fontHeight = [&] {
    LOGFONTW lf{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(app->ctl(kQueryEditId), WM_GETFONT, 0, 0)), sizeof lf, &lf);
    return std::abs(lf.lfHeight);
  };
  const LONG before = fontHeight();
  // As the system sends it when the window moves to a 200 % monitor.
  RECT suggested{20, 20, 20 + 1700, 20 + 1200};
  SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
  RECT frame{};
  GetWindowRect(hwnd, &frame);
  EXPECT_EQ(frame.left, 20);
  EXPECT_EQ(frame.top, 20);  // its size is the screen's at most
  EXPECT_GT(fontHeight(), before);
  EXPECT_EQ(SendMessageW(app->ctl(kResultTableId), LVM_GETCOLUMNWIDTH, 0, 0), 480);
  EXPECT_EQ(app->rectOf(app->ctl(kQueryEditId)).left, 36) << "margins 9 + 9 at 200 %";
  SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(fontHeight(), before);
  EXPECT_EQ(SendMessageW(app->ctl(kResultTableId), LVM_GETCOLUMNWIDTH, 0, 0), 240);
}

// --- The result list's actions ----------------------------------------------

// Selects exactly rows (none for an empty list), the last one with the focus mark.
void selectOnly(App& app, const std::vector<int>& rows) {
  HWND table = app.ctl(kResultTableId);
  LVITEMW none{};
  none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(table, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&none));
  for (int row : rows) app.selectRow(row);
}

// A key as the keyboard would send it, Ctrl held where asked.
void pressKey(App& app, HWND target, WPARAM vk, bool ctrl) {
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  const BYTE before = keys[VK_CONTROL];
  keys[VK_CONTROL] = ctrl ? 0x80 : 0;
  SetKeyboardState(keys);
  app.key(target, vk);
  keys[VK_CONTROL] = before;
  SetKeyboardState(keys);
}

std::pair<WPARAM, bool> win32Key(test::WindowKey key) {
  using K = test::WindowKey;
  switch (key) {
    case K::down: return {VK_DOWN, false};
    case K::up: return {VK_UP, false};
    case K::pageDown: return {VK_NEXT, false};
    case K::escape: return {VK_ESCAPE, false};
    case K::enter: return {VK_RETURN, false};
    case K::ctrlEnter: return {VK_RETURN, true};
    case K::ctrlC: return {'C', true};
    case K::ctrlL: return {'L', true};
    case K::f3: return {VK_F3, false};
  }
  return {0, false};
}

TEST_F(MainWindowTest, KeysFollowTheSharedTable) {
  std::unique_ptr<App> app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->waitForResults("report"));
  ASSERT_EQ(app->rows(), 3);
  HWND table = app->ctl(kResultTableId);
  HWND edit = app->ctl(kQueryEditId);
  for (const test::WindowKeyCase& c : test::windowKeyCases()) {
    SCOPED_TRACE(c.name);
    app->launcher.calls.clear();
    fillClipboard();
    selectOnly(*app, c.current >= 0 ? std::vector<int>{c.current} : std::vector<int>{});
    HWND from = c.from == test::WindowFocus::query ? edit : table;
    SetFocus(from);
    ASSERT_EQ(GetFocus(), from);

    const auto [vk, ctrl] = win32Key(c.key);
    pressKey(*app, from, vk, ctrl);

    EXPECT_EQ(GetFocus(), c.focusAfter == test::WindowFocus::query ? edit : table);
    EXPECT_EQ(app->window->currentRow(), c.currentAfter);
    const std::string path = app->cell(c.currentAfter, 1);
    std::vector<std::string> launched;
    if (c.launch) launched.push_back(std::string(c.launch) + " " + path);
    EXPECT_EQ(app->launcher.calls, launched);
    EXPECT_EQ(clipboardText(), c.copiesPath ? W(path) : L"before");
    EXPECT_EQ(windowText(edit), "report");  // no key reached the box as text
  }

  // Ctrl+C with several rows selected: every path, one a line.
  selectOnly(*app, {0, 2});
  SetFocus(table);
  pressKey(*app, table, 'C', true);
  EXPECT_EQ(clipboardText(), W(app->cell(0, 1) + "\r\n" + app->cell(2, 1)));
  EXPECT_TRUE(
      app->pumpUntil([&] { return app->status() == S(texts::kCopiedPaths) + "2" + S(texts::kCopiedPathsEnd); }));

  // F5 anywhere starts a rescan.
  pressKey(*app, edit, VK_F5, false);
  EXPECT_TRUE(app->pumpUntil([&] {
    return std::count_if(app->statuses.begin(), app->statuses.end(),
                         [](const std::string& t) { return t.rfind(S(texts::kScanDone), 0) == 0; }) == 2;
  }));
}

// What a test does while the row menu is up, from inside its modal loop.
std::function<void(HWND)> gWhileMenuUp;

void CALLBACK onMenuTimer(HWND, UINT, UINT_PTR id, DWORD) {
  HWND menuWindow = FindWindowW(L"#32768", nullptr);
  if (!menuWindow || !IsWindowVisible(menuWindow)) return;  // not up yet
  KillTimer(nullptr, id);
  if (gWhileMenuUp) gWhileMenuUp(menuWindow);
}

void CALLBACK closeStuckMenu(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  EndMenu();
}

struct MenuSeen {
  bool up = false;
  std::vector<std::string> items;  // "|" for a separator
};

// Sends WM_CONTEXTMENU for the table at screen point at (-1: the keyboard),
// or makes press() do what opens it, and returns when the menu has closed: once it is up its items are read
// and item `choose` is picked with the keyboard (-1: the menu is closed).
MenuSeen rowMenu(App& app, LPARAM at, int choose, const fs::path& screenshot = {},
                 const std::function<void()>& press = {}) {
  MenuSeen seen;
  gWhileMenuUp = [&](HWND menuWindow) {
    seen.up = true;
    auto* menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
    for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
      wchar_t text[256] = {};
      MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_FTYPE;
      GetMenuItemInfoW(menu, UINT(i), TRUE, &info);
      GetMenuStringW(menu, UINT(i), text, 256, MF_BYPOSITION);
      seen.items.push_back(info.fType & MFT_SEPARATOR ? "|" : N(text));
    }
    if (!screenshot.empty()) saveScreenshot(GetDesktopWindow(), screenshot);
    if (choose < 0) {
      EndMenu();
      return;
    }
    for (int i = 0; i <= choose; ++i) PostMessageW(menuWindow, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
  };
  const UINT_PTR probe = SetTimer(nullptr, 0, 50, onMenuTimer);
  const UINT_PTR guard = SetTimer(nullptr, 0, 10000, closeStuckMenu);
  if (press) {
    press();
    app.pumpUntil([&] { return seen.up; }, 2000);
  } else {
    SendMessageW(app.hwnd(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(app.ctl(kResultTableId)), at);
  }
  KillTimer(nullptr, probe);
  KillTimer(nullptr, guard);
  gWhileMenuUp = nullptr;
  app.pump();
  return seen;
}

LPARAM screenPointOfRow(App& app, int row) {
  HWND table = app.ctl(kResultTableId);
  RECT r{};
  r.left = LVIR_LABEL;
  SendMessageW(table, LVM_GETITEMRECT, WPARAM(row), reinterpret_cast<LPARAM>(&r));
  POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ClientToScreen(table, &p);
  return MAKELPARAM(p.x, p.y);
}

TEST_F(MainWindowTest, TheRowMenuOffersTheOwnItemsThenTheShellsForTheClickedRow) {
  std::unique_ptr<App> app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->waitForResults("report"));
  ASSERT_EQ(app->rows(), 3);
  HWND table = app->ctl(kResultTableId);

  // Below the rows: no menu, the selection stays.
  selectOnly(*app, {1});
  RECT client{};
  GetClientRect(table, &client);
  POINT below{10, client.bottom - 5};
  ClientToScreen(table, &below);
  EXPECT_FALSE(rowMenu(*app, MAKELPARAM(below.x, below.y), -1).up);
  EXPECT_EQ(app->window->selectedRows(), std::vector<int>{1});

  // On another row: that row alone first; 复制名称 copies its name.
  fs::path shot = fs::path(SKIMDEX_ARTIFACTS_DIR);
  fs::create_directories(shot);
  const MenuSeen seen = rowMenu(*app, screenPointOfRow(*app, 2), 3, shot / L"win32-row-menu.bmp");
  ASSERT_TRUE(seen.up);
  EXPECT_EQ(app->window->selectedRows(), std::vector<int>{2});
  ASSERT_GE(seen.items.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(seen.items.begin(), seen.items.begin() + 4),
            (std::vector<std::string>{"打开", "打开所在文件夹", "复制路径", "复制名称"}));
  EXPECT_EQ(clipboardText(), W(app->cell(2, 0)));
  EXPECT_TRUE(app->pumpUntil([&] { return app->status() == S(texts::kCopiedName) + app->cell(2, 0); }));
  // The shell's own items for the file follow a separator. Wine's shell
  // gives a short menu (no 打开方式 or 发送到 as Windows has), but gives one.
  ASSERT_GT(seen.items.size(), 5u) << "the shell added nothing for " << app->cell(2, 1);
  EXPECT_EQ(seen.items[4], "|");

  // On one of several selected rows: the selection stays, that row is
  // current, and 打开 takes it alone while 复制路径 takes both.
  selectOnly(*app, {0, 2});
  EXPECT_TRUE(rowMenu(*app, screenPointOfRow(*app, 0), 0).up);
  EXPECT_EQ(app->window->selectedRows(), (std::vector<int>{0, 2}));
  EXPECT_EQ(app->launcher.calls, std::vector<std::string>{"open " + app->cell(0, 1)});
  EXPECT_TRUE(rowMenu(*app, screenPointOfRow(*app, 2), 2).up);
  EXPECT_EQ(clipboardText(), W(app->cell(0, 1) + "\r\n" + app->cell(2, 1)));

  // The keyboard's menu (Shift+F10, the menu key) opens at the current row,
  // and not at all without one.
  selectOnly(*app, {1});
  EXPECT_TRUE(rowMenu(*app, LPARAM(-1), 1).up);
  EXPECT_EQ(app->launcher.calls.back(), "reveal " + app->cell(1, 1));
  // Shift+F10 as the keyboard sends it, through the system's own handling.
  SetFocus(table);
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  keys[VK_SHIFT] = 0x80;
  SetKeyboardState(keys);
  const MenuSeen byKey = rowMenu(*app, 0, 3, {}, [&] { PostMessageW(table, WM_SYSKEYDOWN, VK_F10, 1); });
  keys[VK_SHIFT] = 0;
  SetKeyboardState(keys);
  EXPECT_TRUE(byKey.up) << "Shift+F10 in the table";
  EXPECT_EQ(clipboardText(), W(app->cell(1, 0)));
  selectOnly(*app, {});
  EXPECT_FALSE(rowMenu(*app, LPARAM(-1), -1).up);

  // A shell item runs by its verb's offset: the shell's own copy puts the
  // file itself on the clipboard (through OLE, which the window holds; the
  // OLE clipboard renders the file list when it is read).
  // Its text is the system's, so it is looked for only in Wine's English.
  if (test::runningUnderWine()) {
    int copyAt = -1;  // among the items the keyboard can reach
    for (int i = 0, reachable = 0; i < int(seen.items.size()); ++i) {
      if (seen.items[size_t(i)] == "|") continue;
      if (seen.items[size_t(i)] == "&Copy") copyAt = reachable;
      ++reachable;
    }
    ASSERT_GE(copyAt, 0) << "no Copy among the shell's items";
    fillClipboard();
    EXPECT_TRUE(rowMenu(*app, screenPointOfRow(*app, 2), copyAt).up);
    ASSERT_TRUE(OpenClipboard(nullptr));
    auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
    std::wstring file(MAX_PATH * 4, L'\0');
    file.resize(drop ? DragQueryFileW(drop, 0, file.data(), UINT(file.size())) : 0);
    const UINT files = drop ? DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) : 0;
    CloseClipboard();
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(N(file), app->ui->results()[2].Path);
  }
}

// A drop target of the test's own: what a drop gave it, read back as a
// target reads a file drop.
class RecordingDropTarget : public IDropTarget {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDropTarget) {
      *out = static_cast<IDropTarget*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    offered = *effect;
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    files = filesOf(data);
    dropped = true;
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }

  static std::vector<std::string> filesOf(IDataObject* data) {
    std::vector<std::string> out;
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (FAILED(data->GetData(&format, &medium))) return out;
    auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal));
    const UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < n; ++i) {
      std::wstring name(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
      name.resize(DragQueryFileW(drop, i, name.data(), UINT(name.size())));
      out.push_back(N(name));
    }
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    return out;
  }

  DWORD offered = 0;
  bool dropped = false;
  std::vector<std::string> files;
};

TEST_F(MainWindowTest, DraggingRowsGivesExactlyTheSelectedFiles) {
  std::unique_ptr<App> app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->waitForResults("report"));
  ASSERT_EQ(app->rows(), 3);
  selectOnly(*app, {2, 0});
  const std::vector<std::string> expected = {app->cell(0, 1), app->cell(2, 1)};

  // The data object the drag carries.
  IDataObject* data = newFileDropData(app->ui->selectedPaths());
  ASSERT_TRUE(data);
  EXPECT_EQ(RecordingDropTarget::filesOf(data), expected);
  FORMATETC text{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  EXPECT_EQ(data->QueryGetData(&text), DV_E_FORMATETC);
  data->Release();

  // The drag itself, from the table's notification to a drop target of the
  // test's under the pointer: the left button is up, so the drag drops at
  // its first look. A real drop on another program is not driven here.
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  // A window of a plain class: a static control is transparent to the hit test.
  WNDCLASSW cls{};
  cls.lpfnWndProc = DefWindowProcW;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"SkimdexTestDropTarget";
  RegisterClassW(&cls);
  HWND target = CreateWindowExW(WS_EX_TOPMOST, cls.lpszClassName, L"drop here", WS_POPUP | WS_VISIBLE, 600, 500, 200,
                                150, nullptr, nullptr, cls.hInstance, nullptr);
  ASSERT_TRUE(target);
  RecordingDropTarget recorder;
  ASSERT_EQ(RegisterDragDrop(target, &recorder), S_OK);
  SetCursorPos(700, 575);
  app->pump();
  NMLISTVIEW begin{};
  begin.hdr.hwndFrom = app->ctl(kResultTableId);
  begin.hdr.idFrom = kResultTableId;
  begin.hdr.code = LVN_BEGINDRAG;
  begin.iItem = 0;
  SendMessageW(app->hwnd(), WM_NOTIFY, kResultTableId, reinterpret_cast<LPARAM>(&begin));
  RevokeDragDrop(target);
  DestroyWindow(target);
  OleUninitialize();
  ASSERT_TRUE(recorder.dropped) << "the drag did not reach the test's target";
  EXPECT_EQ(recorder.files, expected);
  EXPECT_EQ(recorder.offered, DWORD(DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK));
}

TEST_F(MainWindowTest, NameCellsShowTheSystemIconOfTheirType) {
  std::unique_ptr<App> app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->waitForResults("p"));  // project (a folder), the .pdf and more
  HWND table = app->ctl(kResultTableId);
  SHFILEINFOW info{};
  const auto systemList = reinterpret_cast<HIMAGELIST>(SHGetFileInfoW(
      L"x", FILE_ATTRIBUTE_NORMAL, &info, sizeof info, SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
  ASSERT_TRUE(systemList);
  EXPECT_EQ(reinterpret_cast<HIMAGELIST>(SendMessageW(table, LVM_GETIMAGELIST, LVSIL_SMALL, 0)), systemList);
  EXPECT_TRUE(GetWindowLongPtrW(table, GWL_STYLE) & LVS_SHAREIMAGELISTS) << "the table would destroy the system's list";

  const auto systemIndex = [](const wchar_t* name, DWORD attributes) {
    SHFILEINFOW i{};
    SHGetFileInfoW(name, attributes, &i, sizeof i, SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
    return i.iIcon;
  };
  const int pdf = systemIndex(L"a.pdf", FILE_ATTRIBUTE_NORMAL);
  const int folder = systemIndex(L"a", FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_NE(pdf, folder);
  int pdfRows = 0, folderRows = 0;
  for (int row = 0; row < app->rows(); ++row) {
    SCOPED_TRACE(app->cell(row, 0));
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    ASSERT_TRUE(SendMessageW(table, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    const Result& r = app->ui->results()[size_t(row)];
    if (r.E.IsDir) {
      EXPECT_EQ(item.iImage, folder);
      ++folderRows;
    } else if (iconKind(r.E).extension == "pdf") {
      EXPECT_EQ(item.iImage, pdf);
      ++pdfRows;
    }
  }
  EXPECT_GT(pdfRows, 0);
  EXPECT_GT(folderRows, 0);
}

}  // namespace
}  // namespace skimdex::win32
