// Symbol splitting and the per-market symbol forms.
#include "zt_core/domain/exchanges/entities/currency_pair.hpp"

#include "domain/exchanges/entities/internal/json_readers.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/writer.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/excerpt.hpp"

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

}  // namespace

Result<CurrencyPair> CurrencyPair::construct(std::string_view symbol, std::span<const std::string_view> separators) {
  for (std::string_view separator : separators) {
    if (separator.empty()) continue;
    const auto first = symbol.find(separator);
    if (first == std::string_view::npos) continue;
    const auto rest = symbol.substr(first + separator.size());
    return CurrencyPair{std::string{symbol.substr(0, first)}, std::string{rest.substr(0, rest.find(separator))}};
  }
  return fail("Invalid symbol: " + text::unquoted_excerpt(symbol));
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
  std::string out = "CurrencyPair { base: ";
  text::append_debug_str(out, base);
  out += ", quote: ";
  text::append_debug_str(out, quote);
  out += " }";
  return out;
}

}  // namespace zt_core::domain::exchanges::entities

namespace zt_core::json {

using domain::exchanges::entities::CurrencyPair;

Result<CurrencyPair> Codec<CurrencyPair>::read(Node node) {
  if (node.kind() != Kind::String) return std::unexpected(invalid_type(node, "string for CurrencyPair"));
  const std::string_view text = node.as_str();
  auto pair = CurrencyPair::construct(text, domain::exchanges::entities::kPairSeparators);
  // construct's own message is dropped: the reader names the offending string and what a symbol looks like.
  if (!pair) {
    return std::unexpected(domain::exchanges::entities::internal::invalid_string_value(
        node, text, "symbol such as BTC/USD or BTC-USD or BTC_USD"));
  }
  return std::move(*pair);
}

void Codec<CurrencyPair>::write(const CurrencyPair& value, Writer& w) { w.string(value.to_string()); }

void Codec<CurrencyPair>::debug(const CurrencyPair& value, std::string& out) { out += value.debug(); }

}  // namespace zt_core::json
