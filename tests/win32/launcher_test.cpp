/*
 * Checks how a program name is turned into a full path and how a command is then started. The
 * table test gives findProgram invented search paths and a lambda that answers from a set of
 * strings instead of the disk. It also records every path asked about, so a lookup against the
 * current directory fails the test even when the returned path is right. The other two tests call
 * startProgram on the real system: one has cmd create a folder and polls until it appears, the
 * other names an unknown program and expects false.
 */
#include "ui/win32/launcher.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

namespace skimdex::win32 {
namespace {

struct FindCase {
  const char* name;
  std::wstring program;
  std::wstring path;
  std::wstring pathext;
  std::set<std::wstring> files;  // what exists; compared case-sensitively
  // nullopt means the search must fail, even when files holds tempting near matches.
  std::optional<std::wstring> expected;
};

// The order matters: .COM stands before .EXE, so FirstDirectoryWins proves that directory order
// outranks extension order, since C:\a\tool.EXE beats C:\b\tool.COM. The upper case matters too,
// because the expected paths carry the extension as spelled here.
const std::wstring kStd = L".COM;.EXE;.BAT;.CMD";

// One test over the table: each test case costs a Wine start under ctest.
TEST(FindProgramTest, Table) {
  // Many rows list decoy files that must be passed over. For tool.Exe with .eXe, the name already
  // has a listed extension when case is ignored, so it is tried unchanged; appending would ask for
  // tool.Exe.eXe, which the set lacks.
  const FindCase cases[] = {
      FindCase{"SecondDirectory",
               L"explorer",
               L"C:\\a;C:\\Windows",
               kStd,
               {L"C:\\Windows\\explorer.EXE"},
               L"C:\\Windows\\explorer.EXE"},
      FindCase{"FirstDirectoryWins",
               L"tool",
               L"C:\\a;C:\\b",
               kStd,
               {L"C:\\a\\tool.EXE", L"C:\\b\\tool.COM"},
               L"C:\\a\\tool.EXE"},
      FindCase{"ExtensionsInPathextOrder",
               L"tool",
               L"C:\\a",
               L".BAT;.EXE",
               {L"C:\\a\\tool.EXE", L"C:\\a\\tool.BAT"},
               L"C:\\a\\tool.BAT"},
      FindCase{"AllExtensionsOfOneDirectoryBeforeTheNext",
               L"tool",
               L"C:\\a;C:\\b",
               kStd,
               {L"C:\\a\\tool.CMD", L"C:\\b\\tool.COM"},
               L"C:\\a\\tool.CMD"},
      FindCase{"DefaultPathextWhenEmpty",
               L"rundll32",
               L"C:\\w\\system32",
               L"",
               {L"C:\\w\\system32\\rundll32.EXE"},
               L"C:\\w\\system32\\rundll32.EXE"},
      FindCase{"PathextOfOnlySemicolonsIsEmpty",
               L"rundll32",
               L"C:\\s",
               L";;",
               {L"C:\\s\\rundll32.EXE"},
               L"C:\\s\\rundll32.EXE"},
      FindCase{"OnlyPathextExtensionsAreTried",
               L"tool",
               L"C:\\a",
               L".EXE",
               {L"C:\\a\\tool", L"C:\\a\\tool.BAT"},
               std::nullopt},
      FindCase{"NameWithItsExtensionTriedAsIsFirst",
               L"tool.exe",
               L"C:\\a",
               kStd,
               {L"C:\\a\\tool.exe", L"C:\\a\\tool.exe.EXE"},
               L"C:\\a\\tool.exe"},
      FindCase{
          "ExtensionComparedWithoutCase", L"tool.Exe", L"C:\\a", L".eXe", {L"C:\\a\\tool.Exe"}, L"C:\\a\\tool.Exe"},
      FindCase{"OtherExtensionGetsPathextAppended",
               L"archive.zip",
               L"C:\\a",
               kStd,
               {L"C:\\a\\archive.zip", L"C:\\a\\archive.zip.EXE"},
               L"C:\\a\\archive.zip.EXE"},
      FindCase{"TrailingSeparatorAndSlashes", L"tool", L"C:\\a\\;D:/b", kStd, {L"D:/b\\tool.EXE"}, L"D:/b\\tool.EXE"},
      FindCase{"QuotedEntryWithSemicolon",
               L"tool",
               L"\"C:\\Program Files;x\\bin\";C:\\z",
               kStd,
               {L"C:\\Program Files;x\\bin\\tool.EXE", L"C:\\z\\tool.EXE"},
               L"C:\\Program Files;x\\bin\\tool.EXE"},
      FindCase{"EmptyEntriesSkipped", L"tool", L";;C:\\a;;", kStd, {L"C:\\a\\tool.EXE"}, L"C:\\a\\tool.EXE"},
      FindCase{"UncEntry",
               L"tool",
               L"\\\\srv\\share\\bin",
               kStd,
               {L"\\\\srv\\share\\bin\\tool.EXE"},
               L"\\\\srv\\share\\bin\\tool.EXE"},
      // The current directory, and everything that resolves against it.
      FindCase{"DotEntryNeverUsed",
               L"explorer",
               L".;C:\\Windows",
               kStd,
               {L".\\explorer.EXE", L"explorer.EXE", L"C:\\Windows\\explorer.EXE"},
               L"C:\\Windows\\explorer.EXE"},
      FindCase{"RelativeEntriesNeverUsed",
               L"explorer",
               L"bin;.\\x;C:rel;\\rooted",
               kStd,
               {L"bin\\explorer.EXE", L".\\x\\explorer.EXE", L"C:rel\\explorer.EXE", L"\\rooted\\explorer.EXE",
                L"explorer.EXE"},
               std::nullopt},
      FindCase{"EmptyPath", L"explorer", L"", kStd, {L"explorer.EXE", L".\\explorer.EXE"}, std::nullopt},
      FindCase{"NotFound", L"explorer", L"C:\\a;C:\\b", kStd, {}, std::nullopt},
      FindCase{"EmptyName", L"", L"C:\\a", kStd, {L"C:\\a\\.EXE"}, std::nullopt},
      FindCase{"AbsoluteNameNotSearched",
               L"C:\\x\\tool",
               L"C:\\a",
               kStd,
               {L"C:\\a\\tool.EXE", L"C:\\x\\tool.EXE"},
               L"C:\\x\\tool.EXE"},
      FindCase{"RelativeNameWithDirectoryRefused",
               L"sub\\tool",
               L"C:\\a",
               kStd,
               {L"C:\\a\\sub\\tool.EXE", L"sub\\tool.EXE"},
               std::nullopt},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so the check below judges only this case's lookups.
    std::vector<std::wstring> asked;
    auto isFile = [&](const std::wstring& p) {
      asked.push_back(p);
      return c.files.count(p) > 0;
    };
    EXPECT_EQ(findProgram(c.program, c.path, c.pathext, isFile), c.expected);
    // Nothing relative to the current directory is ever looked at.
    for (const std::wstring& p : asked) {
      SCOPED_TRACE(std::filesystem::path(p).string());
      // Guards the reads of p[1] and p[2] below. A failure here leaves the whole test, so later
      // cases do not run.
      ASSERT_GE(p.size(), 3u);
      // Accepts a drive letter with a separator, or a UNC prefix. D:/b\tool.EXE passes;
      // C:rel\explorer.EXE fails because index 2 is 'r', and \rooted\explorer.EXE fails because it
      // has just one leading backslash.
      EXPECT_TRUE((p[1] == L':' && (p[2] == L'\\' || p[2] == L'/')) || p.rfind(L"\\\\", 0) == 0);
    }
  }
}

// A program found on the real PATH gets the command line intact: cmd's mkdir
// receives a path with a space and creates exactly that folder.
TEST(LauncherTest, StartsProgramFromPathWithQuotedArguments) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  // The space is the point: without quotes mkdir would see two names and create two other folders.
  // The process id keeps simultaneous runs apart.
  const std::filesystem::path target =
      std::filesystem::path(temp) / ("skimdex launcher " + std::to_string(GetCurrentProcessId()));
  // A leftover folder from an earlier run with the same process id would let the test pass without
  // the child doing anything.
  std::filesystem::remove_all(target);

  LaunchCommand cmd{"cmd", {"/c", "mkdir", target.string()}};
  // True says only that the program was started, not that mkdir worked, so the folder itself is
  // checked afterwards.
  ASSERT_TRUE(startProgram(cmd));
  // The launcher never waits; give the child time to run.
  for (int i = 0; i < 300 && !std::filesystem::exists(target); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The loop above also ends after 300 waits of 50 ms, about 15 seconds, so its end alone proves
  // nothing.
  EXPECT_TRUE(std::filesystem::is_directory(target));
  std::filesystem::remove_all(target);
}

TEST(LauncherTest, UnknownProgramIsNotStarted) {
  // The failure has to arrive as a false return; an exception would fail the test as well.
  EXPECT_FALSE(startProgram(LaunchCommand{"skimdex-no-such-program", {"x"}}));
}

}  // namespace
}  // namespace skimdex::win32
