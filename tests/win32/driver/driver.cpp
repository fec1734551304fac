// Works the real skimdex.exe from outside, the way a user would, but with
// window messages instead of a mouse: typing becomes WM_SETTEXT, a click
// BM_CLICK, reading the screen WM_GETTEXT and the list view messages. Meant to
// run under Wine (ctest passes the program's path as the only argument), but
// uses nothing that is Wine's own.
//
// The program under test gets a private data directory (APPDATA points into a
// temporary folder) whose settings name one small folder tree, so its first
// run scans only that tree and every count and path below is known in advance.
// The steps depend on each other (the first scan feeds the queries, the
// settings dialog feeds the second scan), so they run in order and the run
// stops at the first step whose outcome leaves the rest meaningless.
//
// Every wait has a deadline; on failure the program under test is killed, what
// was expected and what was read are printed, and the exit status is 1.
// Waits that prove that something does NOT happen (a click without a
// selection, Escape in the dialog) give the program a short settling time;
// they can miss a slow fault but never report a false one.
#include <windows.h>
#include <commctrl.h>
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

// ---- Texts the program shows (UTF-16 here, since they are compared with
// what the window gives back).
constexpr std::wstring_view kTitle = L"觅帆 - 快速文件搜索";
constexpr std::wstring_view kSettingsTitle = L"索引目录设置";
constexpr std::wstring_view kStarting = L"正在启动…";
constexpr std::wstring_view kFirstUse = L"首次使用，正在建立文件索引（只需一次，请稍候）…";
constexpr std::wstring_view kScanStarted = L"正在扫描文件，请稍候…";
constexpr std::wstring_view kScanProgress = L"正在扫描…已发现 ";
constexpr std::wstring_view kScanProgressEnd = L" 个文件/文件夹";
constexpr std::wstring_view kScanDone = L"索引完成：";
constexpr std::wstring_view kIndexed = L"已索引 ";
constexpr std::wstring_view kItemsLastScan = L" 个项目 · 上次扫描 ";
constexpr std::wstring_view kCopied = L"已复制路径：";

constexpr DWORD kMessageTimeoutMs = 10000;
constexpr DWORD kStartTimeoutMs = 30000;
constexpr DWORD kScanTimeoutMs = 120000;
constexpr DWORD kViewTimeoutMs = 20000;
constexpr DWORD kSettleMs = 500;

// ---- Text helpers.

std::string utf8(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

bool startsWith(std::wstring_view s, std::wstring_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Output goes out as UTF-8 bytes: the console code page under Wine cannot be
// relied on for Chinese, and ctest stores the bytes as they come.
void say(const std::wstring& line) {
  std::string s = utf8(line) + "\n";
  fwrite(s.data(), 1, s.size(), stdout);
  fflush(stdout);
}

std::wstring quoted(std::wstring_view s) { return L"\"" + std::wstring(s) + L"\""; }

bool gFailed = false;

void fail(const std::wstring& what) {
  gFailed = true;
  say(L"FAIL: " + what);
}

// Records a failed expectation with both sides; returns whether it held.
bool expectEq(const std::wstring& what, const std::wstring& expected, const std::wstring& actual) {
  if (expected == actual) return true;
  fail(what + L"\n      expected: " + quoted(expected) + L"\n      read:     " + quoted(actual));
  return false;
}

bool expectTrue(const std::wstring& what, bool ok) {
  if (!ok) fail(what);
  return ok;
}

// Sleeps while keeping this thread's own window answering: the driver owns
// a clipboard window, and a program that (wrongly) empties the clipboard
// would otherwise wait on it.
void pause(DWORD ms) {
  DWORD end = GetTickCount() + ms;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    DWORD now = GetTickCount();
    if (static_cast<LONG>(end - now) <= 0) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(end - now, 20), QS_ALLINPUT);
  }
}

// Polls `done` every 20 ms until it holds or the deadline passes.
bool waitUntil(DWORD timeoutMs, const std::function<bool()>& done) {
  DWORD start = GetTickCount();
  for (;;) {
    if (done()) return true;
    if (GetTickCount() - start > timeoutMs) return done();
    pause(20);
  }
}

// ---- Files.

bool writeFile(const std::wstring& path, std::string_view bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == bytes.size();
}

std::optional<std::string> readFile(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return out;
}

// A fixed modification time, so the table's date column can be checked
// against a known value instead of the clock.
constexpr SYSTEMTIME kFileTimeUtc = {2024, 3, 2, 5, 14, 7, 59, 0};

bool setModTime(const std::wstring& path, bool folder) {
  FILETIME ft;
  if (!SystemTimeToFileTime(&kFileTimeUtc, &ft)) return false;
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
  return ok;
}

// The table's form of kFileTimeUtc: local time, minutes, no seconds.
std::wstring expectedDateCell() {
  SYSTEMTIME local;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &kFileTimeUtc, &local)) return L"?";
  wchar_t buf[32];
  swprintf(buf, 32, L"%04u-%02u-%02u %02u:%02u", local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute);
  return buf;
}

void removeTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring p = dir + L"\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) removeTree(p);
      else DeleteFileW(p.c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}

// The settings file exactly as the program writes it: two-space indent,
// LF, no final line break. The paths used here need no escapes beyond the
// backslash.
std::string encodeSettings(const std::vector<std::wstring>& folders, bool onTop) {
  std::string s = "{\n  \"folders\": [";
  for (size_t i = 0; i < folders.size(); ++i) {
    std::string p;
    for (char c : utf8(folders[i])) {
      if (c == '\\' || c == '"') p += '\\';
      p += c;
    }
    s += (i ? ",\n    \"" : "\n    \"") + p + "\"";
  }
  s += folders.empty() ? "]" : "\n  ]";
  s += std::string(",\n  \"alwaysOnTop\": ") + (onTop ? "true" : "false") + "\n}";
  return s;
}

// ---- The fixture on disk.

struct Item {
  std::wstring rel;  // relative to its root
  bool folder;
  std::string content;
};

// Names chosen so that each query below has a known answer: "alpha" hits one
// file and one folder, "报告" one Chinese name, "r&d" the name with a space and
// an ampersand. Nothing else in either tree contains those letters in order.
const std::vector<Item> kTree = {
    {L"alpha.txt", false, "hello"},
    {L"alphadir", true, ""},
    {L"alphadir\\beta.log", false, "b"},
    {L"R&D notes.txt", false, std::string(1536, 'x')},
    {L"sub", true, ""},
    {L"sub\\gamma.md", false, ""},
    {L"年度报告.txt", false, "report"},
};
const std::vector<Item> kSecondTree = {
    {L"omega dir", true, ""},
    {L"omega.txt", false, "o"},
};

struct Fixture {
  std::wstring base, tree, second, appData, settingsPath;
};

bool makeTree(const std::wstring& root, const std::vector<Item>& items) {
  if (!CreateDirectoryW(root.c_str(), nullptr)) return false;
  for (const Item& it : items) {
    std::wstring p = root + L"\\" + it.rel;
    if (it.folder ? !CreateDirectoryW(p.c_str(), nullptr) : !writeFile(p, it.content)) return false;
  }
  // Times last: creating children touches the folders' own times.
  for (const Item& it : items)
    if (!setModTime(root + L"\\" + it.rel, it.folder)) return false;
  return true;
}

