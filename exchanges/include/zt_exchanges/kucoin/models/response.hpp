// The envelopes of KuCoin's REST replies, one reader for every KuCoin market: {"code": "200000", "data": …}, with
// "ret_code" and "result" accepted as the same two fields. The code is read leniently (a JSON integer or a string
// holding one) and never judged here: the error hook has judged the reply before it is read. `Resp` is the
// same envelope under another record name (the account and order-book replies). The members of a numbered list
// page are read here too (detail::page_fields).
//
//   auto reply = json::from_str<Response<std::vector<SymbolInfoResult>>>(body);
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "zt_core/json/model.hpp"
#include "zt_exchanges/common/listed.hpp"

namespace zt_exchanges::kucoin::models {

template <class T>
struct Response {
  std::int64_t ret_code = 0;
  T result{};
  bool operator==(const Response&) const = default;
};

template <class T>
struct Resp {
  std::int64_t ret_code = 0;
  T result{};
  bool operator==(const Resp&) const = default;
};

namespace detail {
template <class R>
constexpr auto envelope_fields() {
  return std::tuple{
      zt_core::json::field("ret_code", &R::ret_code)
          .alias("code")
          .read_with(zt_core::utils::deserializer::string_or_i64::deserialize),
      zt_core::json::field("result", &R::result).alias("data")};
}

// The members of a numbered list page ("currentPage", "pageSize", "totalNum", "totalPage" and "items"), one
// reading for every paged record of every KuCoin market.
template <class R>
constexpr auto page_fields() {
  using zt_core::json::field;
  return std::tuple{field("current_page", &R::current_page).alias("currentPage"),
                    field("page_size", &R::page_size).alias("pageSize"),
                    field("total_num", &R::total_num).alias("totalNum"),
                    field("total_page", &R::total_page).alias("totalPage"),
                    field("items", &R::items)};
}

// An open-order page: an order that does not read (a type or time in force outside KuCoin's documented lists,
// say) is left out with a warning naming it, and the page keeps the others.
struct OpenOrderKeys {
  static constexpr std::string_view kLogTarget = "zt_exchanges::kucoin::open_orders";
  static constexpr std::string_view kIdKey = "id";
  static constexpr std::string_view kClientIdKey = "clientOid";
  static constexpr std::string_view kSymbolKey = "symbol";
};
// `R::items` is a common::ListedReply of the page's orders under OpenOrderKeys.
template <class R>
constexpr auto open_order_page_fields() {
  return page_fields<R>();
}
}  // namespace detail

}  // namespace zt_exchanges::kucoin::models

template <class T>
struct zt_core::json::Describe<zt_exchanges::kucoin::models::Response<T>> {
  static constexpr std::string_view name = "Response";
  static constexpr auto fields =
      zt_exchanges::kucoin::models::detail::envelope_fields<zt_exchanges::kucoin::models::Response<T>>();
};

template <class T>
struct zt_core::json::Describe<zt_exchanges::kucoin::models::Resp<T>> {
  static constexpr std::string_view name = "Resp";
  static constexpr auto fields =
      zt_exchanges::kucoin::models::detail::envelope_fields<zt_exchanges::kucoin::models::Resp<T>>();
};
