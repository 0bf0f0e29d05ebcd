// KuCoin's numbered pages: a list reply names its "currentPage" and "totalPage", and the next page is asked for
// by number ("currentPage", with "pageSize" records a page). Every page is read and the records joined, so a list
// is never cut to its first page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "zt_core/asio.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/common/paging.hpp"
#include "zt_exchanges/common/listed.hpp"
#include "zt_exchanges/common/rest_call.hpp"

namespace zt_exchanges::kucoin {

// The pages of one list, from the first to "totalPage": `fetch_page(number)` returns an
// asio::awaitable<Result<Page>> for the page of that number (as text, from "1"); `Page` holds `current_page`,
// `total_page`, `total_num` and `items` (a common::ListedReply). The joined reply keeps the last page's figures
// and every page's items, each order once. A venue that names a page already read (a "currentPage" that does not
// move on) fails the walk, as does one whose "totalPage" keeps growing past the pager's cap. The pages are places
// in a list that moves under the walk: one whose "totalNum" or "totalPage" changes between pages, or whose pages
// hold other than "totalNum" orders, is walked again (common::walk_pages).
template <class Page, class FetchPage>
[[nodiscard]] asio::awaitable<zt_core::Result<Page>> fetch_numbered_pages(FetchPage& fetch_page) {
  using Items = decltype(Page::items);
  Page last;
  const auto fetch = [&](const std::optional<std::string>& number) { return fetch_page(*number); };
  const auto take = [&](Page page) {
    common::PageMark mark{.records = page.items.elements,
                          .next_cursor = page.current_page < page.total_page ? std::to_string(page.current_page + 1)
                                                                             : std::string{},
                          .total = page.total_num,
                          .pages = page.total_page};
    Items items = std::move(page.items);
    last = std::move(page);
    return common::Paged<Items>{std::move(items), std::move(mark)};
  };
  auto walked = co_await common::walk_pages<Items>(
      common::CursorPager::by_place(common::CursorPager::following_cursors("1")), fetch, take, "the open orders");
  if (!walked) co_return zt_core::failed(walked);
  last.items = std::move(*walked);
  co_return std::move(last);
}

// Every page of the list at `route` for `query`, `page_size` records a page: each reply (`Reply`, KuCoin's envelope
// of a `Page`) is read with `description` as the error prefix.
template <class Reply, class Page = decltype(Reply::result)>
[[nodiscard]] asio::awaitable<zt_core::Result<Page>> list_numbered_pages(const common::Connection& connection,
                                                                        const common::Route& route,
                                                                        std::string description,
                                                                        const common::Params& query,
                                                                        std::string_view page_size) {
  const auto fetch_page = [&](std::string number) -> asio::awaitable<zt_core::Result<Page>> {
    common::Params page_query = query;
    page_query["currentPage"] = std::move(number);
    page_query["pageSize"] = std::string{page_size};
    auto reply =
        co_await common::call<Reply>(connection, route, common::Request{description}.query(std::move(page_query)));
    if (!reply) co_return zt_core::failed(reply);
    co_return std::move(reply->result);
  };
  co_return co_await fetch_numbered_pages<Page>(fetch_page);
}

}  // namespace zt_exchanges::kucoin
