// OKX replies to unified records (OKX v5 API reference: "Get instruments", "Place order", "Get order list",
// "Get balance", "Get funding rate"). Nothing here looks at the envelope's code: a reply that reaches a
// conversion has passed the error hook.
#include "zt_exchanges/okx/models.hpp"

#include <bit>
#include <limits>
#include <string>

#include "zt_core/text/excerpt.hpp"
#include "zt_core/utils/precision.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/contracts.hpp"
#include "zt_exchanges/okx/error_handler.hpp"

namespace zt_exchanges::okx::models {

namespace {

using entities::OrderType;
using entities::OrderTypeKind;
using entities::TimeInForce;
using zt_core::domain::exchanges::common::ExchangeError;

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

zt_core::Result<std::uint8_t> places_of(double value, std::string_view field, const std::string& instrument) {
  auto places = zt_core::utils::precision::get_decimal_place(value);
  if (!places)
    return zt_core::fail("The " + std::string{field} + " of " + instrument + " has no decimal places: " +
                         places.error().message());
  return static_cast<std::uint8_t>(*places);
}

struct Kinds {
  OrderType type;
  TimeInForce time_in_force;
};

// OKX "ordType": the words of the pending-order list; any other word is a good-till-cancelled limit order.
Kinds kinds_of(std::string_view order_type) {
  std::string lower{order_type};
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "market") return {OrderType::market(), TimeInForce::GTC};
  if (lower == "post_only") return {OrderType::of(OrderTypeKind::LimitMaker), TimeInForce::PostOnly};
  if (lower == "fok") return {OrderType::limit(), TimeInForce::FOK};
  if (lower == "ioc") return {OrderType::limit(), TimeInForce::IOC};
  return {OrderType::limit(), TimeInForce::GTC};
}

// "availBal" is blank in the margin modes that report the available equity instead.
double available_of(const BalanceDetailsResult& detail) {
  if (detail.available_balance) return *detail.available_balance;
  auto equity = zt_core::utils::deserializer::parse_f64(detail.available_equity);
  return equity ? *equity : 0.0;
}

template <class Ack>
std::optional<ExchangeError> optional_entry_error(const Ack& entry) {
  if (!entry.s_code) return std::nullopt;
  return okx::entry_error(*entry.s_code, entry.s_msg.value_or(std::string{}));
}

// The lot in the unified record's unit: spot's "lotSz" of the coin; a contract market's "lotSz" contracts of
// "ctVal" coins each, where they can be multiplied (else the step the places were taken from).
double lot_step(const SymbolInfoResult& record, Exchange exchange, double step) {
  if (exchange == Exchange::OkxSpot) return record.lot_size;
  return common::contracts_quantity(record.lot_size, record.contract_value).value_or(step);
}

}  // namespace

namespace detail {
void write_code_text(const std::int64_t& value, zt_core::json::Writer& w) { w.string(std::to_string(value)); }
}  // namespace detail

bool SymbolInfoResult::operator==(const SymbolInfoResult& o) const {
  return instrument_type == o.instrument_type && instrument_id == o.instrument_id && underlying == o.underlying &&
         instrument_family == o.instrument_family && category == o.category && base_currency == o.base_currency &&
         quote_currency == o.quote_currency && settle_currency == o.settle_currency &&
         same_bits(contract_value, o.contract_value) && same_bits(contract_multiplier, o.contract_multiplier) &&
         contract_value_currency == o.contract_value_currency && option_type == o.option_type &&
         strike_price == o.strike_price && listing_time == o.listing_time && expiry_time == o.expiry_time &&
         leverage == o.leverage && same_bits(tick_size, o.tick_size) && same_bits(lot_size, o.lot_size) &&
         same_bits(min_size, o.min_size) && contract_type == o.contract_type && alias == o.alias &&
         state == o.state && same_bits(max_limit_size, o.max_limit_size) &&
         same_bits(max_market_size, o.max_market_size) && max_twap_size == o.max_twap_size &&
         max_iceberg_size == o.max_iceberg_size && max_trigger_size == o.max_trigger_size &&
         max_stop_size == o.max_stop_size;
}

