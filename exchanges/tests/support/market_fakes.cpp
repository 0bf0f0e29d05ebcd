// The venue fakes behind one face, one case per market: which fake, which credentials, which instrument list.
#include "support/market_fakes.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <stdexcept>

#include "binance/fake_binance.hpp"
#include "bybit/fake_bybit.hpp"
#include "gateio/fake_gateio.hpp"
#include "gmex/spot/fake_gmex.hpp"
#include "kucoin/fake_kucoin.hpp"
#include "okx/fake_okx.hpp"
#include "paradigm/fake_paradigm.hpp"
#include "support/fake_bitmart.hpp"
#include "support/fake_mexc.hpp"
#include "zoomex/fake_zoomex.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_testing/support.hpp"

namespace market_fakes {
namespace {

using entities::Exchange;
using zt_testing::FakeReply;

// Puts `fake` behind the face; `add(fake, method, path, answer)` registers a route on it.
template <class Fake, class Add>
std::unique_ptr<MarketFake> hold(Exchange market, std::string venue, std::shared_ptr<Fake> fake, Add add,
                                 std::string_view key, std::string_view secret,
                                 std::string_view passphrase = "passphrase") {
  auto out = std::make_unique<MarketFake>();
  out->market = market;
  out->venue = std::move(venue);
  out->held = fake;
  out->on = [fake = fake.get(), add](std::string method, std::string path, Answer answer) {
    add(*fake, std::move(method), std::move(path), std::move(answer));
  };
  out->requests = [fake = fake.get()] { return fake->requests(); };
  if constexpr (requires { fake->limit(std::size_t{}, std::chrono::milliseconds{}); })
    out->limit = [fake = fake.get()](std::size_t requests, std::chrono::milliseconds window) {
      fake->limit(requests, window);
    };
  if constexpr (requires {
                  fake->address_limit(std::size_t{}, std::chrono::milliseconds{}, std::chrono::milliseconds{});
                })
    out->address_limit = [fake = fake.get()](std::size_t requests, std::chrono::milliseconds window,
                                             std::chrono::milliseconds ban) {
      fake->address_limit(requests, window, ban);
    };
  if constexpr (requires { fake->order_limit(std::size_t{}, std::chrono::milliseconds{}); })
    out->order_limit = [fake = fake.get()](std::size_t requests, std::chrono::milliseconds window) {
      fake->order_limit(requests, window);
    };
  out->key = std::string{key};
  out->secret = std::string{secret};
  out->passphrase = std::string{passphrase};
  return out;
}

// The fakes whose routes answer a reply rather than a body.
template <class Fake>
void add_reply(Fake& fake, std::string method, std::string path, Answer answer) {
  fake.on(std::move(method), std::move(path),
          [answer = std::move(answer)](const RecordedRequest& r) { return FakeReply::json(answer(r)); });
}

Answer text(std::string body) {
  return [body = std::move(body)](const RecordedRequest&) { return body; };
}

std::unique_ptr<MarketFake> bybit(Exchange market, std::string category, std::string recv_window) {
  auto fake = std::make_shared<bybit_test::FakeBybit>(std::move(category), std::move(recv_window));
  fake->set_last_price(kLastPrice);
  auto add = [](bybit_test::FakeBybit& f, std::string method, std::string path, Answer answer) {
    f.on(std::move(method), std::move(path), std::move(answer));
  };
  return hold(market, "bybit", fake, add, bybit_test::kKey, bybit_test::kSecret);
}

// A two-page instrument list: the first page without a cursor, the second for any cursor.
Answer pages(const MarketFake& fake, std::string_view first, std::string_view second) {
  return [one = fake.fixture(first), two = fake.fixture(second)](const RecordedRequest& r) {
    return r.query.find("cursor=") == std::string::npos ? one : two;
  };
}

std::unique_ptr<MarketFake> bybit_market(Exchange market) {
  switch (market) {
    case Exchange::BybitLinear: {
      auto fake = bybit(market, "linear", "15000");
      fake->serve("GET", "/v5/market/instruments-info",
                  fake->fixture("http_get_market_instruments_info_linear_lots.json"));
      return fake;
    }
    case Exchange::BybitInverse: {
      auto fake = bybit(market, "inverse", "15000");
      fake->on("GET", "/v5/market/instruments-info",
               pages(*fake, "http_get_market_instruments_info_inverse_page1.json",
                     "http_get_market_instruments_info_inverse_page2.json"));
      return fake;
    }
    case Exchange::BybitSpot:
    case Exchange::BybitSpotMargin: {
      auto fake = bybit(market, "spot", "5000");
      fake->serve("GET", "/v5/market/instruments-info",
                  fake->fixture("http_get_market_instruments_info_spot_lots.json"));
      return fake;
    }
    case Exchange::BybitOption: {
      auto fake = bybit(market, "option", "15000");
      fake->on("GET", "/v5/market/instruments-info",
               pages(*fake, "http_get_market_instruments_info_option_page1.json",
                     "http_get_market_instruments_info_option_page2.json"));
      return fake;
    }
    case Exchange::BybitCopyTrade: {
      auto fake = bybit(market, "", "15000");
      fake->serve("GET", "/contract/v3/public/copytrading/symbol/list",
                  fake->fixture("http_get_copytrading_symbol_list_copy_trade.json"));
      return fake;
    }
    default: return nullptr;
  }
}

std::unique_ptr<MarketFake> okx_market(Exchange market) {
  auto add = [](okx_test::FakeOkx& f, std::string method, std::string path, Answer answer) {
    add_reply(f, std::move(method), std::move(path), std::move(answer));
  };
  auto fake = hold(market, "okx", std::make_shared<okx_test::FakeOkx>(), add, okx_test::kKey, okx_test::kSecret,
                   okx_test::kPassphrase);
  switch (market) {
    case Exchange::OkxLinear:
      fake->serve("GET", "/api/v5/public/instruments", fake->fixture("http_get_public_instruments_swap.json"));
      break;
    case Exchange::OkxInverse:
      fake->serve("GET", "/api/v5/public/instruments", fake->fixture("http_get_public_instruments_swap_inverse.json"));
      break;
    case Exchange::OkxOption:
      fake->on("GET", "/api/v5/public/instruments",
               [btc = fake->fixture("http_get_public_instruments_option_btc.json"),
                eth = fake->fixture("http_get_public_instruments_option_eth.json")](const RecordedRequest& r) {
                 return r.query.find("instFamily=ETH-USD") != std::string::npos ? eth : btc;
               });
      break;
    case Exchange::OkxSpot:
    case Exchange::OkxSpotMargin:
      fake->serve("GET", "/api/v5/public/instruments", fake->fixture("http_get_public_instruments_spot.json"));
      break;
    default: return nullptr;
  }
  return fake;
}

std::unique_ptr<MarketFake> gateio_market(Exchange market) {
  auto add = [](gateio_test::FakeGateIo& f, std::string method, std::string path, Answer answer) {
    add_reply(f, std::move(method), std::move(path), std::move(answer));
  };
  auto fake = hold(market, "gateio", std::make_shared<gateio_test::FakeGateIo>(), add, gateio_test::kKey,
                   gateio_test::kSecret);
  switch (market) {
    case Exchange::GateIoLinear:
      fake->serve("GET", "/api/v4/futures/usdt/contracts",
                  fake->fixture("http_get_api_v4_futures_usdt_contracts.json"));
      fake->serve("GET", "/api/v4/futures/usdt/accounts",
                  fake->fixture("http_get_api_v4_futures_usdt_accounts_recorded.json"));
      // The open orders are listed with the price-triggered ones, which are none unless a test serves some.
      fake->serve("GET", "/api/v4/futures/usdt/price_orders", "[]");
      break;
    case Exchange::GateIoInverse:
      fake->serve("GET", "/api/v4/futures/btc/contracts/", fake->fixture("http_get_api_v4_futures_btc_contracts.json"));
      fake->serve("GET", "/api/v4/futures/btc/contracts", fake->fixture("http_get_api_v4_futures_btc_contracts.json"));
      fake->serve("GET", "/api/v4/account/detail", fake->fixture("http_get_api_v4_account_detail.json"));
      fake->serve("GET", "/api/v4/futures/btc/price_orders", "[]");
      break;
    case Exchange::GateIoOption:
      fake->on("GET", "/api/v4/options/contracts",
               [btc = fake->fixture("http_get_api_v4_options_contracts_btc_usdt.json"),
                eth = fake->fixture("http_get_api_v4_options_contracts_eth_usdt.json")](const RecordedRequest& r) {
                 if (r.query == "underlying=BTC_USDT") return btc;
                 if (r.query == "underlying=ETH_USDT") return eth;
                 return btc.substr(0, btc.rfind(']')) + "," + eth.substr(eth.find('[') + 1);
               });
      fake->serve("GET", "/api/v4/options/accounts", fake->fixture("http_get_api_v4_options_accounts.json"));
      break;
    case Exchange::GateIoSpot:
    case Exchange::GateIoSpotMargin:
      fake->serve("GET", "/api/v4/spot/currency_pairs/", fake->fixture("http_get_api_v4_spot_currency_pairs.json"));
      fake->serve("GET", "/api/v4/margin/cross/accounts", fake->fixture("http_get_api_v4_margin_cross_accounts.json"));
      break;
    default: return nullptr;
  }
  return fake;
}

std::unique_ptr<MarketFake> kucoin_market(Exchange market) {
  auto add = [](kucoin_spot_test::FakeKucoin& f, std::string method, std::string path, Answer answer) {
    add_reply(f, std::move(method), std::move(path), std::move(answer));
  };
  auto fake = hold(market, "kucoin", std::make_shared<kucoin_spot_test::FakeKucoin>(), add, kucoin_spot_test::kKey,
                   kucoin_spot_test::kSecret, kucoin_spot_test::kPassphrase);
  switch (market) {
    case Exchange::KucoinSpot:
    case Exchange::KucoinSpotMargin:
      fake->serve("GET", "/api/v2/symbols", fake->fixture("http_get_api_v2_symbols.json"));
      break;
    case Exchange::KucoinLinear:
    case Exchange::KucoinInverse:
      fake->serve("GET", "/api/v1/contracts/active", fake->fixture("http_get_api_v1_contracts_active.json"));
      // The open orders are listed with the untriggered stops, which are none unless a test serves some.
      fake->serve("GET", "/api/v1/stopOrders",
                  R"({"code":"200000","data":{"currentPage":1,"pageSize":1000,"totalNum":0,"totalPage":0,"items":[]}})");
      break;
    default: return nullptr;
  }
  return fake;
}

std::unique_ptr<MarketFake> binance_market(Exchange market) {
  // Market data needs the key only; every other route is signed.
  auto add = [](binance_test::FakeBinance& f, std::string method, std::string path, Answer answer) {
    auto reply = [answer = std::move(answer)](const RecordedRequest& r) { return FakeReply::json(answer(r)); };
    if (path.ends_with("/exchangeInfo") || path.ends_with("/depth"))
      f.on(std::move(method), std::move(path), std::move(reply));
    else
      f.on_signed(std::move(method), std::move(path), std::move(reply));
  };
  auto venue = std::make_shared<binance_test::FakeBinance>();
  venue->set_last_price(kLastPrice);
  auto fake = hold(market, "binance", std::move(venue), add, binance_test::kKey, binance_test::kSecret);
  switch (market) {
    case Exchange::BinanceLinear:
      fake->serve("GET", "/fapi/v1/exchangeInfo", fake->fixture("http_get_fapi_v1_exchangeInfo_linear.json"));
      break;
    case Exchange::BinanceInverse:
      fake->serve("GET", "/dapi/v1/exchangeInfo", fake->fixture("http_get_dapi_v1_exchangeInfo_inverse.json"));
      break;
    case Exchange::BinanceOption:
      fake->serve("GET", "/eapi/v1/exchangeInfo", fake->fixture("http_get_eapi_v1_exchangeInfo_option.json"));
      break;
    case Exchange::BinanceSpot:
      fake->serve("GET", "/api/v3/exchangeInfo", fake->fixture("http_get_api_v3_exchangeInfo_spot.json"));
      fake->serve("GET", "/sapi/v1/capital/config/getall",
                  fake->fixture("http_get_sapi_v1_capital_config_getall_spot.json"));
      // "Cancel order" names an order by "orderId" or "origClientOrderId": a cancel by client id has its route.
      fake->serve("DELETE", "/api/v3/order", fake->fixture("http_delete_api_v3_order_spot.json"));
      break;
    case Exchange::BinanceSpotMargin:
      fake->serve("GET", "/api/v3/exchangeInfo", fake->fixture("http_get_api_v3_exchangeInfo_spot_margin.json"));
      fake->serve("GET", "/sapi/v1/capital/config/getall",
                  fake->fixture("http_get_sapi_v1_capital_config_getall_spot.json"));
      fake->serve("DELETE", "/sapi/v1/margin/order",
                  fake->fixture("http_delete_sapi_v1_margin_order_spot_margin.json"));
      break;
    default: return nullptr;
  }
  return fake;
}

std::unique_ptr<MarketFake> mexc_market(Exchange market) {
  if (market == Exchange::MexcSpot) {
    auto add = [](mexc_futures_test::FakeMexcSpot& f, std::string method, std::string path, Answer answer) {
      auto reply = [answer = std::move(answer)](const RecordedRequest& r) { return FakeReply::json(answer(r)); };
      if (path.ends_with("/exchangeInfo") || path.ends_with("/depth"))
        f.on(std::move(method), std::move(path), std::move(reply));
      else
        f.on_signed(std::move(method), std::move(path), std::move(reply));
    };
    auto fake = hold(market, "mexc", std::make_shared<mexc_futures_test::FakeMexcSpot>(), add,
                     mexc_futures_test::kKey, mexc_futures_test::kSecret);
    fake->serve("GET", "/api/v3/exchangeInfo", fake->fixture("http_get_api_v3_exchangeInfo_mexc_spot.json"));
    // Spot v3 "Cancel Order" names an order by "orderId" or "origClientOrderId".
    fake->serve("DELETE", "/api/v3/order", fake->fixture("http_delete_api_v3_order_mexc_spot.json"));
    return fake;
  }
  if (market != Exchange::MexcLinear && market != Exchange::MexcInverse) return nullptr;
  auto add = [](mexc_futures_test::FakeMexc& f, std::string method, std::string path, Answer answer) {
    auto reply = [answer = std::move(answer)](const RecordedRequest& r) { return FakeReply::json(answer(r)); };
    if (path.find("/private/") == std::string::npos)
      f.on(std::move(method), std::move(path), std::move(reply));
    else
      f.on_signed(std::move(method), std::move(path), std::move(reply));
  };
  auto fake = hold(market, "mexc", std::make_shared<mexc_futures_test::FakeMexc>(), add, mexc_futures_test::kKey,
                   mexc_futures_test::kSecret);
  fake->serve("GET", "/api/v1/contract/detail", fake->fixture(mexc_futures_test::kContracts));
  return fake;
}

std::unique_ptr<MarketFake> bitmart_market(Exchange market) {
  using bitmart_test::Auth;
  // Public routes take nothing, a private GET the key, a POST the key and the signature.
  auto add = [](bitmart_test::FakeBitmart& f, std::string method, std::string path, Answer answer) {
    auto reply = [answer = std::move(answer)](const RecordedRequest& r) { return FakeReply::json(answer(r)); };
    const bool open = path.find("/public/") != std::string::npos || path.find("/symbols") != std::string::npos;
    const Auth auth = open ? Auth::None : method == "GET" ? Auth::Keyed : Auth::Signed;
    f.on(std::move(method), std::move(path), auth, std::move(reply));
  };
  auto fake = hold(market, "bitmart", std::make_shared<bitmart_test::FakeBitmart>(), add, bitmart_test::kKey,
                   bitmart_test::kSecret, bitmart_test::kMemo);
  switch (market) {
    case Exchange::BitmartLinear:
    case Exchange::BitmartInverse:
      fake->serve("GET", std::string{bitmart_test::kContractsPath}, fake->fixture(bitmart_test::kContracts));
      break;
    case Exchange::BitmartSpot:
      fake->serve("GET", "/spot/v1/symbols/details", fake->fixture("http_get_spot_v1_symbols_details_bitmart.json"));
      break;
    default: return nullptr;
  }
  return fake;
}

std::unique_ptr<MarketFake> zoomex_market(Exchange market) {
  if (market != Exchange::ZoomexLinear && market != Exchange::ZoomexInverse) return nullptr;
  const bool linear = market == Exchange::ZoomexLinear;
  auto add = [](zoomex_test::FakeZoomex& f, std::string method, std::string path, Answer answer) {
    add_reply(f, std::move(method), std::move(path), std::move(answer));
  };
  auto fake = hold(market, "zoomex",
                   std::make_shared<zoomex_test::FakeZoomex>(linear ? zoomex_test::Market::Linear
                                                                    : zoomex_test::Market::Inverse),
                   add, zoomex_test::kKey, zoomex_test::kSecret);
  fake->serve("GET", std::string{zoomex_test::kSymbolsPath},
              fake->fixture(linear ? "http_get_public_v1_symbols.json" : "http_get_public_v1_symbols_inverse.json"));
  return fake;
}

std::unique_ptr<MarketFake> other_market(Exchange market) {
  if (market == Exchange::ParadigmFutureSpreadDashboard) {
    auto add = [](paradigm_test::FakeParadigm& f, std::string method, std::string path, Answer answer) {
      add_reply(f, std::move(method), std::move(path), std::move(answer));
    };
    auto fake = hold(market, "paradigm", std::make_shared<paradigm_test::FakeParadigm>(), add, paradigm_test::kKey,
                     paradigm_test::kSecret);
    fake->serve("GET", "/v1/fs/strategies", fake->fixture("http_get_v1_fs_strategies.json"));
    return fake;
  }
  if (market == Exchange::GmexSpot) {
    auto add = [](gmex_spot_test::FakeGmex& f, std::string method, std::string path, Answer answer) {
      add_reply(f, std::move(method), std::move(path), std::move(answer));
    };
    auto gmex = std::make_shared<gmex_spot_test::FakeGmex>();
    auto fake = hold(market, "gmex", gmex, add, gmex_spot_test::kKey, gmex_spot_test::kSecret);
    fake->serve_body = [gmex = gmex.get()](std::string method, std::string path, std::string body) {
      gmex->serve(std::move(method), path, std::move(body));
    };
    fake->serve("GET", std::string{gmex_spot_test::kMarketListPath}, fake->fixture(gmex_spot_test::kMarketList));
    return fake;
  }
  return nullptr;
}

}  // namespace

void MarketFake::serve(std::string method, std::string path, std::string body) const {
  if (serve_body) return serve_body(std::move(method), std::move(path), std::move(body));
  on(std::move(method), std::move(path), text(std::move(body)));
}

void MarketFake::serve(const Served& route) const {
  serve(std::string{route.method}, std::string{route.path}, fixture(route.fixture));
}

std::string MarketFake::fixture(std::string_view name) const {
  return zt_testing::load_fixture("exchanges", venue, name);
}

std::vector<RecordedRequest> MarketFake::requests_after(std::size_t skip) const {
  auto all = requests();
  if (skip >= all.size()) return {};
  return {all.begin() + static_cast<std::ptrdiff_t>(skip), all.end()};
}

namespace {

// The member `field` of the JSON in `text` ("trigger.price" reads a nested one; the first of that name counts),
// as written without its quotes.
std::optional<std::string> json_member_sent(const std::string& text, std::string_view field) {
  std::size_t at = 0;
  for (std::string_view rest = field; at != std::string::npos && !rest.empty();) {
    const std::string_view name = rest.substr(0, rest.find('.'));
    rest = name.size() < rest.size() ? rest.substr(name.size() + 1) : std::string_view{};
    at = text.find("\"" + std::string{name} + "\":", at);
    if (at != std::string::npos) at += name.size() + 3;
  }
  if (at == std::string::npos) return std::nullopt;
  const std::size_t begin = text.find_first_not_of(" \"", at);
  if (begin == std::string::npos) return std::nullopt;
  return text.substr(begin, text.find_first_of("\",}", begin) - begin);
}

// The parameter `field` of a query or form body.
std::optional<std::string> form_parameter_sent(const std::string& form, std::string_view field) {
  const std::string parameter = std::string{field} + "=";
  std::size_t found = form.starts_with(parameter) ? 0 : form.find("&" + parameter);
  if (found == std::string::npos) return std::nullopt;
  found += found == 0 ? parameter.size() : parameter.size() + 1;
  return form.substr(found, form.find('&', found) - found);
}

// The query with every %XX written as its byte.
std::string query_percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned byte = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, byte, 16).ptr == text.data() + i + 3) {
      out.push_back(static_cast<char>(byte));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> text_sent(const RecordedRequest& request, std::string_view field) {
  if (auto member = json_member_sent(request.body, field)) return member;
  for (const std::string* form : {&request.query, &request.body})
    if (auto parameter = form_parameter_sent(*form, field)) return parameter;
  return json_member_sent(query_percent_decoded(request.query), field);
}

namespace {

// The member `name` at any depth of `value`, the first found walking members in order and lists entry by entry;
// "a.b" names the member "b" of the first member "a".
const zt_core::json::Value* member_at_any_depth(const zt_core::json::Value& value, std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot != std::string_view::npos) {
    const zt_core::json::Value* outer = member_at_any_depth(value, name.substr(0, dot));
    return outer == nullptr ? nullptr : member_at_any_depth(*outer, name.substr(dot + 1));
  }
  if (value.is_object()) {
    if (const zt_core::json::Value* member = value.find(name)) return member;
    for (const auto& [key, inner] : value.as_object())
      if (const zt_core::json::Value* found = member_at_any_depth(inner, name)) return found;
  } else if (value.is_array()) {
    for (const zt_core::json::Value& entry : value.as_array())
      if (const zt_core::json::Value* found = member_at_any_depth(entry, name)) return found;
  }
  return nullptr;
}

std::optional<std::string> json_wire(std::string_view text, std::string_view field) {
  if (text.empty() || (text.front() != '{' && text.front() != '[')) return std::nullopt;
  auto value = zt_core::json::from_str<zt_core::json::Value>(text);
  if (!value) return std::nullopt;
  const zt_core::json::Value* member = member_at_any_depth(*value, field);
  if (member == nullptr) return std::nullopt;
  return zt_core::json::to_string(*member);
}

}  // namespace

