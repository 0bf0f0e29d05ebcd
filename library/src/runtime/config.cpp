// The run configuration's mode text, exchange and debug text.
#include "kestrelia/runtime/config.hpp"

#include "kestrelia/strategy/strategy.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::runtime {

std::string_view RuntimeConfig::mode() const noexcept {
  constexpr std::string_view kModes[] = {"Backtest", "Paper", "Live", "LiveTestnet"};
  return kModes[index()];
}

zt_core::domain::exchanges::entities::Exchange RuntimeConfig::exchange() const noexcept {
  return std::visit([](const auto& variant) { return variant.params.exchange; }, *this);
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
