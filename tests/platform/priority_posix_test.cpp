// The background scope must lower the thread that runs the job, and the
// threads the job starts (the scanner's helper), and no other:
// setpriority and ioprio_set on the process id would slow down the main
// thread (whose id is the process's) instead, and a scope that leaves the
// I/O class lowered would keep a pooled thread idle-class afterwards.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/priority.h"

namespace skimdex {
namespace {

struct Priorities {
  int nice = 0;
  int ioClass = 0;  // IOPRIO_CLASS_*: 0 none, 1 realtime, 2 best effort, 3 idle
};

Priorities readPriorities() {
  const auto tid = id_t(::syscall(SYS_gettid));
  Priorities p;
  p.nice = ::getpriority(PRIO_PROCESS, tid);
  p.ioClass = int(::syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, tid)) >> 13;
  return p;
}

TEST(PriorityPosixTest, ABackgroundScopeLowersItsOwnThreadOnlyAndRestoresTheIoClass) {
  const Priorities mainBefore = readPriorities();
  if (mainBefore.nice >= 19) GTEST_SKIP() << "already at the lowest processor priority";
  Priorities before, inside, helper, after;
  bool applied = false;
  std::thread job([&] {
    before = readPriorities();
    {
      BackgroundPriority scope;
      applied = scope.applied();
      inside = readPriorities();
      std::thread([&] { helper = readPriorities(); }).join();
    }
    after = readPriorities();
  });
  job.join();
  if (!applied) GTEST_SKIP() << "this system refuses to lower a thread's priority";
  EXPECT_EQ(inside.nice, 19);
  EXPECT_EQ(inside.ioClass, 3);
  EXPECT_EQ(helper.nice, 19);
  EXPECT_EQ(helper.ioClass, 3);
  EXPECT_EQ(after.ioClass, before.ioClass);
  const Priorities mainAfter = readPriorities();
  EXPECT_EQ(mainAfter.nice, mainBefore.nice);
  EXPECT_EQ(mainAfter.ioClass, mainBefore.ioClass);
}

}  // namespace
}  // namespace skimdex
