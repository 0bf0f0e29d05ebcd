// Text helpers of the data-service client: UTF-8 checks and lossy decoding, the charsets a reply may name,
// form encoding of query values, and environment variables read as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrelia::datasource::detail {

[[nodiscard]] bool is_utf8(std::string_view bytes) noexcept;
// Each maximal ill-formed subsequence becomes one U+FFFD (the WHATWG and Rust rule).
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);
// A reply body as text in the charset its Content-Type names: windows-1252 and its aliases (latin1, us-ascii,
// iso-8859-1, ...) are converted, everything else is read as UTF-8, lossily.
[[nodiscard]] std::string decode_body(std::string body, std::optional<std::string_view> content_type);

// application/x-www-form-urlencoded: bytes outside [*-._0-9A-Za-z] as %XX, blanks as "+".
void append_form_encoded(std::string& out, std::string_view text);

// The variable's value, or nullopt when it is unset or not valid UTF-8.
[[nodiscard]] std::optional<std::string> env_utf8(std::string_view name);

// The URL with any user information replaced by "***", for log lines.
[[nodiscard]] std::string redact_userinfo(std::string_view url);

}  // namespace kestrelia::datasource::detail
