// Background priority on Linux: per-thread nice value and I/O class. Other
// POSIX systems have no per-thread form of either; the scope does nothing
// there.
#include "platform/priority.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace skimdex {

#if defined(__linux__)
namespace {

// From linux/ioprio.h, which not every C library's headers carry.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassIdle = 3;

pid_t threadId() { return pid_t(::syscall(SYS_gettid)); }

int ioprioGet(pid_t tid) { return int(::syscall(SYS_ioprio_get, kIoprioWhoProcess, tid)); }
bool ioprioSet(pid_t tid, int prio) { return ::syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, prio) == 0; }

}  // namespace

BackgroundPriority::BackgroundPriority() {
  ++depth_;
  const pid_t tid = threadId();
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, id_t(tid));
  if (errno == 0) {
    oldNice_ = nice;
    cpu_ = nice < 19 && ::setpriority(PRIO_PROCESS, id_t(tid), 19) == 0;
  }
  const int io = ioprioGet(tid);
  if (io >= 0) {
    oldIo_ = io;
    io_ = ioprioSet(tid, kIoprioClassIdle << kIoprioClassShift);
  }
}

BackgroundPriority::~BackgroundPriority() {
  const pid_t tid = threadId();
  if (io_) ioprioSet(tid, oldIo_);
  if (cpu_) ::setpriority(PRIO_PROCESS, id_t(tid), oldNice_);  // usually refused: see the header
  --depth_;
}

#else

BackgroundPriority::BackgroundPriority() { ++depth_; }
BackgroundPriority::~BackgroundPriority() { --depth_; }

#endif

}  // namespace skimdex
