// The market-client base: refusals answered from the market's table, the instrument look-up (under the joined
// symbol or the market's own key) and the debug form.
#include "zt_exchanges/common/rest_client_base.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <type_traits>
#include <variant>

#include "common/rest_client_base_impl.hpp"
#include "zt_core/runtime.hpp"

namespace rest_client_base_test {

namespace common = zt_exchanges::common;
namespace entities = zt_core::domain::exchanges::entities;
namespace traits = zt_core::domain::exchanges::traits;
using common::Operation;
using entities::CurrencyPair;
using entities::Exchange;

// Serves get_account_info only; every other operation is refused, with each kind of text.
struct Market {
  using Records = traits::NoRecords;
  using InstrumentMap = std::map<std::string, int>;
  static constexpr Exchange kExchange = Exchange::OkxLinear;
  static constexpr common::Refusals kRefusals{
      {Operation::PlaceOrder, common::kNotSupported},
      {Operation::CancelOrder, common::kNotSupported},
      {Operation::CancelAllOrders, common::refuse_with("OKX has no [cancel_all_orders]")},
      {Operation::GetOrder, common::kNotSupported},
      {Operation::GetOpenOrders, common::kNotSupported},
      {Operation::GetOpenPositions, common::kPositionsNotFetched},
      {Operation::GetAccountBalance, common::kNotSupported},
      {Operation::ReplaceOrder, common::kNotSupported},
      {Operation::GetOrderBookSnapshot, common::kNotSupported},
      {Operation::GetFeeRate, common::kYetToImplement},
      {Operation::GetPositionInfo, common::kYetToImplement},
      {Operation::GetFundingRate, common::kYetToImplement},
      {Operation::PlaceBatchOrder, common::kYetToImplement},
      {Operation::CancelBatchOrder, common::kYetToImplement},
      {Operation::ReplaceBatchOrder, common::kYetToImplement},
  };
  static constexpr std::string_view kDebugFields = ", passphrase: <redacted>";
};

// Lists a pair under its contract ("ETHUSDT_PERP") and answers it under the joined symbol.
struct ContractMarket : Market {
  static zt_core::Result<common::SymbolKey> symbol_key(const CurrencyPair& pair, const traits::MaybeExtra&) {
    if (pair.base == "BAD") return zt_core::fail("no contract for BAD");
    return common::SymbolKey{pair.symbol() + "_PERP", pair.symbol()};
  }
};

template <class M>
class Client final : public common::RestClientBase<M> {
 public:
  explicit Client(common::SymbolInfoMap unified)
      : common::RestClientBase<M>{common::connect({.client_id = "desk",
                                                   .exchange = M::kExchange,
                                                   .error_hook = nullptr,
                                                   .signer = nullptr,
                                                   .base_url = "example.test",
                                                   .log_target = "rest_client_base_test"}),
                                  "desk", {{"BTCUSDT", 1}}, std::move(unified)} {}

  asio::awaitable<zt_core::Result<std::monostate>> get_account_info() const override { co_return std::monostate{}; }
};

// A market that lists no refusal leaves a client that writes one operation abstract: nothing is refused by
// default, so an operation forgotten in both places cannot compile into a client.
struct OpenMarket : Market {
  static constexpr common::Refusals kRefusals{};
};
static_assert(std::is_abstract_v<Client<OpenMarket>>);
static_assert(!std::is_abstract_v<Client<Market>>);

common::SymbolInfoMap unified_map() {
  common::SymbolInfoMap map;
  for (const char* symbol : {"BTCUSDT", "ETHUSDT_PERP"})
    map.emplace(symbol, entities::UnifiedSymbolInfo{.symbol = CurrencyPair::make("BTC", "USDT"),
                                                    .exchange = Exchange::OkxLinear});
  return map;
}

template <class T>
std::string outcome(asio::awaitable<zt_core::Result<T>> call) {
  auto result = zt_core::block_on(std::move(call));
  return result ? std::string{"served"} : result.error().message();
}

TEST(RestClientBase, AnswersRefusalsFromTheTableAndServesTheRest) {
  const Client<Market> client{unified_map()};
  const CurrencyPair pair = CurrencyPair::make("BTC", "USDT");
  struct Case {
    std::string name;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"does not support", outcome(client.place_order({})), "OkxLinear does not support place_order"},
      {"has yet to implement", outcome(client.get_fee_rate(pair)), "OkxLinear has yet to implement get_fee_rate"},
      {"positions not fetched", outcome(client.get_open_positions(std::nullopt, std::nullopt)),
       "okx_linear API does not support get open positions yet!"},
      {"a venue's own text", outcome(client.cancel_all_orders({.currency_pair = pair})),
       "OKX has no [cancel_all_orders]"},
      {"a batch", outcome(client.replace_batch_order({})), "OkxLinear has yet to implement replace_batch_order"},
      {"served", outcome(client.get_account_info()), "served"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  EXPECT_EQ(client.exchange(), Exchange::OkxLinear);
  EXPECT_EQ(client.client_id(), "desk");
  EXPECT_EQ(zt_core::block_on(client.base_url()), "example.test");
}

TEST(RestClientBase, FindsAnInstrumentUnderTheJoinedSymbolOrTheMarketsKey) {
  const Client<Market> joined{unified_map()};
  const Client<ContractMarket> contract{unified_map()};
  const auto keys_of = [](const zt_core::Result<common::SymbolInfoMap>& map) {
    if (!map) return "error: " + map.error().message();
    std::string keys;
    for (const auto& [key, info] : *map) keys += key + ";";
    return keys;
  };
  struct Case {
    std::string name;
    const traits::RestClient<traits::NoRecords>* client;
    std::optional<CurrencyPair> pair;
    std::string want;
  };
  const Case cases[] = {
      {"every instrument", &joined, std::nullopt, "BTCUSDT;ETHUSDT_PERP;"},
      {"the joined symbol", &joined, CurrencyPair::make("BTC", "USDT"), "BTCUSDT;"},
      {"an unlisted pair", &joined, CurrencyPair::make("ETH", "USDT"), "error: Unable to find symbol info for ETHUSDT"},
      {"under the market's key, answered joined", &contract, CurrencyPair::make("ETH", "USDT"), "ETHUSDT;"},
      {"a miss names the joined symbol", &contract, CurrencyPair::make("BTC", "USDT"),
       "error: Unable to find symbol info for BTCUSDT"},
      {"a key that cannot be made", &contract, CurrencyPair::make("BAD", "USDT"), "error: no contract for BAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keys_of(zt_core::block_on(c.client->get_symbol_info(c.pair, std::nullopt))), c.want);
  }
}

TEST(RestClientBase, DebugFormShowsTheMarketsFieldsInPlace) {
  const std::string text = Client<Market>{{}}.debug();
  EXPECT_TRUE(text.starts_with("Client { rest_client: ")) << text;
  EXPECT_NE(text.find(R"(, base_url: "example.test", client_id: "desk", passphrase: <redacted>, symbol_info: {)"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(", unified_symbol_info: {} }")) << text;
}

}  // namespace rest_client_base_test
