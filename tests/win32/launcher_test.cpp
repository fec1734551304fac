#include "ui/win32/launcher.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skimdex::win32 {
namespace {

const HWND kOwner = reinterpret_cast<HWND>(0x1234);

// Records what the shell would be given; showSelected succeeds as told.
class RecordingPorts : public ShellPorts {
 public:
  explicit RecordingPorts(bool canSelect) : canSelect_(canSelect) {}

  bool execute(HWND owner, const std::wstring& file, const std::wstring& workingFolder) override {
    EXPECT_EQ(owner, kOwner) << "the main window owns what the shell shows";
    calls.push_back(L"execute " + file + L" | in " + workingFolder);
    return canExecute;
  }
  bool showSelected(const std::wstring& item) override {
    calls.push_back(L"select " + item);
    return canSelect_;
  }

  std::vector<std::wstring> calls;
  bool canExecute = true;

 private:
  bool canSelect_;
};

struct PathCase {
  const char* name;
  std::string path;  // WTF-8, as the index keeps it
  std::wstring wide;
  std::wstring parent;
  std::wstring grandparent;
};

// Names no ANSI code page holds whole, spaces, and what a command line would
// have read as its own (quotes are not allowed in Windows names): each must
// reach the shell as exactly these UTF-16 units.
const PathCase kPaths[] = {
    {"chinese name with a space", "C:\\报告\\报告 季度.txt", L"C:\\报告\\报告 季度.txt", L"C:\\报告", L"C:\\"},
    {"spaces in folder and name", "C:\\My Files\\a b.txt", L"C:\\My Files\\a b.txt", L"C:\\My Files", L"C:\\"},
    {"command-line characters", "D:\\R&D %PATH% ^x\\a,b;c.txt", L"D:\\R&D %PATH% ^x\\a,b;c.txt", L"D:\\R&D %PATH% ^x",
     L"D:\\"},
    {"unpaired surrogate", "C:\\x\\\xED\xA0\x80.txt", L"C:\\x\\\xD800.txt", L"C:\\x", L"C:\\"},
    {"share", "\\\\srv\\share\\季度\\b.txt", L"\\\\srv\\share\\季度\\b.txt", L"\\\\srv\\share\\季度",
     L"\\\\srv\\share\\"},
};

TEST(Win32LauncherTest, HandsTheShellTheExactWidePath) {
  for (const PathCase& c : kPaths) {
    SCOPED_TRACE(c.name);
    {
      RecordingPorts ports(true);
      Win32Launcher launcher(ports);
      launcher.setOwner(kOwner);
      launcher.open(c.path);
      EXPECT_EQ(ports.calls, std::vector<std::wstring>{L"execute " + c.wide + L" | in " + c.parent});
    }
    {
      RecordingPorts ports(true);
      Win32Launcher launcher(ports);
      launcher.setOwner(kOwner);
      launcher.reveal(c.path);
      EXPECT_EQ(ports.calls, std::vector<std::wstring>{L"select " + c.wide});
    }
    {
      // The item does not parse or its folder cannot be shown: the folder
      // opens instead.
      RecordingPorts ports(false);
      Win32Launcher launcher(ports);
      launcher.setOwner(kOwner);
      launcher.reveal(c.path);
      EXPECT_EQ(ports.calls,
                (std::vector<std::wstring>{L"select " + c.wide, L"execute " + c.parent + L" | in " + c.grandparent}));
    }
  }
}

// What makes reveal fall back: the real shell refuses to select an item that
// is not there, and does so without showing anything.
TEST(RealShellPortsTest, MissingItemIsNotSelected) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring missing = std::wstring(temp) + L"skimdex 不存在 " + std::to_wstring(GetCurrentProcessId()) +
                               L"\\报告 季度.txt";
  ASSERT_EQ(GetFileAttributesW(missing.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(realShellPorts().showSelected(missing));
}

// What the shell refused is the launch's error; the controller says it.
TEST(Win32LauncherTest, ARefusedLaunchIsTheError) {
  struct Case {
    const char* name;
    bool reveal, canSelect, canExecute;
    bool ok;
  };
  const Case cases[] = {
      {"open taken", false, true, true, true},
      {"open refused", false, true, false, false},
      {"reveal shown", true, true, false, true},
      {"reveal falls back to opening the folder", true, false, true, true},
      {"reveal and its fallback refused", true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPorts ports(c.canSelect);
    ports.canExecute = c.canExecute;
    Win32Launcher launcher(ports);
    launcher.setOwner(kOwner);
    const Status st = c.reveal ? launcher.reveal("C:\\x\\a.txt") : launcher.open("C:\\x\\a.txt");
    EXPECT_EQ(st.ok(), c.ok);
  }
}

}  // namespace
}  // namespace skimdex::win32
