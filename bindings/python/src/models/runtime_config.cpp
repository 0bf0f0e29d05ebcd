// The Python RuntimeConfig: its constructor checks the user's input; its setters store what they are given
// (models/tables.hpp), once the numeric settings among them are sound values. Both complete the topics through
// one conversion (Topic).
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrelia/runtime/config.hpp"
#include "models/classes.hpp"
#include "models/tables.hpp"

namespace kestrelia::models::binding {
namespace {

namespace setting = kestrelia::runtime::setting;

// The Python text of `value` (repr: -100.0, nan, 70000), for a refusal that quotes what its caller wrote.
std::string python_text(PyObject* value) {
  PyObject* text = PyObject_Repr(value);
  if (text == nullptr) {
    PyErr_Clear();
    return "?";
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
  std::string out = utf8 != nullptr ? std::string{utf8, static_cast<std::size_t>(size)} : std::string{"?"};
  if (utf8 == nullptr) PyErr_Clear();
  Py_DECREF(text);
  return out;
}

bool refuse_setting(const char* name, std::string_view must_be, PyObject* value) {
  const std::string message = setting::refusal(name, must_be, python_text(value));
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return false;
}

bool sound_capital(PyObject* value, double capital) {
  return (std::isfinite(capital) && capital >= 0) || refuse_setting("initial_capital", setting::kInitialCapital, value);
}

// A whole number from 0 to `most`; what the index protocol refuses (a float, a str) stays its TypeError.
bool whole_number(PyObject* value, const char* name, std::uint64_t most, std::string_view must_be,
                  std::uint64_t& out) {
  PyObject* number = PyNumber_Index(value);
  if (number == nullptr) return false;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(number, &overflow);
  const bool failed = v == -1 && PyErr_Occurred() != nullptr;
  const bool sound = !failed && overflow == 0 && v >= 0 && static_cast<unsigned long long>(v) <= most;
  if (sound) out = static_cast<std::uint64_t>(v);
  if (!failed && !sound) refuse_setting(name, must_be, number);
  Py_DECREF(number);
  return sound;
}

// Checks the topics as written, so each refusal quotes the user's text; two spellings of one topic (with and
// without its ending) are one topic.
std::optional<std::string> check_settings(const RuntimeConfig& config) {
  if (config.mode == RuntimeMode::Paper) return "Invalid mode passed in. Runtime currently does not support Paper mode";
  const auto written = [](const std::vector<std::string>& topics) {
    std::vector<std::string> texts;
    for (const std::string& topic : topics) texts.emplace_back(written_topic(topic));
    return texts;
  };
  const std::vector<std::string> candles = written(config.candle_topics);
  const std::vector<std::string> data = written(config.datasource_topics);
  for (const std::string& topic : candles)
    if (auto error = candle_topic_error(topic)) return error;
  for (const std::string& topic : data)
    if (auto error = datasource_topic_error(topic)) return error;
  if (auto once = kestrelia::runtime::check_topics_once(candles, data); !once) return once.error().message();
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
        args.get<List<Topic>>(2, out.datasource_topics) && args.get<List<Topic>>(3, out.candle_topics) &&
        args.get<Flag>(4, out.hedge_mode) && args.get<ActiveOrderInterval>(5, out.active_order_interval) &&
        args.get<Text>(6, permutation_id) && args.get<Text>(7, api_key) && args.get<Text>(8, api_secret) &&
        args.get<Text>(9, out.exchange_keys) && args.get<StrictInitialCapital>(10, out.initial_capital) &&
        args.get<Time>(11, out.start_time) && args.get<Time>(12, out.end_time) &&
        args.get<DataCount>(13, out.data_count) && args.get<Text>(14, out.secret_id) &&
        args.get<Text>(15, out.access_token);
    if (!converted) return false;

    if (auto error = check_settings(out)) {
      raise_exception(*error);
      return false;
    }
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

bool Topic::from_py(PyObject* value, std::string& out) {
  if (!Text::from_py(value, out)) return false;
  out = normalized_topic(std::move(out));
  return true;
}

bool InitialCapital::from_py(PyObject* value, double& out) {
  return Float::from_py(value, out) && sound_capital(value, out);
}

bool StrictInitialCapital::from_py(PyObject* value, double& out) {
  return StrictFloat::from_py(value, out) && sound_capital(value, out);
}

bool DataCount::from_py(PyObject* value, std::uint16_t& out) {
  std::uint64_t count = 0;
  if (!whole_number(value, "data_count", setting::kMostDataCount, setting::kDataCount, count)) return false;
  out = static_cast<std::uint16_t>(count);
  return true;
}

bool ActiveOrderInterval::from_py(PyObject* value, std::uint64_t& out) {
  return whole_number(value, "active_order_interval", setting::kMostActiveOrderInterval, setting::kActiveOrderInterval,
                      out);
}

void define_runtime_config(nb::module_& module) { define_record<RuntimeConfig, RuntimeConfigConstructor>(module); }

}  // namespace kestrelia::models::binding
