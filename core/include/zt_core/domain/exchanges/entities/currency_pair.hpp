// `CurrencyPair`: the exchange-independent name of an instrument, with each market's symbol form.
//
//   auto pair = CurrencyPair::construct("BTC-USDT-SWAP", {"/", "-", "_"});  // BTC / USDT
//   pair->symbol_by_exchange(Exchange::OkxLinear) == "BTC-USDT-SWAP"
//   json::to_string(*pair) == R"("BTC/USDT")"
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/describe.hpp"

namespace zt_core::domain::exchanges::entities {

struct CurrencyPair {
  std::string base;
  std::string quote;

  static CurrencyPair make(std::string_view base, std::string_view quote) {
    return CurrencyPair{std::string{base}, std::string{quote}};
  }
  // Splits at the first separator of the list (list order decides, not position) that occurs in `symbol`:
  // the text before its first occurrence is the base, the text up to the next occurrence the quote.
  // Separators are single characters, possibly several bytes of UTF-8.
  static Result<CurrencyPair> construct(std::string_view symbol, std::span<const std::string_view> separators);
  static Result<CurrencyPair> construct(std::string_view symbol, std::initializer_list<std::string_view> separators) {
    return construct(symbol, std::span<const std::string_view>{separators.begin(), separators.size()});
  }

  // base + separator + quote; the base alone when the quote is empty.
  std::string symbol(std::optional<std::string_view> separator = std::nullopt) const;
  std::string symbol_by_exchange(Exchange exchange) const;
  // "BTC/USDT"
  std::string to_string() const;
  // CurrencyPair { base: "BTC", quote: "USDT" }
  std::string debug() const;

  bool operator==(const CurrencyPair&) const = default;
  auto operator<=>(const CurrencyPair&) const = default;
};

// The separators the JSON reader splits with, in order.
inline constexpr std::string_view kPairSeparators[] = {"/", "-", "_"};

}  // namespace zt_core::domain::exchanges::entities

template <>
struct std::hash<zt_core::domain::exchanges::entities::CurrencyPair> {
  std::size_t operator()(const zt_core::domain::exchanges::entities::CurrencyPair& p) const noexcept {
    const std::size_t h = std::hash<std::string>{}(p.base);
    return h ^ (std::hash<std::string>{}(p.quote) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

// JSON: one string holding the text form; read from a string split with kPairSeparators.
template <>
struct zt_core::json::Codec<zt_core::domain::exchanges::entities::CurrencyPair> {
  using CurrencyPair = zt_core::domain::exchanges::entities::CurrencyPair;
  static Result<CurrencyPair> read(Node node);
  static void write(const CurrencyPair& value, Writer& w);
  static void debug(const CurrencyPair& value, std::string& out);
};

// Log lines print a pair by its text form: "BTC/USDT".
template <>
struct fmt::formatter<zt_core::domain::exchanges::entities::CurrencyPair> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const zt_core::domain::exchanges::entities::CurrencyPair& value, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(value.to_string(), ctx);
  }
};
