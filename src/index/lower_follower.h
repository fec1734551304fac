// The lowercase table of an index being decoded, built behind the decoder
// batch by batch (index_file.cpp's reader is its one user).
//
// On a second thread a load costs about the longer of the two passes
// instead of their sum. The decoder fills columns reserved for the whole
// count, so the names of the entries it has published stay where they are;
// the follower reads those only. Published ranges are large (kLowerBatch
// entries) so that the lock is taken a few hundred times per million
// entries. Without a second thread (not asked for, one processor, or none
// can be started) each batch is built on the decoder's thread as it is
// published, while its names (a few hundred kilobytes) are still in the
// cache.
//
// Threading: `publish` and `join` are called by the decoder's thread only;
// the follower's thread reads published names and nothing else. Destroyed
// without `join` (a failed decode), it stops its thread first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "index/file_index.h"

namespace skimdex {

class LowerFollower {
 public:
  static constexpr size_t kLowerBatch = 8192;

  // idx has been reserved for `entries` entries; its arena and offsets stay
  // put until `join` returns.
  LowerFollower(const FileIndex& idx, size_t entries, size_t nameBytes, bool secondThread);
  ~LowerFollower();
  LowerFollower(const LowerFollower&) = delete;
  LowerFollower& operator=(const LowerFollower&) = delete;

  // Entries below `decoded` are final.
  void publish(size_t decoded);

  // Waits for the follower to pass every published entry and hands over the
  // builder; rethrows what the follower threw (std::bad_alloc).
  LowerNamesBuilder join();

 private:
  void add(size_t from, size_t to);
  void follow();

  const char* const arena_;
  const uint64_t* const off_;
  LowerNamesBuilder builder_;  // the follower's alone until join
  size_t done_ = 0;            // likewise
  std::exception_ptr failed_;  // set by the follower before it ends
  std::mutex mu_;
  std::condition_variable cv_;
  size_t ready_ = 0;                  // under mu_
  bool last_ = false, stop_ = false;  // under mu_
  std::thread thread_;
};

}  // namespace skimdex
