// The factory's dispatch table: one row per Exchange value, indexed by its ordinal. A connector joins the
// factory with one line in kConnectors (and one in its exchange's *_connectors.cpp); a row left empty answers
// kNoSupportYet.
#include "zt_exchanges/client/client.hpp"

#include <array>

#include "connectors.hpp"
#include "zt_exchanges/binance/inverse/rest/client.hpp"
#include "zt_exchanges/binance/linear/rest/client.hpp"
#include "zt_exchanges/binance/option/rest/client.hpp"
#include "zt_exchanges/binance/spot/rest/client.hpp"
#include "zt_exchanges/binance/spot_margin/rest/client.hpp"
#include "zt_exchanges/bitmart/inverse/rest/client.hpp"
#include "zt_exchanges/bitmart/linear/rest/client.hpp"
#include "zt_exchanges/bitmart/spot/rest/client.hpp"
#include "zt_exchanges/bybit/copy_trade/rest/client.hpp"
#include "zt_exchanges/bybit/inverse/rest/client.hpp"
#include "zt_exchanges/bybit/linear/rest/client.hpp"
#include "zt_exchanges/bybit/option/rest/client.hpp"
#include "zt_exchanges/bybit/spot/rest/client.hpp"
#include "zt_exchanges/bybit/spotmargin/rest/client.hpp"
#include "zt_exchanges/gateio/inverse/rest/client.hpp"
#include "zt_exchanges/gateio/linear/rest/client.hpp"
#include "zt_exchanges/gateio/option/rest/client.hpp"
#include "zt_exchanges/gateio/spot/rest/client.hpp"
#include "zt_exchanges/gateio/spotmargin/rest/client.hpp"
#include "zt_exchanges/gmex/spot/rest/client.hpp"
#include "zt_exchanges/kucoin/inverse/rest/client.hpp"
#include "zt_exchanges/kucoin/linear/rest/client.hpp"
#include "zt_exchanges/kucoin/spot/rest/client.hpp"
#include "zt_exchanges/kucoin/spotmargin/rest/client.hpp"
#include "zt_exchanges/okx/inverse/rest/client.hpp"
#include "zt_exchanges/mexc/inverse/rest/client.hpp"
#include "zt_exchanges/mexc/linear/rest/client.hpp"
#include "zt_exchanges/mexc/spot/rest/client.hpp"
#include "zt_exchanges/okx/linear/rest/client.hpp"
#include "zt_exchanges/paradigm/future_spread_dashboard/rest/client.hpp"
#include "zt_exchanges/zoomex/inverse/rest/client.hpp"
#include "zt_exchanges/zoomex/linear/rest/client.hpp"
#include "zt_exchanges/okx/option/rest/client.hpp"
#include "zt_exchanges/okx/spot/rest/client.hpp"
#include "zt_exchanges/okx/spotmargin/rest/client.hpp"

