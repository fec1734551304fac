// Keeping one program's settings in step with a settings file that other
// programs write too: another instance of the desktop app, `skimdex-cli
// folders`, a hand edit.
//
// `mergeConfig(base, mine, theirs)`: base is the file as this program last
// read or wrote it, mine what the program holds now, theirs what the file
// holds now. Each member takes mine when this program changed it (mine !=
// base), else theirs. A list (folders, exclusion rules) that both sides
// changed is merged by item: theirs in its order without the items this
// program removed, then the items it added in its order, each once. So a
// folder another program added survives a change made here, and one removed
// here stays removed. Items compare as exact strings. Members this program
// does not know (`Config::Others`) are never changed here, so theirs win.
//
// `SharedConfig` holds base for one program, both as the program took it
// (default folders put in by loadConfig) and as the file held it. `save`
// re-reads the file, merges, writes the result and returns it: the caller
// adopts it, since it may hold what another program changed. `refresh` does
// the same without writing. A file that reads as it did changes nothing, so
// a list this program emptied stays empty while it runs; a folder list
// emptied or removed by another program means the default folders, as at
// the next start. A file that cannot be read or is not valid settings counts
// as unchanged, never as the defaults loadConfig would give, so a file being
// replaced or broken by hand never resets the program's folders.
//
// `ConfigChangeCheck` tells from the file's stat, taken at least a second
// apart, when the file may have changed and is worth reading again: its
// existence, size or time changed since the last call, or did at the call
// before (times are whole seconds, so a second write of the same size in
// the same second shows only to a read made after that second).
//
// Threading: a SharedConfig or a ConfigChangeCheck is used by one thread at
// a time; mergeConfig is pure.
#pragma once

#include <optional>

#include "base/error.h"
#include "platform/fs.h"
#include "settings/config.h"

namespace skimdex {

Config mergeConfig(const Config& base, const Config& mine, const Config& theirs);

class SharedConfig {
 public:
  // loaded: the record the program started with (loadConfig's); the file is
  // read again here for what it held.
  SharedConfig(const Host& host, Config loaded);

  struct Saved {
    Config cfg;     // what the file now holds, or would after a failed write
    Status status;  // saveConfig's
  };
  Saved save(const Config& mine);
  // mine with the changes others made to the file since base.
  Config refresh(const Config& mine);

  const Config& base() const { return base_; }

 private:
  Host host_;
  Config base_;
  std::optional<Config> stored_;  // base as read from the file; none: missing or unreadable
};

class ConfigChangeCheck {
 public:
  // True on the first call.
  bool changed(const Expected<ItemInfo>& info);

 private:
  struct Stamp {
    bool exists = false;
    int64_t size = 0, mod = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::optional<Stamp> last_;
  bool changedLast_ = false;
};

}  // namespace skimdex
