// A request URI checked once: an absolute http(s) URI without fragment or user info. The REST client sends its
// text unchanged and the headers builder signs its query, so what is signed is what goes on the wire.
//
//   auto uri = Uri::parse("https://api.bybit.com/v5/market/time?category=linear");
//   uri->path() == "/v5/market/time";  uri->query() == "category=linear"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zt_core/error.hpp"

namespace zt_core::client {

namespace uri_builder {
class UriBuilder;
}

class Uri {
 public:
  // RFC 3986 characters only: a value that needs percent-encoding must arrive encoded.
  [[nodiscard]] static Result<Uri> parse(std::string_view text);

  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  // "https" or "http", lower case.
  [[nodiscard]] std::string_view scheme() const noexcept { return part(0, scheme_end_); }
  // host[:port] as written.
  [[nodiscard]] std::string_view authority() const noexcept { return part(scheme_end_ + 3, authority_end_); }
  // As written; empty for "https://host".
  [[nodiscard]] std::string_view path() const noexcept { return part(authority_end_, path_end_); }
  // The path, or "/" when it is empty: what the request line carries.
  [[nodiscard]] std::string_view path_or_root() const noexcept { return path_end_ == authority_end_ ? "/" : path(); }
  // The text after the first "?" exactly as written; empty when there is none.
  [[nodiscard]] std::string_view query() const noexcept {
    return has_query() ? std::string_view{text_}.substr(path_end_ + 1) : std::string_view{};
  }
  [[nodiscard]] bool has_query() const noexcept { return path_end_ < text_.size(); }

  bool operator==(const Uri& other) const noexcept { return text_ == other.text_; }

 private:
  friend class uri_builder::UriBuilder;  // builds one from parts it has checked, without parsing it again
  Uri() = default;
  std::string_view part(std::size_t begin, std::size_t end) const noexcept {
    return std::string_view{text_}.substr(begin, end - begin);
  }

  std::string text_;
  std::size_t scheme_end_ = 0;     // offset of "://"
  std::size_t authority_end_ = 0;  // offset of the path
  std::size_t path_end_ = 0;       // offset of "?", or the text's size
};

}  // namespace zt_core::client
