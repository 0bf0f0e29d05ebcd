// The README's table of exchange markets against the code: the factory's connectors, the listener tables, the
// private order stream, the environments each connector's constructor accepts and, for every market that takes
// orders, the unit its quantities are in. A user chooses a market from that table, so it must not promise what the
// code does not do, nor hide what it does.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bybit/ws/client/private.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/support.hpp"

namespace markets_table_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_exchanges::client::Client;

constexpr std::string_view kHeader =
    "| market | Python `Exchange` | REST trading | position stream | wallet stream | order updates | environments | "
    "quantity unit |";

struct Offer {
  bool rest = false;
  bool positions = false;
  bool wallet = false;
  bool orders = false;
  std::set<Environment> environments;
  bool unit = false;  // the row says in which unit the market takes and reports a quantity
  bool operator==(const Offer&) const = default;
};

std::string trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.size() >= 2 && text.front() == '`' && text.back() == '`') text = text.substr(1, text.size() - 2);
  return std::string{text};
}

std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in{line.substr(1)};
  for (std::string cell; std::getline(in, cell, '|');) out.push_back(trimmed(cell));
  return out;
}

bool flag(const std::string& cell) {
  if (cell != "yes" && cell != "—") throw std::runtime_error("a cell of the markets table is \"" + cell + "\"");
  return cell == "yes";
}

// market → what the README says of it; throws on a malformed row or a market named twice.
std::map<Exchange, Offer> readme_table() {
  std::istringstream readme{zt_testing::source_text("README.md")};
  std::string line;
  while (std::getline(readme, line) && line != kHeader) {}
  if (!readme) throw std::runtime_error("the README has no markets table");
  std::getline(readme, line);  // the separator
  std::map<Exchange, Offer> table;
  while (std::getline(readme, line) && line.starts_with("|")) {
    const auto row = cells(line);
    if (row.size() != 8) throw std::runtime_error("a row of the markets table has not 8 cells: " + line);
    const auto market = parse_exchange(row[0]);
    if (!market) throw std::runtime_error("the markets table names no market in: " + line);
    Offer offer{flag(row[2]), flag(row[3]), flag(row[4]), flag(row[5]), {}, !row[7].empty() && row[7] != "—"};
    std::istringstream environments{row[6] == "—" ? std::string{} : row[6]};
    for (std::string name; std::getline(environments, name, ',');) {
      const auto environment = parse_environment(trimmed(name));
      if (!environment) throw std::runtime_error("the markets table names no environment in: " + line);
      offer.environments.insert(*environment);
    }
    if (!table.emplace(*market, std::move(offer)).second) throw std::runtime_error("named twice: " + line);
  }
  return table;
}

// Every host a connector's constructor may reach, so that none of them leaves the machine.
std::string every_host_to(const std::string& base_url) {
  static constexpr std::string_view kHosts[] = {
      "api-cloud-v2.bitmart.com", "api-cloud.bitmart.com", "api-futures.kucoin.com", "api-sandbox-futures.kucoin.com",
      "api-testnet.bybit.com", "api-testnet.gmex.io", "api.binance.com", "api.bybit.com",
      "api.fs.prod.paradigm.trade", "api.fs.testnet.paradigm.trade", "api.gateio.ws", "api.gmex.io",
      "api.kucoin.com", "api.mexc.com", "aws.okx.com", "contract.mexc.com", "dapi.binance.com",
      "dstream.binance.com", "dstream.binancefuture.com", "eapi.binance.com", "fapi.binance.com",
      "fstream.binance.com", "fx-api-testnet.gateio.ws", "fx-api.gateio.ws", "fx-ws-testnet.gateio.ws",
      "fx-ws.gateio.ws", "nbstream.binance.com", "op-ws-testnet.gateio.live", "op-ws.gateio.live",
      "openapi-sandbox.kucoin.com", "openapi-testnet.zoomex.com", "openapi-v2.kucoin.com",
      "openapi-ws-v2.bitmart.com", "openapi.zoomex.com", "stream-testnet.bybit.com", "stream-testnet.zoomex.com",
      "stream.binance.com", "stream.binancefuture.com", "stream.bybit.com", "stream.zoomex.com",
      "testnet.binance.vision", "testnet.binancefuture.com", "wbs.mexc.com", "ws-manager-compress.bitmart.com",
      "ws.api.fs.prod.paradigm.trade", "ws.api.fs.testnet.paradigm.trade", "wsaws.okx.com", "wspap.okx.com",
      "www.okx.com"};
  std::string entries;
  for (std::string_view host : kHosts) entries += std::string{host} + "=" + base_url + ",";
  return entries;
}

// The environments the market's constructor accepts: a refused one fails before any request, an accepted one
// goes on to load its instruments (which the fake answers with a 404) or needs no request at all.
std::set<Environment> accepted_environments(Exchange market, zt_testing::FakeHttpServer& exchange) {
  std::set<Environment> accepted;
  for (Environment environment : {Environment::Mainnet, Environment::Testnet, Environment::Demo}) {
    const std::size_t before = exchange.request_count();
    // A secret every venue takes: Paradigm's must be Base64.
    auto credentials =
        ExchangeCredentials::from_exchange_public(market, environment, "key", "c2VjcmV0LTdx", "passphrase");
    auto rest = zt_core::block_on(
        Client::unified_rest_client(std::move(credentials), zt_core::cache::make_shared_cache(100)));
    if (rest || exchange.request_count() > before) {
      accepted.insert(environment);
      continue;
    }
    // A refusal of the market's own, never a request that found no server.
    EXPECT_EQ(rest.error().message().find("Unable to send"), std::string::npos) << rest.error().message();
  }
  return accepted;
}

Offer code_offer(Exchange market, zt_testing::FakeHttpServer& exchange) {
  Offer offer;
  offer.rest = Client::serves(market);
  offer.positions = Client::serves_positions(market);
  offer.wallet = Client::serves_wallet(market);
  offer.orders = bybit::ws::client::private_::order_topic(market).has_value();
  if (offer.rest) offer.environments = accepted_environments(market, exchange);
  offer.unit = offer.rest;  // a market that takes orders must say in which unit
  return offer;
}

std::string text(const Offer& offer) {
  std::string out = std::string{offer.rest ? "REST" : "no REST"} + (offer.positions ? ", positions" : "") +
                    (offer.wallet ? ", wallet" : "") + (offer.orders ? ", order updates" : "") + " in";
  for (Environment environment : offer.environments) out += " " + std::string{to_string(environment)};
  return out + (offer.unit ? ", with its quantity unit" : ", no quantity unit");
}

TEST(MarketsTable, TheReadmeSaysWhatEachMarketOffers) {
  const auto table = readme_table();
  zt_testing::FakeHttpServer exchange;
  zt_testing::ScopedEndpoints endpoints{every_host_to(exchange.base_url())};
  EXPECT_EQ(table.size(), kExchangeCount);
  for (Exchange market : all_exchanges()) {
    SCOPED_TRACE(to_string(market));
    const auto row = table.find(market);
    ASSERT_NE(row, table.end()) << "the README's markets table leaves out " << to_string(market);
    const Offer offered = code_offer(market, exchange);
    EXPECT_EQ(row->second, offered) << "README: " << text(row->second) << "\ncode:   " << text(offered);
  }
}

}  // namespace
}  // namespace markets_table_test