std::optional<Fixture> makeFixture() {
  wchar_t tmp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
  if (n == 0 || n > MAX_PATH) return std::nullopt;
  Fixture f;
  f.base = std::wstring(tmp, n);
  if (!f.base.empty() && f.base.back() == L'\\') f.base.pop_back();
  f.base += L"\\skimdex-driver-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount());
  f.tree = f.base + L"\\tree";
  f.second = f.base + L"\\second";
  f.appData = f.base + L"\\appdata";
  std::wstring dataDir = f.appData + L"\\Skimdex";
  f.settingsPath = dataDir + L"\\config.json";
  if (!CreateDirectoryW(f.base.c_str(), nullptr) || !makeTree(f.tree, kTree) || !makeTree(f.second, kSecondTree) ||
      !CreateDirectoryW(f.appData.c_str(), nullptr) || !CreateDirectoryW(dataDir.c_str(), nullptr))
    return std::nullopt;
  // Written compactly on purpose: the program rewrites it in its own form
  // while the window is built (always on top is on), which step 1 checks.
  std::string json = encodeSettings({f.tree}, true);
  std::string compact;
  for (char c : json)
    if (c != '\n' && c != ' ') compact += c;
  if (!writeFile(f.settingsPath, compact)) return std::nullopt;
  return f;
}

// ---- The program under test and its windows.

std::optional<LRESULT> send(HWND h, UINT msg, WPARAM w, LPARAM l) {
  DWORD_PTR r = 0;
  if (!SendMessageTimeoutW(h, msg, w, l, SMTO_NORMAL | SMTO_ABORTIFHUNG, kMessageTimeoutMs, &r)) return std::nullopt;
  return static_cast<LRESULT>(r);
}

std::wstring className(HWND h) {
  wchar_t buf[256] = {};
  GetClassNameW(h, buf, 256);
  std::wstring c = buf;
  // Versioned class names ("6.0.x.x!Button") name the same control.
  if (size_t bang = c.rfind(L'!'); bang != std::wstring::npos) c.erase(0, bang + 1);
  return c;
}

bool isClass(HWND h, std::wstring_view cls) { return lstrcmpiW(className(h).c_str(), std::wstring(cls).c_str()) == 0; }

std::wstring text(HWND h) {
  auto len = send(h, WM_GETTEXTLENGTH, 0, 0);
  if (!len) return L"<no answer to WM_GETTEXTLENGTH>";
  std::wstring buf(static_cast<size_t>(*len) + 64, L'\0');
  auto got = send(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
  if (!got) return L"<no answer to WM_GETTEXT>";
  buf.resize(std::min<size_t>(static_cast<size_t>(*got), buf.size()));
  return buf;
}

std::vector<HWND> topWindowsOf(DWORD pid) {
  struct Ctx {
    DWORD pid;
    std::vector<HWND> out;
  } ctx{pid, {}};
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        if (owner == c->pid && IsWindowVisible(h)) c->out.push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ctx));
  return ctx.out;
}

HWND findTopWindow(DWORD pid, std::wstring_view title) {
  for (HWND h : topWindowsOf(pid))
    if (text(h) == title) return h;
  return nullptr;
}

