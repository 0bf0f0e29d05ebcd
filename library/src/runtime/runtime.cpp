// Building a runtime around its strategy, and the three requests the runtime itself sends.
#include "kestrelia/runtime/runtime.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "drivers.hpp"
#include "kestrelia/strategy/backtest_strategy.hpp"
#include "kestrelia/strategy/live_strategy.hpp"
#include "kestrelia/trader/exchange_trader.hpp"
#include "kestrelia/trader/flags.hpp"
#include "kestrelia/trader/management.hpp"
#include "request_handler.hpp"
#include "run.hpp"
#include "zt_core/client/endpoint.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/serial_executor.hpp"

namespace kestrelia::runtime {

namespace {

// The instrument cache a live run shares with its trader's connectors.
constexpr std::size_t kLiveCacheEntries = 1000;

asio::awaitable<Result<>> done() { co_return Result<>{}; }

asio::awaitable<Result<>> failed(Error error) { co_return std::unexpected(std::move(error)); }

// The one place a response becomes the outcome of the runtime's own request: a response that carries an error
// is the call's error. Taken as served, a row the trader refused or a result it could not write would pass as
// done, and the run would go on, or end as a success, without a word.
Result<> outcome(const StrategyResponse& response) {
  if (auto error = response.error())
    return std::unexpected(Error::with_payload(std::move(*error), detail::RefusedByStrategy{}));
  return {};
}

// Awaits a request made with the request function; its outcome as `outcome` reads it.
asio::awaitable<Result<>> served(asio::awaitable<Result<StrategyResponse>> exchange) {
  auto response = co_await std::move(exchange);
  if (!response) co_return std::unexpected(response.error());
  co_return outcome(*response);
}

// Whether the strategy started a backtest pass, as its response to StartBacktestPass tells.
asio::awaitable<Result<bool>> pass_started(asio::awaitable<Result<StrategyResponse>> exchange) {
  auto response = co_await std::move(exchange);
  if (!response) co_return std::unexpected(response.error());
  if (auto refused = outcome(*response); !refused) co_return std::unexpected(refused.error());
  const auto* started = std::get_if<strategy::response::StartBacktestPass>(&*response);
  if (started == nullptr)
    co_return fail(fmt::format("The strategy answered StartBacktestPass with {}", response->name()));
  co_return *started->response;
}

// Serves `request` in this call when the strategy is idle: nothing to await then, unless the response carries an
// error, which the awaitable returned yields. Otherwise the request over the bus.
std::optional<asio::awaitable<Result<>>> served_unless_at_once(const StrategyRequestFn& request_fn,
                                                               StrategyRequest request) {
  if (auto response = request_fn.answer_in_call(request)) {
    auto result = outcome(*response);
    if (result) return std::nullopt;
    return failed(std::move(result.error()));
  }
  return served(request_fn(std::move(request)));
}

template <class Strategy>
asio::awaitable<Result<std::unique_ptr<strategy::StatefulStrategy>>> build_strategy(
    typename Strategy::Params params, SharedNotification notification,
    std::unique_ptr<trader::StatefulTrader> trader) {
  auto builder = Strategy::builder().params(std::move(params)).trader(std::move(trader));
  if (notification) builder = std::move(builder).notification(std::move(notification));
  auto built = co_await std::move(builder).build();
  if (!built) co_return std::unexpected(built.error());
  co_return std::unique_ptr<strategy::StatefulStrategy>{std::move(*built)};
}

// The simulated trader serves Backtest and Paper alike.
asio::awaitable<Result<std::unique_ptr<strategy::StatefulStrategy>>> build_simulation(const RuntimeConfig& config,
                                                                                      const RuntimeOptions& options) {
  if (const auto* backtest = std::get_if<config::Backtest>(&config)) {
    if (auto period = detail::check_backtest_period(backtest->params); !period) co_return std::unexpected(period.error());
    auto trader = co_await trader::LocalTrader::create(backtest->params, options.local_trader);
    if (!trader) co_return std::unexpected(trader.error());
    trader::HEDGE_MODE.store(backtest->params.hedge_mode);
    co_return co_await build_strategy<strategy::BacktestStrategy>(backtest->params, backtest->notification,
                                                                  std::move(*trader));
  }
  const auto& paper = std::get<config::Paper>(config);
  trader::HEDGE_MODE.store(paper.params.hedge_mode);
  auto trader = co_await trader::LocalTrader::create(paper.params, options.local_trader);
  if (!trader) co_return std::unexpected(trader.error());
  co_return co_await build_strategy<strategy::LiveStrategy>(paper.params, paper.notification, std::move(*trader));
}

namespace entities = zt_core::domain::exchanges::entities;
using entities::Environment;
using entities::Exchange;
using entities::ExchangeCredentials;

// The reader's error without any value of the file. Every value of a key file may be a secret (one pasted into
// the wrong field, say), and the reader's texts quote what they met: "invalid type: string \"…\", expected …",
// "unknown variant `…`, expected one of …". What is kept is the kind of value met, what was expected and where.
std::string without_values(const zt_core::json::Error& error) {
  std::string message = error.message();
  constexpr std::string_view kQuotingLeads[] = {"invalid type: ", "invalid value: ", "unknown variant",
                                                "unknown field"};
  for (std::string_view lead : kQuotingLeads) {
    if (!message.starts_with(lead)) continue;
    // The expectation is the reader's own text and comes last; the value before it may hold any text, ", expected"
    // and quotes included, so it is found from the end.
    std::size_t tail = message.size();
    for (std::string_view what : {", expected ", ", there are no "}) {
      const std::size_t at = message.rfind(what);
      if (at != std::string::npos && at >= lead.size() && (tail == message.size() || at > tail)) tail = at;
    }
    // "string", "integer", "floating point": the words before the quoted value.
    const std::size_t quote = std::min(message.find_first_of("`\"", lead.size()), tail);
    std::string kind = message.substr(lead.size(), quote - lead.size());
    while (!kind.empty() && kind.back() == ' ') kind.pop_back();
    message = std::string{lead} + kind + message.substr(tail);
    break;
  }
  if (error.has_position()) message += fmt::format(" at line {} column {}", error.line(), error.column());
  return message;
}

// The open descriptor of a file, closed with it.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path) : fd_{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)} {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int fd() const noexcept { return fd_; }

