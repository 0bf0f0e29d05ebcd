// Models of the Bybit option client alone: one page of GET /v5/market/instruments-info with its cursor. The
// merged list of every page is the shared GetOptionSymbolResult, which is also what the cache holds.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "zt_core/json/model.hpp"
#include "zt_core/json/records.hpp"
#include "zt_exchanges/bybit/models/option_symbol.hpp"

namespace zt_exchanges::bybit::option::rest::models {

struct GetOptionSymbolPage {
  std::string category;
  zt_core::json::Records<bybit::models::GetOptionSymbolData> list;
  std::string next_page_cursor;  // empty, or missing, on the last page
  bool operator==(const GetOptionSymbolPage&) const = default;
};

}  // namespace zt_exchanges::bybit::option::rest::models

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::option::rest::models::GetOptionSymbolPage> {
  using R = zt_exchanges::bybit::option::rest::models::GetOptionSymbolPage;
  static constexpr std::string_view name = "GetOptionSymbolPage";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, list),
      ZT_JSON_FIELD(R, next_page_cursor, "nextPageCursor").default_if_missing()};
};
