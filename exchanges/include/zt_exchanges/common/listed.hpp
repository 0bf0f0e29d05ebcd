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
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zt_core/domain/exchanges/entities/open_orders.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/text/debug.hpp"

namespace zt_exchanges::common {

namespace detail {

// The key of the first member of `record` that `info` does not read (a required one missing included), or empty.
[[nodiscard]] std::string_view unread_member(zt_core::json::Node record, const zt_core::json::detail::RecordInfo& info,
                                             void* scratch);

// The text of `record`'s member `key` (a dotted key names a member of a member) as the venue wrote it, a string or
// an integer's digits; empty where it is neither.
[[nodiscard]] std::string written_text(zt_core::json::Node record, std::string_view key);

// How a venue's keys name an order's id as the engine hands it out, from the id the venue wrote
// (common::trigger_order_id for an order of a trigger route); none: as written.
using OrderIdOf = std::string (*)(std::string_view);

// Logs "Open order <id> of <symbol> left out: its <field> does not read: <error>" at warn under `log_target`, and
// gives the order as left out: its id (named by `id_of` where given), client id (where `client_id_key` is not
// empty) and symbol as `record` writes them, and why.
[[nodiscard]] zt_core::domain::exchanges::entities::LeftOutOrder unread_order(
    zt_core::json::Node record, std::string_view field, const zt_core::json::Error& error,
    std::string_view log_target, std::string_view id_key, std::string_view client_id_key,
    std::string_view symbol_key, OrderIdOf id_of = nullptr);

template <class Keys>
constexpr std::string_view client_id_key() {
  if constexpr (requires { Keys::kClientIdKey; })
    return Keys::kClientIdKey;
  else
    return {};
}

template <class Keys>
constexpr OrderIdOf order_id_of() {
  if constexpr (requires { OrderIdOf{&Keys::order_id}; })
    return &Keys::order_id;
  else
    return nullptr;
}

}  // namespace detail

// The orders past a page a walk by order id could not go on from (a full page none of whose ids reads), as one
// order left out that may be any: the list is then not complete, and no order it does not hold is taken for ended.
// Logged at warn under `log_target`, naming `list`.
[[nodiscard]] zt_core::domain::exchanges::entities::LeftOutOrder orders_past(std::string_view log_target,
                                                                            std::string_view list);

// The orders past an answer as full as the "limit" its caller sent, from a route that takes no page key: a
// caller's limit is a page size, never a cut the list passes for whole, and the venue has no next page to ask
// for. One order left out that may be any where `records` reach `limit` (logged at warn under `log_target`,
// naming `list`); none where the answer is shorter.
[[nodiscard]] std::optional<zt_core::domain::exchanges::entities::LeftOutOrder> orders_past_limit(
    std::size_t records, std::uint64_t limit, std::string_view log_target, std::string_view list);

// An open-order list read as read_listed reads one, for a reply that is the list itself (Binance's bare JSON
// array) or a member of a generic envelope (OKX's "data"). `elements` counts what the venue listed, those left
// out too, so that a page is judged full by what was sent; `left_out` names each order that did not read; `ids`
// holds each record's id as the venue wrote it, those left out too, so that a walk by id goes on from what the
// page holds and never from what of it read.
template <class T, class Keys>
struct ListedReply {
  std::vector<T> list;
  std::size_t elements = 0;
  std::vector<zt_core::domain::exchanges::entities::LeftOutOrder> left_out;
  std::vector<std::string> ids;  // in the venue's order; "" where a record's id is no text or number
  std::vector<bool> left;        // in the venue's order: whether the record was left out

  // The last id the venue wrote on the page that reads; none when none does.
  [[nodiscard]] std::optional<std::string> last_id() const {
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
      if (!it->empty()) return *it;
    return std::nullopt;
  }
  bool operator==(const ListedReply&) const = default;
};

// `Keys` names kLogTarget, kIdKey and kSymbolKey, kClientIdKey where the venue writes a client id, and
// `static std::string order_id(std::string_view)` where the engine names the venue's ids otherwise (see
// detail::OrderIdOf).
template <class T, class Keys>
[[nodiscard]] zt_core::json::Result<ListedReply<T, Keys>> read_listed(zt_core::json::Node node) {
  if (!node.is_array()) return std::unexpected(zt_core::json::invalid_type(node, "a sequence"));
  ListedReply<T, Keys> out;
  out.elements = node.size();
  out.list.reserve(node.size());
  out.ids.reserve(node.size());
  for (zt_core::json::Node element : node.elements()) {
    out.ids.push_back(detail::written_text(element, Keys::kIdKey));
    auto record = zt_core::json::read<T>(element);
    out.left.push_back(!record);
    if (record) {
      out.list.push_back(std::move(*record));
      continue;
    }
    T scratch{};
    const std::string_view field =
        detail::unread_member(element, zt_core::json::detail::RecordTable<T>::info, &scratch);
    out.left_out.push_back(detail::unread_order(element, field, record.error(), Keys::kLogTarget, Keys::kIdKey,
                                                detail::client_id_key<Keys>(), Keys::kSymbolKey,
                                                detail::order_id_of<Keys>()));
  }
  return out;
}

// `page`'s orders after `merged`'s (a list given in pages); what the venue listed on the page, as the walk counts
// it, is returned.
template <class T, class Keys>
std::size_t append_page(ListedReply<T, Keys>& merged, ListedReply<T, Keys> page) {
  std::move(page.list.begin(), page.list.end(), std::back_inserter(merged.list));
  std::move(page.left_out.begin(), page.left_out.end(), std::back_inserter(merged.left_out));
  std::move(page.ids.begin(), page.ids.end(), std::back_inserter(merged.ids));
  merged.left.insert(merged.left.end(), page.left.begin(), page.left.end());
  merged.elements += page.elements;
  return page.elements;
}

// What common::walk_pages asks of a page: its records by id, in the venue's order; the page without the records
// `met` marks (in that order); and the order "left out" that may be any, where the walk could not be made whole.
template <class T, class Keys>
std::vector<std::string> listed_ids(const ListedReply<T, Keys>& page) {
  return page.ids;
}
template <class T, class Keys>
void drop_met(ListedReply<T, Keys>& page, const std::vector<bool>& met) {
  ListedReply<T, Keys> kept;
  std::size_t read = 0, left = 0;
  for (std::size_t i = 0; i < page.ids.size() && i < page.left.size(); ++i) {
    const bool drop = i < met.size() && met[i];
    if (page.left[i]) {
      if (!drop && left < page.left_out.size()) kept.left_out.push_back(std::move(page.left_out[left]));
      ++left;
    } else {
      if (!drop && read < page.list.size()) kept.list.push_back(std::move(page.list[read]));
      ++read;
    }
    if (drop) continue;
    kept.ids.push_back(std::move(page.ids[i]));
    kept.left.push_back(page.left[i]);
    ++kept.elements;
  }
  page = std::move(kept);
}
template <class T, class Keys>
zt_core::Result<void> leave_out_moved(ListedReply<T, Keys>& list, const std::string& why) {
  list.left_out.push_back({.why = why});
  return {};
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
