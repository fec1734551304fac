// The local endpoint an index is served on, one per index file, reachable
// only by the user who runs the server (endpoint_posix.cpp,
// endpoint_win32.cpp).
//
// Its name comes from the index file's absolute path (a 64-bit FNV-1a hash of
// its bytes, in hex), so a client that knows the file finds the server that
// serves it; the request repeats the path, which settles a hash collision.
//
// POSIX: a Unix socket "<hash>.sock" in a private folder: $XDG_RUNTIME_DIR/
// skimdex when that variable is an absolute path, else /tmp/skimdex-<uid>.
// The listener creates the folder (mode 0700) if missing; both sides refuse
// it unless it is a real folder (not a symbolic link) owned by this user with
// no access for anyone else, and both refuse a peer of another user
// (SO_PEERCRED). A lock file "<hash>.lock" beside the socket, held while
// listening, tells a live server from a socket file left behind by one that
// ended without cleaning up: only the first listener for an index gets it,
// and it replaces a left-over socket.
//
// Windows: the named pipe \\.\pipe\skimdex-<user's SID>-<hash>, owned by
// that user, whose DACL grants access to that user alone, and that rejects
// remote clients; clients refuse a pipe of that name owned by anyone else. A
// named mutex of the same name (Local\skimdex-...), held while listening,
// and the first instance's FILE_FLAG_FIRST_PIPE_INSTANCE make a second server
// for the same index fail to start. The server keeps one instance waiting; a
// client that finds it taken waits up to 2 s for the next.
//
// Reads and writes wait at most `stall` for each step of progress; a peer
// that sends or takes nothing for that long gets an Error, as does one that
// closes early.
//
// Threading: a Connection is used by one thread at a time; so is a Listener's
// accept, from whichever thread; Listener::stop may be called from any
// thread while another waits in accept.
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

class Connection {
 public:
  virtual ~Connection() = default;
  // Exactly n bytes into buf.
  virtual Status readExact(char* buf, size_t n, Millis stall) = 0;
  virtual Status writeAll(std::string_view bytes, Millis stall) = 0;
};

class Listener {
 public:
  virtual ~Listener() = default;
  // The next client of this user; nullptr once stop() was called. Clients of
  // other users are closed here and never returned.
  virtual Expected<std::unique_ptr<Connection>> accept() = 0;
  // Makes a waiting and every later accept return nullptr.
  virtual void stop() = 0;
};

// The hash part of the endpoint's name for an index file's absolute path.
std::string endpointKey(std::string_view indexPath);

// Starts listening for indexPath; fails when the folder is not private, or
// when another server already listens for the same index.
Expected<std::unique_ptr<Listener>> listenFor(const Environment& env, const std::string& indexPath);

// Connects to the server of indexPath; fails at once when none listens.
Expected<std::unique_ptr<Connection>> connectTo(const Environment& env, const std::string& indexPath);

}  // namespace skimdex::serve
