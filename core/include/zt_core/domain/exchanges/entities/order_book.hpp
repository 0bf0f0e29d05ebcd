// The unified order book: price levels in the exchange's order, with the exchange's sequence number and time.
//
//   UnifiedOrderBook book{.symbol = CurrencyPair::make("BTC", "USDT"), .bids = {{60'000.0, 0.5}}};
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/json_fields.hpp"
#include "zt_core/json/describe.hpp"

namespace zt_core::domain::exchanges::entities {

struct Level {
  double price = 0.0;
  double quantity = 0.0;

  bool operator==(const Level&) const = default;
};

// What a book update does to a level. Declared Add, Remove, Update; a default (value-initialised) action is
// Update, which is why Update holds the value 0.
enum class LevelAction : std::uint8_t { Add = 1, Remove = 2, Update = 0 };
std::string_view to_string(LevelAction action) noexcept;  // "Add", "Remove", "Update"

struct UnifiedOrderBook {
  std::optional<std::uint64_t> update_id;  // the exchange's book sequence number, where it gives one
  CurrencyPair symbol;
  std::vector<Level> bids;
  std::vector<Level> asks;
  DateTime time{};  // the exchange's book time, else the time the book was received
  Exchange exchange = Exchange::BinanceSpot;

  bool operator==(const UnifiedOrderBook&) const = default;
};

}  // namespace zt_core::domain::exchanges::entities

namespace zt_core::json {

template <>
struct Describe<domain::exchanges::entities::Level> {
  using T = domain::exchanges::entities::Level;
  static constexpr std::string_view name = "Level";
  static constexpr std::tuple fields{domain::exchanges::entities::float_member("price", &T::price),
                                     domain::exchanges::entities::float_member("quantity", &T::quantity)};
};

template <>
struct Describe<domain::exchanges::entities::UnifiedOrderBook> {
  using T = domain::exchanges::entities::UnifiedOrderBook;
  static constexpr std::string_view name = "UnifiedOrderBook";
  static constexpr std::tuple fields{field("update_id", &T::update_id), field("symbol", &T::symbol),
                                     field("bids", &T::bids),           field("asks", &T::asks),
                                     field("time", &T::time),           field("exchange", &T::exchange)};
};

// "ADD" or "Add", "REMOVE" or "Remove", "UPDATE" or "Update"; lower case is refused. Written as the value name.
template <>
struct Codec<domain::exchanges::entities::LevelAction> {
  using T = domain::exchanges::entities::LevelAction;
  static Result<T> read(Node node);
  static void write(const T& value, Writer& w);
  static void debug(const T& value, std::string& out);
};

}  // namespace zt_core::json
