// The parts of the environment seam that are the same on every platform: the
// fake environment of the tests and the wall clock.
#include <chrono>
#include <utility>

#include "platform/env.h"

namespace skimdex {

namespace {

std::string upperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

}  // namespace

std::optional<std::string> dataDirPath(const Environment& env, PathStyle style) {
  std::optional<std::string> base;
  if (style == PathStyle::windows) {
    base = env.get("AppData");
    if (!base) base = env.get("USERPROFILE");
  } else if (auto xdg = env.get("XDG_CONFIG_HOME"); xdg && xdg->front() == '/') {
    // A relative XDG_CONFIG_HOME is invalid by the base-directory rules and
    // would make the data directory depend on the working directory.
    base = xdg;
  } else if (auto home = env.get("HOME")) {
    base = paths::join(style, *home, ".config");
  }
  if (!base) return std::nullopt;
  return paths::join(style, *base, "Skimdex");
}

FakeEnvironment::FakeEnvironment(std::map<std::string, std::string> vars) {
  for (auto& [name, value] : vars) set(name, value);
}

void FakeEnvironment::set(const std::string& name, const std::string& value) { vars_[upperAscii(name)] = value; }

std::optional<std::string> FakeEnvironment::get(const std::string& name) const {
  auto it = vars_.find(upperAscii(name));
  if (it == vars_.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// Floored, so that a time before 1970 still splits into whole seconds plus a
// non-negative millisecond part.
int64_t nowSeconds() {
  using namespace std::chrono;
  return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

int64_t nowMillis() {
  using namespace std::chrono;
  return floor<milliseconds>(system_clock::now()).time_since_epoch().count();
}

}  // namespace skimdex
