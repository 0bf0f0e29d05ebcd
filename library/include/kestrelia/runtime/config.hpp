// The library run configuration: one variant per run mode, each with the strategy parameters of that mode, the
// optional notification hook and, in the live modes, the management-service secret id and access token.
//
//   RuntimeConfig config{config::Backtest{.params = params}};
//   config.mode() == "Backtest"; config.exchange() == params.exchange
//   text::debug(config)  // the access token is never shown, nor the market-data secret of the parameters
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "kestrelia/strategy/params.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/json/describe.hpp"

namespace kestrelia::strategy {
class Notification;
}

namespace kestrelia::runtime {

// Shared, not duplicated, when a configuration is copied.
using SharedNotification = std::shared_ptr<strategy::Notification>;

namespace config {

struct Backtest {
  strategy::BacktestStrategyParams params;
  SharedNotification notification;
};

struct Paper {
  strategy::LiveStrategyParams params;
  SharedNotification notification;
};

// secret_id and access_token name and unlock the exchange secret stored at the management service; both are
// empty when the user gave none.
struct Live {
  strategy::LiveStrategyParams params;
  SharedNotification notification;
  std::string secret_id;
  std::string access_token;  // never shown
};

struct LiveTestnet {
  strategy::LiveStrategyParams params;
  SharedNotification notification;
  std::string secret_id;
  std::string access_token;  // never shown
};

}  // namespace config

// The variant's index is the mode's ordinal.
struct RuntimeConfig : std::variant<config::Backtest, config::Paper, config::Live, config::LiveTestnet> {
  using variant::variant;

  // "Backtest", "Paper", "Live" or "LiveTestnet".
  std::string_view mode() const noexcept;
  zt_core::domain::exchanges::entities::Exchange exchange() const noexcept;
};

}  // namespace kestrelia::runtime

// Debug: the variant name and its fields, "Live { params: LiveStrategyParams { … }, notification: None,
// secret_id: \"…\" }"; the access token is left out.
template <>
struct zt_core::json::Codec<kestrelia::runtime::RuntimeConfig> {
  static void debug(const kestrelia::runtime::RuntimeConfig& config, std::string& out);
};
