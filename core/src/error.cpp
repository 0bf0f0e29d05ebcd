// The general error object: message, cause chain and payload.
#include "zt_core/error.hpp"

namespace zt_core {

Error::Error(std::string message) : impl_{std::make_shared<Impl>()} { impl_->message = std::move(message); }

Error::Error(std::string message, Error cause) : Error{std::move(message)} {
  impl_->cause = std::make_shared<const Error>(std::move(cause));
}

std::string Error::debug() const {
  std::string out = message();
  const Error* c = cause();
  if (c == nullptr) return out;
  out += "\n\nCaused by:";
  int index = 0;
  const bool numbered = c->cause() != nullptr;
  for (; c != nullptr; c = c->cause(), ++index) {
    out += "\n    ";
    if (numbered) out += std::to_string(index) + ": ";
    out += c->message();
  }
  return out;
}

}  // namespace zt_core
