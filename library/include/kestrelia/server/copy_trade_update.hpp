// CopyTradeUpdate: what the copy-trade server publishes to the leader's runtime about one follower, a trade or
// a market update (equity, then available balance). The runtime hands each one to on_copy_trade_update.
//
//   CopyTradeUpdate update{copy_trade_update::Trade{.user_id = "u1", .copy_trade_id = "c1", .data = trade}};
//   update.debug();  // "Trade { user_id: \"u1\", copy_trade_id: \"c1\", data: Trade { ... } }"
#pragma once

#include <string>
#include <variant>

#include "kestrelia/trader/state.hpp"
#include "kestrelia/trader/trade.hpp"

namespace kestrelia::server {

namespace copy_trade_update {

struct Trade {
  std::string user_id;
  std::string copy_trade_id;
  trader::Trade data;

  bool operator==(const Trade&) const = default;
};
struct MarketUpdate {
  std::string user_id;
  std::string copy_trade_id;
  trader::MarketUpdate data;

  bool operator==(const MarketUpdate&) const = default;
};

}  // namespace copy_trade_update

struct CopyTradeUpdate : std::variant<copy_trade_update::Trade, copy_trade_update::MarketUpdate> {
  using variant::variant;

  // The variant name followed by its three fields in braces.
  [[nodiscard]] std::string debug() const;
};

}  // namespace kestrelia::server

template <>
struct zt_core::json::Describe<kestrelia::server::copy_trade_update::Trade> {
  using T = kestrelia::server::copy_trade_update::Trade;
  static constexpr std::string_view name = "Trade";
  static constexpr std::tuple fields{field("user_id", &T::user_id), field("copy_trade_id", &T::copy_trade_id),
                                     field("data", &T::data)};
};

template <>
struct zt_core::json::Describe<kestrelia::server::copy_trade_update::MarketUpdate> {
  using T = kestrelia::server::copy_trade_update::MarketUpdate;
  static constexpr std::string_view name = "MarketUpdate";
  static constexpr std::tuple fields{field("user_id", &T::user_id), field("copy_trade_id", &T::copy_trade_id),
                                     field("data", &T::data)};
};

template <>
struct zt_core::json::Describe<kestrelia::server::CopyTradeUpdate> {
  static constexpr std::string_view name = "CopyTradeUpdate";
  static constexpr Tagging tagging = Tagging::external();
  static constexpr std::array alternatives{alt("Trade").inline_struct(), alt("MarketUpdate").inline_struct()};
};
