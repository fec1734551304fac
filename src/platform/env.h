// Environment and clock seams.
//
// `getEnv` follows the Windows rules everywhere: a variable that is set but
// empty counts as unset; on Windows names match without regard to case (the
// system does that). `Environment` lets tests substitute variables.
//
// `dataDirPath` is where the per-user data directory "Skimdex" lives, by the
// rules settings/config.h states, without creating anything: nothing when
// the environment names no base folder. It is here, below the settings, so
// that every layer that keeps files of this user finds the same place.
//
// Threading: reading the real environment from several threads is safe as
// long as nobody sets variables, which this program never does.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/paths.h"

namespace skimdex {

class Environment {
 public:
  virtual ~Environment() = default;
  // The value, or nothing when unset or empty.
  virtual std::optional<std::string> get(const std::string& name) const = 0;
};

// The process environment (UTF-8; on Windows converted from UTF-16).
const Environment& realEnvironment();

// A fixed set of variables, for tests. Names match case-insensitively, as on Windows.
class FakeEnvironment : public Environment {
 public:
  FakeEnvironment() = default;
  explicit FakeEnvironment(std::map<std::string, std::string> vars);
  void set(const std::string& name, const std::string& value);
  std::optional<std::string> get(const std::string& name) const override;

 private:
  std::map<std::string, std::string> vars_;  // keys upper-cased (ASCII)
};

std::optional<std::string> dataDirPath(const Environment& env, PathStyle style);

// Wall-clock time.
int64_t nowSeconds();
int64_t nowMillis();

}  // namespace skimdex
