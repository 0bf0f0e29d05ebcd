// Construction of Live and LiveTestnet runtimes from an exchange key file: the file's checks and error lines, and
// a LiveTestnet runtime built on the live trader against a fake Bybit account.
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <fstream>

#include "kestrelia/trader/exchange_trader.hpp"
#include "kestrelia/trader/flags.hpp"
#include "runtime/support.hpp"
#include "support/fake_bybit_account.hpp"
#include "support/strategies.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/support.hpp"

namespace kestrelia::runtime {
namespace {

using Level = zt_core::log::Level;
using kestrelia::testing::kCandles;
using zt_core::domain::exchanges::entities::Exchange;

std::string key(std::string_view environment, std::string_view exchange = "bybit_linear") {
  return R"({"exchange":")" + std::string{exchange} + R"(","api_key":")" + std::string{bybit_test::kKey} +
         R"(","api_secret":")" + std::string{bybit_test::kSecret} + R"(","environment":")" + std::string{environment} +
         R"("})";
}

// The secret as a user might paste it into another field, with the reader's own wording around it.
const std::string kPastedSecret = std::string{bybit_test::kSecret} + "`, expected `testnet";

// A key file in a fresh directory, private to its owner unless `mode` says otherwise.
class KeyFile {
 public:
  explicit KeyFile(const std::string& text, ::mode_t mode = 0600) {
    std::ofstream{path_} << text;
    ::chmod(path_.c_str(), mode);
  }
  std::string path() const { return path_.string(); }

 private:
  testing::ScopedWorkingDirectory directory_;
  std::filesystem::path path_ = directory_.path() / "keys.json";
};

Result<Runtime> create(RuntimeConfig config) {
  return zt_core::block_on(Runtime::create(std::move(config), {}));
}

template <class Mode>
RuntimeConfig with_keys(std::optional<std::string> path, bool hedge_mode = false) {
  strategy::LiveStrategyParams p;
  p.candle_topics = {kCandles};
  p.hedge_mode = hedge_mode;
  p.exchange_keys_path = std::move(path);
  return RuntimeConfig{Mode{p, nullptr, "never-used-secret-id", "never-used-token"}};
}

