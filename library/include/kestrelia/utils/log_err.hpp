// log_err: logs the error of a result at error level (target "kestrelia::utils", the error's display text and
// nothing else) and hands the result on unchanged, for call chains that pass a failure up and want it seen.
//
//   co_return kestrelia::utils::log_err(co_await rest->unified_create_order(request));
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "zt_core/log.hpp"

namespace kestrelia::utils {

inline constexpr std::string_view kLogErrTarget = "kestrelia::utils";

// The display text of an error: message() for the error objects, to_string() for the typed connector errors,
// or the text itself.
template <class E>
std::string display_text(const E& error) {
  if constexpr (requires { { error.message() } -> std::convertible_to<std::string_view>; }) {
    return std::string{std::string_view{error.message()}};
  } else if constexpr (requires { { error.to_string() } -> std::convertible_to<std::string>; }) {
    return error.to_string();
  } else {
    static_assert(std::is_convertible_v<const E&, std::string_view>, "log_err needs an error with a display text");
    return std::string{std::string_view{error}};
  }
}

template <class T, class E>
std::expected<T, E> log_err(std::expected<T, E> result) {
  if (!result && zt_core::log::enabled(zt_core::log::Level::Error, kLogErrTarget))
    zt_core::log::emit_message(zt_core::log::Level::Error, kLogErrTarget, display_text(result.error()));
  return result;
}

}  // namespace kestrelia::utils
