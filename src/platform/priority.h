// Running a quiet background job (a refresh scan nobody waits for) without
// slowing down what the user is doing: the calling thread gives way on the
// processor and on the disk for as long as a `BackgroundPriority` lives.
//
// Linux: the thread's nice value goes to 19 (setpriority on its thread id,
// which on Linux sets that thread alone) and its I/O class to idle
// (ioprio_set on the thread id), so its disk reads wait while anyone else
// reads. On exit the I/O class is restored; the nice value is tried too, but
// lowering it again needs privilege (CAP_SYS_NICE or RLIMIT_NICE) that
// programs normally lack, so it usually stays at 19. Use a scope only on a
// thread made for the job, which ends with it.
// Threads started inside the scope inherit both.
// Windows: THREAD_MODE_BACKGROUND_BEGIN lowers the thread's processor, I/O
// and memory priority together; THREAD_MODE_BACKGROUND_END restores them.
// Threads started inside the scope do not inherit it.
// A job that hands work to threads of its own (the scanner's listing
// threads) asks `active()` on the thread that starts them and opens a scope
// in each of them, which makes them background on both systems.
//
// Best effort: a system that refuses (a container's seccomp policy, an old
// kernel) leaves the thread as it was, and the job just runs at normal
// priority; nothing fails. `applied()` says whether anything took hold.
//
// Threading: the scope acts on the thread that constructs it and must end on
// that thread.
#pragma once

namespace skimdex {

class BackgroundPriority {
 public:
  BackgroundPriority();
  ~BackgroundPriority();
  BackgroundPriority(const BackgroundPriority&) = delete;
  BackgroundPriority& operator=(const BackgroundPriority&) = delete;

  bool applied() const { return cpu_ || io_; }
  // Whether a scope lives on the calling thread (applied or not).
  static bool active() { return depth_ > 0; }

 private:
  bool cpu_ = false, io_ = false;
  int oldNice_ = 0, oldIo_ = 0;
  static inline thread_local int depth_ = 0;
};

}  // namespace skimdex
