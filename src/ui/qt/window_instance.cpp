#include "ui/qt/window_instance.h"

#include <QMetaObject>
#include <chrono>

#include "serve/endpoint.h"

namespace skimdex::qt {
namespace {

constexpr size_t kMaxToken = 4096;
constexpr serve::Millis kRequestTime{2000};
constexpr char kTaken = 'k';

// Not a file: the endpoint's name only, so one data directory has one window.
std::string identityFor(const std::string& dataDir) { return "window " + dataDir; }

bool handOver(const Environment& env, const std::string& identity, WindowRequest request) {
  auto conn = serve::connectTo(env, identity);
  if (!conn.ok()) return false;
  std::string token = env.get("XDG_ACTIVATION_TOKEN").value_or(std::string());
  if (token.size() > kMaxToken) token.clear();
  std::string message(1, char(request));
  message += char(token.size() & 0xFF);
  message += char(token.size() >> 8);
  message += token;
  const serve::Deadline until = serve::deadlineIn(kRequestTime);
  char answer = 0;
  return (*conn)->writeAll(message, until).ok() && (*conn)->readExact(&answer, 1, until).ok() && answer == kTaken;
}

}  // namespace

WindowInstance::Claim WindowInstance::claim(const Environment& env, const std::string& dataDir, WindowRequest request) {
  const std::string identity = identityFor(dataDir);
  auto listener = serve::listenFor(env, identity);
  if (listener.ok()) return {std::unique_ptr<WindowInstance>(new WindowInstance(std::move(*listener))), false};
  // Held by another process: it takes the request. A first process that
  // ended between the two steps leaves this one to run on its own.
  if (serve::isAlreadyServed(listener.error())) return {nullptr, handOver(env, identity, request)};
  return {nullptr, false};
}

WindowInstance::WindowInstance(std::unique_ptr<serve::Listener> listener) : listener_(std::move(listener)) {}

WindowInstance::~WindowInstance() {
  listener_->stop();
  if (thread_.joinable()) thread_.join();
}

void WindowInstance::serve(QObject* receiver, Deliver deliver) {
  if (thread_.joinable()) return;
  receiver_ = receiver;
  deliver_ = std::move(deliver);
  thread_ = std::thread([this] { answer(); });
}

void WindowInstance::answer() {
  for (;;) {
    auto accepted = listener_->accept();
    // A listener that fails for good (out of descriptors) ends the answers;
    // later starts then find nobody taking their request and run alone.
    if (!accepted.ok()) return;
    if (!*accepted) return;  // stopped
    serve::Connection& conn = **accepted;
    const serve::Deadline until = serve::deadlineIn(kRequestTime);
    char head[3];
    if (!conn.readExact(head, sizeof head, until).ok()) continue;
    const auto request = WindowRequest(head[0]);
    const size_t length = size_t(static_cast<unsigned char>(head[1])) | size_t(static_cast<unsigned char>(head[2]))
                                                                            << 8;
    if ((request != WindowRequest::raise && request != WindowRequest::toggle) || length > kMaxToken) continue;
    std::string token(length, '\0');
    if (length > 0 && !conn.readExact(token.data(), length, until).ok()) continue;
    QMetaObject::invokeMethod(
        receiver_,
        [deliver = deliver_, request, text = QString::fromUtf8(token.data(), qsizetype(token.size()))] {
          deliver(request, text);
        },
        Qt::QueuedConnection);
    (void)conn.writeAll(std::string(1, kTaken), until);
  }
}

}  // namespace skimdex::qt
