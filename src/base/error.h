// Error values for the core.
//
// The core never throws across module boundaries: an operation that can fail
// returns `Status` (for operations without a result) or `Expected<T>`. Both
// read the same way: `ok()` is true on success and `error()` (only valid when
// !ok()) gives the Error. `Status` has no bool conversion, so a test must
// say `ok()` and cannot be read backwards. A default-constructed `Status`
// (`return {};`) is success; `return Error{...};` is failure. Only the
// programs (skimdex-cli, the desktop shells) turn an error into an exit code or
// a status text. An `Error`'s text is meant for a person: it names what failed
// and, where one exists, the path, followed by ": " and the system's message.
//
// Threading: plain values; safe to move between threads.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace skimdex {

struct Error {
  std::string text;
};

class Status {
 public:
  Status() = default;
  Status(Error err) : err_(std::move(err)) {}  // NOLINT: implicit by design

  bool ok() const { return !err_.has_value(); }
  const Error& error() const { assert(!ok()); return *err_; }

 private:
  std::optional<Error> err_;
};

template <class T>
class Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Expected(Error err) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { assert(!ok()); return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace skimdex
