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

FakeEnvironment::FakeEnvironment(std::map<std::string, std::string> vars) {
  for (auto& [name, value] : vars) set(name, value);
}

void FakeEnvironment::set(const std::string& name, const std::string& value) {
  vars_[upperAscii(name)] = value;
}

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
