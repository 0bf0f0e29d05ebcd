// The general error object and the result type of every fallible operation.
//
// An Error is cheap to copy (shared, immutable, thread-safe), carries a message, may wrap a cause, and may
// carry one typed payload (an ExchangeError, say) that callers can recover:
//
//   Result<int> parse(std::string_view s);
//   if (auto r = parse(s); !r) return std::unexpected(Error::wrap("bad config", r.error()));
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace zt_core {

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message);
  Error(std::string message, Error cause);

  // An error that carries a typed value beside its message, recovered with payload<T>().
  template <class T>
  static Error with_payload(std::string message, T payload) {
    Error e{std::move(message)};
    e.impl_->payload = std::move(payload);
    return e;
  }
  template <class T>
  static Error with_payload(std::string message, T payload, Error cause) {
    Error e{std::move(message), std::move(cause)};
    e.impl_->payload = std::move(payload);
    return e;
  }
  // A new error whose cause is `cause`: the debug form lists both.
  static Error wrap(std::string message, Error cause) { return Error{std::move(message), std::move(cause)}; }

  // What the accessors below return points into the error's storage, which a temporary error may be the last
  // to hold: read from a temporary, the message is a copy and the pointers are refused, so that nothing read
  // from `f().error()` outlives the line.

  // Display form: the message alone.
  const std::string& message() const& noexcept { return impl_->message; }
  std::string message() const&& { return impl_->message; }
  // Debug form: the message followed by its chain of causes.
  std::string debug() const;
  // The wrapped error, or nullptr.
  const Error* cause() const& noexcept { return impl_->cause ? &*impl_->cause : nullptr; }
  const Error* cause() const&& = delete;

  template <class T>
  const T* payload() const& noexcept {
    return std::any_cast<T>(&impl_->payload);
  }
  template <class T>
  const T* payload() const&& = delete;
  // The first payload of type T in this error or its causes.
  template <class T>
  const T* find_payload() const& noexcept {
    for (const Error* e = this; e != nullptr; e = e->cause())
      if (const T* p = e->payload<T>()) return p;
    return nullptr;
  }
  template <class T>
  const T* find_payload() const&& = delete;

 private:
  struct Impl {
    std::string message;
    std::shared_ptr<const Error> cause;
    std::any payload;
  };
  std::shared_ptr<Impl> impl_;
};

template <class T = void, class E = Error>
using Result = std::expected<T, E>;

// Shorthand for the error side: `return fail("no such pair");`
inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

// The one way to pass an error on: `if (!r) return failed(r);` (or `co_return failed(r);`). Moves the error out.
template <class T, class E>
[[nodiscard]] std::unexpected<E> failed(std::expected<T, E>& result) {
  return std::unexpected(std::move(result.error()));
}
template <class T, class E>
[[nodiscard]] std::unexpected<E> failed(const std::expected<T, E>& result) {
  return std::unexpected(result.error());
}

}  // namespace zt_core
