// Threads that stay for the life of the process and join a query's pass.
//
// Starting and joining threads for every query costs more than a whole
// query that finds nothing takes on one thread. Here the helpers are started
// once, on first demand, and sleep between calls, each on a lock of its own;
// a call takes as many idle ones as it asks for and wakes four of them, and
// each woken helper wakes two more.
//
// `runWithHelpers(helpers, job)` runs `job` on the calling thread and on up to
// `helpers` pool threads at once, and returns once every one of them has
// returned from it. Helpers that are busy with another call do not join:
// the job must be written so that any number of runners, the caller alone
// included, finish it (the query pass takes its chunks from a shared
// counter). A helper that wakes after the caller's own run has returned does
// not run the job any more.
//
// Limits: at most `kMaxHelpers` threads, started as calls need them and
// never ended (they are left asleep at exit). When no thread can be started
// the calls go on with the ones there are, or the caller alone. A caller in
// a `BackgroundPriority` scope (platform/priority.h) starts none, since on
// Linux they would inherit its low priority for good; it borrows the ones
// there are.
//
// Threading: any number of threads may call `runWithHelpers` at once; a job
// must not call it itself, nor throw.
#pragma once

#include <cstddef>
#include <functional>

namespace skimdex {

inline constexpr size_t kMaxHelpers = 31;

void runWithHelpers(size_t helpers, const std::function<void()>& job);

}  // namespace skimdex
