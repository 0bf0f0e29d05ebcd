// `Exchange` (one market of one exchange) and `Environment` (which deployment of it). The ordinals are part of
// the contract: per-exchange tables elsewhere are indexed by them, so values are never reordered.
//
//   Exchange e = Exchange::BybitLinear;
//   to_string(e) == "bybit_linear"; debug_name(e) == "BybitLinear"; parse_exchange("BYBIT_LINEAR") == e
//   json::to_string(e) == R"("bybit_linear")"; json::from_str<Exchange>(R"({"BybitLinear":null})") == e
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "zt_core/json/describe.hpp"

namespace zt_core::domain::exchanges::entities {

enum class Exchange : std::uint8_t {
  BinanceSpot,
  BinanceLinear,
  BinanceInverse,
  BinanceOption,
  BybitSpot,
  BybitLinear,
  BybitOption,
  BybitCopyTrade,
  BybitInverse,
  ZoomexLinear,
  ZoomexInverse,
  OkxSpot,
  OkxLinear,
  OkxInverse,
  OkxOption,
  KucoinSpot,
  KucoinLinear,
  KucoinInverse,
  GateIoSpot,
  GateIoLinear,
  GateIoInverse,
  GateIoOption,
  ParadigmFutureSpreadDashboard,
  BinanceSpotMargin,
  BybitSpotMargin,
  OkxSpotMargin,
  GateIoSpotMargin,
  KucoinSpotMargin,
  BitmartSpot,
  BitmartSpotMargin,
  BitmartLinear,
  BitmartInverse,
  MexcSpot,
  MexcLinear,
  MexcInverse,
  GmexSpot,
};

inline constexpr std::size_t kExchangeCount = 36;

// Every value in ordinal order.
std::span<const Exchange> all_exchanges() noexcept;
constexpr std::size_t ordinal(Exchange e) noexcept { return static_cast<std::size_t>(e); }

// Text form ("bybit_copy_trade"): written to JSON and shown to users.
std::string_view to_string(Exchange e) noexcept;
// Debug form: the value name ("BybitCopyTrade").
std::string_view debug_name(Exchange e) noexcept;
// The exact, case-sensitive texts a reader accepts: upper-case form, value name, text form, and the few
// extra spellings ("bybit_copytrade", "gateio_spot", "paradigmFutureSpreadDashboard").
std::optional<Exchange> parse_exchange(std::string_view text) noexcept;

bool is_spot(Exchange e) noexcept;
bool is_linear(Exchange e) noexcept;
bool is_inverse(Exchange e) noexcept;
// Order-book sizes the market offers, ascending. Markets without an order book (BybitCopyTrade, GmexSpot)
// and the future-spread dashboard give an empty list.
std::vector<std::uint64_t> order_book_depth(Exchange e);

enum class Environment : std::uint8_t { Mainnet, Testnet, Demo };

std::string_view to_string(Environment e) noexcept;   // "mainnet"
std::string_view debug_name(Environment e) noexcept;  // "Mainnet"
// "MAINNET", "Mainnet" or "mainnet" (likewise for the others); nothing else.
std::optional<Environment> parse_environment(std::string_view text) noexcept;

}  // namespace zt_core::domain::exchanges::entities

// JSON: written as the text form; read from any text parse_exchange / parse_environment accepts, as a string or
// as a one-key object whose value is null. A refusal lists the value names (debug forms) in ordinal order.
template <>
struct zt_core::json::Codec<zt_core::domain::exchanges::entities::Exchange> {
  using Exchange = zt_core::domain::exchanges::entities::Exchange;
  static Result<Exchange> read(Node node);
  static void write(const Exchange& value, Writer& w);
  static void debug(const Exchange& value, std::string& out);
};

template <>
struct zt_core::json::Codec<zt_core::domain::exchanges::entities::Environment> {
  using Environment = zt_core::domain::exchanges::entities::Environment;
  static Result<Environment> read(Node node);
  static void write(const Environment& value, Writer& w);
  static void debug(const Environment& value, std::string& out);
};

// Log lines print both by their text forms: fmt::format("{}", Exchange::BybitLinear) == "bybit_linear".
template <>
struct fmt::formatter<zt_core::domain::exchanges::entities::Exchange> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(zt_core::domain::exchanges::entities::Exchange value, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(zt_core::domain::exchanges::entities::to_string(value), ctx);
  }
};
template <>
struct fmt::formatter<zt_core::domain::exchanges::entities::Environment> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(zt_core::domain::exchanges::entities::Environment value, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(zt_core::domain::exchanges::entities::to_string(value), ctx);
  }
};
