// The venue stream fakes behind one face, one case per market.
#include "support/market_streams.hpp"

#include "bybit/ws/fake_private_stream.hpp"
#include "gateio/ws/fake_private_stream.hpp"
#include "okx/ws/fake_private_stream.hpp"
#include "support/fake_kucoin_stream.hpp"
#include "zt_testing/support.hpp"

namespace market_streams {
namespace {

using zt_core::domain::exchanges::entities::Environment;
using zt_core::domain::exchanges::entities::Exchange;
using zt_core::domain::exchanges::entities::ExchangeCredentials;

template <class Fake>
std::unique_ptr<StreamFake> hold(Exchange market, std::string venue, std::shared_ptr<Fake> fake,
                                 std::string_view key, std::string_view secret,
                                 std::string_view passphrase = "passphrase") {
  auto out = std::make_unique<StreamFake>(StreamFake{
      .held = fake,
      .ws = &fake->ws(),
      .venue = std::move(venue),
      .credentials = ExchangeCredentials::from_exchange_public(market, Environment::Mainnet, std::string{key},
                                                               std::string{secret}, std::string{passphrase})});
  return out;
}

}  // namespace

std::string StreamFake::fixture(std::string_view name) const {
  return zt_testing::load_fixture("exchanges", venue, name);
}

std::unique_ptr<StreamFake> stream_of(Exchange market) {
  switch (market) {
    case Exchange::BybitLinear:
    case Exchange::BybitInverse:
    case Exchange::BybitOption: {
      using bybit_private_test::Market;
      const Market of = market == Exchange::BybitLinear    ? Market::Linear
                        : market == Exchange::BybitInverse ? Market::Inverse
                                                           : Market::Option;
      return hold(market, "bybit", std::make_shared<bybit_private_test::FakePrivateStream>(of), bybit_test::kKey,
                  bybit_test::kSecret);
    }
    case Exchange::OkxLinear:
    case Exchange::OkxInverse:
    case Exchange::OkxOption: {
      using okx_private_test::Market;
      const Market of = market == Exchange::OkxLinear    ? Market::Linear
                        : market == Exchange::OkxInverse ? Market::Inverse
                                                         : Market::Option;
      return hold(market, "okx", std::make_shared<okx_private_test::FakePrivateStream>(of), okx_test::kKey,
                  okx_test::kSecret, okx_test::kPassphrase);
    }
    case Exchange::GateIoLinear:
    case Exchange::GateIoInverse:
    case Exchange::GateIoOption: {
      using gateio_private_test::Market;
      const Market of = market == Exchange::GateIoLinear    ? Market::Linear
                        : market == Exchange::GateIoInverse ? Market::Inverse
                                                            : Market::Option;
      return hold(market, "gateio", std::make_shared<gateio_private_test::FakePrivateStream>(of),
                  gateio_test::kKey, gateio_test::kSecret);
    }
    case Exchange::KucoinLinear:
    case Exchange::KucoinInverse:
      return hold(market, "kucoin", std::make_shared<kucoin_ws_test::FakeKucoinStream>(), kucoin_spot_test::kKey,
                  kucoin_spot_test::kSecret, kucoin_spot_test::kPassphrase);
    default: return nullptr;
  }
}

}  // namespace market_streams
