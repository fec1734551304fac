#include "serve/server.h"

#include <system_error>
#include <thread>

#include "platform/memory.h"
#include "search/query.h"
#include "serve/protocol.h"

namespace skimdex::serve {

Expected<std::unique_ptr<QueryServer>> QueryServer::start(const Environment& env, std::string indexPath,
                                                          SnapshotSource source, ServerLimits limits) {
  // Threads come and go with clients, each allocating a search's worth:
  // with an arena each, the process would keep every one's peak.
  boundAllocatorArenas();
  std::string identity = indexIdentity(indexPath);
  auto listener = listenFor(env, identity);
  if (!listener) return listener.error();
  try {
    return std::unique_ptr<QueryServer>(
        new QueryServer(std::move(*listener), std::move(identity), std::move(source), limits));
  } catch (const std::system_error& e) {
    return Error{std::string("cannot start the server's thread: ") + e.what()};
  }
}

QueryServer::QueryServer(std::unique_ptr<Listener> listener, std::string identity, SnapshotSource source,
                         ServerLimits limits)
    : listener_(std::move(listener)), identity_(std::move(identity)), source_(std::move(source)), limits_(limits) {
  std::lock_guard lock(mu_);
  if (!startThread()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

QueryServer::~QueryServer() {
  listener_->stop();
  std::unique_lock lock(mu_);
  stopping_ = true;
  turn_.notify_all();
  ended_.wait(lock, [this] { return threads_ == 0; });
}

// Under mu_.
bool QueryServer::startThread() {
  try {
    std::thread([this] { serveClients(); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  ++threads_;
  return true;
}

void QueryServer::serveClients() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    ++waiting_;
    turn_.wait(lock, [this] { return stopping_ || !taken_; });
    --waiting_;
    if (stopping_) break;
    taken_ = true;
    std::unique_ptr<Connection> conn = nextClient(lock);
    if (!conn) {
      stopping_ = true;
      turn_.notify_all();
      break;
    }
    taken_ = false;
    const bool handOn = waiting_ > 0;
    lock.unlock();
    if (handOn) turn_.notify_one();
    answer(*conn);
    conn.reset();
    lock.lock();
    --clients_;
    // One thread waiting for the turn is enough.
    if (waiting_ > 0) break;
  }
  if (--threads_ == 0) ended_.notify_all();
}

// Called with the turn taken: the next client this thread is to answer,
// counted in clients_, with a thread there to take the turn after it; null
// once the listener stopped.
std::unique_ptr<Connection> QueryServer::nextClient(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    lock.unlock();
    auto next = listener_->accept();
    if (!next) {
      // Out of descriptors or the like: give the clients in progress a
      // moment to end rather than spinning.
      std::this_thread::sleep_for(Millis(50));
      lock.lock();
      continue;
    }
    lock.lock();
    if (!*next) return nullptr;
    std::unique_ptr<Connection> conn = std::move(*next);
    std::string refusal;
    if (clients_ >= limits_.maxClients)
      refusal = "too many clients at once (" + std::to_string(limits_.maxClients) + ")";
    else if (waiting_ == 0 && !startThread()) refusal = "the server cannot start a thread";
    if (refusal.empty()) {
      ++clients_;
      return conn;
    }
    lock.unlock();
    // A fresh connection's send buffer is empty: this write does not wait.
    (void)conn->writeAll(encodeRefusal(refusal), deadlineIn(limits_.deadline));
    conn.reset();
    lock.lock();
  }
}

// The request is read by one deadline however it trickles in, so a client
// holds its place for at most that long before it is answered or refused.
void QueryServer::answer(Connection& conn) {
  auto refuse = [&](const std::string& why) { (void)conn.writeAll(encodeRefusal(why), deadlineIn(limits_.deadline)); };

  const Deadline until = deadlineIn(limits_.deadline);
  char header[kFrameHeaderBytes];
  if (Status s = conn.readExact(header, sizeof header, until); !s.ok()) return refuse("no request: " + s.error().text);
  auto length = frameLength(std::string_view(header, sizeof header), kMaxRequestBytes, "request");
  if (!length) return refuse(length.error().text);
  std::string payload(*length, '\0');
  if (Status s = conn.readExact(payload.data(), payload.size(), until); !s.ok())
    return refuse("incomplete request: " + s.error().text);
  auto req = decodeRequest(payload);
  if (!req) return refuse(req.error().text);
  if (req->indexPath != identity_) return refuse("this server serves " + identity_ + ", not " + req->indexPath);

  const std::shared_ptr<const IndexSnapshot> snap = source_();
  if (!snap) return refuse("no index yet");
  const std::string answer = encodeAnswer(
      search(snap.get(), req->query, req->filter, req->style, ScanPlan{}, req->options));
  (void)conn.writeAll(answer, deadlineIn(limits_.deadline));
}

}  // namespace skimdex::serve
