// The position pushes of the Gate.io private streams and their unified form:
// - futures (USDT- and BTC-settled alike): the envelope `Response` {time, timeMs, channel, event, data|result}
//   and the position `Position` of nineteen fields;
// - options: the envelope `OptionResponse` {time, channel, event, error, data|result} and `OptionPosition`.
// A number the engine reads (a position's size, prices, margin, leverage, realised PnL and millisecond time) is taken
// as a JSON number or as numeric text, as Gate.io's REST position writes it; every other field (the envelope's
// times, the user, the history and point figures, the risk limit, an option push's error) may be absent or in any
// form without failing the frame (common::spare). A push's positions are read one by one: one that does not read
// is kept aside in its list's `unread` (zt_core::json::Records) and the others read, so it never loses the rest.
//
//   auto frame = json::from_str<FuturesFrame>(text);
//   auto positions = into_unified_linear(frame->data.value(), Exchange::GateIoLinear, contracts);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/domain/exchanges/entities/position.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/records.hpp"
#include "zt_core/utils/deserializer.hpp"
#include "zt_exchanges/common/json_text.hpp"
#include "zt_exchanges/common/symbol_info.hpp"
#include "zt_exchanges/gateio/fields.hpp"
#include "zt_exchanges/gateio/linear/rest/models.hpp"
#include "zt_exchanges/gateio/option/rest/models.hpp"

namespace zt_exchanges::gateio::ws::private_::models {

namespace entities = zt_core::domain::exchanges::entities;

template <class T>
struct Response {
  std::uint64_t time = 0;     // Unix seconds
  std::uint64_t time_ms = 0;  // Unix milliseconds
  std::string channel;
  std::string event;
  std::optional<T> data;  // absent or null: none

  bool operator==(const Response&) const = default;
};

struct Position {
  std::string contract;  // "BTC_USDT"
  double cross_leverage_limit = 0.0;
  double entry_price = 0.0;
  double history_pnl = 0.0;
  double history_point = 0.0;
  double last_close_pnl = 0.0;
  double leverage = 0.0;
  double leverage_max = 0.0;
  double liq_price = 0.0;
  double maintenance_rate = 0.0;
  double margin = 0.0;
  std::string mode;  // "single", "dual_long", "dual_short"
  double realised_pnl = 0.0;
  double realised_point = 0.0;
  double risk_limit = 0.0;
  double size = 0.0;  // contracts: positive long, negative short
  std::uint64_t time = 0;
  std::uint64_t time_ms = 0;
  std::string user;

  bool operator==(const Position&) const = default;
};

template <class T>
struct OptionResponse {
  std::uint64_t time = 0;
  std::string channel;
  std::string event;
  std::optional<std::string> error;
  std::optional<T> data;

  bool operator==(const OptionResponse&) const = default;
};

struct OptionPosition {
  std::string contract;  // "BTC_USDT-20240628-60000-C"
  double entry_price = 0.0;
  double realised_pnl = 0.0;
  double size = 0.0;  // contracts: positive long, negative short
  std::uint64_t time = 0;
  std::uint64_t time_ms = 0;
  std::string user;

  bool operator==(const OptionPosition&) const = default;
};

using FuturesFrame = Response<zt_core::json::Records<Position>>;
using OptionFrame = OptionResponse<zt_core::json::Records<OptionPosition>>;

// USDT-settled: the contract looked up in `contracts` ("Cannot find symbol info for <contract> in exchange
// <exchange's text>"), the pair cut at "_", the side as the REST list reads it (futures::position_side: by the
// mode, closed at size 0), quantity |size x quanto_multiplier|. The result's exchange is always GateIoLinear.
[[nodiscard]] zt_core::Result<entities::UnifiedPosition> into_unified_linear(
    const Position& position, entities::Exchange exchange, const linear::rest::models::ContractMap& contracts);
// BTC-settled: the side from the mode as for USDT-settled positions, quantity the size as sent (sign kept: USD,
// one per contract), value in the settlement coin (common::inverse_value). The result's exchange is always GateIoInverse.
// Both futures markets read the margin mode from "leverage": 0 is cross, anything else isolated.
[[nodiscard]] zt_core::Result<entities::UnifiedPosition> into_unified_inverse(const Position& position);
// Options: the contract looked up in `contracts`, quantity |multiplier x size|, one-way long for a positive size,
// short for a negative one and closed at 0, as the REST reading has it; leverage 1. The result's exchange is always GateIoOption.
[[nodiscard]] zt_core::Result<entities::UnifiedPosition> into_unified_option(
    const OptionPosition& position, entities::Exchange exchange, const option::rest::models::ContractMap& contracts);

// A push's whole list, in order; the first position that does not convert fails it.
[[nodiscard]] zt_core::Result<std::vector<entities::UnifiedPosition>> into_unified_linear(
    const std::vector<Position>& positions, entities::Exchange exchange,
    const linear::rest::models::ContractMap& contracts);
[[nodiscard]] zt_core::Result<std::vector<entities::UnifiedPosition>> into_unified_inverse(
    const std::vector<Position>& positions);
[[nodiscard]] zt_core::Result<std::vector<entities::UnifiedPosition>> into_unified_option(
    const std::vector<OptionPosition>& positions, entities::Exchange exchange,
    const option::rest::models::ContractMap& contracts);

}  // namespace zt_exchanges::gateio::ws::private_::models

