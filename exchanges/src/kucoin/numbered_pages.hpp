// KuCoin's numbered pages: a list reply names its "currentPage" and "totalPage", and the next page is asked for
// by number ("currentPage", with "pageSize" records a page). Every page is read and the records joined, so a list
// is never cut to its first page.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "zt_core/asio.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/common/paging.hpp"
#include "zt_exchanges/common/listed.hpp"
#include "zt_exchanges/common/rest_call.hpp"

namespace zt_exchanges::kucoin {

namespace detail {

// A page's items after the joined ones; what the venue listed on the page is returned (an open order left out
// fills its page too).
template <class T>
std::size_t join(std::vector<T>& joined, std::vector<T> page) {
  const std::size_t records = page.size();
  std::move(page.begin(), page.end(), std::back_inserter(joined));
  return records;
}
template <class T, class Keys>
std::size_t join(common::ListedReply<T, Keys>& joined, common::ListedReply<T, Keys> page) {
  return common::append_page(joined, std::move(page));
}

}  // namespace detail

// The pages of one list, from the first to "totalPage": `fetch_page(number)` returns an
// asio::awaitable<Result<Page>> for the page of that number (as text, from "1"); `Page` holds `current_page`,
// `total_page` and `items`. The joined reply keeps the last page's figures and every page's items. A venue that
// names a page already read (a "currentPage" that does not move on) fails the walk, as does one whose "totalPage"
// keeps growing past the pager's cap.
template <class Page, class FetchPage>
[[nodiscard]] asio::awaitable<zt_core::Result<Page>> fetch_numbered_pages(FetchPage& fetch_page) {
  Page joined;
  const auto fetch = [&](const std::optional<std::string>& number) { return fetch_page(*number); };
  const auto take = [&](Page page) {
    const std::size_t records = detail::join(joined.items, std::move(page.items));
    joined.current_page = page.current_page;
    joined.page_size = page.page_size;
    joined.total_num = page.total_num;
    joined.total_page = page.total_page;
    std::string next = page.current_page < page.total_page ? std::to_string(page.current_page + 1) : std::string{};
    return common::PageMark{records, std::move(next)};
  };
  auto walked = co_await common::fetch_pages(common::CursorPager::following_cursors("1"), fetch, take);
  if (!walked) co_return zt_core::failed(walked);
  co_return std::move(joined);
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
