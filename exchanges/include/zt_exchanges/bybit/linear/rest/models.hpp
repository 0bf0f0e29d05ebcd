// Models of the Bybit linear client alone: one page of GET /v5/market/instruments-info with its cursor. The
// merged list of every page is the shared GetFuturesSymbolResult, which is also what the cache holds.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "zt_core/json/model.hpp"
#include "zt_exchanges/bybit/models/futures_symbol.hpp"

namespace zt_exchanges::bybit::linear::rest::models {

struct GetFuturesSymbolPage {
  std::string category;
  std::vector<bybit::models::GetFuturesSymbolData> list;
  std::string next_page_cursor;  // empty, or missing, on the last page
  bool operator==(const GetFuturesSymbolPage&) const = default;
};

}  // namespace zt_exchanges::bybit::linear::rest::models

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::linear::rest::models::GetFuturesSymbolPage> {
  using R = zt_exchanges::bybit::linear::rest::models::GetFuturesSymbolPage;
  static constexpr std::string_view name = "GetFuturesSymbolPage";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, list),
      ZT_JSON_FIELD(R, next_page_cursor, "nextPageCursor").default_if_missing()};
};
