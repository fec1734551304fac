/*
 * Answers search requests for one index, each admitted client on a detached thread of its own. The
 * acceptor thread takes connections, counts them in clients_ under mu_ and starts the threads;
 * such a thread reads one request, searches a snapshot and writes an answer or a refusal. Shutting
 * down stops the listener, joins the acceptor and then waits for the count to reach zero, because
 * the threads use this object.
 */
#include "serve/server.h"

#include <system_error>

#include "search/query.h"
#include "serve/protocol.h"

namespace skimdex::serve {

Expected<std::unique_ptr<QueryServer>> QueryServer::start(const Environment& env, std::string indexPath,
                                                          SnapshotSource source, ServerLimits limits) {
  auto listener = listenFor(env, indexPath);
  if (!listener) return listener.error();
  try {
    return std::unique_ptr<QueryServer>(
        new QueryServer(std::move(*listener), std::move(indexPath), std::move(source), limits));
  } catch (const std::system_error& e) {
    return Error{std::string("cannot start the server's thread: ") + e.what()};
  }
}

// The acceptor thread may run before this constructor returns, so acceptor_ must be declared after
// the members acceptLoop uses: members are initialized in declaration order, not in the order of
// this list.
QueryServer::QueryServer(std::unique_ptr<Listener> listener, std::string indexPath, SnapshotSource source,
                         ServerLimits limits)
    : listener_(std::move(listener)), indexPath_(std::move(indexPath)), source_(std::move(source)),
      limits_(limits), acceptor_([this] { acceptLoop(); }) {}

QueryServer::~QueryServer() {
  listener_->stop();
  acceptor_.join();
  // After the join no new client can be counted, so a count of zero is final.
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return clients_ == 0; });
}

void QueryServer::acceptLoop() {
  for (;;) {
    auto next = listener_->accept();
    if (!next) {
      // Out of descriptors or the like: give the clients in progress a
      // moment to end rather than spinning.
      std::this_thread::sleep_for(Millis(50));
      continue;
    }
    if (!*next) return;
    // Shared rather than moved into the thread, so that it is still here to refuse the client when
    // the thread cannot start.
    std::shared_ptr<Connection> conn(std::move(*next));
    {
      std::lock_guard lock(mu_);
      if (clients_ >= limits_.maxClients) {
        // A fresh connection's send buffer is empty: this write does not wait.
        (void)conn->writeAll(
            encodeRefusal("too many clients at once (" + std::to_string(limits_.maxClients) + ")"), limits_.stall);
        continue;
      }
      // Counted before the thread starts, so the destructor cannot miss it; the catch below takes
      // it back.
      ++clients_;
    }
    try {
      std::thread([this, conn] {
        answer(*conn);
        std::lock_guard lock(mu_);
        // Notified with mu_ held: the destructor cannot go on to destroy idle_ until this thread
        // lets go of mu_.
        if (--clients_ == 0) idle_.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      (void)conn->writeAll(encodeRefusal("the server cannot start a thread"), limits_.stall);
      std::lock_guard lock(mu_);
      if (--clients_ == 0) idle_.notify_all();
    }
  }
}

void QueryServer::answer(Connection& conn) {
  auto refuse = [&](const std::string& why) { (void)conn.writeAll(encodeRefusal(why), limits_.stall); };

  char header[kFrameHeaderBytes];
  if (Status s = conn.readExact(header, sizeof header, limits_.stall)) return refuse("no request: " + s->text);
  auto length = frameLength(std::string_view(header, sizeof header), kMaxRequestBytes, "request");
  if (!length) return refuse(length.error().text);
  std::string payload(*length, '\0');
  if (Status s = conn.readExact(payload.data(), payload.size(), limits_.stall))
    return refuse("incomplete request: " + s->text);
  auto req = decodeRequest(payload);
  if (!req) return refuse(req.error().text);
  if (req->indexPath != indexPath_) return refuse("this server serves " + indexPath_ + ", not " + req->indexPath);

  // Held through the search, which gets only a raw pointer, so the snapshot stays alive even if
  // source_ hands out a newer one meanwhile.
  const std::shared_ptr<const IndexSnapshot> snap = source_();
  if (!snap) return refuse("no index yet");
  (void)conn.writeAll(encodeAnswer(search(snap.get(), req->query, req->filter, req->style, ScanPlan{},
                                                  SearchOptions{req->pinyin})), limits_.stall);
}

}  // namespace skimdex::serve