namespace zt_exchanges::client {

namespace {

namespace entities = zt_core::domain::exchanges::entities;
namespace rest_caller = zt_core::domain::exchanges::rest_caller;
using zt_core::Result;
using connectors::build;
using connectors::Unified;
using Builder = asio::awaitable<Result<Unified>> (*)(entities::ExchangeCredentials, zt_core::cache::SharedCache);

constexpr std::array<Builder, entities::kExchangeCount> kConnectors = [] {
  std::array<Builder, entities::kExchangeCount> table{};
  table[entities::ordinal(entities::Exchange::BinanceInverse)] = &build<binance::inverse::rest::Client>;
  table[entities::ordinal(entities::Exchange::BinanceLinear)] = &build<binance::linear::rest::Client>;
  table[entities::ordinal(entities::Exchange::BybitLinear)] = &build<bybit::linear::rest::Client>;
  table[entities::ordinal(entities::Exchange::BybitInverse)] = &build<bybit::inverse::rest::Client>;
  table[entities::ordinal(entities::Exchange::BybitSpot)] = &build<bybit::spot::rest::Client>;
  table[entities::ordinal(entities::Exchange::BybitSpotMargin)] = &build<bybit::spotmargin::rest::Client>;
  table[entities::ordinal(entities::Exchange::BybitOption)] = &build<bybit::option::rest::Client>;
  table[entities::ordinal(entities::Exchange::BybitCopyTrade)] = &build<bybit::copy_trade::rest::Client>;
  table[entities::ordinal(entities::Exchange::BinanceSpot)] = &build<binance::spot::rest::Client>;
  table[entities::ordinal(entities::Exchange::BinanceSpotMargin)] = &build<binance::spotmargin::rest::Client>;
  table[entities::ordinal(entities::Exchange::BinanceOption)] = &build<binance::option::rest::Client>;
  table[entities::ordinal(entities::Exchange::GateIoLinear)] = &build<gateio::linear::rest::Client>;
  table[entities::ordinal(entities::Exchange::GateIoInverse)] = &build<gateio::inverse::rest::Client>;
  table[entities::ordinal(entities::Exchange::GateIoOption)] = &build<gateio::option::rest::Client>;
  table[entities::ordinal(entities::Exchange::GateIoSpot)] = &build<gateio::spot::rest::Client>;
  table[entities::ordinal(entities::Exchange::GateIoSpotMargin)] = &build<gateio::spotmargin::rest::Client>;
  table[entities::ordinal(entities::Exchange::OkxLinear)] = &build<okx::linear::rest::Client>;
  table[entities::ordinal(entities::Exchange::OkxInverse)] = &build<okx::inverse::rest::Client>;
  table[entities::ordinal(entities::Exchange::OkxOption)] = &build<okx::option::rest::Client>;
  table[entities::ordinal(entities::Exchange::OkxSpot)] = &build<okx::spot::rest::Client>;
  table[entities::ordinal(entities::Exchange::OkxSpotMargin)] = &build<okx::spotmargin::rest::Client>;
  table[entities::ordinal(entities::Exchange::KucoinSpot)] = &build<kucoin::spot::rest::Client>;
  table[entities::ordinal(entities::Exchange::KucoinSpotMargin)] = &build<kucoin::spotmargin::rest::Client>;
  table[entities::ordinal(entities::Exchange::KucoinLinear)] = &build<kucoin::linear::rest::Client>;
  table[entities::ordinal(entities::Exchange::KucoinInverse)] = &build<kucoin::inverse::rest::Client>;
  table[entities::ordinal(entities::Exchange::GmexSpot)] = &build<gmex::spot::rest::Client>;
  table[entities::ordinal(entities::Exchange::ParadigmFutureSpreadDashboard)] =
      &build<paradigm::future_spread_dashboard::rest::Client>;
  table[entities::ordinal(entities::Exchange::ZoomexInverse)] = &build<zoomex::inverse::rest::Client>;
  table[entities::ordinal(entities::Exchange::ZoomexLinear)] = &build<zoomex::linear::rest::Client>;
  table[entities::ordinal(entities::Exchange::MexcLinear)] = &build<mexc::linear::rest::Client>;
  table[entities::ordinal(entities::Exchange::MexcInverse)] = &build<mexc::inverse::rest::Client>;
  table[entities::ordinal(entities::Exchange::MexcSpot)] = &build<mexc::spot::rest::Client>;
  table[entities::ordinal(entities::Exchange::BitmartLinear)] = &build<bitmart::linear::rest::Client>;
  table[entities::ordinal(entities::Exchange::BitmartInverse)] = &build<bitmart::inverse::rest::Client>;
  table[entities::ordinal(entities::Exchange::BitmartSpot)] = &build<bitmart::spot::rest::Client>;
  return table;
}();

}  // namespace

asio::awaitable<Result<Unified>> Client::unified_rest_client(entities::ExchangeCredentials credentials,
                                                             zt_core::cache::SharedCache cache) {
  const Builder builder = kConnectors[entities::ordinal(credentials.exchange())];
  if (builder == nullptr) co_return zt_core::fail(std::string{kNoSupportYet});
  co_return co_await builder(std::move(credentials), std::move(cache));
}

bool Client::serves(entities::Exchange exchange) noexcept {
  return kConnectors[entities::ordinal(exchange)] != nullptr;
}

}  // namespace zt_exchanges::client
