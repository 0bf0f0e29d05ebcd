// Paging through Bybit's futures instrument list.
#include "zt_exchanges/bybit/futures_instruments.hpp"

#include <iterator>
#include <utility>

#include "zt_exchanges/bybit/models/response.hpp"
#include "zt_exchanges/common/paging.hpp"

namespace zt_exchanges::bybit {

namespace {

using common::Request;
using enum zt_core::client::rest::common::HTTPMethod;
using zt_core::failed;

constexpr common::Route kSymbolInfo{GET, "/v5/market/instruments-info", "get_symbol_info",
                                    "Unable to parse symbol info: "};
constexpr std::string_view kLimitRange = "Invalid limit request params input, must within 1 to 50!";

}  // namespace

zt_core::Result<common::Params> futures_instruments_query(
    std::string_view category, const std::optional<zt_core::domain::exchanges::entities::CurrencyPair>& symbol,
    const common::params::MaybeExtra& params) {
  common::Params query{{"category", std::string{category}}};
  if (symbol) query["symbol"] = symbol->symbol();
  if (!params) return query;
  for (const auto& [key, value] : *params) {
    if (key == "limit") {
      if (auto ok = common::params::bounded_u8(key, value, 1, 50, kLimitRange); !ok) return failed(ok);
    } else if (key != "baseCoin" && key != "cursor") {
      continue;
    }
    query[key] = value;  // as the caller wrote it: "+5" stays "+5"
  }
  return query;
}

asio::awaitable<zt_core::Result<models::GetFuturesSymbolResult>> fetch_futures_instruments(
    common::Connection connection, common::Params query) {
  using Page = models::Response<models::GetFuturesSymbolPage>;
  query.try_emplace("limit", kInstrumentsPageSize);
  std::optional<std::string> first_cursor;
  if (const auto it = query.find("cursor"); it != query.end()) first_cursor = it->second;
  models::GetFuturesSymbolResult merged;
  bool first_page = true;
  const auto fetch = [&](const std::optional<std::string>& cursor) -> asio::awaitable<zt_core::Result<Page>> {
    if (cursor) query["cursor"] = *cursor;
    co_return co_await common::call<Page>(connection, kSymbolInfo, Request{"Get symbol info"}.query(query));
  };
  const auto take = [&](Page page) {
    if (std::exchange(first_page, false)) merged.category = page.result.category;
    const std::size_t records = page.result.list.size();
    std::move(page.result.list.begin(), page.result.list.end(), std::back_inserter(merged.list));
    return common::PageMark{records, std::move(page.result.next_page_cursor)};
  };
  // No page size bounds the walk: a page may hold fewer instruments than were asked for.
  common::CursorPager pager{std::move(first_cursor), std::nullopt};
  auto walked = co_await common::fetch_pages(std::move(pager), fetch, take);
  if (!walked) co_return failed(walked);
  co_return merged;
}

}  // namespace zt_exchanges::bybit
