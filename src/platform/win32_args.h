// The command line of a Windows program as UTF-8: wmain receives UTF-16
// arguments, the rest of the program takes UTF-8 (WTF-8, so an argument with
// an unpaired surrogate still names the same file).
//
// Windows only. The converted strings live as long as the object.
#pragma once

#include <string>
#include <vector>

namespace skimdex {

class Utf8Args {
 public:
  Utf8Args(int argc, wchar_t** argv);
  Utf8Args(const Utf8Args&) = delete;
  Utf8Args& operator=(const Utf8Args&) = delete;

  int argc() const { return int(args_.size()); }
  // argv()[argc()] is a null pointer, as in main's argv.
  char** argv() { return ptrs_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> ptrs_;
};

}  // namespace skimdex
