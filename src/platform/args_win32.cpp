#include <cwchar>
#include <string_view>

#include "base/utf8.h"
#include "platform/win32_args.h"

namespace skimdex {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

Utf8Args::Utf8Args(int argc, wchar_t** argv) {
  args_.reserve(size_t(argc));
  for (int i = 0; i < argc; ++i)
    args_.push_back(utf8::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(argv[i]), wcslen(argv[i]))));
  ptrs_.reserve(args_.size() + 1);
  for (auto& a : args_) ptrs_.push_back(a.data());
  ptrs_.push_back(nullptr);
}

}  // namespace skimdex
