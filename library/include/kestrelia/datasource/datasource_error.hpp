// The error object of the market-data service: {"_error": "<text>"} (or a one-string array). The historical
// retrievals turn it into their failure; the live stream turns it into the "invalid_topic" placeholder.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "zt_core/json/describe.hpp"
#include "zt_core/json/error.hpp"

namespace kestrelia::datasource {

struct DatasourceError {
  std::string error;

  // Reads the service's error object: an object with a string member "_error" (other members are ignored; a
  // repeated "_error" is refused), or an array of exactly one string. Callers use a failure only to decide that
  // the text is something else.
  [[nodiscard]] static zt_core::json::Result<DatasourceError> from_json(std::string_view text);

  // DatasourceError { _error: "<text>" }, the text with Rust's debug escapes.
  [[nodiscard]] std::string debug() const;
  // The text itself, as the service wrote it but for control characters, quotes and backslashes, which keep
  // their debug escapes: a line that shows it stays one line.
  [[nodiscard]] std::string plain() const { return plain_text(error); }
  [[nodiscard]] static std::string plain_text(std::string_view text);

  bool operator==(const DatasourceError&) const = default;
};

}  // namespace kestrelia::datasource

template <>
struct zt_core::json::Describe<kestrelia::datasource::DatasourceError> {
  static constexpr std::string_view name = "DatasourceError";
  static constexpr std::tuple fields{json::field("_error", &kestrelia::datasource::DatasourceError::error)};
};
