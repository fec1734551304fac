#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/stop_request.h"

namespace skimdex {
namespace {

std::function<void()>& stopCallback() {
  static std::function<void()> callback;
  return callback;
}

// The system calls this on a thread of its own.
BOOL WINAPI onConsoleControl(DWORD) {
  stopCallback()();
  return TRUE;
}

}  // namespace

void onStopRequest(std::function<void()> callback) {
  stopCallback() = std::move(callback);
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

}  // namespace skimdex
