// Reading and printing the service's error object through the JSON layer's record table, which gives serde's
// rules for free: unknown members ignored, a duplicate "_error" refused, the one-element array form accepted.
#include "kestrelia/datasource/datasource_error.hpp"

#include "zt_core/json/read.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::datasource {

zt_core::json::Result<DatasourceError> DatasourceError::from_json(std::string_view text) {
  return zt_core::json::from_str<DatasourceError>(text);
}

std::string DatasourceError::debug() const { return zt_core::text::debug(*this); }

std::string DatasourceError::plain_text(std::string_view text) {
  std::string quoted = zt_core::text::debug_str(text);
  return quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : quoted;
}

}  // namespace kestrelia::datasource
