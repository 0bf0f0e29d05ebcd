// The open-order and position walks of the Bybit v5 markets.
#include "bybit/paging.hpp"

#include <algorithm>
#include <iterator>


namespace zt_exchanges::bybit::paging {

namespace {

// The page size a walk judges a short page by: the caller's "limit" (at most `largest`, since Bybit serves no
// more whatever is asked), or `largest`, which is then asked for.
zt_core::Result<std::uint64_t> page_size_of(common::Params& query, std::uint64_t largest) {
  const auto it = query.find("limit");
  if (it == query.end()) {
    query["limit"] = std::to_string(largest);
    return largest;
  }
  auto limit = common::params::unsigned_u64("limit", it->second);
  if (!limit) return zt_core::failed(limit);
  return std::min(*limit, largest);
}

}  // namespace

void OpenOrders::append(OpenOrders more) {
  result.category = std::move(more.result.category);
  result.next_page_cursor = std::move(more.result.next_page_cursor);
  std::move(more.result.list.begin(), more.result.list.end(), std::back_inserter(result.list));
  std::move(more.left_out.begin(), more.left_out.end(), std::back_inserter(left_out));
}

zt_core::Result<zt_core::domain::exchanges::entities::OpenOrderListing<
    zt_core::domain::exchanges::entities::UnifiedOrder<models::GetOrderResult>>>
OpenOrders::unified() const {
  using Order = zt_core::domain::exchanges::entities::UnifiedOrder<models::GetOrderResult>;
  auto orders = models::into_unified<std::vector<Order>>(result);
  if (!orders) return zt_core::failed(orders);
  return zt_core::domain::exchanges::entities::OpenOrderListing<Order>{std::move(*orders), left_out};
}

asio::awaitable<zt_core::Result<OpenOrders>> open_orders(const common::Connection& connection,
                                                         const common::Route& route, common::Params query) {
  std::optional<std::string> first_cursor;
  if (const auto it = query.find("cursor"); it != query.end()) first_cursor = it->second;
  auto page_size = page_size_of(query, kOrdersPageSize);
  if (!page_size) co_return zt_core::failed(page_size);
  OpenOrders listed;
  models::GetOrderResult& collected = listed.result;
  using Listed = decltype(models::OpenOrdersPage{}.list);
  const auto fetch = [&](const std::optional<std::string>& cursor)
      -> asio::awaitable<zt_core::Result<models::Response<models::OpenOrdersPage>>> {
    if (cursor) query["cursor"] = *cursor;
    co_return co_await common::call<models::Response<models::OpenOrdersPage>>(
        connection, route, common::Request{"Get open orders"}.query(query));
  };
  const auto take = [&](models::Response<models::OpenOrdersPage> page) {
    collected.next_page_cursor = page.result.next_page_cursor;
    collected.category = std::move(page.result.category);
    // A page is full by what Bybit listed: an order left out of a full page does not end the walk.
    const std::size_t records = page.result.list.elements;
    return common::Paged<Listed>{std::move(page.result.list), {records, std::move(page.result.next_page_cursor)}};
  };
  auto walked = co_await common::fetch_pages<Listed>(
      common::CursorPager::to_short_page(std::move(first_cursor), *page_size), fetch, take);
  if (!walked) co_return zt_core::failed(walked);
  collected.list = std::move(walked->list);
  listed.left_out = std::move(walked->left_out);
  co_return listed;
}

namespace {

std::size_t count(const std::vector<models::PositionInfo>& list) { return list.size(); }
std::size_t count(const zt_core::json::Records<models::PositionInfo>& list) { return list.size(); }

// A position is named by its symbol and its side of the account (positionIdx: 0 one-way, 1 and 2 hedge), as Bybit
// keys it: a cursor page that serves a position again lists it once.
std::string position_id(const models::PositionInfo& position) {
  return position.symbol + "/" + std::to_string(position.position_index);
}
std::vector<std::string> position_ids(const std::vector<models::PositionInfo>& list) {
  std::vector<std::string> ids;
  ids.reserve(list.size());
  for (const auto& position : list) ids.push_back(position_id(position));
  return ids;
}
// The read records by name, then one unnamed ("") for each record that did not read: those are never taken for
// a repeat.
std::vector<std::string> position_ids(const zt_core::json::Records<models::PositionInfo>& list) {
  std::vector<std::string> ids = position_ids(list.read);
  ids.resize(ids.size() + list.unread.size());
  return ids;
}

// Every page's list of `Page` (its "list" a vector, or records read one by one) joined in arrival order.
template <class Page>
asio::awaitable<zt_core::Result<decltype(Page::list)>> walk_positions(const common::Connection& connection,
                                                                     const common::Route& route,
                                                                     std::string description, common::Params query) {
  std::optional<std::string> first_cursor;
  if (const auto it = query.find("cursor"); it != query.end()) first_cursor = it->second;
  auto page_size = page_size_of(query, kPositionsPageSize);
  if (!page_size) co_return zt_core::failed(page_size);
  using List = decltype(Page::list);
  const auto fetch = [&](const std::optional<std::string>& cursor)
      -> asio::awaitable<zt_core::Result<models::Response<Page>>> {
    if (cursor) query["cursor"] = *cursor;
    co_return co_await common::call<models::Response<Page>>(connection, route,
                                                            common::Request{description}.query(query));
  };
  const auto take = [&](models::Response<Page> page) {
    const std::size_t records_on_page = count(page.result.list);  // a record that did not read fills its page too
    std::vector<std::string> ids = position_ids(page.result.list);
    return common::Paged<List>{std::move(page.result.list), {.records = records_on_page,
                                                             .next_cursor = std::move(page.result.next_page_cursor),
                                                             .ids = std::move(ids)}};
  };
  co_return co_await common::fetch_pages<List>(
      common::CursorPager::to_short_page(std::move(first_cursor), *page_size), fetch, take);
}

}  // namespace

asio::awaitable<zt_core::Result<std::vector<models::PositionInfo>>> positions(const common::Connection& connection,
                                                                           const common::Route& route,
                                                                           std::string description,
                                                                           common::Params query) {
  co_return co_await walk_positions<models::GetPositionResult>(connection, route, std::move(description),
                                                               std::move(query));
}

asio::awaitable<zt_core::Result<zt_core::json::Records<models::PositionInfo>>> position_records(
    const common::Connection& connection, const common::Route& route, std::string description,
    common::Params query) {
  co_return co_await walk_positions<models::PositionRecordsPage>(connection, route, std::move(description),
                                                                 std::move(query));
}

}  // namespace zt_exchanges::bybit::paging
