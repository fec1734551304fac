// One window per user and data directory: a second start of the program
// hands its request to the running one and ends, instead of opening a second
// window over the same index file.
//
// The first process listens on a per-user endpoint (serve/endpoint.h: a Unix
// socket only this user can reach) named after the data directory. A later
// one finds it taken, connects and sends one request, then waits (at most
// 2 s) for the first to take it:
//
//   one byte      'r' (raise: bring the window forward, restored if
//                 minimised, the query box focused) or 't' (toggle: show
//                 it, or hide it when it is the active window)
//   two bytes     the length of the activation token, little-endian, 0..4096
//   the token     the XDG activation token the second process was started
//                 with ($XDG_ACTIVATION_TOKEN; Wayland compositors grant the
//                 focus only to its bearer), else empty
//
// and the first answers with one byte, 'k'. Anything else (a short or slow
// request, a longer token, another byte) is dropped without an answer. The
// first process's listening thread reads each request and hands it to the
// window's thread through a queued call to `deliver`.
//
// Without a private folder for the endpoint (no $XDG_RUNTIME_DIR and no
// data directory) every start gets a window of its own, as before.
//
// Threading: `claim` on the main thread before the window exists; `serve`
// on the window's thread once it does; `deliver` runs there. The listening
// thread ends when the instance is destroyed.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/env.h"

namespace skimdex::serve {
class Listener;
}

namespace skimdex::qt {

enum class WindowRequest : char { raise = 'r', toggle = 't' };

class WindowInstance {
 public:
  struct Claim {
    // Set when this process is the first; serve it once the window exists.
    std::unique_ptr<WindowInstance> first;
    // True when a running window took the request: end with status 0.
    bool handedOver = false;
  };
  static Claim claim(const Environment& env, const std::string& dataDir, WindowRequest request);

  ~WindowInstance();
  WindowInstance(const WindowInstance&) = delete;
  WindowInstance& operator=(const WindowInstance&) = delete;

  using Deliver = std::function<void(WindowRequest request, const QString& token)>;
  // Starts answering; requests reach deliver on the thread of receiver, the
  // window, from its event loop.
  void serve(QObject* receiver, Deliver deliver);

 private:
  explicit WindowInstance(std::unique_ptr<serve::Listener> listener);
  void answer();

  std::unique_ptr<serve::Listener> listener_;
  QObject* receiver_ = nullptr;
  Deliver deliver_;
  std::thread thread_;
};

}  // namespace skimdex::qt
