// Sets TZ (and makes the C library read it again) for a scope, restoring
// what was there before: local-time tests run in a zone they choose.
//
// Threading: TZ is the process's; no other thread may convert local times
// meanwhile.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace skimdex::test {

class ScopedTimeZone {
 public:
  ScopedTimeZone() {
    if (const char* old = std::getenv("TZ")) saved_ = std::string(old);
  }
  explicit ScopedTimeZone(const char* tz) : ScopedTimeZone() { use(tz); }
  ~ScopedTimeZone() {
    if (saved_) set(saved_->c_str());
    else unset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  void use(const char* tz) { set(tz); }

 private:
  static void set(const char* tz) {
#if defined(_WIN32)
    _putenv_s("TZ", tz);
    _tzset();
#else
    setenv("TZ", tz, 1);
    tzset();
#endif
  }
  static void unset() {
#if defined(_WIN32)
    _putenv_s("TZ", "");
    _tzset();
#else
    unsetenv("TZ");
    tzset();
#endif
  }
  std::optional<std::string> saved_;
};

}  // namespace skimdex::test
