// Fakes for driving the controller without a toolkit: a shell that records
// what the controller asks of the window, a clock whose time and sleeps the
// test moves by hand, and a launcher that records commands.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/app/clock.h"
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

// Time stands still until the test advances it; a sleeping thread wakes when
// the time reaches its wake-up time. `nowMillis` can be held (callers block
// until released) or scripted (the next calls return given values), which is
// how a test pauses a scan inside its progress report or places reports at
// chosen times. Waits on other threads give up after a generous deadline, so
// a broken controller fails the test instead of hanging it.
class FakeClock : public Clock {
 public:
  static constexpr auto kDeadline = std::chrono::seconds(20);

  int64_t nowMillis() override {
    std::unique_lock lk(mu_);
    ++nowCalls_;
    cv_.notify_all();
    cv_.wait_for(lk, kDeadline, [&] { return !held_; });
    if (!script_.empty()) {
      const int64_t t = script_.front();
      script_.pop_front();
      return t;
    }
    return now_;
  }

  void sleepFor(int64_t millis) override {
    std::unique_lock lk(mu_);
    if (finished_) return;
    const int64_t wake = now_ + millis;
    ++sleepers_;
    cv_.notify_all();
    cv_.wait_for(lk, kDeadline, [&] { return now_ >= wake || finished_; });
    --sleepers_;
    cv_.notify_all();
  }

  void advance(int64_t millis) {
    std::lock_guard lk(mu_);
    now_ += millis;
    cv_.notify_all();
  }

  // Blocks until exactly n threads sleep; false after the deadline.
  bool waitForSleepers(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kDeadline, [&] { return sleepers_ == n; });
  }
  int sleepers() {
    std::lock_guard lk(mu_);
    return sleepers_;
  }

  // From now on nothing waits: every sleep, present or future, returns at
  // once, and nowMillis is no longer held. For tearing a test down.
  void finish() {
    std::lock_guard lk(mu_);
    finished_ = true;
    held_ = false;
    cv_.notify_all();
  }

  void hold() {
    std::lock_guard lk(mu_);
    held_ = true;
  }
  void release() {
    std::lock_guard lk(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // Blocks until nowMillis has been called n times in all.
  bool waitForNowCalls(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kDeadline, [&] { return nowCalls_ >= n; });
  }
  void script(std::vector<int64_t> times) {
    std::lock_guard lk(mu_);
    script_.assign(times.begin(), times.end());
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t now_ = 1'700'000'000'000;  // a realistic epoch time, far from 0
  int sleepers_ = 0;
  int nowCalls_ = 0;
  bool held_ = false;
  bool finished_ = false;
  std::deque<int64_t> script_;
};

class RecordingLauncher : public Launcher {
 public:
  void open(const std::string& path) override { calls.push_back("open " + path); }
  void reveal(const std::string& path) override { calls.push_back("reveal " + path); }
  std::vector<std::string> calls;
};

// Records every request on the window's thread. Its control state (query
// text, filter, current row, check box) is set by the test.
class FakeShell : public Shell {
 public:
  void setStatusText(const std::string& text) override { statuses.push_back(text); }
  void resetResultRows() override {
    ++resets;
    current = -1;
  }
  int currentRow() const override { return current; }
  void setCurrentRow(int row) override {
    current = row;
    currentRowSets.push_back(row);
  }
  std::string queryText() const override { return query; }
  TypeFilter typeFilter() const override { return filter; }
  void focusQuery() override { ++focusCalls; }
  void setRescanEnabled(bool enabled) override { rescanEnabled.push_back(enabled); }
  bool isTopmostChecked() const override { return topmostChecked; }
  void setTopmostCheck(bool on) override { topmostChecked = on; }
  void setWindowTopmost(bool on) override { topmost.push_back(on); }
  bool copyToClipboard(const std::string& text) override {
    clipboardCalls.push_back(text);
    return clipboardWorks;
  }
  void runFolderSettings(FolderSettings& settings) override {
    ++dialogRuns;
    if (dialog) dialog(settings);
  }

  // The shell's wake-up: any thread.
  std::function<void()> wake() {
    return [this] { wakes.fetch_add(1); };
  }

  std::vector<std::string> statuses;
  int resets = 0;
  int current = -1;
  std::vector<int> currentRowSets;
  std::string query;
  TypeFilter filter = TypeFilter::all;
  int focusCalls = 0;
  std::vector<bool> rescanEnabled;
  bool topmostChecked = false;
  std::vector<bool> topmost;
  bool clipboardWorks = true;
  std::vector<std::string> clipboardCalls;
  int dialogRuns = 0;
  std::function<void(FolderSettings&)> dialog;
  std::atomic<int> wakes{0};
};

}  // namespace skimdex::test