zt_core::Result<common::SymbolInfoMap> into_unified(const InstrumentList<SymbolInfoResult>& reply, Exchange exchange) {
  common::SymbolInfoMap map;
  if (reply.result.read.empty()) return map;
  if (exchange != Exchange::OkxSpot && exchange != Exchange::OkxLinear && exchange != Exchange::OkxInverse)
    return zt_core::fail("Unsupported exchange: " + std::string{entities::debug_name(exchange)});
  for (const SymbolInfoResult& record : reply.result.read) {
    // A swap trades lots of "lotSz" contracts (0.01 of one on BTC-USDT-SWAP), so its quantity step in coins is
    // ctVal × lotSz; the live trader cuts a quantity to these places before the connector cuts it to the lot.
    const bool lots_of_contracts = exchange != Exchange::OkxSpot && record.lot_size > 0 && record.lot_size < 1;
    const double step = lots_of_contracts
                            ? common::contracts_quantity(record.lot_size, record.contract_value).value_or(0.0)
                            : record.contract_value;
    if (auto places = places_of(step, "contract value", record.instrument_id); !places) return zt_core::failed(places);
    if (auto tick = places_of(record.tick_size, "tick size", record.instrument_id); !tick) return zt_core::failed(tick);
    // "minSz", "maxLmtSz" (a limit order's most) and "maxMktSz" (a market order's) count contracts of "ctVal"
    // coins on a contract market, the base coin on spot (OKX, Get instruments).
    const bool spot = exchange == Exchange::OkxSpot;
    const auto coins = [&](double size) {
      return spot ? size : common::contracts_quantity(size, record.contract_value).value_or(size * record.contract_value);
    };
    entities::CurrencyPair symbol;
    switch (exchange) {
      case Exchange::OkxSpot: symbol = entities::CurrencyPair{record.base_currency, record.quote_currency}; break;
      case Exchange::OkxInverse:
        symbol = entities::CurrencyPair{record.settle_currency, record.contract_value_currency};
        break;
      default: symbol = entities::CurrencyPair{record.contract_value_currency, record.settle_currency}; break;
    }
    map.insert_or_assign(record.instrument_id,
                         entities::UnifiedSymbolInfo{.symbol = std::move(symbol),
                                                     .option_info = std::nullopt,
                                                     .exchange = exchange,
                                                     .tick_size = record.tick_size,
                                                     .max_qty = record.max_limit_size > 0
                                                                    ? coins(record.max_limit_size)
                                                                    : std::numeric_limits<double>::max(),
                                                     .min_qty = coins(record.min_size),
                                                     // OKX lists no bound on a contract order's value.
                                                     .max_amount = std::numeric_limits<double>::max(),
                                                     .min_amount = 0.0,
                                                     .quanto_multiplier = record.contract_value,
                                                     .qty_step = lot_step(record, exchange, step),
                                                     .max_market_qty =
                                                         spot || !(record.max_market_size > 0)
                                                             ? std::nullopt
                                                             : std::optional{coins(record.max_market_size)}});
  }
  return map;
}

UnifiedOrder<CreateOrderResult> into_unified(const CreateOrderResult& entry, const entities::OrderRequest& request,
                                             Exchange exchange) {
  return UnifiedOrder<CreateOrderResult>{.exchange_order_id = entities::ExchangeOrderId{entry.order_id},
                                         .client_order_id = entities::ClientOrderId{entry.order_link_id},
                                         .symbol = request.currency_pair.symbol("/"),
                                         .time_in_force = request.time_in_force,
                                         .side = request.side,
                                         .order_type = request.order_type,
                                         .exchange = exchange,
                                         .price = request.price,
                                         .quantity = request.quantity,
                                         .is_reduce_only = request.reduce_only,
                                         .orig = entry};
}

