// The request parts of a pre-hash text.
#include "zt_exchanges/common/prehash.hpp"

namespace zt_exchanges::common {

namespace {

using zt_core::client::rest::common::HTTPMethod;

bool carries_body(HTTPMethod method) noexcept {
  return method == HTTPMethod::POST || method == HTTPMethod::PUT || method == HTTPMethod::PATCH;
}

}  // namespace

std::string_view Prehash::method() const noexcept { return zt_core::client::rest::common::as_str(request_->method()); }
std::string_view Prehash::path() const noexcept { return request_->uri().path_or_root(); }
std::string_view Prehash::query() const noexcept { return request_->query(); }

std::string_view Prehash::body() const noexcept {
  return carries_body(request_->method()) ? request_->body() : std::string_view{};
}

std::string Prehash::path_and_query() const {
  std::string out{path()};
  if (request_->uri().has_query()) out.append("?").append(query());
  return out;
}

std::string Prehash::payload() const {
  if (carries_body(request_->method())) return std::string{request_->body()};
  if (!request_->uri().has_query()) return {};
  return "?" + std::string{query()};
}

std::string join(std::initializer_list<std::string_view> parts, std::string_view separator) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size() + separator.size();
  std::string out;
  out.reserve(size);
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) out += separator;
    first = false;
    out += part;
  }
  return out;
}

}  // namespace zt_exchanges::common
