// Historical retrieval: one GET per call, the reply read in one pass from the parsed tape into shared rows.
#include <fmt/format.h>

#include "address.hpp"
#include "kestrelia/datasource/data_source_client.hpp"
#include "kestrelia/datasource/datasource_error.hpp"
#include "plain_rows.hpp"
#include "text.hpp"
#include "zt_core/client/endpoint.hpp"
#include "zt_core/client/http/http_client.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/writer.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/excerpt.hpp"

namespace kestrelia::datasource {

namespace {

using zt_core::client::http::HttpClient;
using zt_core::client::http::HttpClientConfig;
using zt_core::client::http::Request;
using zt_core::client::http::TransportError;
namespace json = zt_core::json;

std::string topics_json(std::span<const std::string> topics) {
  std::string out;
  json::Writer writer{out};
  writer.begin_array();
  for (const std::string& topic : topics) writer.string(topic);
  writer.end_array();
  return out;
}

// The reply, in the order the service's formats are told apart: its error object first, then rows by topic.
zt_core::Result<RowsByTopic> read_reply(const std::string& text) {
  if (auto plain = detail::read_plain_rows(text)) return std::move(*plain);
  // Read in place: a reply may be hundreds of megabytes, and the document stays within this call.
  auto document = json::Document::parse(std::string_view{text});
  if (!document) return std::unexpected(zt_core::Error::with_payload(document.error().to_string(), document.error()));
  if (auto refusal = json::read_document<DatasourceError>(*document))
    return std::unexpected(
        zt_core::Error::with_payload("The data service refused the request: " + refusal->plain(), *refusal));
  auto rows = json::read_document<RowsByTopic>(*document);
  if (!rows) return std::unexpected(zt_core::Error::with_payload(rows.error().to_string(), rows.error()));
  return std::move(*rows);
}

// A body as a failure shows it: trimmed, and cut short when long; quoted, where it may be bytes of any kind.
std::string shown_body(std::string_view text, zt_core::text::Quotes quotes = zt_core::text::Quotes::None) {
  constexpr std::size_t kShown = 300;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty()) return "(an empty body)";
  return zt_core::text::excerpt(text, quotes, kShown);
}

// The topics asked for, as a failure names them: "a", "b".
std::string shown_topics(std::span<const std::string> topics) {
  if (topics.empty()) return "no topic";
  std::string out;
  for (const std::string& topic : topics) {
    if (!out.empty()) out += ", ";
    zt_core::text::append_debug_str(out, topic);
  }
  return out;
}

struct Query {
  std::string_view path;
  std::span<const std::string> topics;
  std::optional<std::uint64_t> count;
  std::optional<std::int64_t> start_ms;
};

// A success whose body does not read (bytes, a proxy's page, a list) is told by the service, the topics asked for
// and, where it is no JSON at all, what came: where the reader stopped says little alone. The service's own
// refusal is told as it is; the reader's error stays the payload.
std::unexpected<zt_core::Error> unreadable_success(const Query& query, std::string_view text, zt_core::Error read) {
  const auto* reader = read.payload<json::Error>();
  if (reader == nullptr) return std::unexpected(std::move(read));
  std::string message = fmt::format("The data service's answer for {} does not read as rows by topic: {}",
                                    shown_topics(query.topics), read.message());
  if (reader->category() != json::Error::Category::Data)
    message += "; it reads: " + shown_body(text, zt_core::text::Quotes::Debug);
  const json::Error payload = *reader;
  return std::unexpected(zt_core::Error::with_payload(std::move(message), payload, std::move(read)));
}

asio::awaitable<zt_core::Result<RowsByTopic>> retrieve(DataSourceConfig config, Query query,
                                                       std::string_view api_key, std::string_view api_secret) {
  auto base = restful_host();
  if (!base) co_return std::unexpected(std::move(base.error()));
  const std::string url = *base + std::string{query.path};
  const std::string topics = topics_json(query.topics);
  ZT_LOG_DEBUG(kLogTarget, "[Runtime] this is {} & {}", topics, detail::redact_userinfo(url));

  Request request{.method = "GET", .url = url};
  request.url += url.find('?') == std::string::npos ? '?' : '&';
  request.url += "topics=";
  detail::append_form_encoded(request.url, topics);
  if (query.count) request.url += fmt::format("&count={}", *query.count);
  if (query.start_ms) request.url += fmt::format("&start={}", *query.start_ms);
  request.headers.add(kApiKeyHeader, api_key);
  request.headers.add(kApiSecretHeader, api_secret);

  // A client of its own per call: nothing is pooled, and SSL_CERT_FILE is read now.
  const HttpClient client{
      HttpClientConfig{.request_timeout = config.request_timeout, .max_body_bytes = config.max_reply_bytes}};
  auto response = co_await client.send(std::move(request));
  if (!response) {
    // The service could not be reached at the built-in address: most often the variable that names the user's
    // own service was not set. An address the client refused (plain http to a remote host) is the variable's.
    using zt_core::client::http::TransportErrorKind;
    const TransportErrorKind kind = response.error().kind;
    std::string message = response.error().message + detail::address_note(detail::kRestAddress,
                                                                           kind == TransportErrorKind::NotSent,
                                                                           kind == TransportErrorKind::Invalid);
    co_return std::unexpected(zt_core::Error::with_payload(std::move(message), response.error()));
  }
  const std::string text = detail::decode_body(std::move(response->body), response->headers.get("content-type"));
  auto reply = read_reply(text);
  if (reply) co_return reply;
  if (response->status >= 200 && response->status <= 299) co_return unreadable_success(query, text, reply.error());
  const FailedReply failed{response->status};
  if (reply.error().find_payload<DatasourceError>())
    co_return std::unexpected(zt_core::Error::with_payload(reply.error().message(), failed, reply.error()));
  // A failed status whose body is neither rows nor the service's error object (a proxy's page, say) is told by
  // its status and its text, which say more than where the JSON reader stopped.
  co_return std::unexpected(zt_core::Error::with_payload(
      fmt::format("The data service answered HTTP {}: {}", response->status, shown_body(text)), failed,
      reply.error()));
}

}  // namespace

zt_core::Result<std::string> restful_host() { return detail::service_address(detail::kRestAddress); }

asio::awaitable<zt_core::Result<RowsByTopic>> DataSourceClient::retrieve_historical_candles(
    std::span<const std::string> topics, std::uint64_t count, std::optional<zt_core::utils::time::DateTime> start,
    std::string_view api_key, std::string_view api_secret) const {
  Query query{.path = kCandlesPath, .topics = topics, .count = count};
  // Whole milliseconds, rounded down (toward the past for times before 1970).
  if (start) query.start_ms = std::chrono::floor<std::chrono::milliseconds>(*start).time_since_epoch().count();
  co_return co_await retrieve(config_, query, api_key, api_secret);
}

asio::awaitable<zt_core::Result<RowsByTopic>> DataSourceClient::retrieve_historical_data(
    std::span<const std::string> topics, std::string_view api_key, std::string_view api_secret) const {
  co_return co_await retrieve(config_, Query{.path = kDataPath, .topics = topics}, api_key, api_secret);
}

}  // namespace kestrelia::datasource
