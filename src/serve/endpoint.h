// The local endpoint an index is served on, one per index file, reachable
// only by the user who runs the server (endpoint_posix.cpp,
// endpoint_win32.cpp).
//
// Its name comes from the index file itself, not from how a path spells it:
// `indexIdentity` resolves every link, so a server started through a linked
// folder and a client that names the real one (or the reverse) meet at one
// endpoint, and a second server for the same file is refused either way.
// The name is a 64-bit FNV-1a hash of the identity's bytes, in hex, so a
// client that knows the file finds the server that serves it; the request
// carries the identity, which settles a hash collision.
//
// POSIX: a Unix socket "<hash>.sock" in a private folder: $XDG_RUNTIME_DIR/
// skimdex when that variable is an absolute path, else "serve" inside the
// user's data directory (platform/env.h dataDirPath), a place no other user
// can take first; without either there is no endpoint. The listener creates
// the folder (mode 0700, and its missing parents) if needed; both sides hold
// it open and refuse it unless it is a real folder (not a symbolic link)
// owned by this user with no access for anyone else, and both refuse a peer
// of another user (SO_PEERCRED). A socket path too long for a socket address
// is reached through the held folder (/proc/self/fd/N/<hash>.sock), so any
// data directory works. A lock file "<hash>.lock" beside the socket, held
// while listening, tells a live server from a socket file left behind by one
// that ended without cleaning up: only the first listener for an index gets
// it, and it replaces a left-over socket.
//
// Windows: the named pipe \\.\pipe\skimdex-<user's SID>-<hash>, owned by
// that user, whose DACL grants access to that user alone, and that rejects
// remote clients; clients refuse a pipe of that name owned by anyone else. A
// named mutex of the same name (Local\skimdex-...), held while listening,
// and the first instance's FILE_FLAG_FIRST_PIPE_INSTANCE make a second server
// for the same index fail to start. The server keeps one instance waiting; a
// client that finds it taken waits up to 2 s for the next.
//
// Reads and writes give up at a deadline, however the peer trickles bytes,
// and on a connection the listener accepted, at once when that listener is
// stopped: either way the Error says which. A peer that closes early is an
// Error too.
//
// Threading: a Connection is used by one thread at a time; so is a Listener's
// accept, from whichever thread; Listener::stop may be called from any
// thread while others wait in accept or on its connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/env.h"

namespace skimdex::serve {

using Millis = std::chrono::milliseconds;
using Deadline = std::chrono::steady_clock::time_point;

inline Deadline deadlineIn(Millis span) { return std::chrono::steady_clock::now() + span; }

class Connection {
 public:
  virtual ~Connection() = default;
  // Exactly n bytes into buf, all of them by `until`.
  virtual Status readExact(char* buf, size_t n, Deadline until) = 0;
  virtual Status writeAll(std::string_view bytes, Deadline until) = 0;
};

class Listener {
 public:
  virtual ~Listener() = default;
  // The next client of this user; nullptr once stop() was called. Clients of
  // other users are closed here and never returned.
  virtual Expected<std::unique_ptr<Connection>> accept() = 0;
  // Makes a waiting and every later accept return nullptr, and every wait on
  // a connection it accepted fail.
  virtual void stop() = 0;
};

// The index file an absolute path names, as a path with no links in it: the
// file's real path when it exists, else its folder's real path and its name
// (a server starts before its first save), else the path as given. An index
// path that is a link to a missing file is taken as that link.
std::string indexIdentity(const std::string& indexPath);

// The hash part of the endpoint's name for an index identity.
std::string endpointKey(std::string_view identity);

// Starts listening for an index identity; fails when there is no private
// folder, or when another server already listens for the same index
// (`alreadyServed`).
Expected<std::unique_ptr<Listener>> listenFor(const Environment& env, const std::string& identity);

// The refusal of a second server for an index, and whether an error is that
// one: the only failure that means another program keeps the index, which a
// program that would store the index must leave to it.
Error alreadyServed(const std::string& identity);
bool isAlreadyServed(const Error& e);

// Connects to the server of an index identity; fails at once when none listens.
Expected<std::unique_ptr<Connection>> connectTo(const Environment& env, const std::string& identity);

}  // namespace skimdex::serve
