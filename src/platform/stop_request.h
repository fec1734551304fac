// Stop requests from outside a long-running command: SIGINT and SIGTERM on
// POSIX systems, Ctrl+C, Ctrl+Break and closing the console on Windows.
//
// After `onStopRequest(callback)`, such a request no longer ends the process:
// `callback` runs instead, on a thread of its own, once per request, and the
// program stops in its own time (finishing what it writes). On POSIX the
// signals are blocked in the calling thread and so in every thread it starts
// afterwards, and taken by that one thread: call it before starting threads,
// or they may still receive them.
//
// Threading: call once per process; the callback must be thread-safe and
// lives as long as the process.
#pragma once

#include <functional>

namespace skimdex {

void onStopRequest(std::function<void()> callback);

}  // namespace skimdex
