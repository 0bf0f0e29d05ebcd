// The REST connector of OKX USDT-margined perpetual swaps: the OKX order and account operations over the signed
// OKX transport, sized in contracts of the instrument, with the swap list loaded once at construction through
// the shared cache. Read-only after construction, so any number of operations may run at once on one client.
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

namespace zt_exchanges::okx::linear::rest::client {

namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase;

// The log target of the raw-response lines.
inline constexpr std::string_view kLogTarget = "zt_exchanges::okx::linear::rest::client";

// The market row: swaps named "BTC-USDT-SWAP", sized in contracts.
struct Market {
  using Records = okx::Records;
  using InstrumentMap = okx::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::OkxLinear;
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::LimitMaker},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .reduce_only = true,
                                        .client_id = common::ClientId::Okx,
                                        .cancel_client_id = common::ClientId::Okx,
                                        .amends = common::takes::kPriceAndSize};
  static constexpr std::string_view kInstType = "SWAP";
  static constexpr std::string_view kLogTarget = client::kLogTarget;
  static constexpr okx::OrderForm kOrderForm{};
  static constexpr common::Refusals kRefusals{
      {common::Operation::GetOrder, common::kYetToImplement},
      {common::Operation::GetOpenPositions, common::kPositionsNotFetched},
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
  // stored in the cache. Fails for Testnet, a failed fetch, an unreadable reply or an instrument whose contract
  // value or tick size has no decimal places.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(
      RestConfigCachedWithAPIPassphrase config);

 private:
  struct Private {};

 public:
  Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
         common::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread);
};

}  // namespace zt_exchanges::okx::linear::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::okx::linear::rest::client::Market>;
extern template class zt_exchanges::okx::OrderCalls<zt_exchanges::okx::linear::rest::client::Market>;

namespace zt_exchanges::okx::linear::rest {
using client::Client;
}  // namespace zt_exchanges::okx::linear::rest
