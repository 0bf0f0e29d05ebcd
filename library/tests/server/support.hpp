// Test support of the copy-trade server: an identity provider's keys and tokens made with OpenSSL at test time,
// a plain HTTP/1.1 client for loopback, and a follower trader factory whose traders record what the followers do
// and publish what the test tells them to.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kestrelia/server/server.hpp"
#include "kestrelia/trader/common.hpp"
#include "kestrelia/trader/management.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/sync/event.hpp"
#include "zt_core/sync/mpsc.hpp"
#include "zt_core/text/encoding.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/support.hpp"

namespace kestrelia::testing {

// An exchange that is down answers a 503, as the live connectors tell it: the kind travels beside the text.
// A request kept back unsent by the exchange's hold on its route, 2 ms of which are left.
inline Error held(std::string_view held_back = "cancels") {
  using zt_core::domain::exchanges::common::ExchangeError;
  using zt_core::domain::exchanges::common::ExchangeErrorType;
  ExchangeError error = ExchangeError::make(ExchangeErrorType::rate_limit(std::chrono::milliseconds{2}),
                                            fmt::format("request not sent: the exchange holds this account's {} back",
                                                        held_back));
  error.held = true;
  return Error::with_payload(error.to_string(), error);
}

inline Error unavailable() {
  using zt_core::domain::exchanges::common::ExchangeError;
  using zt_core::domain::exchanges::common::ExchangeErrorKind;
  return Error::with_payload("503 Service Unavailable",
                             ExchangeError::of(ExchangeErrorKind::ServiceUnavailable, "503 Service Unavailable"));
}


using namespace std::chrono_literals;
using trader::CurrencyPair;
using trader::Exchange;
using trader::UnifiedOrderUpdate;
using zt_core::domain::exchanges::entities::OrderSide;

inline std::string base64url(std::string_view bytes) {
  std::string text = zt_core::text::base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

// An RSA key pair of the test's identity provider.
class SigningKey {
 public:
  explicit SigningKey(unsigned bits = 2048) : key_{EVP_RSA_gen(bits), EVP_PKEY_free} {
    if (!key_) throw std::runtime_error("cannot generate an RSA key");
  }

  std::string public_pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio{BIO_new(BIO_s_mem()), BIO_free};
    PEM_write_bio_PUBKEY(bio.get(), key_.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string{data, static_cast<std::size_t>(size)};
  }

  std::string sign_rs256(std::string_view text) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    std::size_t size = 0;
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get());
    EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::string signature(size, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(text.data()), text.size());
    signature.resize(size);
    return signature;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

inline std::string hs256(std::string_view secret, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &size);
  return std::string{reinterpret_cast<const char*>(digest), size};
}

inline std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

inline constexpr std::string_view kIssuer = "https://kestrelia-test.eu.auth0.com/";

// A payload with the test issuer, the user as subject and an expiry an hour ahead, unless told otherwise.
inline std::string claims(std::string_view user, std::int64_t exp_offset_s = 3600, std::string_view issuer = kIssuer) {
  return fmt::format(R"({{"iss":"{}","sub":"{}","aud":"kestrelia","iat":{},"exp":{}}})", issuer, user, unix_now(),
                     unix_now() + exp_offset_s);
}

inline std::string rs256_token(const SigningKey& key, std::string_view payload,
                               std::string_view header = R"({"alg":"RS256","typ":"JWT"})") {
  const std::string signed_part = base64url(header) + "." + base64url(payload);
  return signed_part + "." + base64url(key.sign_rs256(signed_part));
}

// Points the server's sign-in at `key` and the test issuer for the life of the guard.
class ScopedIdentityProvider {
 public:
  explicit ScopedIdentityProvider(const SigningKey& key)
      : domain_{"AUTH0_DOMAIN", std::string{kIssuer}}, public_key_{"AUTH0_PUBLIC_KEY", key.public_pem()} {}

 private:
  zt_testing::ScopedEnv domain_;
  zt_testing::ScopedEnv public_key_;
};

struct HttpReply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
};

// One request on a fresh loopback connection.
inline HttpReply http_request(std::uint16_t port, std::string method, std::string target, std::string body = {},
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
  namespace http = boost::beast::http;
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> request{http::string_to_verb(method), target, 11};
  if (request.method() == http::verb::unknown) request.method_string(method);
  request.set(http::field::host, "127.0.0.1");
  for (auto& [name, value] : headers) request.set(name, value);
  request.body() = std::move(body);
  request.prepare_payload();
  http::write(socket, request);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(16 * 1024 * 1024);
  http::read(socket, buffer, parser);
  HttpReply reply{static_cast<int>(parser.get().result_int()), parser.get().body(), {}};
  for (const auto& field : parser.get()) {
    std::string name{field.name_string()};
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[name] = std::string{field.value()};
  }
  return reply;
}

