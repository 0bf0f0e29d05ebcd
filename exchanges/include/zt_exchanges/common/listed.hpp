// The record list of an open-order reply, read record by record: a record that does not read (a type, status or
// time in force the venue added after its documented list, a field of the wrong form) is left out with a warning
// naming it — its id and symbol where they read, and the field that does not — so one such order never hides the
// others. The list itself must still be a JSON array.
//
//   struct OpenOrders {
//     static constexpr std::string_view kLogTarget = "zt_exchanges::bybit::models";
//     static constexpr std::string_view kIdKey = "orderId", kSymbolKey = "symbol";
//   };
//   ZT_JSON_FIELD(R, list).read_with(common::read_listed<GetOrderData, OpenOrders>)
//   auto reply = co_await common::call<common::ListedReply<GetOrderResult, OpenOrders>>(…);   // a bare list
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/text/debug.hpp"

namespace zt_exchanges::common {

namespace detail {

// The key of the first member of `record` that `info` does not read (a required one missing included), or empty.
[[nodiscard]] std::string_view unread_member(zt_core::json::Node record, const zt_core::json::detail::RecordInfo& info,
                                             void* scratch);

// Logs "Open order <id> of <symbol> left out: its <field> does not read: <error>" at warn under `log_target`.
void warn_unread_order(zt_core::json::Node record, std::string_view field, const zt_core::json::Error& error,
                       std::string_view log_target, std::string_view id_key, std::string_view symbol_key);

}  // namespace detail

// `Keys` names kLogTarget, kIdKey and kSymbolKey.
template <class T, class Keys>
[[nodiscard]] zt_core::json::Result<std::vector<T>> read_listed(zt_core::json::Node node) {
  if (!node.is_array()) return std::unexpected(zt_core::json::invalid_type(node, "a sequence"));
  std::vector<T> out;
  out.reserve(node.size());
  for (zt_core::json::Node element : node.elements()) {
    auto record = zt_core::json::read<T>(element);
    if (record) {
      out.push_back(std::move(*record));
      continue;
    }
    T scratch{};
    const std::string_view field =
        detail::unread_member(element, zt_core::json::detail::RecordTable<T>::info, &scratch);
    detail::warn_unread_order(element, field, record.error(), Keys::kLogTarget, Keys::kIdKey, Keys::kSymbolKey);
  }
  return out;
}

}  // namespace zt_exchanges::common

namespace zt_exchanges::common {

// An open-order list read as read_listed reads one, for a reply that is the list itself (Binance's bare JSON
// array) or a member of a generic envelope (OKX's "data"). `elements` counts what the venue listed, those left
// out too, so that a page is judged full by what was sent.
template <class T, class Keys>
struct ListedReply {
  std::vector<T> list;
  std::size_t elements = 0;
  bool operator==(const ListedReply&) const = default;
};

// `page`'s orders after `merged`'s (a list given in pages); what the venue listed on the page, as the walk counts
// it, is returned.
template <class T, class Keys>
std::size_t append_page(ListedReply<T, Keys>& merged, ListedReply<T, Keys> page) {
  std::move(page.list.begin(), page.list.end(), std::back_inserter(merged.list));
  merged.elements += page.elements;
  return page.elements;
}

}  // namespace zt_exchanges::common

template <class T, class Keys>
struct zt_core::json::Codec<zt_exchanges::common::ListedReply<T, Keys>> {
  static zt_core::json::Result<zt_exchanges::common::ListedReply<T, Keys>> read(zt_core::json::Node node) {
    auto list = zt_exchanges::common::read_listed<T, Keys>(node);
    if (!list) return std::unexpected(std::move(list.error()));
    return zt_exchanges::common::ListedReply<T, Keys>{std::move(*list), node.size()};
  }
  static void write(const zt_exchanges::common::ListedReply<T, Keys>& value, zt_core::json::Writer& w) {
    zt_core::json::write(value.list, w);
  }
  static void debug(const zt_exchanges::common::ListedReply<T, Keys>& value, std::string& out) {
    zt_core::text::debug_to(out, value.list);
  }
};