 private:
  int fd_;
};

// The text of the key file, or a refusal that names the file and says what is wrong with it. The checks look at the
// open file, not at its path again, so what is checked is what is read; non-blocking, so that a pipe in the file's
// place is refused instead of waited on.
Result<std::string> key_file_text(const std::string& path, bool testnet) {
  const auto log_open_failure = [&](int error) {
    ZT_LOG_ERROR(kLogTarget, "Failed to open {} file from provided path {}: {}",
                 testnet ? "exchange api-keys" : "exchange-keys", path,
                 std::error_code{error, std::generic_category()}.message());
  };
  const OpenFile file{path};
  if (file.fd() < 0) {
    const int error = errno;
    log_open_failure(error);
    if (error == ENOENT) return fail(fmt::format("Exchange key file {} does not exist", path));
    return fail(fmt::format("Failed to open exchange key file {}: {}", path,
                            std::error_code{error, std::generic_category()}.message()));
  }
  struct ::stat status {};
  if (::fstat(file.fd(), &status) != 0)
    return fail(fmt::format("Failed to read exchange key file {}: {}", path,
                            std::error_code{errno, std::generic_category()}.message()));
  if (S_ISDIR(status.st_mode)) {
    log_open_failure(EISDIR);
    return fail(fmt::format("Exchange key file {} is a directory, not a file", path));
  }
  if (!S_ISREG(status.st_mode)) return fail(fmt::format("Exchange key file {} is not a regular file", path));
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    std::string message = fmt::format(
        "Exchange key file {} is accessible by other users (mode {:04o}); restrict it to its owner (chmod 600)", path,
        status.st_mode & 07777);
    ZT_LOG_ERROR(kLogTarget, "{}", message);
    return fail(std::move(message));
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    const ::ssize_t got = ::read(file.fd(), chunk, sizeof chunk);
    if (got == 0) return text;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return fail(fmt::format("Failed to read exchange key file {}: {}", path,
                              std::error_code{errno, std::generic_category()}.message()));
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

// The one credential of an exchange key file: a JSON array of credentials holding exactly one, for the run's
// exchange and environment. The file must be private to its owner: it holds the account's secret.
Result<ExchangeCredentials> read_key_file(const std::string& path, Exchange exchange, bool testnet) {
  auto text = key_file_text(path, testnet);
  if (!text) return std::unexpected(text.error());
  auto keys = zt_core::json::from_str<std::vector<ExchangeCredentials>>(*text);
  if (!keys) {
    const std::string reason = without_values(keys.error());
    ZT_LOG_ERROR(kLogTarget, "Failed to parse exchange api-keys from user-inputed file: {}", reason);
    return fail(fmt::format("Failed to parse exchange key file {}: {}", path, reason));
  }
  if (keys->size() > 1) {
    ZT_LOG_ERROR(kLogTarget, "Only one exchange is supported for exchange-keys from json feature as of right now.");
    return fail("Provided more than one key");
  }
  if (keys->empty()) return fail("Provided no key: the exchange key file holds an empty list");
  if (keys->front().environment() != (testnet ? Environment::Testnet : Environment::Mainnet)) {
    ZT_LOG_ERROR(kLogTarget, "{}", testnet ? "Provided api key for Mainnet when attempting to run LiveTestnet."
                                           : "Provided api key for Testnet when attempting to run Live Trade.");
    return fail("Conflicting environment in retrieved api keys");
  }
  // A key of another market would have the run trade there while everything it reports names the configured one.
  if (keys->front().exchange() != exchange) {
    std::string message = fmt::format("Provided api key for {} when the run is configured for {}",
                                      entities::to_string(keys->front().exchange()), entities::to_string(exchange));
    ZT_LOG_ERROR(kLogTarget, "{}", message);
    return fail(std::move(message));
  }
  return std::move(keys->front());
}

// The credential of a live run: from the key file when the parameters name one, else the stored secret.
asio::awaitable<Result<ExchangeCredentials>> live_credentials(const strategy::LiveStrategyParams& params,
                                                              const std::string& secret_id,
                                                              const std::string& access_token, bool testnet) {
  if (params.exchange_keys_path) co_return read_key_file(*params.exchange_keys_path, params.exchange, testnet);
  // Asked with an empty token, the service answers "invalid token", which sends the user after a token they
  // never gave.
  if (access_token.empty() || secret_id.empty())
    co_return fail(fmt::format("No exchange credential was given: the configuration names no exchange key file "
                               "(exchange_keys) and {}, so the management service was not asked",
                               access_token.empty() ? "no access token (access_token)"
                                                    : "no stored secret (secret_id)"));
  // Made outside the co_await: GCC 12 destroys the converted temporaries of a co_await expression twice.
  auto fetching = trader::management::fetch_exchange_credential(
      secret_id, access_token, params.exchange, testnet ? Environment::Testnet : Environment::Mainnet);
  co_return co_await std::move(fetching);
}

// The copy-trading server's port and settings, checked before anything is logged in to: a run that could not
// serve would otherwise fail only once it has logged in to the exchange and started, with the server's error
// behind the event loop's.
Result<> bind_server(server::ServerOptions& options) {
  if (options.listener) return {};
  auto listener = server::bind_listener(options);
  if (!listener) return std::unexpected(listener.error());
  options.listener = std::move(*listener);
  return {};
}

// `serving`: the options of the copy-trading server a Live run serves; nullptr for LiveTestnet.
template <class Mode>
asio::awaitable<Result<std::unique_ptr<strategy::StatefulStrategy>>> build_live(const Mode& mode, bool testnet,
                                                                                const RuntimeOptions& options,
                                                                                server::ServerOptions* serving) {
  // A live run reacts to its account's order updates: without their stream it is refused before the management
  // service or the exchange is asked anything.
  if (auto streamed = trader::ExchangeTrader::streams_order_updates(mode.params.exchange); !streamed)
    co_return std::unexpected(Error::wrap(streamed.error().message() +
                                              ": a live run needs the account's order updates, which only Bybit "
                                              "spot, linear, option and inverse accounts stream",
                                          streamed.error()));
  if (serving) {
    // On the blocking pool: a host name to bind is resolved on the way.
    auto bound = co_await zt_core::run_blocking([serving] { return bind_server(*serving); });
    if (!bound) co_return std::unexpected(bound.error());
  }
  trader::HEDGE_MODE.store(mode.params.hedge_mode);
  auto credential = co_await live_credentials(mode.params, mode.secret_id, mode.access_token, testnet);
  if (!credential) co_return std::unexpected(credential.error());
  auto building = trader::ExchangeTrader::create(std::move(*credential),
                                                 zt_core::cache::make_shared_cache(kLiveCacheEntries), mode.params,
                                                 options.exchange_trader);
  auto trader = co_await std::move(building);
  if (!trader) co_return std::unexpected(trader.error());
  co_return co_await build_strategy<strategy::LiveStrategy>(mode.params, mode.notification, std::move(*trader));
}

}  // namespace

asio::awaitable<Result<Runtime>> Runtime::create(RuntimeConfig config, RuntimeHandler handler, RuntimeOptions options) {
  // Before anything is read or sent: the key file, the management service, the instrument list.
  if (auto endpoints = zt_core::client::check_endpoints(); !endpoints) co_return std::unexpected(endpoints.error());
  if (auto settings = check_settings(config); !settings) co_return std::unexpected(settings.error());
  if (const auto* live = std::get_if<config::Live>(&config)) {
    auto strategy = co_await build_live(*live, false, options, &options.server);
    if (!strategy) co_return std::unexpected(strategy.error());
    co_return co_await assemble(std::move(config), std::move(handler), std::move(*strategy), std::move(options));
  }
  if (const auto* live = std::get_if<config::LiveTestnet>(&config)) {
    auto strategy = co_await build_live(*live, true, options, nullptr);
    if (!strategy) co_return std::unexpected(strategy.error());
    co_return co_await assemble(std::move(config), std::move(handler), std::move(*strategy), std::move(options));
  }
  if (std::holds_alternative<config::Backtest>(config) && options.run_executor)
    options.local_trader.forward_executor = options.run_executor;
  auto strategy = co_await build_simulation(config, options);
  if (!strategy) co_return std::unexpected(strategy.error());
  co_return co_await assemble(std::move(config), std::move(handler), std::move(*strategy), std::move(options));
}

Runtime::Runtime(RuntimeConfig config, RuntimeHandler handler, RuntimeOptions options, TraderReceivers receivers,
                 std::shared_ptr<detail::ServeGate> gate, StrategyRequestFn door, zt_core::Executor strand)
    : config_{std::move(config)},
      handler_{std::move(handler)},
      trader_rx_{std::move(receivers)},
      gate_{std::move(gate)},
      door_{std::move(door)},
      options_{std::move(options)},
      strand_{std::move(strand)} {}

Runtime::~Runtime() {
  // The trader's subscriptions go before the request function: its last copy closing ends the runtime's request
  // handler, which drops the strategy and its trader, and the trader's forwarding tasks then find nobody
  // subscribed and end quietly instead of reporting a stream lost under a listener.
  [[maybe_unused]] auto subscriptions = std::move(trader_rx_);
}

asio::awaitable<Result<Runtime>> Runtime::assemble(RuntimeConfig config, RuntimeHandler handler,
                                                   std::unique_ptr<strategy::StatefulStrategy> strategy,
                                                   RuntimeOptions options) {
  if (!strategy || !strategy->trader()) co_return fail("A runtime needs a strategy that holds a trader");
  trader::StatefulTrader& trader = *strategy->trader_mut();
  // A backtest hands the order updates and trades on itself between the rows it replays, and a Paper run between
  // the steps of its feed, so both read them off the trader as soon as they are published (see
  // detail::TraderEvents); the event loop of a live run reads the trader's two subscriptions on their own (the
  // interface's default).
  const bool backtest = std::holds_alternative<config::Backtest>(config);
  const bool stepped = backtest || std::holds_alternative<config::Paper>(config);
  // A run on live data serves its own deliveries (a candle, an order update) before the strategy's calls: a
  // burst of orders then never holds them up past their time limit. A backtest keeps every request in the order
  // made, so that a run's outcome never depends on how its requests interleave.
  auto channels = RuntimeChannels::create(backtest ? CallOrder::AsMade : CallOrder::DeliveriesFirst);
  auto subscribing = stepped ? trader.subscribe_step_events() : trader.Trader::subscribe_step_events();
  auto order_events = co_await std::move(subscribing);
  if (!order_events) co_return std::unexpected(order_events.error());
  auto market_updates = co_await trader.subscribe_market_update();
  if (!market_updates) co_return std::unexpected(market_updates.error());
  auto active_orders = co_await trader.subscribe_active_order_interval();
  if (!active_orders) co_return std::unexpected(active_orders.error());

  if (auto ready = co_await strategy->init(); !ready) co_return std::unexpected(ready.error());
  // The copy-trade server cancels the followers' copies of the orders the leader's trader gives up following.
  if (!options.server.leader_lost_orders) options.server.leader_lost_orders = trader.lost_orders();

  auto strand = zt_core::make_strand(options.run_executor ? *options.run_executor
                                                         : zt_core::runtime().continuation_executor());
  // Paper and live runs serve a request on its caller's strand when the handler is idle: the strategy then
  // reacts to a candle without two hand-overs per request. Only while nobody watches the requests: the queue's own
  // receiver of their channel is the one it has then (see ServeGate). A backtest's callers and handler take
  // turns on the thread of its executor instead: a request that never waits is served in its caller's call (see
  // AtOnceLane). Each run has its own queue, handler and lane (see detail::Run); these are the runtime's own, for
  // the requests made between runs, which the handler of a run never meets: start() waits for this one's serve
  // to end, and refuses its calls until the run has ended.
  auto gate = std::make_shared<detail::ServeGate>(std::move(strategy), backtest ? 0 : 1);
  auto lane = backtest && options.run_executor ? std::make_shared<detail::AtOnceLane>() : nullptr;
  StrategyRequestFn door{channels, options.strategy_response_timeout, gate, lane};
  // On a host's executor every job runs on one thread anyway; a strand of its own lets the handler answer a
  // request that a callback makes while the run's strand is busy calling that very callback. Nobody listens for
  // its shutdown signal: a run's watcher ends with its run.
  detail::spawn_request_handler(detail::HandlerChannels::take(channels), gate,
                                zt_core::sync::mpsc::bounded<ShutdownSignal>(1).first,
                                options.run_executor ? zt_core::make_strand(*options.run_executor) : strand,
                                std::move(lane));
  ZT_LOG_INFO(kLogTarget, "Spawned an async task for handling strategy requests");

  co_return Runtime{std::move(config),
                    std::move(handler),
                    options,
                    TraderReceivers{std::move(order_events->order_updates), std::move(order_events->trades),
                                    std::move(*market_updates), std::move(*active_orders)},
                    std::move(gate),
                    std::move(door),
                    std::move(strand)};
}

namespace detail {

std::optional<asio::awaitable<Result<>>> strategy_update_unless_served(
    const StrategyRequestFn& requests, DataRow update, CurrencyPair symbol,
    trader::RowClose close) {
  return served_unless_at_once(
      requests, strategy::request::Update{strategy::new_request_id(), std::move(update), std::move(symbol), close});
}

std::optional<asio::awaitable<Result<>>> advance_clock_unless_served(const StrategyRequestFn& requests,
                                                                     zt_core::utils::time::DateTime at) {
  return served_unless_at_once(requests, strategy::request::AdvanceClock{strategy::new_request_id(), at});
}

asio::awaitable<Result<>> update_backtest_performance(const StrategyRequestFn& requests) {
  return served(requests(StrategyRequest{strategy::request::UpdateBacktestPerformance{strategy::new_request_id()}}));
}

asio::awaitable<Result<bool>> start_backtest_pass(const StrategyRequestFn& requests) {
  return pass_started(requests(StrategyRequest{strategy::request::StartBacktestPass{strategy::new_request_id()}}));
}

asio::awaitable<Result<>> write_backtest_result(const StrategyRequestFn& requests) {
  return served(requests(StrategyRequest{strategy::request::WriteBacktestResult{strategy::new_request_id()}}));
}

}  // namespace detail

asio::awaitable<Result<>> Runtime::strategy_update(DataRow update, CurrencyPair symbol) const {
  auto pending = strategy_update_unless_served(std::move(update), std::move(symbol));
  return pending ? std::move(*pending) : done();
}

std::optional<asio::awaitable<Result<>>> Runtime::strategy_update_unless_served(
    DataRow update, CurrencyPair symbol, trader::RowClose close) const {
  return detail::strategy_update_unless_served(door_, std::move(update), std::move(symbol), close);
}

asio::awaitable<Result<>> Runtime::update_backtest_performance() const {
  return detail::update_backtest_performance(door_);
}

std::optional<asio::awaitable<Result<>>> Runtime::advance_clock_unless_served(
    zt_core::utils::time::DateTime at) const {
  return detail::advance_clock_unless_served(door_, at);
}

asio::awaitable<Result<bool>> Runtime::start_backtest_pass() const { return detail::start_backtest_pass(door_); }

asio::awaitable<Result<>> Runtime::write_backtest_result() const { return detail::write_backtest_result(door_); }

}  // namespace kestrelia::runtime