// Raw bytes in, the status line's code out (0 when the server closed without answering).
inline int raw_request(std::uint16_t port, std::string_view bytes) {
  namespace http = boost::beast::http;
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(socket, asio::buffer(bytes));
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  boost::system::error_code ec;
  http::read(socket, buffer, response, ec);
  return ec ? 0 : static_cast<int>(response.result_int());
}

// A loopback connection that sends whatever it is given and reads the responses one by one, each under a
// deadline, so that a server which never answers fails the test instead of hanging it.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : socket_{io_} {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  }

  // Errors are ignored: the server may already have refused and closed.
  void send(std::string_view bytes) {
    boost::system::error_code ignored;
    asio::write(socket_, asio::buffer(bytes), ignored);
  }

  // The status of the next response; 0 when the connection ended (or `limit` passed) first.
  int next_status(std::chrono::milliseconds limit = 10s) {
    namespace http = boost::beast::http;
    http::response<http::string_body> response;
    const auto ec = run(limit, [&](auto handler) { http::async_read(socket_, buffer_, response, handler); });
    return ec ? 0 : static_cast<int>(response.result_int());
  }

  // True when the server closed the connection within `limit` without sending anything more.
  bool closed(std::chrono::milliseconds limit = 10s) {
    char byte = 0;
    const auto ec = run(limit, [&](auto handler) { socket_.async_read_some(asio::buffer(&byte, 1), handler); });
    return buffer_.size() == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
  }

 private:
  template <class Start>
  boost::system::error_code run(std::chrono::milliseconds limit, Start start) {
    boost::system::error_code result = asio::error::timed_out;
    start([&](boost::system::error_code ec, std::size_t) { result = ec; });
    io_.restart();
    io_.run_for(limit);
    if (!io_.stopped()) {
      socket_.cancel();
      io_.restart();
      io_.run();
      result = asio::error::timed_out;
    }
    return result;
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// The response side of a leader whose requests a test sends itself and never answers.
inline zt_core::sync::BroadcastReceiver<strategy::StrategyResponse> no_responses() {
  return zt_core::sync::broadcast<strategy::StrategyResponse>(4).second;
}

inline std::pair<std::string, std::string> bearer(std::string token) {
  return {"Authorization", "Bearer " + std::move(token)};
}

// The exchange id of the order a fake account with this prefix placed under the client id `id`.
inline std::string exchange_id_of(const std::string& prefix, const std::string& id) {
  return id.starts_with(prefix + "-") ? prefix + "-x" + id.substr(prefix.size() + 1) : id + "-x";
}

// A live-kind trader that records, under its own lock, what a follower's strategy asks of it; tests publish
// trades and market updates through its senders.
class RecordingTrader final : public trader::StatefulTrader {
 public:
  std::shared_ptr<std::atomic<int>> alive;
  trader::Sender<trader::Trade> trade_tx = zt_core::sync::broadcast<trader::Trade>(64).first;
  trader::Sender<trader::MarketUpdate> market_update_tx = zt_core::sync::broadcast<trader::MarketUpdate>(64).first;
  // The follower's own orders' updates, as its account's stream would tell them.
  trader::Sender<UnifiedOrderUpdate> order_update_tx = zt_core::sync::broadcast<UnifiedOrderUpdate>(64).first;
  std::string prefix = "own";
  // Placements wait for this event until it fires, as on an account that answers slowly.
  std::shared_ptr<zt_core::sync::Event> placement_gate;
  // The exchange takes each order at once, and its answer waits for this event until it fires.
  std::shared_ptr<zt_core::sync::Event> answer_gate;
  // Each order placed is filled at once, and its stream tells so before the placement is answered.
  bool fills_at_once = false;
  // So many of the next placements, and of the next cancels, are refused.
  std::atomic<int> refuse_placements{0};
  std::atomic<int> refuse_cancels{0};
  // So many of the next cancels are held back unsent, as by a hold the exchange put on its cancels for its rate
  // limit: a RateLimit that names what is left of the hold.
  std::atomic<int> hold_cancels{0};
  // So many of the next placements are held back unsent so.
  std::atomic<int> hold_placements{0};
  // The account's exchange is down: every placement and cancel is refused.
  std::atomic<bool> down{false};
  // So many of the next placements are taken by the exchange and their answers lost, on an account whose orders
  // cannot be looked for: the trader cannot tell whether they were placed.
  std::atomic<int> lose_answers{0};
  // So many of the next placements get no answer and are not taken either: the trader cannot tell.
  std::atomic<int> drop_placements{0};
  // So many of the next placements are taken by the exchange and answered with a gateway's refusal all the same.
  std::atomic<int> refuse_after_taking{0};
  // Cancels wait for this event until it fires, as on an exchange that answers late; a cancel given up meanwhile
  // gets no answer, though the exchange may still carry it out.
  std::shared_ptr<zt_core::sync::Event> cancel_gate;
  // So many of the next cancels take effect, and their answers are lost ("Server Timeout").
  std::atomic<int> lose_cancel_answers{0};
  // So many of the next cancels take effect, and the trader cannot tell whether they did: no answer came, and the
  // look-up that follows could not ask the exchange (a failure of unknown outcome).
  std::atomic<int> unknown_cancels{0};
  // The order stream tells of each cancel that takes effect this long before the cancel's answer comes, as Bybit's
  // often does; zero: it tells nothing of cancels.
  std::chrono::milliseconds stream_leads_cancels{0};
  // Cancels wait until so many are on their way at once; one given up first gets no answer.
  int cancels_together = 0;
  std::shared_ptr<zt_core::sync::Event> together = std::make_shared<zt_core::sync::Event>();
  std::atomic<int> cancels_on_their_way{0};
  // Tells that the account's order stream is back.
  trader::Sender<trader::StreamBack> stream_back_tx = zt_core::sync::broadcast<trader::StreamBack>(8).first;
  // Each wallet sample of the follower takes the next of these, waiting for it.
  zt_core::sync::mpsc::Sender<trader::MarketUpdate> wallet_tx;
  std::shared_ptr<zt_core::sync::mpsc::Receiver<trader::MarketUpdate>> wallet_rx;

  explicit RecordingTrader(std::shared_ptr<std::atomic<int>> alive,
                           std::pair<zt_core::sync::mpsc::Sender<trader::MarketUpdate>,
                                     zt_core::sync::mpsc::Receiver<trader::MarketUpdate>>
                               wallet = zt_core::sync::mpsc::unbounded<trader::MarketUpdate>())
      : alive{std::move(alive)},
        wallet_tx{std::move(wallet.first)},
        wallet_rx{std::make_shared<zt_core::sync::mpsc::Receiver<trader::MarketUpdate>>(std::move(wallet.second))} {
    ++*this->alive;
  }
  ~RecordingTrader() override { --*alive; }

  // What it was asked and what it holds open, kept by its factory past the follower's end.
  struct Ledger {
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    int placed = 0;
    std::set<std::string> open;
    // Every order the exchange took, and the quantity and pair of each.
    std::map<std::string, double> quantities;
    std::map<std::string, CurrencyPair> pairs;
    // The account's orders cannot be looked up meanwhile.
    std::atomic<bool> lookups_down{false};
    // Look-ups wait for this event until it fires, as on an exchange whose order queries hang; one given up
    // meanwhile gets no answer.
    std::shared_ptr<zt_core::sync::Event> lookup_gate;
    std::atomic<int> lookups{0};
    // So many of the next look-ups of one order are held back unsent, as by the exchange's hold on its queries.
    std::atomic<int> hold_lookups{0};
    // Reads of the account's open orders, which fail while look-ups do.
    std::atomic<int> open_reads{0};
    // Open orders the account's list writes a record of that does not read (a price "NaN"); their look-ups read.
    std::set<std::string> unreadable;

    // The client id of the next order: "<prefix>-<n>".
    std::string next_id(const std::string& prefix) {
      std::lock_guard lock{mutex};
      return fmt::format("{}-{}", prefix, ++placed);
    }
  };
  std::shared_ptr<Ledger> ledger = std::make_shared<Ledger>();

  std::vector<std::string> calls() const {
    std::lock_guard lock{ledger->mutex};
    return ledger->calls;
  }

  asio::awaitable<Result<>> update(datasource::DataRow data, CurrencyPair symbol,
                                   trader::RowClose = {}) override {
    record(fmt::format("update {}{} close={}", symbol.base, symbol.quote, data->get("close").value_or("")));
    co_return Result<>{};
  }
  // Each order placed gets the client id it is sent with, or "<prefix>-<n>", and the exchange id "<prefix>-x<n>",
  // and stays open until cancelled; a cancel of any other id fails.
  asio::awaitable<Result<trader::OrderResponse>> place_order(trader::OrderRequest request) override {
    if (auto gate = placement_gate) {
      record("placement waits");
      (void)co_await gate->wait();
    }
    if (down.load()) {
      record("placement refused");
      co_return std::unexpected(unavailable());
    }
    if (refuse_placements.load() > 0) {
      --refuse_placements;
      record("placement refused");
      co_return fail("110007: ab not enough for new order");
    }
    if (hold_placements.load() > 0) {
      --hold_placements;
      record("placement held");
      co_return std::unexpected(held("orders"));
    }
    if (drop_placements.load() > 0) {
      --drop_placements;
      record("placement dropped");
      co_return std::unexpected(trader::outcome_unknown_error(
          "Unable to send POST request: MaybeSent: connection reset by peer; " +
          std::string{trader::kPlacementUnknown} + ": the exchange could not be asked"));
    }
    trader::OrderResponse response;
    {
      std::lock_guard lock{ledger->mutex};
      response.client_order_id.value = request.client_order_id ? request.client_order_id->value
                                                                : fmt::format("{}-{}", prefix, ++ledger->placed);
      const std::string& id = response.client_order_id.value;
      response.exchange_order_id.value = exchange_id(id);
      if (!fills_at_once) ledger->open.insert(id);
      ledger->quantities[id] = request.quantity;
      ledger->pairs.insert_or_assign(id, request.currency_pair);
    }
    record("place " + response.client_order_id.value);
    if (refuse_after_taking.load() > 0) {
      --refuse_after_taking;
      co_return fail("504 Gateway Timeout");
    }
    if (auto gate = answer_gate; gate && !co_await gate->wait())
      co_return std::unexpected(trader::outcome_unknown_error(
          "Unable to send POST request: MaybeSent: the answer never came; " +
          std::string{trader::kPlacementUnknown} + ": the placement was given up"));
    if (lose_answers.load() > 0) {
      --lose_answers;
      co_return std::unexpected(trader::outcome_unknown_error(
          "Unable to send POST request: MaybeSent: connection reset by peer; " +
          std::string{trader::kPlacementUnknown} + ": the account's orders cannot be looked up"));
    }
    if (fills_at_once) {
      UnifiedOrderUpdate filled;
      filled.client_order_id = response.client_order_id.value;
      filled.exchange_order_id = response.exchange_order_id.value;
      filled.status = zt_core::domain::exchanges::entities::OrderStatus::Filled;
      (void)order_update_tx.send(filled);
    }
    co_return response;
  }
  asio::awaitable<Result<trader::OrderResponse>> cancel_order(trader::CancelOrderRequest request) override {
    const std::string id = request.order_id.to_string();
    record("cancel " + id);
    if (down.load()) co_return std::unexpected(unavailable());
    if (cancels_together > 0) {
      if (++cancels_on_their_way >= cancels_together) together->set();
      if (!co_await together->wait()) co_return fail("request timed out");
    }
    if (auto gate = cancel_gate; gate && !co_await gate->wait()) co_return fail("request timed out");
    if (refuse_cancels.load() > 0) {
      --refuse_cancels;
      co_return fail("10006: Too many visits!");
    }
    if (hold_cancels.load() > 0) {
      --hold_cancels;
      co_return std::unexpected(held());
    }
    {
      std::lock_guard lock{ledger->mutex};
      if (ledger->open.erase(id) == 0) co_return fail("110001: order not exists or too late to cancel");
    }
    if (stream_leads_cancels > 0ms) {
      UnifiedOrderUpdate cancelled;
      if (request.currency_pair) cancelled.symbol = *request.currency_pair;
      cancelled.client_order_id = id;
      cancelled.exchange_order_id = exchange_id(id);
      cancelled.status = zt_core::domain::exchanges::entities::OrderStatus::Cancelled;
      (void)order_update_tx.send(cancelled);
      const std::chrono::steady_clock::duration lead = stream_leads_cancels;
      (void)co_await zt_core::sleep_for(lead);
    }
    if (lose_cancel_answers.load() > 0) {
      --lose_cancel_answers;
      co_return fail("10000: Server Timeout");
    }
    if (unknown_cancels.load() > 0) {
      --unknown_cancels;
      co_return std::unexpected(trader::outcome_unknown_error(
          "request timed out in 10s; " + std::string{trader::kCancelUnknown} + ": the exchange could not be asked"));
    }
    trader::OrderResponse response;
    response.client_order_id.value = id;
    co_return response;
  }
  std::string exchange_id(const std::string& id) const { return exchange_id_of(prefix, id); }
  std::set<std::string> open_orders() const {
    std::lock_guard lock{ledger->mutex};
    return ledger->open;
  }
  asio::awaitable<Result<trader::Receiver<UnifiedOrderUpdate>>> subscribe_order_update() override {
    co_return order_update_tx.subscribe();
  }
  std::optional<trader::Receiver<trader::StreamBack>> subscribe_stream_back() override {
    return stream_back_tx.subscribe();
  }
  asio::awaitable<Result<trader::Receiver<trader::Trade>>> subscribe_trades() override {
    co_return trade_tx.subscribe();
  }
  asio::awaitable<Result<trader::Receiver<trader::MarketUpdate>>> subscribe_market_update() override {
    co_return market_update_tx.subscribe();
  }
  asio::awaitable<Result<trader::Receiver<std::vector<trader::ActiveOrder>>>> subscribe_active_order_interval()
      override {
    co_return zt_core::sync::broadcast<std::vector<trader::ActiveOrder>>(1).first.subscribe();
  }
  asio::awaitable<Result<double>> get_current_available_balance(CurrencyPair) override { co_return 100.0; }
  Result<trader::Position> position(const CurrencyPair& symbol) const override {
    return trader::position(state_, symbol);
  }
  std::string debug() const override { return "RecordingTrader"; }
  const trader::TraderState& state() const override { return state_; }
  trader::TraderState& state_mut() override { return state_; }
  Result<trader::LocalStates> local_states() override { return fail("not a simulated trader"); }
  bool is_local() const override { return false; }
  asio::awaitable<Result<>> apply_order_update(UnifiedOrderUpdate update) override {
    record("order_update " + update.client_order_id);
    co_return Result<>{};
  }

 private:
  void record(std::string call) {
    std::lock_guard lock{ledger->mutex};
    ledger->calls.push_back(std::move(call));
  }

  trader::TraderState state_;
};

// Hands out RecordingTraders, remembering each by user; can be told to fail or to hold a creation.
class FakeFollowerTraders final : public server::FollowerTraderFactory {
 public:
  struct Call {
    server::FollowerRequest request;
    std::string access_token;
    strategy::LiveStrategyParams params;
  };

  std::shared_ptr<std::atomic<int>> alive = std::make_shared<std::atomic<int>>(0);

  void refuse(std::optional<std::string> message) {
    std::lock_guard lock{mutex_};
    refusal_ = std::move(message);
  }
  // The equity the wallet reads when an account is built (absent: none is told).
  void start_at(std::optional<double> equity) {
    std::lock_guard lock{mutex_};
    starting_equity_ = equity;
  }
  // A secret id the user holds no secret under, refused as the management service refuses it.
  void unknown(std::string secret_id) {
    std::lock_guard lock{mutex_};
    unknown_.insert(std::move(secret_id));
  }
  // Creations wait for this event until it fires.
  void hold(std::shared_ptr<zt_core::sync::Event> gate) {
    std::lock_guard lock{mutex_};
    gate_ = std::move(gate);
  }
  std::vector<Call> calls() const {
    std::lock_guard lock{mutex_};
    return calls_;
  }
  // The trader of the latest creation with this secret id; it lives as long as its follower.
  RecordingTrader* trader(const std::string& secret_id) const {
    std::lock_guard lock{mutex_};
    auto found = traders_.find(secret_id);
    return found == traders_.end() ? nullptr : found->second;
  }
  // What the trader of the latest creation with this secret id was asked and holds, also once it is gone.
  std::shared_ptr<RecordingTrader::Ledger> ledger(const std::string& secret_id) const {
    std::lock_guard lock{mutex_};
    auto found = ledgers_.find(secret_id);
    return found == ledgers_.end() ? nullptr : found->second;
  }

  asio::awaitable<Result<>> check_secret(const server::FollowerRequest& request, const std::string&,
                                         const strategy::LiveStrategyParams&) override {
    if (auto refused = unknown_secret(request)) co_return std::unexpected(*refused);
    co_return Result<>{};
  }

  asio::awaitable<Result<server::FollowerAccount>> create(const server::FollowerRequest& request,
                                                         const std::string& access_token,
                                                         const strategy::LiveStrategyParams& params) override {
    std::shared_ptr<zt_core::sync::Event> gate;
    std::optional<std::string> refusal;
    std::optional<double> starting_equity;
    if (auto refused = unknown_secret(request)) co_return std::unexpected(*refused);
    {
      std::lock_guard lock{mutex_};
      calls_.push_back(Call{request, access_token, params});
      gate = gate_;
      refusal = refusal_;
      starting_equity = starting_equity_;
    }
    // Made before the wait, so a creation abandoned while it waits shows whether its trader was dropped.
    auto made = std::make_unique<RecordingTrader>(alive);
    made->prefix = request.secret_id;
    if (gate) (void)co_await gate->wait();
    if (refusal) co_return fail(*refusal);
    {
      std::lock_guard lock{mutex_};
      traders_[request.secret_id] = made.get();
      ledgers_[request.secret_id] = made->ledger;
    }
    // The sampler holds the wallet queue, never the trader, as the live one holds only the REST connector.
    auto sample_wallet = [wallet = made->wallet_rx]() -> asio::awaitable<Result<trader::MarketUpdate>> {
      auto sample = co_await wallet->recv();
      if (!sample) co_return fail("wallet closed");
      co_return *sample;
    };
    // The look-up reads the ledger: an order the exchange took is listed, open or ended.
    auto find_order = [ledger = made->ledger, prefix = made->prefix](std::string client_id, CurrencyPair)
        -> asio::awaitable<Result<std::optional<server::OwnOrder>>> {
      ++ledger->lookups;
      if (auto gate = ledger->lookup_gate; gate && !co_await gate->wait()) co_return fail("request timed out");
      if (ledger->lookups_down.load()) co_return std::unexpected(unavailable());
      if (ledger->hold_lookups.load() > 0) {
        --ledger->hold_lookups;
        co_return std::unexpected(held("order queries"));
      }
      std::lock_guard lock{ledger->mutex};
      ledger->calls.push_back("look up " + client_id);
      if (!ledger->quantities.contains(client_id)) co_return std::optional<server::OwnOrder>{};
      co_return server::OwnOrder{exchange_id_of(prefix, client_id), ledger->open.contains(client_id)};
    };
    // As the exchange lists them: the open orders of the pair asked for only.
    // An order in `unreadable` is listed as a record the connector leaves out (Bybit writing its price "NaN"):
    // named by its ids and symbol, and why.
    using zt_core::domain::exchanges::entities::UnifiedOpenOrders;
    auto open_orders = [ledger = made->ledger, prefix = made->prefix](
                           CurrencyPair pair) -> asio::awaitable<Result<UnifiedOpenOrders>> {
      ++ledger->open_reads;
      if (ledger->lookups_down.load()) co_return std::unexpected(unavailable());
      std::lock_guard lock{ledger->mutex};
      ledger->calls.push_back("list open orders");
      UnifiedOpenOrders listed;
      for (const std::string& id : ledger->open) {
        const auto found = ledger->pairs.find(id);
        if (found == ledger->pairs.end() || found->second != pair) continue;
        if (ledger->unreadable.contains(id)) {
          listed.leave_out({.order_id = exchange_id_of(prefix, id), .client_id = id, .symbol = pair.symbol(),
                            .why = "its \"price\" does not read: \"NaN\""});
          continue;
        }
        zt_core::domain::exchanges::entities::UnifiedGetOrder order;
        order.exchange_order_id.value = exchange_id_of(prefix, id);
        order.client_order_id.value = id;
        listed.add(std::move(order));
      }
      co_return listed;
    };
    auto new_client_id = [ledger = made->ledger, prefix = made->prefix] { return ledger->next_id(prefix); };
    co_return server::FollowerAccount{std::move(made),          std::move(sample_wallet), std::move(find_order),
                                      std::move(new_client_id), std::move(open_orders),   starting_equity};
  }

 private:
  std::optional<Error> unknown_secret(const server::FollowerRequest& request) const {
    std::lock_guard lock{mutex_};
    if (!unknown_.contains(request.secret_id)) return std::nullopt;
    return Error::with_payload("Secret for BybitLinear(Mainnet) was not registered",
                               trader::management::SecretNotRegistered{});
  }

  mutable std::mutex mutex_;
  std::set<std::string> unknown_;
  std::optional<double> starting_equity_;
  std::vector<Call> calls_;
  std::map<std::string, RecordingTrader*> traders_;
  std::map<std::string, std::shared_ptr<RecordingTrader::Ledger>> ledgers_;
  std::optional<std::string> refusal_;
  std::shared_ptr<zt_core::sync::Event> gate_;
};

}  // namespace kestrelia::testing
