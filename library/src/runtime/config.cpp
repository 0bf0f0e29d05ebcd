// The run configuration's mode text, exchange, debug text and the checks of its numeric settings.
#include "kestrelia/runtime/config.hpp"

#include <cmath>
#include <set>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "kestrelia/strategy/strategy.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"

namespace kestrelia::runtime {

std::string_view RuntimeConfig::mode() const noexcept {
  constexpr std::string_view kModes[] = {"Backtest", "Paper", "Live", "LiveTestnet"};
  return kModes[index()];
}

zt_core::domain::exchanges::entities::Exchange RuntimeConfig::exchange() const noexcept {
  return std::visit([](const auto& variant) { return variant.params.exchange; }, *this);
}

namespace setting {

std::string refusal(std::string_view name, std::string_view must_be, std::string_view value) {
  return fmt::format("`{}` must be {}, not {}", name, must_be, value);
}

}  // namespace setting

namespace {

Result<> check_capital(double capital) {
  if (std::isfinite(capital) && capital >= 0) return {};
  return fail(setting::refusal("initial_capital", setting::kInitialCapital, zt_core::text::display_float(capital)));
}

Result<> check_interval(std::uint64_t minutes) {
  if (minutes <= setting::kMostActiveOrderInterval) return {};
  return fail(setting::refusal("active_order_interval", setting::kActiveOrderInterval, std::to_string(minutes)));
}

}  // namespace

Result<> check_topics_once(std::span<const std::string> candle_topics,
                           std::span<const std::string> datasource_topics) {
  std::set<std::string_view> candles;
  for (const std::string& topic : candle_topics)
    if (!candles.insert(topic).second)
      return fail(fmt::format("`candle_topics` lists {} twice: give each topic once", zt_core::text::debug_str(topic)));
  std::set<std::string_view> data;
  for (const std::string& topic : datasource_topics) {
    if (candles.contains(topic))
      return fail(fmt::format("`datasource_topics` lists {}, which `candle_topics` lists too: give each topic once",
                              zt_core::text::debug_str(topic)));
    if (!data.insert(topic).second)
      return fail(
          fmt::format("`datasource_topics` lists {} twice: give each topic once", zt_core::text::debug_str(topic)));
  }
  return {};
}

Result<> check_settings(const RuntimeConfig& config) {
  return std::visit(
      [](const auto& mode) -> Result<> {
        using Mode = std::decay_t<decltype(mode)>;
        if constexpr (std::is_same_v<Mode, config::Backtest> || std::is_same_v<Mode, config::Paper>)
          if (auto capital = check_capital(mode.params.initial_capital); !capital) return capital;
        if (auto interval = check_interval(mode.params.active_order_interval); !interval) return interval;
        return check_topics_once(mode.params.candle_topics, mode.params.datasource_topics);
      },
      config);
}

}  // namespace kestrelia::runtime

namespace zt_core::json {

template <>
struct Describe<kestrelia::runtime::config::Backtest> {
  using T = kestrelia::runtime::config::Backtest;
  static constexpr std::string_view name = "Backtest";
  static constexpr std::tuple fields{field("params", &T::params), field("notification", &T::notification)};
};
template <>
struct Describe<kestrelia::runtime::config::Paper> {
  using T = kestrelia::runtime::config::Paper;
  static constexpr std::string_view name = "Paper";
  static constexpr std::tuple fields{field("params", &T::params), field("notification", &T::notification)};
};
template <>
struct Describe<kestrelia::runtime::config::Live> {
  using T = kestrelia::runtime::config::Live;
  static constexpr std::string_view name = "Live";
  static constexpr std::tuple fields{field("params", &T::params), field("notification", &T::notification),
                                     field("secret_id", &T::secret_id),
                                     field("access_token", &T::access_token).skip_debug()};
};
template <>
struct Describe<kestrelia::runtime::config::LiveTestnet> {
  using T = kestrelia::runtime::config::LiveTestnet;
  static constexpr std::string_view name = "LiveTestnet";
  static constexpr std::tuple fields{field("params", &T::params), field("notification", &T::notification),
                                     field("secret_id", &T::secret_id),
                                     field("access_token", &T::access_token).skip_debug()};
};

void Codec<kestrelia::runtime::RuntimeConfig>::debug(const kestrelia::runtime::RuntimeConfig& config,
                                                      std::string& out) {
  std::visit([&](const auto& variant) { text::debug_to(out, variant); }, config);
}

}  // namespace zt_core::json
