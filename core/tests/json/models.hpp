// Small exchange-shaped models that the JSON tests read, write and print.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "zt_core/json/model.hpp"

namespace json_test {

namespace json = zt_core::json;
namespace deserializer = zt_core::utils::deserializer;

enum class Side { Buy, Sell };
enum class Env { Mainnet, Testnet, Demo };

struct Level {
  double price = 0;
  double qty = 0;
};

struct Order {
  std::string symbol;
  double price = 0;
  std::optional<double> fee;
  std::optional<std::string> note;
  Side side = Side::Buy;
  std::vector<std::string> tags;
  std::uint32_t count = 7;
};

struct Book {
  std::vector<Level> levels;
};

struct Strict {
  int a = 0;
  int b = 0;
};

// A lenient optional without default_if_missing: serde requires it to be present.
struct Fees {
  std::optional<double> maker;
  std::optional<double> taker;
};

struct Key {
  std::string api_key;
  std::string api_secret;
  Env environment = Env::Mainnet;
};
struct KeyPass {
  std::string api_key;
  std::string api_secret;
  std::string api_passphrase;
  Env environment = Env::Mainnet;
};
struct Credentials : std::variant<Key, KeyPass> {
  using variant::variant;
};

struct Trade {
  double px = 0;
};
struct Message : std::variant<std::monostate, Trade, std::uint64_t> {
  using variant::variant;
};
struct NumOrText : std::variant<double, std::string> {
  using variant::variant;
};

}  // namespace json_test

template <>
struct zt_core::json::Describe<json_test::Side> {
  static constexpr std::string_view name = "Side";
  static constexpr std::array variants{json::variant(json_test::Side::Buy, "Buy").alias("BUY", "buy"),
                                       json::variant(json_test::Side::Sell, "Sell").alias("SELL", "sell")};
};

template <>
struct zt_core::json::Describe<json_test::Env> {
  static constexpr std::string_view name = "Environment";
  static constexpr std::array variants{
      json::variant(json_test::Env::Mainnet, "Mainnet").alias("MAINNET", "mainnet").write_as("mainnet"),
      json::variant(json_test::Env::Testnet, "Testnet").alias("TESTNET", "testnet").write_as("testnet"),
      json::variant(json_test::Env::Demo, "Demo").alias("DEMO", "demo").write_as("demo")};
};

template <>
struct zt_core::json::Describe<json_test::Level> {
  static constexpr std::string_view name = "Level";
  static constexpr std::tuple fields{json::field("price", &json_test::Level::price),
                                     json::field("qty", &json_test::Level::qty)};
};

template <>
struct zt_core::json::Describe<json_test::Order> {
  using Order = json_test::Order;
  static constexpr std::string_view name = "Order";
  static constexpr std::tuple fields{
      json::field("symbol", &Order::symbol).alias("s", "sym"),
      json::field("price", &Order::price).read_with(json_test::deserializer::string_or_float::deserialize),
      json::field("fee", &Order::fee),
      json::field("note", &Order::note).skip_if_none(),
      json::field("side", &Order::side),
      json::field("tags", &Order::tags).default_if_missing(),
      json::field("count", &Order::count).default_if_missing(),
  };
};

template <>
struct zt_core::json::Describe<json_test::Book> {
  static constexpr std::string_view name = "Book";
  static constexpr std::tuple fields{json::field("levels", &json_test::Book::levels)};
};

template <>
struct zt_core::json::Describe<json_test::Strict> {
  static constexpr std::string_view name = "Strict";
  static constexpr bool deny_unknown_fields = true;
  static constexpr std::tuple fields{json::field("a", &json_test::Strict::a), json::field("b", &json_test::Strict::b)};
};

template <>
struct zt_core::json::Describe<json_test::Fees> {
  using Fees = json_test::Fees;
  static constexpr std::string_view name = "Fees";
  static constexpr std::tuple fields{
      json::field("maker", &Fees::maker).read_with(json_test::deserializer::string_or_float_opt::deserialize),
      json::field("taker", &Fees::taker)
          .read_with(json_test::deserializer::string_or_float_opt::deserialize)
          .default_if_missing(),
  };
};

template <>
struct zt_core::json::Describe<json_test::Key> {
  using Key = json_test::Key;
  static constexpr std::string_view name = "Key";
  static constexpr std::tuple fields{json::field("api_key", &Key::api_key),
                                     json::field("api_secret", &Key::api_secret).skip_debug(),
                                     json::field("environment", &Key::environment)};
};

template <>
struct zt_core::json::Describe<json_test::KeyPass> {
  using KeyPass = json_test::KeyPass;
  static constexpr std::string_view name = "KeyPass";
  static constexpr std::tuple fields{json::field("api_key", &KeyPass::api_key),
                                     json::field("api_secret", &KeyPass::api_secret).skip_debug(),
                                     json::field("api_passphrase", &KeyPass::api_passphrase).skip_debug(),
                                     json::field("environment", &KeyPass::environment)};
};

template <>
struct zt_core::json::Describe<json_test::Credentials> {
  static constexpr std::string_view name = "Credentials";
  static constexpr json::Tagging tagging = json::Tagging::internal("exchange");
  static constexpr std::array alternatives{json::alt("bybit").alias("BYBIT"), json::alt("okx").alias("OKX")};
};

template <>
struct zt_core::json::Describe<json_test::Trade> {
  static constexpr std::string_view name = "Trade";
  static constexpr std::tuple fields{json::field("px", &json_test::Trade::px)};
};

template <>
struct zt_core::json::Describe<json_test::Message> {
  static constexpr std::string_view name = "Message";
  static constexpr json::Tagging tagging = json::Tagging::external();
  static constexpr std::array alternatives{json::alt("Ping"), json::alt("Trade"), json::alt("Id")};
};

template <>
struct zt_core::json::Describe<json_test::NumOrText> {
  static constexpr std::string_view name = "NumOrText";
  static constexpr json::Tagging tagging = json::Tagging::untagged();
  static constexpr std::array alternatives{json::alt("Num"), json::alt("Text")};
};
