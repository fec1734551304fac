// The process environment on POSIX systems. Names are matched exactly, as the
// system does; an empty value counts as unset, as on Windows.
#include <cstdlib>

#include "platform/env.h"

namespace skimdex {

namespace {

class PosixEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
  }
};

}  // namespace

const Environment& realEnvironment() {
  static const PosixEnvironment env;
  return env;
}

}  // namespace skimdex
