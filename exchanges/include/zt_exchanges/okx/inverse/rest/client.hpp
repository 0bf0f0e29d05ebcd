// The REST connector of OKX coin-margined perpetual swaps ("BTC-USD-SWAP"): the OKX order and account operations
// over the signed OKX transport, sized in whole contracts of the instrument's contract value, with the swap list
// loaded once at construction through the shared cache. Read-only after construction, so any number of
// operations may run at once on one client. OKX offers no single amend here: amendments go in batches.
//
//   auto client = co_await Client::create({.cache = cache, .api_key = key, .api_secret = secret,
//                                          .api_passphrase = passphrase, .environment = Environment::Demo});
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/domain/exchanges/config.hpp"
#include "zt_exchanges/okx/orders.hpp"

namespace zt_exchanges::okx::inverse::rest::client {

namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase;

// The log target of the raw-response lines and of the cancel-all warning.
inline constexpr std::string_view kLogTarget = "zt_exchanges::okx::inverse::rest::client";

// The market row: swaps named "BTC-USD-SWAP" whose contracts are worth a sum of the quote currency and settle in
// the base coin.
struct Market {
  using Records = okx::Records;
  using InstrumentMap = okx::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::OkxInverse;
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::LimitMaker},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .reduce_only = true,
                                        .client_id = common::ClientId::Okx,
                                        .cancel_client_id = common::ClientId::Okx,
                                        .amends = common::takes::kNoAmendment};
  static constexpr std::string_view kInstType = "SWAP";
  static constexpr std::string_view kLogTarget = client::kLogTarget;
  static constexpr okx::OrderForm kOrderForm{.sends_ccy = true};
  static constexpr common::Refusals kRefusals{
      {common::Operation::GetOrder, common::kYetToImplement},
      {common::Operation::GetOpenPositions, common::kPositionsNotFetched},
      {common::Operation::ReplaceOrder, common::kNotSupported},
      {common::Operation::GetOrderBookSnapshot, common::kNotSupported},
      {common::Operation::GetFeeRate, common::kYetToImplement},
      {common::Operation::GetAccountInfo, common::kYetToImplement},
      {common::Operation::GetPositionInfo, common::kYetToImplement},
  };
  [[nodiscard]] static std::string inst_id(const entities::CurrencyPair& pair);
  [[nodiscard]] static Result<double> order_size(const entities::OrderRequest& request,
                                                 const models::SymbolInfoResult& instrument);
  [[nodiscard]] static Result<double> amend_size(double quantity, const models::SymbolInfoResult& instrument);
  [[nodiscard]] static Result<common::SymbolKey> symbol_key(const entities::CurrencyPair& pair,
                                                           const traits::MaybeExtra& extra);
};

class Client final : public okx::Orders<Market> {
 public:
  // Builds the transport and loads the swap list: from the cache when it holds a readable list, else from OKX,
  // stored in the cache. Fails for Testnet, credentials no HTTP header can carry, a failed fetch, an unreadable
  // reply or an instrument whose contract value or tick size has no decimal places.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(
      RestConfigCachedWithAPIPassphrase config);

 private:
  struct Private {};

 public:
  Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
         common::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread);
};

}  // namespace zt_exchanges::okx::inverse::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::okx::inverse::rest::client::Market>;
extern template class zt_exchanges::okx::OrderCalls<zt_exchanges::okx::inverse::rest::client::Market>;

namespace zt_exchanges::okx::inverse::rest {
using client::Client;
}  // namespace zt_exchanges::okx::inverse::rest
