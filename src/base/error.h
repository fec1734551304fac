// Error values for the core.
//
// The core never throws across module boundaries: an operation that can fail
// returns `Status` (for operations without a result) or `Expected<T>`. Both
// read the same way: `ok()` is true on success and `error()` (only valid when
// !ok()) gives the Error. `Status` has no bool conversion, so a caller must
// say `ok()` and cannot read it backwards. A default-constructed `Status`
// (`return {};`) is success; `return Error{...};` is failure. An operation
// whose error says more than a text (a type derived from Error) returns
// `StatusOf<ThatError>`, read the same way. Only the programs (skimdex-cli,
// the desktop shells) turn an error into an exit code or a status text. An
// `Error`'s text is meant for a person: it names what failed and, where one
// exists, the path, followed by ": " and the system's message.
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

template <class E>
class StatusOf {
 public:
  StatusOf() = default;
  StatusOf(E err) : err_(std::move(err)) {}  // NOLINT: implicit by design

  bool ok() const { return !err_.has_value(); }
  const E& error() const {
    assert(!ok());
    return *err_;
  }

 private:
  std::optional<E> err_;
};

using Status = StatusOf<Error>;

template <class T>
class Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Expected(Error err) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, Error> v_;
};

}  // namespace skimdex
