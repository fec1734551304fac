/*
 * Converts wide arguments to narrow strings and builds a null-terminated pointer array over them.
 */
#include "platform/win32_args.h"
#include "platform/win32_text.h"

namespace skimdex {

Utf8Args::Utf8Args(int argc, wchar_t** argv) {
  args_.reserve(size_t(argc));
  for (int i = 0; i < argc; ++i) args_.push_back(narrow(argv[i]));
  ptrs_.reserve(args_.size() + 1);
  // Taken only once args_ is full, since growing it could invalidate them.
  for (auto& a : args_) ptrs_.push_back(a.data());
  ptrs_.push_back(nullptr);
}

}  // namespace skimdex
