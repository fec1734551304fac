/*
 * Carries connections between programs of one user over Windows named pipes. The server side
 * claims an index with a mutex and the first pipe instance, then accept hands out connected
 * instances one after another. The client side opens the same name, derived from the user's SID
 * and the index identity, and checks the pipe's owner before using it. Both ends then read and
 * write through one connection class, whose overlapped operations share a single wait that applies
 * the deadline. A stop event shared by the listener and its connections ends their waits.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "serve/endpoint.h"

namespace skimdex::serve {

namespace {

// The default code is read at the call, so a caller that does other work first must save the code
// and pass it. A code without a system text is shown by its number.
Error winError(const std::string& what, DWORD err = GetLastError()) {
  wchar_t* msg = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 err, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  std::string text = msg ? utf8::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(msg))) : "";
  if (msg) LocalFree(msg);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  if (text.empty()) text = "error " + std::to_string(err);
  return Error{what + ": " + text};
}

// Owns one kernel handle. Windows reports failure as INVALID_HANDLE_VALUE from some calls and as
// null from others; the constructor turns both into null, so one bool test covers pipes, events
// and mutexes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  // The swap leaves the old handle in the source, which closes it when it dies; assigning a
  // temporary Handle() therefore closes the old one at the end of that statement.
  Handle& operator=(Handle&& o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  ~Handle() {
    if (h_) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

// The user this process runs as: its SID as a buffer and as text.
struct User {
  std::vector<char> token;
  std::wstring sid;
  // The SID lies inside token and is reached by a pointer into that buffer, so the result must not
  // be used once the buffer is gone.
  PSID psid() const { return reinterpret_cast<const TOKEN_USER*>(token.data())->User.Sid; }
};

Expected<User> currentUser() {
  HANDLE t = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t)) return winError("cannot read the user's token");
  Handle token(t);
  DWORD size = 0;
  // Expected to fail: with no buffer it just reports the size needed. Any other failure shows up
  // in the second call.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  User u;
  u.token.resize(size);
  if (!GetTokenInformation(token.get(), TokenUser, u.token.data(), size, &size))
    return winError("cannot read the user's token");
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(u.psid(), &text)) return winError("cannot read the user's SID");
  u.sid = text;
  LocalFree(text);
  return u;
}

std::wstring pipeName(const User& u, const std::string& identity) {
  const std::string key = endpointKey(identity);
  return L"\\\\.\\pipe\\skimdex-" + u.sid + L"-" + std::wstring(key.begin(), key.end());
}

// Waits for an overlapped operation; gives up (and cancels it) at `until`,
// or as soon as `stopped` (the listener's stop event, null for none) is set.
Expected<DWORD> finish(HANDLE h, OVERLAPPED& ov, BOOL started, HANDLE stopped, Deadline until, const char* doing) {
  if (!started && GetLastError() != ERROR_IO_PENDING) {
    const DWORD err = GetLastError();
    if (err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA || err == ERROR_PIPE_NOT_CONNECTED)
      return Error{"the peer closed the connection"};
    return winError(std::string("cannot talk to the peer (") + doing + ")", err);
  }
  // Rounded up, so 0.4 ms left waits 1 ms instead of timing out early. A deadline already past
  // gives 0, which still accepts a completed operation, and the upper bound stays below INFINITE.
  const auto left = std::chrono::ceil<Millis>(until - std::chrono::steady_clock::now());
  const HANDLE waits[2] = {ov.hEvent, stopped};
  // If both are set, the lower index is reported, so a finished operation wins over the stop.
  const DWORD woke = WaitForMultipleObjects(stopped ? 2 : 1, waits, FALSE,
                                            DWORD(std::clamp<Millis::rep>(left.count(), 0, 0x7fffffff)));
  if (woke != WAIT_OBJECT_0) {
    CancelIoEx(h, &ov);
    DWORD ignored = 0;
    // Until the cancel has taken effect the kernel may still use ov and the caller's buffer, which
    // can be gone soon after this returns, so wait for the end.
    GetOverlappedResult(h, &ov, &ignored, TRUE);
    if (woke == WAIT_OBJECT_0 + 1) return Error{"the server stops"};
    return Error{std::string("not all ") + doing + " in time"};
  }
  DWORD n = 0;
  if (!GetOverlappedResult(h, &ov, &n, FALSE)) {
    const DWORD err = GetLastError();
    if (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED) return Error{"the peer closed the connection"};
    return winError(std::string("cannot talk to the peer (") + doing + ")", err);
  }
  return n;
}

// One end of a connected pipe, for server and client alike. The single event serves one operation
// at a time, so a read and a write must not overlap on the same connection.
class PipeConnection : public Connection {
 public:
  PipeConnection(Handle pipe, Handle event, std::shared_ptr<const Handle> stopped)
      : pipe_(std::move(pipe)), event_(std::move(event)), stopped_(std::move(stopped)) {}

  // Loops because a read may return fewer bytes than asked. The rounds share one deadline, so data
  // in small pieces gains no time; after an error buf may hold part of the data.
  Status readExact(char* buf, size_t n, Deadline until) override {
    while (n > 0) {
      OVERLAPPED ov{};
      ov.hEvent = event_.get();
      const DWORD chunk = DWORD(std::min<size_t>(n, 1u << 20));
      // The count pointer is null because an overlapped call can return before the count is known;
      // finish fetches it.
      const BOOL ok = ReadFile(pipe_.get(), buf, chunk, nullptr, &ov);
      auto got = finish(pipe_.get(), ov, ok, stopEvent(), until, "received");
      if (!got) return got.error();
      if (*got == 0) return Error{"the peer closed the connection"};
      buf += *got;
      n -= *got;
    }
    return {};
  }

  Status writeAll(std::string_view bytes, Deadline until) override {
    while (!bytes.empty()) {
      OVERLAPPED ov{};
      ov.hEvent = event_.get();
      const DWORD chunk = DWORD(std::min<size_t>(bytes.size(), 1u << 20));
      const BOOL ok = WriteFile(pipe_.get(), bytes.data(), chunk, nullptr, &ov);
      auto put = finish(pipe_.get(), ov, ok, stopEvent(), until, "taken");
      if (!put) return put.error();
      bytes.remove_prefix(*put);
    }
    return {};
  }

 private:
  HANDLE stopEvent() const { return stopped_ ? stopped_->get() : nullptr; }

  Handle pipe_, event_;
  // Shared with the listener, so the event stays open for a connection that outlives it; null for
  // a client.
  std::shared_ptr<const Handle> stopped_;
};

class PipeListener : public Listener {
 public:
  PipeListener(std::wstring name, PSECURITY_DESCRIPTOR sd, Handle claim, Handle first, Handle stop)
      : name_(std::move(name)),
        sd_(sd),
        claim_(std::move(claim)),
        next_(std::move(first)),
        stop_(std::make_shared<const Handle>(std::move(stop))) {}
  ~PipeListener() override { LocalFree(sd_); }

  Expected<std::unique_ptr<Connection>> accept() override {
    // Empty after a failed accept, or when no replacement could be made last time; a lasting
    // failure is then returned from here.
    if (!next_) {
      auto made = makeInstance(name_, sd_, false);
      if (!made) return made.error();
      next_ = std::move(*made);
    }
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return winError("cannot make an event");
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    // An overlapped connect gives its outcome through the error code: pending means wait, and
    // ERROR_PIPE_CONNECTED means a client arrived between the instance's creation and this call,
    // which counts as accepted.
    if (!ConnectNamedPipe(next_.get(), &ov)) {
      const DWORD err = GetLastError();
      if (err == ERROR_IO_PENDING) {
        HANDLE waits[2] = {event.get(), stop_->get()};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
          CancelIoEx(next_.get(), &ov);
          DWORD ignored = 0;
          GetOverlappedResult(next_.get(), &ov, &ignored, TRUE);
          // A null connection without an error tells the caller that the listener stopped.
          return std::unique_ptr<Connection>();
        }
        DWORD ignored = 0;
        if (!GetOverlappedResult(next_.get(), &ov, &ignored, FALSE)) {
          const Error e = winError("accepting a client");
          next_ = Handle();
          return e;
        }
      } else if (err != ERROR_PIPE_CONNECTED) {
        const Error e = winError("accepting a client", err);
        next_ = Handle();
        return e;
      }
    }
    if (WaitForSingleObject(stop_->get(), 0) == WAIT_OBJECT_0) return std::unique_ptr<Connection>();
    // The event may still be set from the connect; starting a read or write resets it. The move
    // leaves next_ null, so a replacement that fails below is tried again by the next accept.
    std::unique_ptr<Connection> conn(new PipeConnection(std::move(next_), std::move(event), stop_));
    // The next instance at once: while none exists, clients find no server.
    if (auto made = makeInstance(name_, sd_, false)) next_ = std::move(*made);
    return conn;
  }

  // A manual-reset event: once set it stays set, for the accept waiting now
  // and for every wait after.
  void stop() override { SetEvent(stop_->get()); }

  // Access for the user alone, no remote clients; the first instance also
  // claims the name, so a second server for the same index fails here.
  static Expected<Handle> makeInstance(const std::wstring& name, PSECURITY_DESCRIPTOR sd, bool first) {
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    Handle pipe(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
        64 * 1024, 64 * 1024, 0, &sa));
    if (!pipe) {
      const DWORD err = GetLastError();
      // With the first-instance flag these codes mean the name is taken; for later instances they
      // are ordinary errors. listenFor puts the identity in place of this text.
      if (first && (err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY)) return alreadyServed("this index");
      return winError("cannot make the pipe", err);
    }
    return pipe;
  }

 private:
  std::wstring name_;
  PSECURITY_DESCRIPTOR sd_;
  // Members are destroyed in reverse order, so the waiting pipe instance closes before the mutex
  // gives up the claim.
  Handle claim_, next_;
  std::shared_ptr<const Handle> stop_;
};

}  // namespace

// Until the listener exists and owns sd, each failing path after its creation must free it by
// hand; the handles close themselves.
Expected<std::unique_ptr<Listener>> listenFor(const Environment&, const std::string& identity) {
  auto user = currentUser();
  if (!user) return user.error();
  // Owned by the user too (an elevated process would otherwise give it to
  // the Administrators group), which is what clients check.
  const std::wstring dacl = L"O:" + user->sid + L"D:P(A;;GA;;;" + user->sid + L")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return winError("cannot make the pipe's access list");
  const std::wstring name = pipeName(*user, identity);
  // A named mutex held while listening claims the index as well: not every
  // system refuses a second first instance of a pipe.
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  Handle claim(CreateMutexW(&sa, FALSE, (L"Local\\" + name.substr(9)).c_str()));
  // CreateMutexW also succeeds on an existing mutex and tells so through this code alone, so it is
  // read before another call can replace it.
  const DWORD claimed = GetLastError();
  if (!claim || claimed == ERROR_ALREADY_EXISTS) {
    LocalFree(sd);
    if (claim) return alreadyServed(identity);
    return winError("cannot claim the endpoint of " + identity, claimed);
  }
  auto first = PipeListener::makeInstance(name, sd, true);
  if (!first) {
    LocalFree(sd);
    if (isAlreadyServed(first.error())) return alreadyServed(identity);
    return first.error();
  }
  Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop) {
    LocalFree(sd);
    return winError("cannot make an event");
  }
  return std::unique_ptr<Listener>(new PipeListener(name, sd, std::move(claim), std::move(*first), std::move(stop)));
}

Expected<std::unique_ptr<Connection>> connectTo(const Environment&, const std::string& identity) {
  auto user = currentUser();
  if (!user) return user.error();
  const std::wstring name = pipeName(*user, identity);
  // Identification only: the server learns who asks, and cannot act as them.
  auto open = [&] {
    return Handle(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  };
  Handle pipe = open();
  DWORD err = pipe ? ERROR_SUCCESS : GetLastError();
  // Every instance taken: the server makes the next one as it takes a
  // client, and another client waiting too may get it first.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Busy is the one error worth retrying; with no server the open fails at once. The result of the
  // wait is ignored because the next open decides.
  while (!pipe && err == ERROR_PIPE_BUSY && std::chrono::steady_clock::now() < until) {
    WaitNamedPipeW(name.c_str(), 100);
    pipe = open();
    err = pipe ? ERROR_SUCCESS : GetLastError();
  }
  if (!pipe) return winError("cannot connect to the server", err);
  // A pipe of that name made by someone else is not our server.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &sd) != ERROR_SUCCESS)
    return Error{"cannot read who made the server's pipe"};
  // owner points into sd, so the comparison has to come before the free.
  const bool ours = EqualSid(owner, user->psid());
  LocalFree(sd);
  if (!ours) return Error{"the server's pipe belongs to another user"};
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return winError("cannot make an event");
  return std::unique_ptr<Connection>(new PipeConnection(std::move(pipe), std::move(event), nullptr));
}

}  // namespace skimdex::serve