std::optional<std::string> wire_sent(const RecordedRequest& request, std::string_view field) {
  if (auto member = json_wire(request.body, field)) return member;
  for (const std::string* form : {&request.query, &request.body})
    if (auto parameter = form_parameter_sent(*form, field)) return query_percent_decoded(*parameter);
  // A JSON list sent as one parameter (Binance's "batchOrders"): its entries' members.
  for (const std::string* form : {&request.query, &request.body}) {
    const std::string decoded = query_percent_decoded(*form);
    for (std::size_t at = decoded.find("=["); at != std::string::npos; at = decoded.find("=[", at + 1)) {
      const std::size_t end = decoded.find('&', at);
      if (auto member = json_wire(std::string_view{decoded}.substr(at + 1, end == std::string::npos ? end : end - at - 1),
                                  field))
        return member;
    }
  }
  return std::nullopt;
}

void for_each_market(std::string_view table, const std::function<bool(Exchange, const Instrument&)>& check) {
  for (Exchange market : entities::all_exchanges()) {
    if (!zt_exchanges::client::Client::serves(market)) continue;
    SCOPED_TRACE(entities::to_string(market));
    const auto instrument = instrument_of(market);
    if (!instrument) {
      ADD_FAILURE() << "no instrument is listed for " << entities::to_string(market);
      continue;
    }
    if (!check(market, *instrument))
      ADD_FAILURE() << "the " << table << " table has no row for " << entities::to_string(market);
  }
}

