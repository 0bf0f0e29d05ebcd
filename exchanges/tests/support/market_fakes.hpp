// Each market the factory builds, against its venue's fake with its instrument list served: the harness of the
// tables that run one check over every market. The fake keeps its venue's own checks (key, signature, the
// parameters the venue requires), so a table row fails on a request the venue would refuse.
//
//   auto fake = market_fakes::fake_of(Exchange::OkxLinear);       // nullptr: no fake for that market
//   fake->serve("GET", "/api/v5/trade/orders-pending", fake->fixture("http_get_trade_orders_pending.json"));
//   auto rest = market_fakes::connect(*fake);                      // the factory's connector for the market
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/error.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/fake_http_server.hpp"

namespace market_fakes {

namespace entities = zt_core::domain::exchanges::entities;
using zt_testing::RecordedRequest;
using Answer = std::function<std::string(const RecordedRequest&)>;

// A route a table has the fake answer, and the fixture it answers with.
struct Served {
  std::string_view method;
  std::string_view path;
  std::string_view fixture;
};

struct MarketFake {
  entities::Exchange market{};
  std::string venue;  // the folder of its fixtures
  std::shared_ptr<void> held;  // the venue fake and the endpoint override that leads its hosts to it
  // Answers the route with `answer(request)` once the venue's checks pass.
  std::function<void(std::string method, std::string path, Answer answer)> on;
  std::function<std::vector<RecordedRequest>()> requests;
  // The venue's limit on the account's requests (each route's where the venue counts them so), and on the
  // address's with the ban past it, which the venue's fake refuses in its own words past `requests` in any
  // `window` (0: from the next request on); unset for a fake that plays none.
  std::function<void(std::size_t requests, std::chrono::milliseconds window)> limit;
  std::function<void(std::size_t requests, std::chrono::milliseconds window, std::chrono::milliseconds ban)>
      address_limit;
  // The venue's limit on the account's placements alone (its order count), refused in its words the same way.
  std::function<void(std::size_t requests, std::chrono::milliseconds window)> order_limit;
  // Serves a fixed body as the venue's own fake does (a paged list's first page, say); unset: answered as is.
  std::function<void(std::string method, std::string path, std::string body)> serve_body;
  std::string key;
  std::string secret;
  std::string passphrase;

  void serve(std::string method, std::string path, std::string body) const;
  // Serves the route with its fixture from the venue's folder.
  void serve(const Served& route) const;
  [[nodiscard]] std::string fixture(std::string_view name) const;
  // The requests that arrived after the first `skip`.
  [[nodiscard]] std::vector<RecordedRequest> requests_after(std::size_t skip) const;
};

// The last price of every instrument on the fakes that judge a trigger against the market (Binance's, Bybit's
// futures): a stop waiting for a rise triggers above it, one waiting for a fall below it.
inline constexpr double kLastPrice = 29500.0;

// The text a request carries under `field`: a member of its JSON body ("trigger.price" reads a nested one), a
// parameter of its query or form body, or a member of a JSON list sent percent-encoded in its query (Binance's
// "batchOrders"); nullopt when it is missing.
[[nodiscard]] std::optional<std::string> text_sent(const RecordedRequest& request, std::string_view field);
// The same read as a number; nullopt when it is missing or not a number.
[[nodiscard]] std::optional<double> number_sent(const RecordedRequest& request, std::string_view field);
// What a request carries under `field` as it travels, its type shown: a JSON member as compact JSON (`"IOC"`,
// `true`, `2`: a text keeps its quotes, so "true" and true differ), found at any depth (a batch's first entry, or
// "trigger.price" for a nested one), or a query or form parameter as its decoded text; nullopt when it is missing.
[[nodiscard]] std::optional<std::string> wire_sent(const RecordedRequest& request, std::string_view field);

// The exchange error a unified call's error carries; null for an error of another kind.
[[nodiscard]] const zt_core::domain::exchanges::common::ExchangeError* exchange_error(
    const zt_core::domain::exchanges::rest_caller::UnifiedRestClientError& error);

// The exchange error of `call` (none: it was answered), and how many requests reached `fake` on its way. An error
// that carries no exchange error fails the test, and reads as none.
template <class Call>
std::pair<std::optional<zt_core::domain::exchanges::common::ExchangeError>, std::size_t> refused(
    const MarketFake& fake, Call call) {
  const std::size_t before = fake.requests().size();
  auto result = zt_core::block_on(call());
  const std::size_t sent = fake.requests().size() - before;
  if (result) return {std::nullopt, sent};
  const auto* error = exchange_error(result.error());
  if (error == nullptr) {
    ADD_FAILURE() << "not an exchange error: " << result.error().debug();
    return {std::nullopt, sent};
  }
  return {*error, sent};
}

// The instrument a market's fake lists, and what a call on it needs beside the pair: an option's delivery, strike
// and type, KuCoin futures' leverage, Paradigm's strategy.
struct Instrument {
  entities::CurrencyPair pair;
  std::optional<entities::ExtraParams> extra;
};

// The instrument every table places and lists on the market; nullopt for a market no fake lists one for.
[[nodiscard]] std::optional<Instrument> instrument_of(entities::Exchange market);

// The fake of the market's venue with the market's instruments served; nullptr for a market no fake serves.
[[nodiscard]] std::unique_ptr<MarketFake> fake_of(entities::Exchange market);

// The one step of the tables that run a check over every market the factory builds: under a trace naming the
// market, `check(market, instrument)` answers whether the table has a row for it; a market without a row, or
// without a listed instrument, fails.
void for_each_market(std::string_view table,
                     const std::function<bool(entities::Exchange, const Instrument&)>& check);
// The same over a table of rows that name their `market`: `check(row, instrument)` runs on the market's row.
template <class Row, class Check>
void for_each_row(std::string_view table, const std::vector<Row>& rows, Check check) {
  for_each_market(table, [&](entities::Exchange market, const Instrument& instrument) {
    for (const Row& row : rows)
      if (row.market == market) {
        check(row, instrument);
        return true;
      }
    return false;
  });
}

// The factory's connector for the fake's market, built with the fake's credentials over a fresh cache.
[[nodiscard]] zt_core::Result<std::shared_ptr<zt_core::domain::exchanges::rest_caller::UnifiedRestClient>> connect(
    const MarketFake& fake);

}  // namespace market_fakes
