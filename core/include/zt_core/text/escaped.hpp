// A text that came from outside the process (a client's id, a user name from a token, a path, a header value) as
// a log line shows it: control and other non-printable characters, backslashes and bytes that are not UTF-8 are
// written as Rust's escapes, so such a text can never end its line or forge the next one. Formatted only when the
// record is.
//
//   ZT_LOG_INFO(target, "User {} follows", text::escaped(user_id));   // "x\n2026…" shows as x\n2026…
#pragma once

#include <string>
#include <string_view>

#include <fmt/core.h>

namespace zt_core::text {

struct Escaped {
  std::string_view text;
};

[[nodiscard]] inline Escaped escaped(std::string_view text) noexcept { return Escaped{text}; }

// Appends `s` with the escapes of append_debug_str (debug.hpp), but without the surrounding quotes and leaving
// a double quote as it is.
void append_escaped(std::string& out, std::string_view s);
[[nodiscard]] std::string escaped_str(std::string_view s);

}  // namespace zt_core::text

template <>
struct fmt::formatter<zt_core::text::Escaped> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const zt_core::text::Escaped& value, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(zt_core::text::escaped_str(value.text), ctx);
  }
};
