// The account-update event of the Binance options user-data stream, read only. Keys come in the exchange's
// short form ("e", "E", "B", "G", "P", "uid") or under the field names; both in one object are a duplicate.
//
//   auto update = zt_core::json::from_str<AccountUpdate>(frame.payload);
//   if (update && !update->positions_info.empty()) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/json/model.hpp"

namespace zt_exchanges::binance::option::ws::private_::models {

struct AccountInfoUpdate {
  double asset_balance = 0;
  double position_value = 0;
  double unrealized_pnl = 0;
  std::optional<double> unrealized_pnl_long;
  double maintenance_margin = 0;
  double init_margin = 0;
  std::string margin_asset;
  bool operator==(const AccountInfoUpdate&) const = default;
};

struct OptionDataUpdate {
  std::string underlying;
  double delta = 0;
  double theta = 0;
  double gamma = 0;
  double vega = 0;
  bool operator==(const OptionDataUpdate&) const = default;
};

struct PositionInfoUpdate {
  std::string symbol;
  double position_size = 0;
  double remain_position_size = 0;
  double position_value = 0;
  double avg_price = 0;
  bool operator==(const PositionInfoUpdate&) const = default;
};

struct AccountUpdate {
  std::string event_type;
  std::uint64_t event_time = 0;
  std::vector<AccountInfoUpdate> account_info;
  std::vector<OptionDataUpdate> option_data;
  std::vector<PositionInfoUpdate> positions_info;
  std::uint64_t id = 0;  // the user id Binance sends as "uid"
  bool operator==(const AccountUpdate&) const = default;
};

}  // namespace zt_exchanges::binance::option::ws::private_::models

#define ZT_BOW_DECIMAL(R, member, key) \
  ZT_JSON_FIELD(R, member).alias(key).read_with(zt_core::utils::deserializer::de_str<double>)

template <>
struct zt_core::json::Describe<zt_exchanges::binance::option::ws::private_::models::AccountInfoUpdate> {
  using R = zt_exchanges::binance::option::ws::private_::models::AccountInfoUpdate;
  static constexpr std::string_view name = "AccountInfoUpdate";
  static constexpr std::tuple fields{
      ZT_BOW_DECIMAL(R, asset_balance, "b"),
      ZT_BOW_DECIMAL(R, position_value, "m"),
      ZT_BOW_DECIMAL(R, unrealized_pnl, "u"),
      ZT_JSON_FIELD(R, unrealized_pnl_long)
          .alias("U")
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .default_if_missing(),
      ZT_BOW_DECIMAL(R, maintenance_margin, "M"),
      ZT_BOW_DECIMAL(R, init_margin, "i"),
      ZT_JSON_FIELD(R, margin_asset).alias("a")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::option::ws::private_::models::OptionDataUpdate> {
  using R = zt_exchanges::binance::option::ws::private_::models::OptionDataUpdate;
  static constexpr std::string_view name = "OptionDataUpdate";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, underlying).alias("ui"), ZT_JSON_FIELD(R, delta).alias("d"),
                                     ZT_JSON_FIELD(R, theta).alias("t"), ZT_JSON_FIELD(R, gamma).alias("g"),
                                     ZT_JSON_FIELD(R, vega).alias("v")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::option::ws::private_::models::PositionInfoUpdate> {
  using R = zt_exchanges::binance::option::ws::private_::models::PositionInfoUpdate;
  static constexpr std::string_view name = "PositionInfoUpdate";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, symbol).alias("s"), ZT_BOW_DECIMAL(R, position_size, "c"),
                                     ZT_BOW_DECIMAL(R, remain_position_size, "r"),
                                     ZT_BOW_DECIMAL(R, position_value, "p"), ZT_BOW_DECIMAL(R, avg_price, "a")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::option::ws::private_::models::AccountUpdate> {
  using R = zt_exchanges::binance::option::ws::private_::models::AccountUpdate;
  static constexpr std::string_view name = "AccountUpdate";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, event_type).alias("e"),
                                     ZT_JSON_FIELD(R, event_time).alias("E"),
                                     ZT_JSON_FIELD(R, account_info).alias("B"),
                                     ZT_JSON_FIELD(R, option_data).alias("G"),
                                     ZT_JSON_FIELD(R, positions_info).alias("P"),
                                     ZT_JSON_FIELD(R, id).alias("uid")};
};

#undef ZT_BOW_DECIMAL
