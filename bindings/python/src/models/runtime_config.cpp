// The Python RuntimeConfig: its constructor checks the user's input and completes the topics; its setters store
// what they are given (models/tables.hpp).
#include <optional>
#include <string>
#include <string_view>

#include "models/classes.hpp"
#include "models/tables.hpp"

namespace kestrelia::models::binding {
namespace {

// The market-data service serves the normalised form of every topic under this ending; the runtime strips it
// again to key its buffers by the topic as the user wrote it.
constexpr std::string_view kNormalized = "|Normalized";

std::optional<std::string> check_settings(const RuntimeConfig& config) {
  if (config.mode == RuntimeMode::Paper) return "Invalid mode passed in. Runtime currently does not support Paper mode";
  for (const std::string& topic : config.candle_topics)
    if (auto error = candle_topic_error(topic)) return error;
  for (const std::string& topic : config.datasource_topics)
    if (auto error = datasource_topic_error(topic)) return error;
  return std::nullopt;
}

struct RuntimeConfigConstructor {
  static constexpr Param params[] = {
      {"mode"},
      {"exchange"},
      {"datasource_topics"},
      {"candle_topics"},
      {"hedge_mode"},
      {"active_order_interval"},
      {"permutation_id", false},
      {"api_key", false},
      {"api_secret", false},
      {"exchange_keys", false},
      {"initial_capital", false},
      {"start_time", false},
      {"end_time", false},
      {"data_count", false},
      {"secret_id", false},
      {"access_token", false},
  };

  static bool build(Args& args, RuntimeConfig& out) {
    std::optional<std::string> permutation_id;
    std::optional<std::string> api_key;
    std::optional<std::string> api_secret;
    const bool converted =
        args.get<Enum<RuntimeMode>>(0, out.mode) && args.get<Enum<Exchange>>(1, out.exchange) &&
        args.get<List<Text>>(2, out.datasource_topics) && args.get<List<Text>>(3, out.candle_topics) &&
        args.get<Flag>(4, out.hedge_mode) && args.get<Count>(5, out.active_order_interval) &&
        args.get<Text>(6, permutation_id) && args.get<Text>(7, api_key) && args.get<Text>(8, api_secret) &&
        args.get<Text>(9, out.exchange_keys) && args.get<StrictFloat>(10, out.initial_capital) &&
        args.get<Time>(11, out.start_time) && args.get<Time>(12, out.end_time) &&
        args.get<Count16>(13, out.data_count) && args.get<Text>(14, out.secret_id) &&
        args.get<Text>(15, out.access_token);
    if (!converted) return false;

    if (auto error = check_settings(out)) {
      raise_exception(*error);
      return false;
    }
    for (std::string& topic : out.datasource_topics) topic += kNormalized;
    for (std::string& topic : out.candle_topics) topic += kNormalized;

    if (api_key.has_value() != api_secret.has_value()) {
      raise_exception("Api key passed in without Api secret or vice versa!");
      return false;
    }
    out.api_key = api_key.value_or("none");
    out.api_secret = api_secret.value_or("none");
    out.permutation_id = permutation_id.value_or("default_permutation");
    if (!out.initial_capital) out.initial_capital = 10000.0;
    return true;
  }
};

}  // namespace

void define_runtime_config(nb::module_& module) { define_record<RuntimeConfig, RuntimeConfigConstructor>(module); }

}  // namespace kestrelia::models::binding