TEST(LiveRun, KeyFileRefusalsSayWhatIsWrongWithoutShowingTheSecret) {
  zt_core::log::ScopedCapture capture{"kestrelia", Level::Error};
  zt_testing::ScopedEnv no_service{"MANAGEMENT_API_URL", std::nullopt};
  struct Case {
    std::string name;
    std::string text;
    ::mode_t mode;
    bool testnet;
    std::string error;      // the construction error, from its start
    std::string log_line;   // an error line that must be logged, from its start
  };
  const std::vector<Case> cases{
      {"two keys", "[" + key("testnet") + "," + key("testnet") + "]", 0600, true, "Provided more than one key",
       "Only one exchange is supported for exchange-keys from json feature as of right now."},
      {"no key", "[]", 0600, true, "Provided no key", ""},
      {"demo key in Live", "[" + key("demo") + "]", 0600, false, "Conflicting environment in retrieved api keys",
       "Provided api key for Testnet when attempting to run Live Trade."},
      {"mainnet key in LiveTestnet", "[" + key("mainnet") + "]", 0600, true,
       "Conflicting environment in retrieved api keys",
       "Provided api key for Mainnet when attempting to run LiveTestnet."},
      {"unreadable JSON", R"([{"exchange":"bybit_linear","api_key":"k","api_secret":12345678,"environment":"testnet"}])",
       0600, true, "Failed to parse exchange key file {path}: invalid type: integer, expected",
       "Failed to parse exchange api-keys from user-inputed file: "},
      {"secret in the exchange field", "[" + key("testnet", kPastedSecret) + "]", 0600, true,
       "Failed to parse exchange key file {path}: unknown variant, expected one of `BinanceSpot`, ",
       "Failed to parse exchange api-keys from user-inputed file: unknown variant, expected one of "},
      {"secret in the environment field", "[" + key(kPastedSecret) + "]", 0600, true,
       "Failed to parse exchange key file {path}: unknown variant, expected one of `Mainnet`, `Testnet`, `Demo` at "
       "line 1 column ",
       "Failed to parse exchange api-keys from user-inputed file: unknown variant, expected one of `Mainnet`"},
      {"secret as a string where a list belongs", "\"" + std::string{bybit_test::kSecret} + "\"", 0600, true,
       "Failed to parse exchange key file {path}: invalid type: string, expected a sequence at line 1 column ", ""},
      {"key of another exchange", "[" + key("testnet", "binance_linear") + "]", 0600, true,
       "Provided api key for binance_linear when the run is configured for bybit_linear",
       "Provided api key for binance_linear when the run is configured for bybit_linear"},
      {"loose permissions", "[" + key("testnet") + "]", 0644, true, "Exchange key file {path} is accessible by other",
       "Exchange key file {path} is accessible by other"},
      {"empty file", "", 0600, true, "Failed to parse exchange key file {path}: EOF while parsing a value at line 1",
       "Failed to parse exchange api-keys from user-inputed file: EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.sink().clear();
    KeyFile file{c.text, c.mode};
    auto config = c.testnet ? with_keys<config::LiveTestnet>(file.path()) : with_keys<config::Live>(file.path());
    auto runtime = create(std::move(config));
    ASSERT_FALSE(runtime);
    const auto with_path = [&](std::string text) {
      const auto at = text.find("{path}");
      return at == std::string::npos ? text : text.replace(at, 6, file.path());
    };
    EXPECT_EQ(runtime.error().message().rfind(with_path(c.error), 0), 0u) << runtime.error().message();
    bool logged = c.log_line.empty();
    for (const std::string& text : capture.sink().texts()) {
      logged = logged || text.rfind(with_path(c.log_line), 0) == 0;
      EXPECT_EQ(text.find(bybit_test::kSecret), std::string::npos) << text;
      EXPECT_EQ(text.find("12345678"), std::string::npos) << text;
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(runtime.error().message().find("12345678"), std::string::npos);
    EXPECT_EQ(runtime.error().message().find(bybit_test::kSecret), std::string::npos);
  }

  // A path that names no file, or a directory: the error says which path and what is wrong with it.
  testing::ScopedWorkingDirectory directory;
  struct Missing {
    std::string path;
    std::string error;
    std::string log_line;
  };
  for (const Missing& c : {Missing{"/nonexistent/keys.json", "Exchange key file /nonexistent/keys.json does not exist",
                                   "Failed to open exchange-keys file from provided path /nonexistent/keys.json: No "
                                   "such file or directory"},
                           Missing{directory.path().string(),
                                   "Exchange key file " + directory.path().string() + " is a directory, not a file",
                                   "Failed to open exchange-keys file from provided path " +
                                       directory.path().string() + ": Is a directory"}}) {
    SCOPED_TRACE(c.path);
    capture.sink().clear();
    auto missing = create(with_keys<config::Live>(c.path));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), c.error);
    EXPECT_TRUE(capture.sink().contains(c.log_line));
  }
}

// A live run reacts to its account's order updates: on a market that streams none it is refused before the key
// file, the management service or the exchange is asked anything (neither the missing file nor the absent
// service is met).
TEST(LiveRun, AMarketWithoutOrderUpdatesIsRefusedFirst) {
  zt_testing::ScopedEnv no_service{"MANAGEMENT_API_URL", std::nullopt};
  for (const auto exchange : {Exchange::OkxLinear, Exchange::GateIoLinear}) {
    const std::string name{zt_core::domain::exchanges::entities::to_string(exchange)};
    SCOPED_TRACE(name);
    strategy::LiveStrategyParams p;
    p.exchange = exchange;
    p.candle_topics = {kCandles};
    p.exchange_keys_path = "/nonexistent/keys.json";
    auto from_file = create(RuntimeConfig{config::Live{p, nullptr, "", ""}});
    p.exchange_keys_path.reset();
    auto from_service = create(RuntimeConfig{config::LiveTestnet{p, nullptr, "secret-id", "token"}});
    for (const auto* refused : {&from_file, &from_service}) {
      ASSERT_FALSE(*refused);
      EXPECT_EQ(refused->error().message().rfind(name + " is not supported at the moment: a live run needs", 0), 0u)
          << refused->error().message();
    }
  }
}

