// The cursor walks of the Bybit v5 markets: every open order of GET /v5/order/realtime, every instrument of
// GET /v5/market/instruments-info and every position of GET /v5/position/list. Each starts at the query's own
// "cursor" (the caller's) and follows each page's "nextPageCursor" under the guards of common::fetch_pages: a
// cursor named again fails the walk, so a venue that repeats itself can neither hold the caller in a loop nor
// have part of a list taken for the whole of it.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zt_core/error.hpp"
#include "zt_exchanges/bybit/models/order.hpp"
#include "zt_exchanges/bybit/models/position.hpp"
#include "zt_exchanges/bybit/models/response.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/paging.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::bybit::paging {

// Bybit's largest page of GET /v5/order/realtime ("limit" 1 to 50; 20 when none is named).
inline constexpr std::uint64_t kOrdersPageSize = 50;

// Every open order from `query`, from the caller's "cursor" on: "limit" is the caller's or 50, and each page's
// "nextPageCursor" is followed until Bybit names none or serves a short page. A cursor named again, or more pages
// than common::CursorPager::kMaxPages, fails the list rather than answer part of it. The answer is the last
// page's result holding every page's orders in arrival order; an order that does not read is left out with a
// warning (models::OpenOrdersPage), and named among `left_out`.
struct OpenOrders {
  models::GetOrderResult result;
  std::vector<zt_core::domain::exchanges::entities::LeftOutOrder> left_out;

  // `more`'s orders and what it left out after these (a list read by several queries).
  void append(OpenOrders more);
  // The unified orders that read, beside each order left out.
  [[nodiscard]] zt_core::Result<
      zt_core::domain::exchanges::entities::OpenOrderListing<zt_core::domain::exchanges::entities::UnifiedOrder<
          models::GetOrderResult>>>
  unified() const;
};
[[nodiscard]] asio::awaitable<zt_core::Result<OpenOrders>> open_orders(const common::Connection& connection,
                                                                      const common::Route& route,
                                                                      common::Params query);

// Bybit's largest page of GET /v5/position/list ("limit" 1 to 200; 20 when none is named).
inline constexpr std::uint64_t kPositionsPageSize = 200;

// Every position record from `query`, from the caller's "cursor" on: "limit" is the caller's or 200, and each
// page's "nextPageCursor" is followed until Bybit names none or serves a short page. A cursor named again, or
// more pages than common::CursorPager::kMaxPages, fails the list rather than answer part of it.
[[nodiscard]] asio::awaitable<zt_core::Result<std::vector<models::PositionInfo>>> positions(
    const common::Connection& connection, const common::Route& route, std::string description, common::Params query);
// The same walk read record by record, for a stream's read-back: a position that does not read, on any page, is
// kept aside at its place in the whole list, and the walk goes on.
[[nodiscard]] asio::awaitable<zt_core::Result<zt_core::json::Records<models::PositionInfo>>> position_records(
    const common::Connection& connection, const common::Route& route, std::string description, common::Params query);

// Every instrument from `query` merged into one `Merged` {category, list}; `Page` is one reply's result
// {category, list, next_page_cursor}. The cursor alone ends the list: a page may hold fewer instruments than
// were asked for.
template <class Merged, class Page>
[[nodiscard]] asio::awaitable<zt_core::Result<Merged>> instruments(const common::Connection& connection,
                                                                   const common::Route& route, common::Params query) {
  std::optional<std::string> first_cursor;
  if (const auto it = query.find("cursor"); it != query.end()) first_cursor = it->second;
  Merged merged;
  bool first_page = true;
  const auto fetch = [&](const std::optional<std::string>& cursor)
      -> asio::awaitable<zt_core::Result<models::Response<Page>>> {
    if (cursor) query["cursor"] = *cursor;
    co_return co_await common::call<models::Response<Page>>(connection, route,
                                                            common::Request{"Get symbol info"}.query(query));
  };
  using List = decltype(Merged::list);
  const auto take = [&](models::Response<Page> page) {
    if (std::exchange(first_page, false)) merged.category = page.result.category;
    const std::size_t records = page.result.list.size();
    return common::Paged<List>{std::move(page.result.list), {records, std::move(page.result.next_page_cursor)}};
  };
  auto walked = co_await common::fetch_pages<List>(
      common::CursorPager::following_cursors(std::move(first_cursor)), fetch, take);
  if (!walked) co_return zt_core::failed(walked);
  merged.list = std::move(*walked);
  co_return merged;
}

}  // namespace zt_exchanges::bybit::paging
