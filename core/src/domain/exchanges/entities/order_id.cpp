// Order identifiers: text forms, JSON and debug forms, and the client order id generator.
#include "zt_core/domain/exchanges/entities/order_id.hpp"

#include <charconv>
#include <string_view>

#include "zt_core/json/read.hpp"
#include "zt_core/json/writer.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/encoding.hpp"
#include "zt_core/utils/random.hpp"
#include "zt_core/utils/time.hpp"

namespace zt_core::domain::exchanges::entities {

namespace {

constexpr std::size_t kUuidTail = 8;
constexpr std::size_t kRandomTail = 7;

}  // namespace

Result<ClientOrderId> ClientOrderId::construct(const utils::Uuid& uuid, Exchange exchange) {
  return construct(uuid, exchange, std::chrono::system_clock::now());
}

Result<ClientOrderId> ClientOrderId::construct(const utils::Uuid& uuid, Exchange,
                                               std::chrono::system_clock::time_point now) {
  auto millis = utils::time::unix_milliseconds(now);
  if (!millis) return std::unexpected(Error::wrap("cannot build a client order id", millis.error()));
  // The uuid text's last digits, the time and the random tail, written in one string: an id is made for every
  // order, on its way out.
  std::string text;
  text.reserve(kUuidTail + 20 + kRandomTail);
  // The uuid's last bytes in lower-case hexadecimal, as its text form writes them.
  constexpr std::size_t kTailBytes = kUuidTail / 2;
  text += zt_core::text::to_hex({reinterpret_cast<const char*>(uuid.data + uuid.size() - kTailBytes), kTailBytes});
  char digits[20];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, *millis).ptr);
  text += utils::random_alphanumeric(kRandomTail);
  return ClientOrderId{std::move(text)};
}

std::string OrderId::to_string() const {
  return std::visit([](const auto& id) { return id.value; }, static_cast<const variant&>(*this));
}

}  // namespace zt_core::domain::exchanges::entities

namespace zt_core::json {

using domain::exchanges::entities::ClientOrderId;
using domain::exchanges::entities::ExchangeOrderId;

Result<ExchangeOrderId> Codec<ExchangeOrderId>::read(Node node) {
  auto text = json::read<std::string>(node);
  if (!text) return std::unexpected(std::move(text.error()));
  return ExchangeOrderId{std::move(*text)};
}
void Codec<ExchangeOrderId>::write(const ExchangeOrderId& value, Writer& w) { w.string(value.value); }
void Codec<ExchangeOrderId>::debug(const ExchangeOrderId& value, std::string& out) {
  out += "ExchangeOrderId(";
  text::append_debug_str(out, value.value);
  out += ')';
}

Result<ClientOrderId> Codec<ClientOrderId>::read(Node node) {
  auto text = json::read<std::string>(node);
  if (!text) return std::unexpected(std::move(text.error()));
  return ClientOrderId{std::move(*text)};
}
void Codec<ClientOrderId>::write(const ClientOrderId& value, Writer& w) { w.string(value.value); }
void Codec<ClientOrderId>::debug(const ClientOrderId& value, std::string& out) {
  out += "ClientOrderId(";
  text::append_debug_str(out, value.value);
  out += ')';
}

}  // namespace zt_core::json
