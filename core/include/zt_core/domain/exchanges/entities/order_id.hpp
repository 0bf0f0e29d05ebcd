// Order identifiers: the id an exchange assigned, the id the client chose, either of them, and the generator of
// client order ids the traders and some connectors use when they place an order.
//
//   auto id = ClientOrderId::construct(utils::new_uuid_v4(), Exchange::GateIoLinear);  // "9a4d0c5e17115…"
//   OrderId{ExchangeOrderId{"123"}}.to_string() == "123"
#pragma once

#include <chrono>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/describe.hpp"
#include "zt_core/utils/uuid.hpp"

namespace zt_core::domain::exchanges::entities {

struct ExchangeOrderId {
  std::string value;

  std::string to_string() const { return value; }
  bool operator==(const ExchangeOrderId&) const = default;
};

struct ClientOrderId {
  std::string value;

  // The last 8 hex digits of `uuid`, the clock in Unix milliseconds and 7 random letters or digits: 28 characters
  // for current dates, the most Gate.io takes after the "t-" its connectors put in front. An error, and no id,
  // when the system clock reads a time before 1970.
  [[nodiscard]] static Result<ClientOrderId> construct(const utils::Uuid& uuid, Exchange exchange);
  // The same with the clock reading given.
  [[nodiscard]] static Result<ClientOrderId> construct(const utils::Uuid& uuid, Exchange exchange,
                                                       std::chrono::system_clock::time_point now);

  std::string to_string() const { return value; }
  bool operator==(const ClientOrderId&) const = default;
};

// Either id. Its text form is the wrapped text, without a mark of which it is.
struct OrderId : std::variant<ExchangeOrderId, ClientOrderId> {
  using variant::variant;

  std::string to_string() const;
};

// The type-state markers of ClientOrderIdBuilder, one pair per part.
struct NoSeparator {};
struct Separator {};
struct NoPrefix {};
struct Prefix {};
struct NoId {};
struct Id {};

// Joins prefix, separator and id. Each setter moves the builder to the state with that part set, and build()
// exists only once all three are set, so an incomplete id does not compile:
//
//   std::string text = ClientOrderIdBuilder<>{}.prefix("9a4d0c5e").separator("1711699200000").id("aZ3kQ9x").build();
template <class S = NoSeparator, class P = NoPrefix, class I = NoId>
class ClientOrderIdBuilder {
 public:
  ClientOrderIdBuilder() = default;

  ClientOrderIdBuilder<Separator, P, I> separator(std::string text) && {
    return {std::move(prefix_), std::move(text), std::move(id_)};
  }
  ClientOrderIdBuilder<S, Prefix, I> prefix(std::string text) && {
    return {std::move(text), std::move(separator_), std::move(id_)};
  }
  ClientOrderIdBuilder<S, P, Id> id(std::string text) && {
    return {std::move(prefix_), std::move(separator_), std::move(text)};
  }

  std::string build() &&
    requires(std::is_same_v<S, Separator> && std::is_same_v<P, Prefix> && std::is_same_v<I, Id>)
  {
    std::string out = std::move(prefix_);
    out += separator_;
    out += id_;
    return out;
  }

 private:
  template <class, class, class>
  friend class ClientOrderIdBuilder;

  ClientOrderIdBuilder(std::string prefix, std::string separator, std::string id)
      : prefix_{std::move(prefix)}, separator_{std::move(separator)}, id_{std::move(id)} {}

  std::string prefix_;
  std::string separator_;
  std::string id_;
};

}  // namespace zt_core::domain::exchanges::entities

namespace zt_core::json {

// The two ids travel as their bare text; debug: ExchangeOrderId("123"), ClientOrderId("abc").
template <>
struct Codec<domain::exchanges::entities::ExchangeOrderId> {
  using T = domain::exchanges::entities::ExchangeOrderId;
  static Result<T> read(Node node);
  static void write(const T& value, Writer& w);
  static void debug(const T& value, std::string& out);
};
template <>
struct Codec<domain::exchanges::entities::ClientOrderId> {
  using T = domain::exchanges::entities::ClientOrderId;
  static Result<T> read(Node node);
  static void write(const T& value, Writer& w);
  static void debug(const T& value, std::string& out);
};

// {"Exchange":"123"} or {"Client":"abc"}; debug: Exchange(ExchangeOrderId("123")).
template <>
struct Describe<domain::exchanges::entities::OrderId> {
  static constexpr std::string_view name = "OrderId";
  static constexpr Tagging tagging = Tagging::external();
  static constexpr std::array alternatives{alt("Exchange"), alt("Client")};
};

}  // namespace zt_core::json

// Log lines print an order id by its text form, without the variant.
template <>
struct fmt::formatter<zt_core::domain::exchanges::entities::OrderId> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const zt_core::domain::exchanges::entities::OrderId& value, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(value.to_string(), ctx);
  }
};