std::optional<double> number_sent(const RecordedRequest& request, std::string_view field) {
  const std::string text = text_sent(request, field).value_or("");
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

namespace {

entities::CurrencyPair pair(std::string_view base, std::string_view quote) {
  return entities::CurrencyPair::make(base, quote);
}

entities::ExtraParams option(std::string_view delivery_ms, std::string_view strike, std::string_view type) {
  return {{"option_delivery_date", std::string{delivery_ms}},
          {"option_price", std::string{strike}},
          {"option_type", std::string{type}}};
}

}  // namespace

const zt_core::domain::exchanges::common::ExchangeError* exchange_error(
    const zt_core::domain::exchanges::rest_caller::UnifiedRestClientError& error) {
  const zt_core::Error* wrapped = error.exchange_error();
  return wrapped ? wrapped->find_payload<zt_core::domain::exchanges::common::ExchangeError>() : nullptr;
}

std::optional<Instrument> instrument_of(Exchange market) {
  static const entities::ExtraParams kLeverage{{"leverage", "5"}};
  static const std::map<Exchange, Instrument> kInstruments = {
      {Exchange::BybitLinear, {pair("BTC", "USDT")}},
      {Exchange::BybitInverse, {pair("BTC", "USD")}},
      {Exchange::BybitSpot, {pair("BTC", "USDT")}},
      {Exchange::BybitSpotMargin, {pair("BTC", "USDT")}},
      {Exchange::BybitOption, {pair("BTC", "USDT"), option("1703836800000", "40000", "C")}},
      {Exchange::BybitCopyTrade, {pair("BTC", "USDT")}},
      {Exchange::OkxLinear, {pair("BTC", "USDT")}},
      {Exchange::OkxInverse, {pair("BTC", "USD")}},
      {Exchange::OkxOption, {pair("BTC", "USD"), option("1711699200000", "50000", "c")}},
      {Exchange::OkxSpot, {pair("BTC", "USDT")}},
      {Exchange::OkxSpotMargin, {pair("BTC", "USDT")}},
      {Exchange::GateIoLinear, {pair("BTC", "USDT")}},
      {Exchange::GateIoInverse, {pair("BTC", "USD")}},
      {Exchange::GateIoOption, {pair("BTC", "USDT"), option("1719561600000", "60000", "call")}},
      {Exchange::GateIoSpot, {pair("BTC", "USDT")}},
      {Exchange::GateIoSpotMargin, {pair("BTC", "USDT")}},
      {Exchange::KucoinSpot, {pair("BTC", "USDT")}},
      {Exchange::KucoinSpotMargin, {pair("BTC", "USDT")}},
      {Exchange::KucoinLinear, {pair("BTC", "USDT"), kLeverage}},
      {Exchange::KucoinInverse, {pair("BTC", "USD"), kLeverage}},
      {Exchange::BinanceLinear, {pair("BTC", "USDT")}},
      {Exchange::BinanceInverse, {pair("BTC", "USD")}},
      {Exchange::BinanceOption, {pair("BTC", "USDT"), option("1711670400000", "60000", "Call")}},
      {Exchange::BinanceSpot, {pair("BTC", "USDT")}},
      {Exchange::BinanceSpotMargin, {pair("BTC", "USDT")}},
      {Exchange::MexcLinear, {pair("BTC", "USDT")}},
      {Exchange::MexcInverse, {pair("BTC", "USD")}},
      {Exchange::MexcSpot, {pair("MX", "USDT")}},
      {Exchange::BitmartLinear, {pair("BTC", "USDT")}},
      {Exchange::BitmartInverse, {pair("BTC", "USD")}},
      {Exchange::BitmartSpot, {pair("BTC", "USDT")}},
      {Exchange::ZoomexLinear, {pair("BTC", "USDT")}},
      {Exchange::ZoomexInverse, {pair("BTC", "USD")}},
      {Exchange::ParadigmFutureSpreadDashboard,
       {pair("BTC", "USD"), entities::ExtraParams{{"strategy_name", "BTC-PERPETUAL-BTC-28JUN24-FS"}}}},
      {Exchange::GmexSpot, {pair("BTC", "USDT")}},
  };
  const auto found = kInstruments.find(market);
  if (found == kInstruments.end()) return std::nullopt;
  return found->second;
}

std::unique_ptr<MarketFake> fake_of(Exchange market) {
  const std::string_view name = entities::debug_name(market);
  if (name.starts_with("Bybit")) return bybit_market(market);
  if (name.starts_with("Okx")) return okx_market(market);
  if (name.starts_with("GateIo")) return gateio_market(market);
  if (name.starts_with("Kucoin")) return kucoin_market(market);
  if (name.starts_with("Binance")) return binance_market(market);
  if (name.starts_with("Mexc")) return mexc_market(market);
  if (name.starts_with("Bitmart")) return bitmart_market(market);
  if (name.starts_with("Zoomex")) return zoomex_market(market);
  return other_market(market);
}

zt_core::Result<std::shared_ptr<zt_core::domain::exchanges::rest_caller::UnifiedRestClient>> connect(
    const MarketFake& fake) {
  auto credentials = entities::ExchangeCredentials::from_exchange_public(
      fake.market, entities::Environment::Mainnet, fake.key, fake.secret, fake.passphrase);
  return zt_core::block_on(zt_exchanges::client::Client::unified_rest_client(
      std::move(credentials), zt_core::cache::make_shared_cache(1000)));
}

}  // namespace market_fakes
