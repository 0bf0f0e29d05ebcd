// The REST connector of OKX options ("BTC-USD-240329-50000-C"): the OKX order and account operations over the
// signed OKX transport, each naming its option from the request's pair and its extra parameters
// "option_delivery_date", "option_price" and "option_type", sized in whole contracts of the multiplier. The BTC-USD
// and ETH-USD option families are loaded once at construction through the shared cache. Read-only after
// construction, so any number of operations may run at once on one client.
//
//   auto client = co_await Client::create({.cache = cache, .api_key = key, .api_secret = secret,
//                                          .api_passphrase = passphrase, .environment = Environment::Demo});
//   co_await (*client)->place_order({.currency_pair = {"BTC", "USD"}, ...,
//                                    .extra_params = ExtraParams{{"option_delivery_date", "1711699200000"},
//                                                                {"option_price", "50000"}, {"option_type", "c"}}});
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "zt_core/domain/exchanges/config.hpp"
#include "zt_exchanges/okx/option/rest/models.hpp"
#include "zt_exchanges/okx/orders.hpp"

namespace zt_exchanges::okx::option::rest::client {

namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase;

// The log target of the raw-response lines and of the cancel-all warning.
inline constexpr std::string_view kLogTarget = "zt_exchanges::okx::option::rest::client";

// The option families the client loads, in order.
inline constexpr std::string_view kFamilies[] = {"BTC-USD", "ETH-USD"};

// The market row: options named by their instrument id, on isolated margin unless the caller names a mode
// ("tradeMode"). Reduce-only is for margin, futures and swaps in net mode only ("Place order"), so options take none.
struct Market {
  using Records = okx::Records;
  using InstrumentMap = okx::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::OkxOption;
  static constexpr common::Takes kTakes{.order_types = {common::takes::Limit, common::takes::LimitMaker},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .client_id = common::ClientId::Okx,
                                        .cancel_client_id = common::ClientId::Okx,
                                        .amends = common::takes::kPriceAndSize};
  static constexpr std::string_view kInstType = "OPTION";
  static constexpr std::string_view kLogTarget = client::kLogTarget;
  static constexpr okx::OrderForm kOrderForm{.reduce_only = okx::OrderForm::ReduceOnly::None,
                                             .trade_mode = "isolated",
                                             .trade_mode_replaceable = true,
                                             .position_sides = false,
                                             .takes_market_orders = false};
  static constexpr common::Refusals kRefusals{
      {common::Operation::GetOrder, common::kYetToImplement},
      {common::Operation::GetOpenPositions, common::kPositionsNotFetched},
      {common::Operation::GetOrderBookSnapshot, common::kNotSupported},
      {common::Operation::GetFeeRate, common::kYetToImplement},
      {common::Operation::GetAccountInfo, common::kYetToImplement},
      {common::Operation::GetPositionInfo, common::kYetToImplement},
      {common::Operation::GetFundingRate, common::kYetToImplement},
  };
  // models::option_instrument_id.
  [[nodiscard]] static Result<std::string> instrument_id(const entities::CurrencyPair& pair,
                                                         const traits::MaybeExtra& extra);
  [[nodiscard]] static Result<double> order_size(const entities::OrderRequest& request,
                                                 const okx::models::SymbolInfoResult& instrument);
  [[nodiscard]] static Result<double> amend_size(double quantity, const okx::models::SymbolInfoResult& instrument);
  [[nodiscard]] static Result<common::SymbolKey> symbol_key(const entities::CurrencyPair& pair,
                                                           const traits::MaybeExtra& extra);
};

class Client final : public okx::Orders<Market> {
 public:
  // Builds the transport and loads the option list: from the cache when it holds a readable list, else the
  // BTC-USD family and then the ETH-USD one from OKX, stored in the cache as one list. Fails for Testnet, a
  // failed fetch, an unreadable reply or an instrument the conversion refuses.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(
      RestConfigCachedWithAPIPassphrase config);

 private:
  struct Private {};

 public:
  Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
         common::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread);
};

}  // namespace zt_exchanges::okx::option::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::okx::option::rest::client::Market>;
extern template class zt_exchanges::okx::OrderCalls<zt_exchanges::okx::option::rest::client::Market>;

namespace zt_exchanges::okx::option::rest {
using client::Client;
}  // namespace zt_exchanges::okx::option::rest
