/*
 * Windows runs the console handler on a separate thread, where it sets the event that wait blocks
 * on.
 */
#include <windows.h>

#include "serve/stop_signal.h"

namespace skimdex::serve {

namespace {

HANDLE stopEvent = nullptr;

BOOL WINAPI onConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      SetEvent(stopEvent);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

struct StopSignal::State {};

StopSignal::StopSignal() : state_(new State) {
  // Manual reset keeps the event set after a stop, so later waits return at once; it must exist
  // before the handler can run.
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopSignal::~StopSignal() {
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  CloseHandle(stopEvent);
  stopEvent = nullptr;
}

void StopSignal::wait() { WaitForSingleObject(stopEvent, INFINITE); }

}  // namespace skimdex::serve
