// The query-value check run before signing.
#include "zt_core/client/query_value.hpp"

#include <fmt/format.h>

namespace zt_core::client {

namespace {

// What is wrong with `c`, or empty when it may stand in a value.
std::string refusal(unsigned char c) {
  if (c == '&') return "\"&\" (it would start a new parameter)";
  if (c == '#') return "\"#\" (it would start a fragment)";
  if (c == ' ') return "a space";
  if (c < 0x20 || c == 0x7f) return fmt::format("the control character 0x{:02x}", c);
  if (c >= 0x80) return fmt::format("the non-ASCII byte 0x{:02x}", c);
  return {};
}

}  // namespace

Result<void> check_query_value(std::string_view name, std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto what = refusal(static_cast<unsigned char>(value[i]));
    if (what.empty()) continue;
    return fail(fmt::format(
        "query parameter \"{}\" holds {} at offset {}; values may not contain \"&\", \"#\", whitespace, control or "
        "non-ASCII characters",
        name, what, i));
  }
  return {};
}

}  // namespace zt_core::client
