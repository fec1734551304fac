// Posting functions to the window's thread.
//
// Background threads never touch controls: they hand a function to the
// window's thread through this queue. `post` appends under the queue's own
// lock and calls the wake-up that the shell installed (a PostMessage of a
// private message on Win32, a queued invocation on Qt). The shell then calls
// `runBatch` after every message its loop dispatches — the main loop and the
// loop of a modal dialog alike — and each batch runs exactly the functions
// that were queued when it started, in posting order. Functions posted while a
// batch runs (also by the batch's own functions) wait for the next wake-up.
// After `close` (the window's loop has ended) queued functions are dropped
// unrun and later posts are dropped at once.
//
// Threading: `post`, `setWake` and `close` from any thread; `runBatch` only on
// the window's thread. The wake-up runs under the queue's lock, so after
// `close` returns it is never called again and the shell may destroy whatever
// it calls; for the same reason it must not call back into the queue. It must
// return at once (post a message, never wait for the window's thread).
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace skimdex {

class PostQueue {
 public:
  using Fn = std::function<void()>;

  PostQueue() = default;
  PostQueue(const PostQueue&) = delete;
  PostQueue& operator=(const PostQueue&) = delete;

  // Installs the wake-up; posts made before it exists wait in the queue.
  void setWake(Fn wake);

  // Appends fn and wakes the window's thread. Returns false when the queue is
  // closed: fn is then dropped without running.
  bool post(Fn fn);

  // Runs the functions queued at this moment, in order. Returns how many ran.
  size_t runBatch();

  // Drops every queued function; later posts are dropped. Idempotent.
  void close();
  bool closed() const;

 private:
  mutable std::mutex mu_;
  std::deque<Fn> queue_;
  Fn wake_;
  bool closed_ = false;
};

}  // namespace skimdex
