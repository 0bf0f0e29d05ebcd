// Symbol splitting and the per-market symbol forms.
#include "zt_core/domain/exchanges/entities/currency_pair.hpp"

namespace zt_core::domain::exchanges::entities {

namespace {

enum class Form { Joined, BinanceInverse, Dash, OkxSwap, Kucoin, Underscore, Slash };

Form form_of(Exchange e) {
  using enum Exchange;
  switch (e) {
    case BinanceInverse: return Form::BinanceInverse;
    case BinanceOption:
    case BybitOption:
    case OkxSpot:
    case OkxOption:
    case OkxSpotMargin:
    case KucoinSpot:
    case KucoinSpotMargin: return Form::Dash;
    case OkxLinear:
    case OkxInverse: return Form::OkxSwap;
    case KucoinLinear:
    case KucoinInverse: return Form::Kucoin;
    case GateIoSpot:
    case GateIoLinear:
    case GateIoInverse:
    case GateIoOption:
    case GateIoSpotMargin:
    case BitmartSpot:
    case BitmartSpotMargin:
    case MexcLinear:
    case MexcInverse: return Form::Underscore;
    case GmexSpot: return Form::Slash;
    default: return Form::Joined;
  }
}

// Escapes a text the way record debug output shows strings.
std::string quoted(std::string_view text) {
  std::string out{"\""};
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

Result<CurrencyPair> CurrencyPair::construct(std::string_view symbol, std::span<const std::string_view> separators) {
  for (std::string_view separator : separators) {
    if (separator.empty()) continue;
    const auto first = symbol.find(separator);
    if (first == std::string_view::npos) continue;
    const auto rest = symbol.substr(first + separator.size());
    return CurrencyPair{std::string{symbol.substr(0, first)}, std::string{rest.substr(0, rest.find(separator))}};
  }
  return fail("Invalid symbol: " + std::string{symbol});
}

std::string CurrencyPair::symbol(std::optional<std::string_view> separator) const {
  if (quote.empty()) return base;
  std::string out = base;
  if (separator) out += *separator;
  out += quote;
  return out;
}

std::string CurrencyPair::symbol_by_exchange(Exchange exchange) const {
  switch (form_of(exchange)) {
    case Form::Joined: return symbol();
    case Form::BinanceInverse: return quote == "USD" ? base + quote + "_PERP" : base + quote;
    case Form::Dash: return symbol("-");
    case Form::OkxSwap: return symbol("-") + "-SWAP";
    case Form::Kucoin: {
      std::string out = (base == "BTC" ? std::string{"XBT"} : base) + quote;
      if (quote == "USDT" || quote == "USD") out += "M";
      return out;
    }
    case Form::Underscore: return symbol("_");
    case Form::Slash: return symbol("/");
  }
  return symbol();
}

std::string CurrencyPair::to_string() const { return base + "/" + quote; }

std::string CurrencyPair::debug() const {
  return "CurrencyPair { base: " + quoted(base) + ", quote: " + quoted(quote) + " }";
}

}  // namespace zt_core::domain::exchanges::entities
