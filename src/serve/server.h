// Serving one index's queries to other programs of the same user
// (skimdex-cli search) over the index's endpoint (serve/endpoint.h), in the
// protocol of serve/protocol.h.
//
// Each query runs `search` (search/query.h) on the snapshot the source gives
// at that moment, with the request's text, type filter and path style, and
// the answer is that SearchResult, so a client prints what it would have
// printed after loading the file itself. A source with nothing installed yet
// (null) gets the refusal "no index yet": the client then reads the file, as
// it would without a server.
//
// Limits, each ending that connection with a refusal that says why: a
// request over kMaxRequestBytes, a malformed request, a request for another
// index file (named by its identity, serve/endpoint.h, so any path to the
// same file will do), a request not all there within `deadline` of the
// client's arrival however it trickles in (so clients that hold every place
// free them by then), an answer not all taken within `deadline` of being
// ready, and a client beyond `maxClients` connected at once (refused as it
// arrives).
//
// Threading: the server's threads take turns waiting for a client; the one
// that gets a client hands the turn to another and answers that client
// itself, so a request starts at once rather than on a thread started for it
// (starting a thread costs more than the rest of a small request). One
// thread per client in progress and one waiting; the rest end as their
// clients do. None of them ever waits for the caller's threads. The source
// is called on these threads and must be thread-safe and quick (a program
// hands out its installed snapshot under its lock, nothing more). Starting
// a server bounds the process's allocator arenas (platform/memory.h), so
// that resident memory stays near the index plus what the searches in
// progress use, however many clients come and go.
// Destroying the server stops taking clients, ends every wait on a client
// at once, waits for the searches in progress and removes the endpoint: a
// client that holds its connection and trickles bytes does not hold it up.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "index/snapshot.h"
#include "platform/env.h"
#include "serve/endpoint.h"

namespace skimdex::serve {

using SnapshotSource = std::function<std::shared_ptr<const IndexSnapshot>()>;

struct ServerLimits {
  size_t maxClients = 64;
  Millis deadline{2000};
};

class QueryServer {
 public:
  // Listens for indexPath (absolute); fails as listenFor does, e.g. when
  // another program already serves that index.
  static Expected<std::unique_ptr<QueryServer>> start(const Environment& env, std::string indexPath,
                                                      SnapshotSource source, ServerLimits limits = {});
  ~QueryServer();
  QueryServer(const QueryServer&) = delete;
  QueryServer& operator=(const QueryServer&) = delete;

 private:
  QueryServer(std::unique_ptr<Listener> listener, std::string identity, SnapshotSource source, ServerLimits limits);
  void serveClients();
  std::unique_ptr<Connection> nextClient(std::unique_lock<std::mutex>& lock);
  bool startThread();
  void answer(Connection& conn);

  std::unique_ptr<Listener> listener_;
  const std::string identity_;
  const SnapshotSource source_;
  const ServerLimits limits_;

  std::mutex mu_;                  // guards what follows
  std::condition_variable turn_;   // the turn to wait for clients is free, or the server stops
  std::condition_variable ended_;  // a server thread ended
  bool taken_ = false;             // a thread has the turn
  bool stopping_ = false;
  size_t waiting_ = 0;  // threads waiting for the turn
  size_t threads_ = 0;
  size_t clients_ = 0;  // in progress
};

}  // namespace skimdex::serve