// All descendants in creation order (EnumChildWindows walks depth first in
// z-order, which for controls that were never re-ordered is creation order).
std::vector<HWND> descendants(HWND parent) {
  std::vector<HWND> out;
  EnumChildWindows(
      parent,
      [](HWND h, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

HWND childByClass(HWND parent, std::wstring_view cls, bool last = false) {
  HWND found = nullptr;
  for (HWND h : descendants(parent))
    if (isClass(h, cls)) {
      found = h;
      if (!last) break;
    }
  return found;
}

HWND buttonByText(HWND parent, std::wstring_view label) {
  for (HWND h : descendants(parent))
    if (isClass(h, L"Button") && text(h) == label) return h;
  return nullptr;
}

// Memory inside the program under test, for messages whose argument is a
// pointer the program must dereference (Wine marshals only the standard
// text messages across processes).
class RemoteBuffer {
 public:
  RemoteBuffer(HANDLE process, size_t size)
      : process_(process),
        size_(size),
        at_(VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {}
  ~RemoteBuffer() {
    if (at_) VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
  }
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;

  bool ok() const { return at_ != nullptr; }
  char* at(size_t offset) const { return static_cast<char*>(at_) + offset; }
  bool write(size_t offset, const void* data, size_t n) {
    SIZE_T done = 0;
    return offset + n <= size_ && WriteProcessMemory(process_, at(offset), data, n, &done) && done == n;
  }
  bool read(size_t offset, void* data, size_t n) const {
    SIZE_T done = 0;
    return offset + n <= size_ && ReadProcessMemory(process_, at(offset), data, n, &done) && done == n;
  }

 private:
  HANDLE process_;
  size_t size_;
  void* at_;
};

struct App {
  HANDLE process = nullptr;
  DWORD pid = 0;
  HWND main = nullptr;
  HWND edit = nullptr, combo = nullptr, list = nullptr, status = nullptr;
  HWND open = nullptr, reveal = nullptr, copy = nullptr, onTop = nullptr, rescan = nullptr, folders = nullptr;
};

constexpr size_t kCellChars = 1024;

std::wstring cell(const App& app, int row, int col) {
  RemoteBuffer buf(app.process, sizeof(LVITEMW) + kCellChars * sizeof(wchar_t));
  if (!buf.ok()) return L"<VirtualAllocEx failed>";
  LVITEMW item = {};
  item.iSubItem = col;
  item.pszText = reinterpret_cast<LPWSTR>(buf.at(sizeof(LVITEMW)));
  item.cchTextMax = static_cast<int>(kCellChars);
  wchar_t zero = 0;
  if (!buf.write(0, &item, sizeof item) || !buf.write(sizeof(LVITEMW), &zero, sizeof zero))
    return L"<WriteProcessMemory failed>";
  auto n = send(app.list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(buf.at(0)));
  if (!n) return L"<no answer to LVM_GETITEMTEXTW>";
  std::wstring out(kCellChars, L'\0');
  if (!buf.read(sizeof(LVITEMW), out.data(), kCellChars * sizeof(wchar_t))) return L"<ReadProcessMemory failed>";
  out.resize(wcsnlen(out.c_str(), kCellChars));
  return out;
}

bool selectRow(const App& app, int row) {
  RemoteBuffer buf(app.process, sizeof(LVITEMW));
  LVITEMW item = {};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  if (!buf.ok() || !buf.write(0, &item, sizeof item)) return false;
  auto r = send(app.list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(buf.at(0)));
  return r && *r;
}

int rowCount(const App& app) {
  auto n = send(app.list, LVM_GETITEMCOUNT, 0, 0);
  return n ? static_cast<int>(*n) : -1;
}

// One row as the table shows it: name, path, size, modification time.
struct Row {
  std::wstring name, path, size, date;
  bool operator==(const Row&) const = default;
  bool operator<(const Row& o) const { return std::tie(path, name) < std::tie(o.path, o.name); }
};

std::wstring show(const Row& r) {
  return L"[" + quoted(r.name) + L", " + quoted(r.path) + L", " + quoted(r.size) + L", " + quoted(r.date) + L"]";
}

struct View {
  std::wstring status;
  std::vector<Row> rows;  // sorted by path: the order among equal scores is not a contract
};

View readView(const App& app) {
  View v;
  v.status = text(app.status);
  int n = rowCount(app);
  for (int i = 0; i < n && i < 50; ++i)
    v.rows.push_back({cell(app, i, 0), cell(app, i, 1), cell(app, i, 2), cell(app, i, 3)});
  std::sort(v.rows.begin(), v.rows.end());
  return v;
}

std::wstring show(const View& v) {
  std::wstring s = L"status " + quoted(v.status) + L", " + std::to_wstring(v.rows.size()) + L" row(s)";
  for (const Row& r : v.rows) s += L"\n        " + show(r);
  return s;
}

// Waits until the status line and the table both show what is expected.
bool expectView(const App& app, const std::wstring& what, const View& expected) {
  View want = expected;
  std::sort(want.rows.begin(), want.rows.end());
  View last;
  bool ok = waitUntil(kViewTimeoutMs, [&] {
    last = readView(app);
    return last.status == want.status && last.rows == want.rows;
  });
  if (!ok) fail(what + L"\n      expected: " + show(want) + L"\n      read:     " + show(last));
  return ok;
}

bool expectStatus(const App& app, const std::wstring& what, const std::wstring& expected, DWORD timeoutMs) {
  std::wstring last;
  bool ok = waitUntil(timeoutMs, [&] { return (last = text(app.status)) == expected; });
  if (!ok) fail(what + L"\n      expected status: " + quoted(expected) + L"\n      read:            " + quoted(last));
  return ok;
}

void typeQuery(const App& app, std::wstring_view q) {
  std::wstring s(q);
  send(app.edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s.c_str()));
}

// A pick in the drop-down as the user makes it: the selection moves, then the
// parent hears CBN_SELCHANGE (CB_SETCURSEL alone notifies nobody).
void pickFilter(const App& app, int index) {
  send(app.combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  int id = GetDlgCtrlID(app.combo);
  send(GetParent(app.combo), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(app.combo));
}

bool click(HWND button) { return send(button, BM_CLICK, 0, 0).has_value(); }

bool topmost(HWND h) { return (GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

// ---- Clipboard, from the driver's side.

HWND gClipWindow = nullptr;
UINT gMarkFormat = 0;

bool openClipboard(HWND owner) {
  return waitUntil(5000, [&] { return OpenClipboard(owner) != 0; });
}

HGLOBAL globalText(std::wstring_view s) {
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, (s.size() + 1) * sizeof(wchar_t));
  if (!g) return nullptr;
  auto* p = static_cast<wchar_t*>(GlobalLock(g));
  std::copy(s.begin(), s.end(), p);
  p[s.size()] = 0;
  GlobalUnlock(g);
  return g;
}

HGLOBAL globalAnsi(std::string_view s) {
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, s.size() + 1);
  if (!g) return nullptr;
  auto* p = static_cast<char*>(GlobalLock(g));
  std::copy(s.begin(), s.end(), p);
  p[s.size()] = 0;
  GlobalUnlock(g);
  return g;
}

// Puts a sentinel on the clipboard as ANSI text only, beside a private mark
// format. A copy that does nothing leaves the sentinel; a copy that sets its
// Unicode text beside a stale ANSI text leaves a paste target that asks for
// CF_TEXT with the old words.
bool seedClipboard(std::string_view sentinel) {
  if (!openClipboard(gClipWindow)) return false;
  EmptyClipboard();
  bool ok = SetClipboardData(CF_TEXT, globalAnsi(sentinel)) != nullptr &&
            SetClipboardData(gMarkFormat, globalText(L"mark")) != nullptr;
  CloseClipboard();
  return ok;
}

// The clipboard's text in `format` (CF_UNICODETEXT or CF_TEXT, the latter
// read as ASCII), or nullopt when it has none.
std::optional<std::wstring> clipboardText(UINT format = CF_UNICODETEXT) {
  if (!openClipboard(nullptr)) return std::nullopt;
  std::optional<std::wstring> out;
  if (HANDLE h = GetClipboardData(format)) {
    if (void* p = GlobalLock(h)) {
      if (format == CF_TEXT) {
        auto* a = static_cast<const char*>(p);
        std::string s(a, strnlen(a, GlobalSize(h)));
        out = std::wstring(s.begin(), s.end());
      } else {
        auto* w = static_cast<const wchar_t*>(p);
        out = std::wstring(w, wcsnlen(w, GlobalSize(h) / sizeof(wchar_t)));
      }
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return out;
}

// ---- Status texts.

std::wstring foundText(int collected, int shown, const std::wstring& summary) {
  return L"找到 " + std::to_wstring(collected) + L" 项（只显示前 " + std::to_wstring(shown) + L"） · " + summary;
}

std::wstring notFoundText(const std::wstring& query, const std::wstring& summary) {
  return L"没有找到与「" + query + L"」相关的文件。" + summary;
}

// "已索引 N 个项目 · 上次扫描 MM-DD HH:MM" with the count N (no separators
// below 1,000), or nullopt when the text is not of that form.
std::optional<long long> summaryCount(std::wstring_view s) {
  if (!startsWith(s, kIndexed)) return std::nullopt;
  s.remove_prefix(kIndexed.size());
  size_t mid = s.find(kItemsLastScan);
  if (mid == std::wstring_view::npos) return std::nullopt;
  std::wstring_view count = s.substr(0, mid), when = s.substr(mid + kItemsLastScan.size());
  long long n = 0;
  for (wchar_t c : count) {
    if (c == L',') continue;
    if (c < L'0' || c > L'9') return std::nullopt;
    n = n * 10 + (c - L'0');
  }
  static constexpr std::wstring_view shape = L"00-00 00:00";
  if (count.empty() || when.size() != shape.size()) return std::nullopt;
  for (size_t i = 0; i < shape.size(); ++i)
    if ((shape[i] == L'0') != (when[i] >= L'0' && when[i] <= L'9') || (shape[i] != L'0' && when[i] != shape[i]))
      return std::nullopt;
  return n;
}

// Where a text stands in the status sequence of a scan; -1 when it has no
// place there.
int scanStage(std::wstring_view s) {
  if (s == kStarting) return 0;
  if (s == kFirstUse) return 1;
  if (s == kScanStarted) return 2;
  if (startsWith(s, kScanProgress)) return 3;
  if (startsWith(s, kScanDone)) return 4;
  if (summaryCount(s)) return 5;
  return -1;
}

// Watches a scan through the status line until the bare summary with
// `expectedCount` items shows (any count when nullopt). Every distinct text on
// the way must be a scan text, in the order of the sequence; transient texts
// may be missed by polling, which proves nothing either way.
std::optional<std::wstring> watchScan(const App& app, const std::wstring& what, std::optional<long long> expectedCount,
                                      bool firstRun) {
  std::vector<std::wstring> seen;
  bool rescanDisabledSeen = false, scanSeen = false;
  waitUntil(kScanTimeoutMs, [&] {
    std::wstring s = text(app.status);
    if (seen.empty() || seen.back() != s) seen.push_back(s);
    int stage = scanStage(s);
    if (stage >= 1 && stage <= 4) scanSeen = true;
    if (stage >= 1 && stage <= 3 && !IsWindowEnabled(app.rescan)) rescanDisabledSeen = true;
    if (stage != 5) return false;
    if (expectedCount) return summaryCount(s) == expectedCount;
    return scanSeen || s != seen.front();
  });
  std::wstring list;
  for (const auto& s : seen) list += L"\n        " + quoted(s);
  say(L"  " + what + L": status texts seen:" + list);
  if (rescanDisabledSeen) say(L"  " + what + L": the rescan button was disabled while the scan ran");

  const std::wstring& final = seen.back();
  auto n = summaryCount(final);
  if (!n || (expectedCount && *n != *expectedCount)) {
    fail(what + L": the status line did not settle on the bare summary" +
         (expectedCount ? L" with " + std::to_wstring(*expectedCount) + L" items" : std::wstring()) + L"; last text " +
         quoted(final));
    return std::nullopt;
  }
  int prev = firstRun ? 0 : 2;
  bool ok = true;
  for (size_t i = 0; i < seen.size(); ++i) {
    const std::wstring& s = seen[i];
    if (!firstRun && i == 0 && summaryCount(s)) continue;  // the text before the scan began
    int stage = scanStage(s);
    if (stage < prev || (!firstRun && stage < 2)) {
      fail(what + L": status text out of place in the scan sequence: " + quoted(s));
      ok = false;
    }
    if (stage == 3 && expectedCount) {
      std::wstring want = std::wstring(kScanProgress) + std::to_wstring(*expectedCount) +
                          std::wstring(kScanProgressEnd);
      ok &= expectEq(what + L": progress text (one report, at the end, with the total)", want, s);
    }
    if (stage == 4) ok &= expectEq(what + L": completion text", std::wstring(kScanDone) + final, s);
    prev = std::max(prev, stage);
  }
  ok &= expectTrue(what + L": the rescan button is enabled after the scan", IsWindowEnabled(app.rescan));
  if (!ok) return std::nullopt;
  return final;
}

// ---- The steps.

struct Run {
  Fixture fx;
  App app;
  std::wstring exe;      // the program under test
  std::wstring summary;  // the bare summary after the current index
  std::wstring date = expectedDateCell();

  std::wstring path(const std::wstring& rel) const { return fx.tree + L"\\" + rel; }
  std::optional<std::string> settings() const { return readFile(fx.settingsPath); }
};

// The environment block of this process, with APPDATA replaced.
std::wstring environmentBlock(const Run& r) {
  std::vector<std::wstring> vars;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
      std::wstring v = p;
      if (_wcsnicmp(v.c_str(), L"APPDATA=", 8) != 0) vars.push_back(v);
    }
    FreeEnvironmentStringsW(env);
  }
  vars.push_back(L"APPDATA=" + r.fx.appData);
  std::sort(vars.begin(), vars.end(),
            [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
  std::wstring block;
  for (const auto& v : vars) block += v + L'\0';
  block += L'\0';
  return block;
}

bool startProgram(Run& r, const std::wstring& exe) {
  std::wstring block = environmentBlock(r);
  std::wstring cmd = quoted(exe);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                      r.fx.base.c_str(), &si, &pi)) {
    fail(L"CreateProcessW(" + quoted(exe) + L") failed, error " + std::to_wstring(GetLastError()));
    return false;
  }
  CloseHandle(pi.hThread);
  r.app.process = pi.hProcess;
  r.app.pid = pi.dwProcessId;
  return true;
}

bool findMainWindow(Run& r) {
  App& a = r.app;
  bool ok = waitUntil(kStartTimeoutMs, [&] {
    if (WaitForSingleObject(a.process, 0) == WAIT_OBJECT_0) return true;
    return (a.main = findTopWindow(a.pid, kTitle)) != nullptr;
  });
  if (!a.main) {
    DWORD code = 0;
    GetExitCodeProcess(a.process, &code);
    std::wstring titles;
    for (HWND h : topWindowsOf(a.pid)) titles += L" " + quoted(text(h));
    fail(L"no visible window titled " + quoted(kTitle) + L" (process " +
         (code == STILL_ACTIVE ? L"still running" : L"exited with " + std::to_wstring(code)) +
         L"; its visible windows:" + (titles.empty() ? L" none" : titles) + L")");
    return false;
  }
  (void)ok;
  a.edit = childByClass(a.main, L"Edit");
  a.combo = childByClass(a.main, L"ComboBox");
  a.list = childByClass(a.main, L"SysListView32");
  a.status = childByClass(a.main, L"Static", /*last=*/true);
  a.open = buttonByText(a.main, L"打开");
  a.reveal = buttonByText(a.main, L"打开所在文件夹");
  a.copy = buttonByText(a.main, L"复制路径");
  a.onTop = buttonByText(a.main, L"总在最前");
  a.rescan = buttonByText(a.main, L"重新索引");
  a.folders = buttonByText(a.main, L"索引目录");
  struct Need {
    const wchar_t* name;
    HWND h;
  } needs[] = {{L"query box (Edit)", a.edit},
               {L"type filter (ComboBox)", a.combo},
               {L"result table (SysListView32)", a.list},
               {L"status label (Static)", a.status},
               {L"button 打开", a.open},
               {L"button 打开所在文件夹", a.reveal},
               {L"button 复制路径", a.copy},
               {L"check box 总在最前", a.onTop},
               {L"button 重新索引", a.rescan},
               {L"button 索引目录", a.folders}};
  bool all = true;
  for (const Need& n : needs)
    if (!n.h) {
      fail(std::wstring(L"main window: no ") + n.name);
      all = false;
    }
  if (!all) {
    std::wstring found;
    for (HWND h : descendants(a.main)) found += L"\n        " + className(h) + L" " + quoted(text(h));
    say(L"  controls found:" + found);
  }
  return all;
}

bool stepFirstRun(Run& r) {
  say(L"-- first run: start, find the window, watch the first scan");
  if (!findMainWindow(r)) return false;
  App& a = r.app;

  // Creation order is the Tab order the user gets; the controls must come
  // in the declared order.
  std::vector<HWND> order = {a.edit, a.combo, a.open, a.reveal, a.copy, a.onTop, a.rescan, a.folders, a.list, a.status};
  std::vector<HWND> all = descendants(a.main);
  std::vector<size_t> pos;
  for (HWND h : order) pos.push_back(static_cast<size_t>(std::find(all.begin(), all.end(), h) - all.begin()));
  expectTrue(L"controls are created in the declared order (query, filter, buttons, table, status)",
             std::is_sorted(pos.begin(), pos.end()));

  expectTrue(L"the status label shows '&' literally (SS_NOPREFIX)",
             (GetWindowLongW(a.status, GWL_STYLE) & SS_NOPREFIX) != 0);
  auto sel = send(a.combo, CB_GETCURSEL, 0, 0);
  expectTrue(L"the type filter starts blank (CB_GETCURSEL -1), read " + std::to_wstring(sel ? *sel : -2),
             sel && *sel == -1);
  auto count = send(a.combo, CB_GETCOUNT, 0, 0);
  if (expectTrue(L"the type filter holds three items", count && *count == 3)) {
    const wchar_t* items[] = {L"全部", L"仅文件", L"仅文件夹"};
    for (int i = 0; i < 3; ++i) {
      wchar_t buf[64] = {};
      send(a.combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
      expectEq(L"type filter item " + std::to_wstring(i), items[i], buf);
    }
  }

  auto final = watchScan(a, L"first run", static_cast<long long>(kTree.size()), true);
  if (!final) return false;
  r.summary = *final;

  expectEq(L"settings file after start (rewritten in the program's own form while the window was built)",
           wide(encodeSettings({r.fx.tree}, true)), wide(r.settings().value_or("<missing>")));
  expectTrue(L"check box 总在最前 starts checked", send(a.onTop, BM_GETCHECK, 0, 0) == BST_CHECKED);
  expectTrue(L"the main window is topmost (always on top is on)", waitUntil(5000, [&] { return topmost(a.main); }));
  expectTrue(L"the index file was stored beside the settings",
             GetFileAttributesW((r.fx.appData + L"\\Skimdex\\index.gob").c_str()) != INVALID_FILE_ATTRIBUTES);
  return true;
}

bool stepQueries(Run& r) {
  say(L"-- queries: ASCII, Chinese, no match, empty, white space only");
  const App& a = r.app;
  const std::wstring& sum = r.summary;
  Row alphaTxt{L"alpha.txt", r.path(L"alpha.txt"), L"5 B", r.date};
  Row alphaDir{L"alphadir", r.path(L"alphadir"), L"", r.date};
  Row report{L"年度报告.txt", r.path(L"年度报告.txt"), L"6 B", r.date};
  Row rd{L"R&D notes.txt", r.path(L"R&D notes.txt"), L"1.5 KB", r.date};

  struct Case {
    std::wstring query;
    View want;
  } cases[] = {
      {L"alpha", {foundText(2, 2, sum), {alphaTxt, alphaDir}}},
      {L"ALPHA", {foundText(2, 2, sum), {alphaTxt, alphaDir}}},
      {L"报告", {foundText(1, 1, sum), {report}}},
      {L"  r&d  ", {foundText(1, 1, sum), {rd}}},
      {L"alp txt", {foundText(1, 1, sum), {alphaTxt}}},
      {L"zzqx", {notFoundText(L"zzqx", sum), {}}},
      {L"没有 这个", {notFoundText(L"没有 这个", sum), {}}},
      {L"", {sum, {}}},
      {L" \x3000 ", {sum, {}}},
  };
  for (const Case& c : cases) {
    // From a query with results, so that an ignored edit cannot pass.
    if (!c.want.rows.empty()) {
      typeQuery(a, L"zzqx");
      expectView(a, L"reset before " + quoted(c.query), {notFoundText(L"zzqx", sum), {}});
    } else {
      typeQuery(a, L"alpha");
      expectView(a, L"reset before " + quoted(c.query), {foundText(2, 2, sum), {alphaTxt, alphaDir}});
    }
    typeQuery(a, c.query);
    expectView(a, L"query " + quoted(c.query), c.want);
  }
  return true;
}

bool stepTypeFilter(Run& r) {
  say(L"-- type filter: files only, folders only, all");
  const App& a = r.app;
  const std::wstring& sum = r.summary;
  Row alphaTxt{L"alpha.txt", r.path(L"alpha.txt"), L"5 B", r.date};
  Row alphaDir{L"alphadir", r.path(L"alphadir"), L"", r.date};
  typeQuery(a, L"alpha");
  expectView(a, L"query \"alpha\" with the filter blank", {foundText(2, 2, sum), {alphaTxt, alphaDir}});
  struct Case {
    int pick;
    View want;
  } cases[] = {
      {1, {foundText(1, 1, sum), {alphaTxt}}},
      {2, {foundText(1, 1, sum), {alphaDir}}},
      {0, {foundText(2, 2, sum), {alphaTxt, alphaDir}}},
  };
  for (const Case& c : cases) {
    pickFilter(a, c.pick);
    expectView(a, L"query \"alpha\" with filter item " + std::to_wstring(c.pick), c.want);
  }
  pickFilter(a, 2);
  typeQuery(a, L"");
  expectView(a, L"filter changed with an empty query", {sum, {}});
  pickFilter(a, 0);
  return true;
}

bool stepCopyPath(Run& r) {
  say(L"-- copy path: nothing selected, then a selected row with a space and '&'");
  const App& a = r.app;
  std::wstring target = r.path(L"R&D notes.txt");
  typeQuery(a, L"r&d");
  if (!expectView(a, L"query \"r&d\"", {foundText(1, 1, r.summary), {{L"R&D notes.txt", target, L"1.5 KB", r.date}}}))
    return true;  // nothing to copy; the later steps do not need it

  const std::wstring sentinel = L"driver sentinel";
  if (!expectTrue(L"the driver could seed the clipboard", seedClipboard(utf8(sentinel)))) return true;
  // A new result list leaves no row selected, so copying must do nothing.
  click(a.copy);
  pause(kSettleMs);
  expectEq(L"clipboard after 复制路径 with no row selected", sentinel, clipboardText().value_or(L"<unreadable>"));
  expectEq(L"status after 复制路径 with no row selected", foundText(1, 1, r.summary), text(a.status));

  if (!expectTrue(L"LVM_SETITEMSTATE selects row 0", selectRow(a, 0))) return true;
  click(a.copy);
  expectStatus(a, L"status after 复制路径", std::wstring(kCopied) + target, kViewTimeoutMs);
  expectEq(L"clipboard after 复制路径", target, clipboardText().value_or(L"<unreadable>"));
  // Every text form a paste target may ask for is the path, none the older
  // text (the path here is ASCII, so the ANSI form is exact too).
  expectEq(L"clipboard as CF_TEXT after 复制路径", target, clipboardText(CF_TEXT).value_or(L"<none>"));
  bool markKept = false;
  if (openClipboard(nullptr)) {
    markKept = IsClipboardFormatAvailable(gMarkFormat) != 0;
    CloseClipboard();
  }
  say(std::wstring(L"  other formats on the clipboard after 复制路径: ") + (markKept ? L"kept" : L"removed"));
  return true;
}

// ---- Programs the program under test starts.

// The processes whose program file is called exe. Whoever started them: the
// shell may hand a launch over to a process of its own.
std::vector<DWORD> processesNamed(std::wstring_view exe) {
  std::vector<DWORD> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e = {};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e))
    if (lstrcmpiW(e.szExeFile, std::wstring(exe).c_str()) == 0) out.push_back(e.th32ProcessID);
  CloseHandle(snap);
  return out;
}

struct Started {
  DWORD pid = 0;
  HWND window = nullptr;  // its first visible top-level window
};

// The first process called exe that was not among `before`, once it shows a
// window; nothing when none does within the view deadline.
std::optional<Started> waitForStarted(std::wstring_view exe, const std::vector<DWORD>& before) {
  Started s;
  waitUntil(kViewTimeoutMs, [&] {
    for (DWORD pid : processesNamed(exe)) {
      if (std::find(before.begin(), before.end(), pid) != before.end()) continue;
      std::vector<HWND> windows = topWindowsOf(pid);
      if (windows.empty()) continue;
      s = {pid, windows.front()};
      return true;
    }
    return false;
  });
  if (!s.window) return std::nullopt;
  return s;
}

// Asks the started program to close, and ends it when it does not.
void endStarted(const Started& s) {
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, s.pid);
  for (HWND w : topWindowsOf(s.pid)) PostMessageW(w, WM_CLOSE, 0, 0);
  if (!h) return;
  if (WaitForSingleObject(h, 10000) != WAIT_OBJECT_0) {
    say(L"  the started program did not close within 10 s; ending it");
    TerminateProcess(h, 1);
    WaitForSingleObject(h, 10000);
  }
  CloseHandle(h);
}

std::wstring visibleTitles(DWORD pid) {
  std::wstring out;
  for (HWND h : topWindowsOf(pid)) out += L" " + quoted(text(h));
  return out.empty() ? L" (none)" : out;
}

// Clicks button with row 0 of query selected; true when that row is path.
bool clickOnRow(const App& app, const std::wstring& query, const std::wstring& path, HWND button) {
  typeQuery(app, query);
  if (!expectTrue(L"query " + quoted(query) + L" shows " + path,
                  waitUntil(kViewTimeoutMs, [&] { return rowCount(app) == 1 && cell(app, 0, 1) == path; })))
    return false;
  if (!expectTrue(L"LVM_SETITEMSTATE selects row 0", selectRow(app, 0))) return false;
  // Posted: the click runs the shell's call, which may take its time.
  PostMessageW(button, BM_CLICK, 0, 0);
  return true;
}

bool stepOpenAndReveal(Run& r) {
  say(L"-- 打开 a Chinese name, 打开所在文件夹 a name with spaces: the programs they start");
  const App& a = r.app;
  const std::wstring report = r.path(L"年度报告.txt");
  const std::vector<DWORD> notepads = processesNamed(L"notepad.exe");
  if (clickOnRow(a, L"报告", report, a.open)) {
    if (auto started = waitForStarted(L"notepad.exe", notepads)) {
      const std::wstring title = text(started->window);
      expectTrue(L"Notepad's title names 年度报告.txt, read " + quoted(title),
                 title.find(L"年度报告.txt") != std::wstring::npos);
      const HWND edit = childByClass(started->window, L"Edit");
      expectEq(L"the text Notepad shows (the file's content)", L"report", edit ? text(edit) : L"<no edit control>");
      endStarted(*started);
    } else {
      fail(L"打开 on " + report + L" started no Notepad with a window; windows of the program:" + visibleTitles(a.pid));
    }
  }

  const std::wstring notes = r.path(L"R&D notes.txt");
  const std::vector<DWORD> explorers = processesNamed(L"explorer.exe");
  if (clickOnRow(a, L"r&d", notes, a.reveal)) {
    if (auto started = waitForStarted(L"explorer.exe", explorers)) {
      expectEq(L"the title of the file manager's window (the folder it shows)", L"tree", text(started->window));
      endStarted(*started);
    } else {
      fail(L"打开所在文件夹 on " + notes + L" started no file manager with a window; windows of the program:" +
           visibleTitles(a.pid));
    }
  }
  // A modal message from the shell would leave the main window disabled.
  return expectTrue(L"the main window takes input again",
                    waitUntil(kViewTimeoutMs, [&] { return IsWindowEnabled(a.main) != 0; }));
}

bool stepAlwaysOnTop(Run& r) {
  say(L"-- always on top: two clicks");
  const App& a = r.app;
  for (bool want : {false, true}) {
    std::wstring w = want ? L"on" : L"off";
    click(a.onTop);
    expectTrue(L"check box state after a click (" + w + L")",
               send(a.onTop, BM_GETCHECK, 0, 0) == (want ? BST_CHECKED : BST_UNCHECKED));
    expectTrue(L"WS_EX_TOPMOST follows the check box (" + w + L")",
               waitUntil(5000, [&] { return topmost(a.main) == want; }));
    std::string expected = encodeSettings({r.fx.tree}, want);
    std::string last;
    waitUntil(5000, [&] { return (last = r.settings().value_or("<missing>")) == expected; });
    expectEq(L"settings file after a click (" + w + L")", wide(expected), wide(last));
  }
  return true;
}

struct Dialog {
  HWND h = nullptr, list = nullptr, add = nullptr, addC = nullptr, remove = nullptr, ok = nullptr, cancel = nullptr;
};

std::optional<Dialog> openSettings(Run& r) {
  const App& a = r.app;
  // Posted: the click runs the dialog's modal loop and would not return.
  PostMessageW(a.folders, BM_CLICK, 0, 0);
  Dialog d;
  waitUntil(kViewTimeoutMs, [&] { return (d.h = findTopWindow(a.pid, kSettingsTitle)) != nullptr; });
  if (!d.h) {
    std::wstring titles;
    for (HWND h : topWindowsOf(a.pid)) titles += L" " + quoted(text(h));
    fail(L"索引目录 did not open a window titled " + quoted(kSettingsTitle) + L"; visible windows:" + titles);
    return std::nullopt;
  }
  d.list = childByClass(d.h, L"ListBox");
  d.add = buttonByText(d.h, L"添加目录…");
  d.addC = buttonByText(d.h, L"添加整个 C 盘");
  d.remove = buttonByText(d.h, L"删除所选");
  d.ok = buttonByText(d.h, L"确定");
  d.cancel = buttonByText(d.h, L"取消");
  if (!d.list || !d.add || !d.addC || !d.remove || !d.ok || !d.cancel) {
    std::wstring found;
    for (HWND h : descendants(d.h)) found += L"\n        " + className(h) + L" " + quoted(text(h));
    fail(L"settings dialog: a control is missing (ListBox, 添加目录…, 添加整个 C 盘, 删除所选, 确定, 取消); found:" +
         found);
    return std::nullopt;
  }
  expectTrue(L"the main window is disabled while the settings dialog is open", !IsWindowEnabled(a.main));
  return d;
}

std::vector<std::wstring> listItems(const Dialog& d) {
  std::vector<std::wstring> out;
  auto n = send(d.list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; n && i < *n; ++i) {
    auto len = send(d.list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    std::wstring buf(static_cast<size_t>(len && *len > 0 ? *len : 0) + 1, L'\0');
    auto got = send(d.list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf.data()));
    buf.resize(got && *got > 0 ? static_cast<size_t>(*got) : 0);
    out.push_back(buf);
  }
  return out;
}

std::wstring show(const std::vector<std::wstring>& items) {
  std::wstring s = L"[";
  for (size_t i = 0; i < items.size(); ++i) s += (i ? L", " : L"") + quoted(items[i]);
  return s + L"]";
}

bool expectList(const Dialog& d, const std::wstring& what, const std::vector<std::wstring>& want) {
  std::vector<std::wstring> last;
  bool ok = waitUntil(5000, [&] { return (last = listItems(d)) == want; });
  if (!ok) fail(what + L"\n      expected: " + show(want) + L"\n      read:     " + show(last));
  auto sel = send(d.list, LB_GETCURSEL, 0, 0);
  ok &= expectTrue(what + L": no item selected, read " + std::to_wstring(sel ? *sel : -2), sel && *sel == LB_ERR);
  return ok;
}

// Whether the dialog went away; a dialog left open ends the run, since the
// main window takes no input behind it.
bool dialogClosed(Run& r, const Dialog& d, const std::wstring& what) {
  bool closed = waitUntil(kViewTimeoutMs, [&] { return !IsWindow(d.h) || !IsWindowVisible(d.h); });
  if (!expectTrue(what + L": the settings dialog closed", closed)) return false;
  expectTrue(what + L": the main window is enabled again",
             waitUntil(5000, [&] { return IsWindowEnabled(r.app.main) != 0; }));
  expectTrue(what + L": the main window is still topmost", topmost(r.app.main));
  return true;
}

bool stepSettingsCancel(Run& r) {
  say(L"-- settings dialog: edits, Enter, then Escape as 取消");
  typeQuery(r.app, L"");
  expectView(r.app, L"empty query before the dialog", {r.summary, {}});
  std::string before = r.settings().value_or("<missing>");
  auto d = openSettings(r);
  if (!d) return false;
  const std::wstring c = L"C:\\";
  expectList(*d, L"list when opened", {r.fx.tree});

  // No default button: Enter must leave it open.
  PostMessageW(d->list, WM_KEYDOWN, VK_RETURN, 1);
  PostMessageW(d->list, WM_KEYUP, VK_RETURN, 0xC0000001);
  pause(kSettleMs);
  if (!expectTrue(L"Enter leaves the settings dialog open", IsWindow(d->h) && IsWindowVisible(d->h)))
    return dialogClosed(r, *d, L"Enter");

  click(d->addC);
  expectList(*d, L"list after 添加整个 C 盘", {r.fx.tree, c});
  click(d->addC);
  expectList(*d, L"list after 添加整个 C 盘 twice (no duplicate check)", {r.fx.tree, c, c});
  click(d->remove);
  expectList(*d, L"list after 删除所选 with nothing selected", {r.fx.tree, c, c});
  send(d->list, LB_SETCURSEL, 0, 0);
  click(d->remove);
  expectList(*d, L"list after removing item 0", {c, c});
  // Escape is 取消, as in every dialog.
  PostMessageW(d->list, WM_KEYDOWN, VK_ESCAPE, 1);
  PostMessageW(d->list, WM_KEYUP, VK_ESCAPE, 0xC0000001);
  if (!dialogClosed(r, *d, L"Escape")) return false;
  pause(kSettleMs);
  expectEq(L"settings file after Escape", wide(before), wide(r.settings().value_or("<missing>")));
  expectEq(L"status after Escape (no rescan)", r.summary, text(r.app.status));
  return true;
}

// The picker's tree, read and moved in from outside.
std::wstring treeText(const App& app, HWND tree, HTREEITEM item) {
  RemoteBuffer buf(app.process, sizeof(TVITEMW) + 512 * sizeof(wchar_t));
  TVITEMW it = {};
  it.mask = TVIF_TEXT;
  it.hItem = item;
  it.pszText = reinterpret_cast<LPWSTR>(buf.at(sizeof(TVITEMW)));
  it.cchTextMax = 512;
  wchar_t zero = 0;
  if (!buf.ok() || !buf.write(0, &it, sizeof it) || !buf.write(sizeof(TVITEMW), &zero, sizeof zero)) return L"";
  send(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(buf.at(0)));
  std::wstring out(512, L'\0');
  if (!buf.read(sizeof(TVITEMW), out.data(), 512 * sizeof(wchar_t))) return L"";
  out.resize(wcsnlen(out.c_str(), 512));
  return out;
}

std::vector<HTREEITEM> treeChildren(HWND tree, HTREEITEM parent) {
  send(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(parent));
  std::vector<HTREEITEM> out;
  auto next = send(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(parent));
  while (next && *next && out.size() < 1000) {
    out.push_back(reinterpret_cast<HTREEITEM>(*next));
    next = send(tree, TVM_GETNEXTITEM, TVGN_NEXT, *next);
  }
  return out;
}

// Walks the tree as a user would click through it: from the desktop down to
// the drive (an item whose label names "C:", within two levels, since the
// computer's own label varies), then one folder name per level.
bool selectInTree(const App& app, HWND picker, const std::wstring& folder, std::wstring& trail) {
  HWND tree = childByClass(picker, L"SysTreeView32");
  if (!tree || folder.size() < 3 || folder[1] != L':') return false;
  auto root = send(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
  if (!root || !*root) return false;
  std::wstring drive = folder.substr(0, 2);
  HTREEITEM at = nullptr;
  std::vector<HTREEITEM> level = {reinterpret_cast<HTREEITEM>(*root)};
  for (int depth = 0; depth < 3 && !at; ++depth) {
    std::vector<HTREEITEM> below;
    for (HTREEITEM h : level)
      for (HTREEITEM c : treeChildren(tree, h)) {
        std::wstring label = treeText(app, tree, c);
        if (label.find(drive) != std::wstring::npos && !at) {
          at = c;
          trail += quoted(label);
        }
        below.push_back(c);
      }
    level = below;
  }
  if (!at) return false;
  size_t pos = 3;
  while (pos < folder.size()) {
    size_t end = folder.find(L'\\', pos);
    if (end == std::wstring::npos) end = folder.size();
    std::wstring name = folder.substr(pos, end - pos);
    HTREEITEM found = nullptr;
    std::wstring labels;
    for (HTREEITEM c : treeChildren(tree, at)) {
      std::wstring label = treeText(app, tree, c);
      labels += L" " + quoted(label);
      if (!found && _wcsicmp(label.c_str(), name.c_str()) == 0) found = c;
    }
    if (!found) {
      trail += L" / no " + quoted(name) + L" among" + labels;
      return false;
    }
    trail += L" / " + quoted(name);
    at = found;
    pos = end + 1;
  }
  return send(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(at)).value_or(0) != 0;
}

// Drives the browse-for-folder picker to `folder`: BFFM_SETSELECTIONW with the
// path in the program's memory, then OK.
bool pickFolder(Run& r, const Dialog& d, const std::wstring& folder) {
  PostMessageW(d.add, BM_CLICK, 0, 0);
  HWND picker = nullptr;
  waitUntil(kViewTimeoutMs, [&] {
    for (HWND h : topWindowsOf(r.app.pid))
      if (h != d.h && h != r.app.main && isClass(h, L"#32770")) picker = h;
    return picker != nullptr;
  });
  if (!picker) {
    fail(L"添加目录… did not show a folder picker (#32770)");
    return false;
  }
  say(L"  folder picker: " + quoted(text(picker)));
  pause(kSettleMs);  // let the picker fill its tree before moving in it
  size_t bytes = (folder.size() + 1) * sizeof(wchar_t);
  RemoteBuffer buf(r.app.process, bytes);
  // The picker answers TRUE once it found the folder in its tree; it may
  // still be filling the tree at first.
  bool sent = buf.ok() && buf.write(0, folder.c_str(), bytes) && waitUntil(2000, [&] {
                auto answer = send(picker, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(buf.at(0)));
                if (answer && *answer) return true;
                pause(200);
                return false;
              });
  if (!sent) {
    // Some pickers cannot find a path given as text; clicking through the
    // tree reaches it all the same.
    std::wstring trail;
    sent = selectInTree(r.app, picker, folder, trail);
    say(L"  folder picker: BFFM_SETSELECTIONW found nothing; through the tree: " + trail);
  }
  HWND okButton = GetDlgItem(picker, IDOK);
  if (!sent || !okButton) {
    fail(L"folder picker: could not select " + quoted(folder) + (okButton ? L"" : L", and it has no OK button"));
    PostMessageW(picker, WM_CLOSE, 0, 0);
    waitUntil(5000, [&] { return !IsWindow(picker); });
    return false;
  }
  pause(200);
  PostMessageW(okButton, BM_CLICK, 0, 0);
  bool closed = waitUntil(kViewTimeoutMs, [&] { return !IsWindow(picker) || !IsWindowVisible(picker); });
  return expectTrue(L"the folder picker closed after OK", closed);
}

bool stepSettingsConfirm(Run& r) {
  say(L"-- settings dialog: 添加目录… through the picker, then 确定 and the rescan");
  auto d = openSettings(r);
  if (!d) return false;
  expectList(*d, L"list when opened again (the canceled edits are gone)", {r.fx.tree});

  std::vector<std::wstring> folders = {r.fx.tree, r.fx.second};
  std::optional<long long> count = static_cast<long long>(kTree.size() + kSecondTree.size());
  if (!pickFolder(r, *d, r.fx.second) || !expectList(*d, L"list after 添加目录…", folders)) {
    // Without a working picker the rescan is still checked, on an emptied
    // list: the settings then hold [] and the new index has no entries.
    say(L"  falling back to an empty folder list for the rescan");
    for (size_t left = listItems(*d).size(); left > 0; --left) {
      send(d->list, LB_SETCURSEL, 0, 0);
      click(d->remove);
    }
    folders.clear();
    count = 0;
    if (!expectList(*d, L"list after removing every item", folders)) {
      click(d->cancel);
      return dialogClosed(r, *d, L"取消 after a failed edit");
    }
  }

  click(d->ok);
  if (!dialogClosed(r, *d, L"确定")) return false;
  std::string expected = encodeSettings(folders, true);
  std::string last;
  waitUntil(5000, [&] { return (last = r.settings().value_or("<missing>")) == expected; });
  expectEq(L"settings file after 确定", wide(expected), wide(last));

  auto final = watchScan(r.app, L"rescan after 确定", count, false);
  if (!final) return true;
  r.summary = *final;
  if (!folders.empty()) {
    std::wstring omega = r.fx.second + L"\\omega.txt", omegaDir = r.fx.second + L"\\omega dir";
    typeQuery(r.app, L"omega");
    expectView(
        r.app, L"query \"omega\" finds the added folder's items",
        {foundText(2, 2, r.summary), {{L"omega dir", omegaDir, L"", r.date}, {L"omega.txt", omega, L"1 B", r.date}}});
  }
  return true;
}

// Names and paths of the rows shown, sorted, read until they are `want` or
// the view deadline passes.
bool expectRows(const App& app, const std::wstring& what, std::vector<std::wstring> want) {
  std::sort(want.begin(), want.end());
  std::vector<std::wstring> last;
  bool ok = waitUntil(kViewTimeoutMs, [&] {
    last.clear();
    for (int i = 0, n = rowCount(app); i < n && i < 50; ++i) last.push_back(cell(app, i, 1) + L" | " + cell(app, i, 0));
    std::sort(last.begin(), last.end());
    return last == want;
  });
  if (!ok) fail(what + L"\n      expected: " + show(want) + L"\n      read:     " + show(last));
  return ok;
}

bool stepLiveUpdate(Run& r) {
  say(L"-- live updates: items made and deleted in the tree show without a rescan");
  if (r.settings() != encodeSettings({r.fx.tree, r.fx.second}, true)) {
    say(L"  skipped: the folders were not set up by the previous step");
    return true;
  }
  // After the rescan, so the watcher that sees these is the second one the
  // program started (Wine's watch of a tree differs after the first closes).
  typeQuery(r.app, L"livex");
  if (!expectRows(r.app, L"query \"livex\" before the changes", {})) return true;
  const std::wstring dir = r.path(L"livex 目录"), inner = dir + L"\\inner", file = inner + L"\\livex 深.txt",
                     top = r.path(L"sub\\livex.md");
  if (!expectTrue(L"made the new items", CreateDirectoryW(dir.c_str(), nullptr) &&
                                             CreateDirectoryW(inner.c_str(), nullptr) && writeFile(file, "abc") &&
                                             writeFile(top, "x")))
    return true;
  // The view follows the index for the query shown; typing again only
  // shortens the wait if it does not.
  expectRows(r.app, L"query \"livex\" after the changes",
             {dir + L" | livex 目录", file + L" | livex 深.txt", top + L" | livex.md"});
  typeQuery(r.app, L"gamma");
  expectRows(r.app, L"query \"gamma\" before the deletion", {r.path(L"sub\\gamma.md") + L" | gamma.md"});
  expectTrue(L"deleted sub\\gamma.md", DeleteFileW(r.path(L"sub\\gamma.md").c_str()) != 0);
  expectRows(r.app, L"query \"gamma\" after the deletion", {});
  return true;
}

// Starts the program once more with args, its standard output into out,
// and waits for it to end: its exit code, or nothing when it did not end.
std::optional<DWORD> runAgain(Run& r, const std::wstring& args, std::string* out = nullptr) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return std::nullopt;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  std::wstring block = environmentBlock(r);
  std::wstring cmd = quoted(r.exe) + (args.empty() ? L"" : L" " + args);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi = {};
  const bool started = CreateProcessW(r.exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                      block.data(), r.fx.base.c_str(), &si, &pi);
  CloseHandle(writeEnd);
  std::optional<DWORD> code;
  if (started) {
    CloseHandle(pi.hThread);
    std::string got;
    char buf[256];
    DWORD n = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
    if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0) {
      DWORD c = 0;
      GetExitCodeProcess(pi.hProcess, &c);
      code = c;
    } else {
      TerminateProcess(pi.hProcess, 99);
    }
    CloseHandle(pi.hProcess);
    if (out) *out = got;
  }
  CloseHandle(readEnd);
  return code;
}

bool stepSecondStart(Run& r) {
  say(L"-- a second start brings the first window forward and ends; --toggle hides and shows it; --version");
  std::string printed;
  const std::optional<DWORD> version = runAgain(r, L"--version", &printed);
  expectTrue(L"--version ends with 0", version == 0u);
  expectEq(L"--version prints the version", L"skimdex 1.0.0\n", wide(printed));

  ShowWindow(r.app.main, SW_MINIMIZE);
  waitUntil(kViewTimeoutMs, [&] { return IsIconic(r.app.main) != FALSE; });
  const std::optional<DWORD> second = runAgain(r, L"");
  expectTrue(L"the second start ends with 0", second == 0u);
  expectTrue(L"the window is restored",
             waitUntil(kViewTimeoutMs, [&] { return !IsIconic(r.app.main) && IsWindowVisible(r.app.main); }));
  expectTrue(L"the window is in front", waitUntil(kViewTimeoutMs, [&] { return GetForegroundWindow() == r.app.main; }));
  expectTrue(L"only the first process runs", processesNamed(L"skimdex.exe").size() == 1);

  expectTrue(L"--toggle ends with 0", runAgain(r, L"--toggle") == 0u);
  expectTrue(L"--toggle hides the window in front",
             waitUntil(kViewTimeoutMs, [&] { return !IsWindowVisible(r.app.main); }));
  expectTrue(L"--toggle again ends with 0", runAgain(r, L"--toggle") == 0u);
  expectTrue(L"--toggle shows it again",
             waitUntil(kViewTimeoutMs, [&] { return IsWindowVisible(r.app.main) != FALSE; }));
  expectTrue(L"still one process", processesNamed(L"skimdex.exe").size() == 1);
  return true;
}

bool stepClose(Run& r) {
  say(L"-- close");
  PostMessageW(r.app.main, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(r.app.process, 30000) != WAIT_OBJECT_0) {
    fail(L"the process did not exit within 30 s of WM_CLOSE");
    return false;
  }
  DWORD code = 1;
  GetExitCodeProcess(r.app.process, &code);
  return expectTrue(L"exit code after WM_CLOSE is 0, read " + std::to_wstring(code), code == 0);
}

// ctest hands over the build tree's Unix path; Wine shows the Unix root as Z:.
std::wstring windowsPath(std::wstring p) {
  if (!p.empty() && p[0] == L'/') {
    std::replace(p.begin(), p.end(), L'/', L'\\');
    p = L"Z:" + p;
  }
  return p;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc != 2) {
    say(L"usage: skimdex_driver PATH-TO-skimdex.exe");
    return 2;
  }
  std::wstring exe = windowsPath(argv[1]);

  gClipWindow = CreateWindowExW(0, L"STATIC", L"skimdex driver clipboard", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                nullptr);
  gMarkFormat = RegisterClipboardFormatW(L"SkimdexDriverMark");

  Run r;
  auto fx = makeFixture();
  if (!fx) {
    say(L"FAIL: could not create the temporary folders, error " + std::to_wstring(GetLastError()));
    return 1;
  }
  r.fx = *fx;
  r.exe = exe;
  say(L"fixture: " + r.fx.base);
  say(L"program: " + exe);

  bool (*steps[])(Run&) = {stepFirstRun,      stepQueries,     stepTypeFilter,     stepCopyPath,
                           stepOpenAndReveal, stepAlwaysOnTop, stepSettingsCancel, stepSettingsConfirm,
                           stepLiveUpdate,    stepSecondStart, stepClose};
  bool started = startProgram(r, exe);
  if (started) {
    for (auto step : steps) {
      if (!step(r)) {
        say(L"stopping: the remaining steps depend on this one");
        break;
      }
    }
  }
  if (r.app.process) {
    if (WaitForSingleObject(r.app.process, 0) != WAIT_OBJECT_0) {
      say(L"killing the program under test");
      TerminateProcess(r.app.process, 99);
      WaitForSingleObject(r.app.process, 10000);
    }
    CloseHandle(r.app.process);
  }
  removeTree(r.fx.base);
  if (gClipWindow) DestroyWindow(gClipWindow);
  if (gFailed || !started) {
    say(L"RESULT: FAILED");
    return 1;
  }
  say(L"RESULT: all checks passed");
  return 0;
}