UnifiedOrder<ReplaceOrderResult> into_unified(const ReplaceOrderResult& entry,
                                              const entities::ReplaceOrderRequest& request, Exchange exchange) {
  return UnifiedOrder<ReplaceOrderResult>{.exchange_order_id = entities::ExchangeOrderId{entry.order_id},
                                          .client_order_id = entities::ClientOrderId{entry.order_link_id},
                                          .symbol = request.currency_pair.symbol("/"),
                                          .side = request.side,
                                          .exchange = exchange,
                                          .price = request.price,
                                          .quantity = request.quantity,
                                          .is_reduce_only = request.reduce_only,
                                          .orig = entry};
}

std::optional<ExchangeError> entry_error(const CreateOrderResult& entry) { return optional_entry_error(entry); }
std::optional<ExchangeError> entry_error(const CreateBatchOrderResult& entry) { return optional_entry_error(entry); }
std::optional<ExchangeError> entry_error(const ReplaceOrderResult& entry) {
  return okx::entry_error(entry.s_code, entry.s_msg);
}
std::optional<ExchangeError> entry_error(const ReplaceBatchOrderResult& entry) {
  return okx::entry_error(entry.s_code, entry.s_msg);
}
std::optional<ExchangeError> entry_error(const CancelOrderResult& entry) {
  return okx::entry_error(entry.code, entry.msg);
}
std::optional<ExchangeError> entry_error(const CancelBatchOrderResult& entry) {
  return okx::entry_error(entry.code, entry.msg);
}

std::vector<UnifiedOrder<GetOrderResult>> into_unified(Response<GetOrderResult> reply, Exchange exchange) {
  std::vector<UnifiedOrder<GetOrderResult>> orders;
  orders.reserve(reply.result.size());
  for (GetOrderResult& record : reply.result) {
    const Kinds kinds = kinds_of(record.order_type);
    UnifiedOrder<GetOrderResult> order{.exchange_order_id = entities::ExchangeOrderId{record.order_id},
                                       .client_order_id = entities::ClientOrderId{record.order_link_id},
                                       .symbol = record.instrument_id,
                                       .time_in_force = kinds.time_in_force,
                                       .side = record.side,
                                       .order_type = kinds.type,
                                       .exchange = exchange,
                                       .price = record.price,
                                       .quantity = record.size,
                                       .is_reduce_only = record.reduce_only};
    order.orig = std::move(record);
    orders.push_back(std::move(order));
  }
  return orders;
}

std::vector<entities::UnifiedBalance> into_unified(Response<GetBalanceResult> reply, Exchange exchange,
                                                  const common::Unconverted& unread) {
  std::vector<entities::UnifiedBalance> balances;
  for (GetBalanceResult& account : reply.result)
    for (BalanceDetailsResult& detail : unread.read(std::move(account.details)))
      balances.push_back(entities::UnifiedBalance{.exchange = exchange,
                                                  .coin = std::move(detail.currency),
                                                  .wallet_balance = detail.cash_balance.value_or(0.0),
                                                  .available_balance = available_of(detail)});
  return balances;
}

zt_core::Result<entities::UnifiedFundingRate> into_unified(const FundingRateData& record,
                                                           const common::SymbolInfoMap& symbols, double mark_price,
                                                           Exchange exchange) {
  const auto it = symbols.find(record.inst_id);
  if (it == symbols.end())
    return zt_core::fail("cannot find symbol info for symbol: " + zt_core::text::unquoted_excerpt(record.inst_id));
  // A time beyond what a date can hold is refused rather than wrapped into another date.
  if (record.funding_time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return zt_core::fail("The funding time of " + record.inst_id + " is not a date: " +
                         std::to_string(record.funding_time));
  auto next = zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(record.funding_time));
  if (!next) return zt_core::failed(next);
  return entities::UnifiedFundingRate{.mark_price = mark_price,
                                      .index_price = std::nullopt,
                                      .symbol = it->second.symbol,
                                      .funding_rate = record.funding_rate,
                                      .next_funding_time = *next,
                                      .exchange = exchange};
}

}  // namespace zt_exchanges::okx::models
