// How an error or a log line names a value that came from outside (a venue's field or frame, a service's row): the
// whole value up to a few hundred characters, else its first characters and its length, so that a runaway value
// (a 20 MB string member) never grows the text that names it.
//
//   text::excerpt(status)                         // "Filled"; past the limit "xxxx…"... (20971520 bytes in all)
//   "Unknown category: " + text::unquoted_excerpt(category)   // as is when short
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zt_core::text {

// The characters an excerpt keeps.
inline constexpr std::size_t kExcerptChars = 256;

enum class Quotes : std::uint8_t {
  Debug,      // in double quotes with Rust's escapes, as debug_str writes it
  Backticks,  // between backticks, as serde names a variant or a field
  None,       // as it is
};

// The first `count` characters of `s` (UTF-8), never splitting one.
[[nodiscard]] std::string_view first_chars(std::string_view s, std::size_t count) noexcept;

// `s` in `quotes` when it holds at most `limit` characters; else its first `limit` characters in `quotes`, then
// "... (<n> bytes in all)".
void append_excerpt(std::string& out, std::string_view s, Quotes quotes = Quotes::Debug,
                    std::size_t limit = kExcerptChars);
[[nodiscard]] std::string excerpt(std::string_view s, Quotes quotes = Quotes::Debug, std::size_t limit = kExcerptChars);
// excerpt(s, Quotes::None): a text an error sets among its own words ("Unknown category: spot").
[[nodiscard]] std::string unquoted_excerpt(std::string_view s);

}  // namespace zt_core::text