// A Live run that could not serve copy trading (its port taken, a bad server setting) is refused with that one
// cause before it logs in anywhere: the exchange sees no request, its stream no connection.
TEST(LiveRun, AServerThatCannotServeIsRefusedBeforeTheExchangeIsAsked) {
  kestrelia::testing::FakeAccount account;
  KeyFile file{"[" + key("mainnet") + "]"};
  asio::io_context io;
  asio::ip::tcp::acceptor taken{io, {asio::ip::make_address("127.0.0.1"), 0}};
  const auto port = taken.local_endpoint().port();
  struct Case {
    std::string bind, max_connections, cause, max_followers = "";
  };
  for (const Case& c : std::vector<Case>{
           {fmt::format("127.0.0.1:{}", port), "",
            fmt::format("Failed to listen on 127.0.0.1:{}: Address already in use", port)},
           {"127.0.0.1:0", "many", "KESTRELIA_SERVER_MAX_CONNECTIONS must be a whole number above 0, not many"},
           {"[localhost]:8000", "",
            "KESTRELIA_SERVER_BIND must be host:port, the host an IP address (an IPv6 one in brackets) or a host name, the port a number up to 65535 (127.0.0.1:8000, [::1]:8080, localhost:8000), not [localhost]:8000"},
           {"127.0.0.1:0", "", "KESTRELIA_SERVER_MAX_FOLLOWERS must be a whole number above 0, not 0", "0"}}) {
    SCOPED_TRACE(c.cause);
    zt_testing::ScopedEnv bind{"KESTRELIA_SERVER_BIND", c.bind};
    zt_testing::ScopedEnv cap{"KESTRELIA_SERVER_MAX_CONNECTIONS", c.max_connections};
    zt_testing::ScopedEnv followers{"KESTRELIA_SERVER_MAX_FOLLOWERS", c.max_followers};
    auto refused = create(with_keys<config::Live>(file.path()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.cause);
    EXPECT_TRUE(account.rest.requests().empty());
    EXPECT_TRUE(account.stream.connections().empty());
  }
}

TEST(LiveRun, LiveTestnetRunsOnTheLiveTraderOfTheKeyFile) {
  testing::ModeGuard mode{false};
  zt_core::log::ScopedCapture capture{"", Level::Trace};
  kestrelia::testing::FakeAccount account;
  account.position_index = 1;  // a hedge-mode account
  KeyFile file{"[" + key("testnet") + "]"};
  auto runtime = create(with_keys<config::LiveTestnet>(file.path(), true));
  ASSERT_TRUE(runtime) << runtime.error().message();
  EXPECT_TRUE(trader::HEDGE_MODE.load());
  // The runtime took its order-update subscription: the trader's private stream is open and logged in.
  ASSERT_TRUE(account.stream.wait_for([](const zt_testing::FakeWsServer& s) {
    return !s.connections().empty() && !s.connections().at(0).messages().empty();
  }));
  EXPECT_TRUE(kestrelia::testing::verified_login(account.stream.connections().at(0).messages().at(0)));
  EXPECT_FALSE(account.requests_to("/v5/account/info").empty());
  for (const std::string& text : capture.sink().texts()) EXPECT_EQ(text.find(bybit_test::kSecret), std::string::npos);
  testing::settle(std::move(*runtime));
}

}  // namespace
}  // namespace kestrelia::runtime
