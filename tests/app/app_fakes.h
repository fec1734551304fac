// Fakes for driving the controller without a toolkit: a shell that records
// what the controller asks of the window and a launcher that records
// commands; the clock the test moves is support/fake_clock.h's.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "ui/app/folder_list_model.h"
#include "ui/app/shell.h"

namespace skimdex::test {

// Shows times in UTC from now on, so that dates in expected texts are fixed.
inline void useUtc() {
#if defined(_WIN32)
  _putenv_s("TZ", "UTC0");
  _tzset();
#else
  setenv("TZ", "UTC0", 1);
  tzset();
#endif
}

class RecordingLauncher : public Launcher {
 public:
  Status open(const std::string& path) override { return record("open " + path); }
  Status reveal(const std::string& path) override { return record("reveal " + path); }
  std::vector<std::string> calls;
  bool fails = false;  // every launch fails at once

 private:
  Status record(std::string call) {
    calls.push_back(std::move(call));
    if (fails) return Error{"no program for the type"};
    return {};
  }
};

// Records every request on the window's thread. Its control state (query
// text, filter, current row, check box) is set by the test.
class FakeShell : public Shell {
 public:
  void setStatusText(const std::string& text) override { statuses.push_back(text); }
  void resetResultRows() override {
    ++resets;
    current = -1;
    selected.clear();
  }
  int currentRow() const override { return current; }
  void setCurrentRow(int row) override {
    current = row;
    selected.clear();
    currentRowSets.push_back(row);
  }
  // The current row alone unless the test selects more.
  std::vector<int> selectedRows() const override {
    if (!selected.empty()) return selected;
    return current >= 0 ? std::vector<int>{current} : std::vector<int>{};
  }
  void focusResults() override { ++resultFocusCalls; }
  std::string queryText() const override { return query; }
  TypeFilter typeFilter() const override { return filter; }
  void focusQuery() override { ++focusCalls; }
  void setRescanEnabled(bool enabled) override { rescanEnabled.push_back(enabled); }
  void showSortIndicator(int column, bool ascending) override { sortIndicator = {column, ascending}; }
  bool isTopmostChecked() const override { return topmostChecked; }
  void setTopmostCheck(bool on) override { topmostChecked = on; }
  void setWindowTopmost(bool on) override { topmost.push_back(on); }
  bool copyToClipboard(const std::string& text) override {
    clipboardCalls.push_back(text);
    return clipboardWorks;
  }
  void runFolderSettings(FolderSettings& settings) override {
    ++dialogRuns;
    focusCallsBeforeDialog = focusCalls;
    if (dialog) dialog(settings);
  }
  bool setGlobalHotkey(const std::string& key) override {
    hotkeys.push_back(key);
    return key != takenHotkey;
  }

  // The shell's wake-up: any thread.
  std::function<void()> wake() {
    return [this] { wakes.fetch_add(1); };
  }

  std::vector<std::string> statuses;
  int resets = 0;
  int current = -1;
  std::vector<int> selected;  // set by the test; empty: the current row alone
  std::vector<int> currentRowSets;
  int resultFocusCalls = 0;
  std::string query;
  TypeFilter filter = TypeFilter::all;
  int focusCalls = 0;
  std::vector<bool> rescanEnabled;
  std::pair<int, bool> sortIndicator{-2, false};  // -2: never shown
  bool topmostChecked = false;
  std::vector<bool> topmost;
  bool clipboardWorks = true;
  std::vector<std::string> clipboardCalls;
  int dialogRuns = 0;
  int focusCallsBeforeDialog = 0;
  std::vector<std::string> hotkeys;  // every key asked for, in order
  std::string takenHotkey = "-";     // the key another program holds
  std::function<void(FolderSettings&)> dialog;
  std::atomic<int> wakes{0};
};

}  // namespace skimdex::test