template <class T>
struct zt_core::json::Describe<zt_exchanges::gateio::ws::private_::models::Response<T>> {
  using R = zt_exchanges::gateio::ws::private_::models::Response<T>;
  static constexpr std::string_view name = "Response";
  static constexpr std::tuple fields{ZT_GATEIO_SPARE(R, time), ZT_JSON_FIELD(R, time_ms, "timeMs")
                                         .alias("time_ms")
                                         .read_with(zt_exchanges::common::spare<std::uint64_t>)
                                         .default_if_missing(),
                                     ZT_JSON_FIELD(R, channel), ZT_JSON_FIELD(R, event),
                                     ZT_JSON_FIELD(R, data).alias("result")};
};

template <class T>
struct zt_core::json::Describe<zt_exchanges::gateio::ws::private_::models::OptionResponse<T>> {
  using R = zt_exchanges::gateio::ws::private_::models::OptionResponse<T>;
  static constexpr std::string_view name = "Response";
  static constexpr std::tuple fields{ZT_GATEIO_SPARE(R, time), ZT_JSON_FIELD(R, channel), ZT_JSON_FIELD(R, event),
                                     ZT_GATEIO_SPARE(R, error), ZT_JSON_FIELD(R, data).alias("result")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::ws::private_::models::Position> {
  using R = zt_exchanges::gateio::ws::private_::models::Position;
  static constexpr std::string_view name = "Position";
  static constexpr std::string_view named_by = "contract";
  static constexpr std::string_view sided_by = "mode";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, contract),           ZT_GATEIO_SPARE(R, cross_leverage_limit), ZT_GATEIO_NUMBER(R, entry_price),
      ZT_GATEIO_SPARE(R, history_pnl),      ZT_GATEIO_SPARE(R, history_point),        ZT_GATEIO_SPARE(R, last_close_pnl),
      ZT_GATEIO_NUMBER(R, leverage),        ZT_GATEIO_SPARE(R, leverage_max),         ZT_GATEIO_NUMBER(R, liq_price),
      ZT_GATEIO_SPARE(R, maintenance_rate), ZT_GATEIO_NUMBER(R, margin),              ZT_JSON_FIELD(R, mode),
      ZT_GATEIO_NUMBER(R, realised_pnl),    ZT_GATEIO_SPARE(R, realised_point),       ZT_GATEIO_SPARE(R, risk_limit),
      ZT_GATEIO_NUMBER(R, size),            ZT_GATEIO_SPARE(R, time),                 ZT_GATEIO_NUMBER(R, time_ms),
      ZT_GATEIO_SPARE(R, user)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::ws::private_::models::OptionPosition> {
  using R = zt_exchanges::gateio::ws::private_::models::OptionPosition;
  static constexpr std::string_view name = "Position";
  static constexpr std::string_view named_by = "contract";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, contract), ZT_GATEIO_NUMBER(R, entry_price),
                                     ZT_GATEIO_NUMBER(R, realised_pnl), ZT_GATEIO_NUMBER(R, size),
                                     ZT_GATEIO_SPARE(R, time),          ZT_GATEIO_NUMBER(R, time_ms),
                                     ZT_GATEIO_SPARE(R, user)};
};

