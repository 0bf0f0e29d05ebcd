// The record list of an open-order reply, read record by record: a record that does not read (a type, status or
// time in force the venue added after its documented list, a field of the wrong form) is left out with a warning
// naming it — its id and symbol where they read, and the field that does not — so one such order never hides the
// others. The list itself must still be a JSON array.
//
//   struct OpenOrders {
//     static constexpr std::string_view kLogTarget = "zt_exchanges::bybit::models";
//     static constexpr std::string_view kIdKey = "orderId", kSymbolKey = "symbol";
//   };
//   common::ListedReply<GetOrderData, OpenOrders> list;        // a member of a page: ZT_JSON_FIELD(R, list)
//   auto reply = co_await common::call<common::ListedReply<GetOrderResult, OpenOrders>>(…);   // a bare list
//   reply->left_out;                                            // each order left out, by the keys it names
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zt_core/domain/exchanges/entities/open_orders.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/text/debug.hpp"

namespace zt_exchanges::common {

namespace detail {

// The key of the first member of `record` that `info` does not read (a required one missing included), or empty.
[[nodiscard]] std::string_view unread_member(zt_core::json::Node record, const zt_core::json::detail::RecordInfo& info,
                                             void* scratch);

// Logs "Open order <id> of <symbol> left out: its <field> does not read: <error>" at warn under `log_target`, and
// gives the order as left out: its id, client id (where `client_id_key` is not empty) and symbol as `record`
// writes them, and why.
[[nodiscard]] zt_core::domain::exchanges::entities::LeftOutOrder unread_order(
    zt_core::json::Node record, std::string_view field, const zt_core::json::Error& error,
    std::string_view log_target, std::string_view id_key, std::string_view client_id_key,
    std::string_view symbol_key);

template <class Keys>
constexpr std::string_view client_id_key() {
  if constexpr (requires { Keys::kClientIdKey; })
    return Keys::kClientIdKey;
  else
    return {};
}

}  // namespace detail

// An open-order list read as read_listed reads one, for a reply that is the list itself (Binance's bare JSON
// array) or a member of a generic envelope (OKX's "data"). `elements` counts what the venue listed, those left
// out too, so that a page is judged full by what was sent; `left_out` names each order that did not read.
template <class T, class Keys>
struct ListedReply {
  std::vector<T> list;
  std::size_t elements = 0;
  std::vector<zt_core::domain::exchanges::entities::LeftOutOrder> left_out;
  bool operator==(const ListedReply&) const = default;
};

// `Keys` names kLogTarget, kIdKey and kSymbolKey, and kClientIdKey where the venue writes a client id.
template <class T, class Keys>
[[nodiscard]] zt_core::json::Result<ListedReply<T, Keys>> read_listed(zt_core::json::Node node) {
  if (!node.is_array()) return std::unexpected(zt_core::json::invalid_type(node, "a sequence"));
  ListedReply<T, Keys> out;
  out.elements = node.size();
  out.list.reserve(node.size());
  for (zt_core::json::Node element : node.elements()) {
    auto record = zt_core::json::read<T>(element);
    if (record) {
      out.list.push_back(std::move(*record));
      continue;
    }
    T scratch{};
    const std::string_view field =
        detail::unread_member(element, zt_core::json::detail::RecordTable<T>::info, &scratch);
    out.left_out.push_back(detail::unread_order(element, field, record.error(), Keys::kLogTarget, Keys::kIdKey,
                                                detail::client_id_key<Keys>(), Keys::kSymbolKey));
  }
  return out;
}

// `page`'s orders after `merged`'s (a list given in pages); what the venue listed on the page, as the walk counts
// it, is returned.
template <class T, class Keys>
std::size_t append_page(ListedReply<T, Keys>& merged, ListedReply<T, Keys> page) {
  std::move(page.list.begin(), page.list.end(), std::back_inserter(merged.list));
  std::move(page.left_out.begin(), page.left_out.end(), std::back_inserter(merged.left_out));
  merged.elements += page.elements;
  return page.elements;
}

}  // namespace zt_exchanges::common

template <class T, class Keys>
struct zt_core::json::Codec<zt_exchanges::common::ListedReply<T, Keys>> {
  static zt_core::json::Result<zt_exchanges::common::ListedReply<T, Keys>> read(zt_core::json::Node node) {
    return zt_exchanges::common::read_listed<T, Keys>(node);
  }
  static void write(const zt_exchanges::common::ListedReply<T, Keys>& value, zt_core::json::Writer& w) {
    zt_core::json::write(value.list, w);
  }
  static void debug(const zt_exchanges::common::ListedReply<T, Keys>& value, std::string& out) {
    zt_core::text::debug_to(out, value.list);
  }
};
