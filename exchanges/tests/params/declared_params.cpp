// Judging a request against its route's declared parameters: the values read from where the route carries them,
// then each parameter's presence, type and allowed values, then the combinations the venue refuses.
#include "params/declared_params.hpp"

#include <charconv>
#include <map>
#include <utility>

#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"

namespace declared_params {
namespace declared_params_cpp {

using zt_core::json::Value;

// One value as sent: a JSON value, or the text of a query or form parameter.
struct Sent {
  // Not owned: it points into a parsed JSON value that must outlive this struct. Null marks a
  // query or form parameter, and only then does `text` hold the value.
  const Value* json = nullptr;
  std::string text;
};
using SentValues = std::map<std::string, Sent, std::less<>>;

// Accepts an optional minus, digits and at most one point, with at least one digit: "-.5" and "5."
// pass, while "", "-", ".", "+1" and "1e5" do not.
bool decimal_text(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  bool digit = false;
  bool point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

// Checks the form only, not the range, so a number too long for 64 bits still passes. A lone "-"
// is empty once the sign is removed and fails.
bool integer_text(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Integers are written as integers first, so large ids do not lose digits by passing through a
// double.
std::string number_text(const zt_core::json::Number& number) {
  if (number.is_u64()) return std::to_string(number.as_u64());
  if (number.is_i64()) return std::to_string(number.as_i64());
  char buffer[32];
  // to_chars writes the shortest text that reads back as the same double and adds no terminating
  // zero, hence the string is built from the end pointer. That text fits in 32 bytes.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, number.as_f64()).ptr;
  return std::string(buffer, end);
}

// The value as text for comparing with allowed values: a string without its quotes, the rest as written.
std::string compared(const Sent& sent) {
  // Allowed values are kept as strings, so both the JSON number 1 and the query text 1 have to
  // come out as "1" to match the same table entry. Lists and objects become mere placeholders.
  if (sent.json == nullptr) return sent.text;
  switch (sent.json->kind()) {
    case Value::Kind::String: return sent.json->as_string();
    case Value::Kind::Bool: return sent.json->as_bool() ? "true" : "false";
    case Value::Kind::Number: return number_text(sent.json->as_number());
    case Value::Kind::Null: return "null";
    case Value::Kind::Array: return "[...]";
    case Value::Kind::Object: return "{...}";
  }
  return {};
}

// The value as it appears on the wire, quotes included, for the reason given back.
std::string shown(const Sent& sent) {
  if (sent.json != nullptr && sent.json->is_string()) return "\"" + sent.json->as_string() + "\"";
  if (sent.json == nullptr) return "\"" + sent.text + "\"";
  return compared(sent);
}

// The result owns the whole JSON tree. Anyone keeping pointers into it has to keep this value
// alive as well.
std::optional<Value> parsed(std::string_view text) {
  auto value = zt_core::json::from_str<Value>(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// A query or form value has no JSON type, so its characters are tested; a JSON value must have the
// right kind as well. The text 5 passes as Decimal, but the JSON number 5 does not, since a JSON
// Decimal must be a string such as "5".
bool has_type(const Sent& sent, Type type) {
  if (type == Type::Any) return true;
  if (sent.json == nullptr) {
    const std::string& text = sent.text;
    switch (type) {
      case Type::Text: return true;
      case Type::Integer: return integer_text(text);
      case Type::Decimal:
      case Type::Number: return decimal_text(text);
      case Type::Boolean: return text == "true" || text == "false";
      case Type::Object: return parsed(text).has_value() && parsed(text)->is_object();
      case Type::List: return parsed(text).has_value() && parsed(text)->is_array();
      case Type::Any: return true;
    }
    return false;
  }
  const Value& value = *sent.json;
  switch (type) {
    case Type::Text: return value.is_string();
    // A number the parser holds as a double is refused even if it has no fraction.
    case Type::Integer: return value.is_number() && !value.as_number().is_f64();
    case Type::Decimal: return value.is_string() && decimal_text(value.as_string());
    case Type::Number: return value.is_number();
    case Type::Boolean: return value.is_bool();
    case Type::Object: return value.is_object();
    case Type::List: return value.is_array();
    case Type::Any: return true;
  }
  return false;
}

// `json` must tell how the value was sent, so that the words describe the test has_type really
// made.
std::string_view type_words(Type type, bool json) {
  switch (type) {
    case Type::Text: return json ? "a JSON string" : "text";
    case Type::Integer: return json ? "a JSON integer" : "an integer";
    case Type::Decimal: return json ? "a decimal number as a JSON string" : "a decimal number";
    case Type::Number: return json ? "a JSON number" : "a number";
    case Type::Boolean: return json ? "a JSON boolean" : "true or false";
    case Type::Object: return "a JSON object";
    case Type::List: return "a JSON list";
    case Type::Any: return "anything";
  }
  return "";
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned byte = 0;
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() &&
               std::from_chars(text.data() + i + 1, text.data() + i + 3, byte, 16).ptr == text.data() + i + 3) {
      out.push_back(static_cast<char>(byte));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void read_form(std::string_view form, SentValues& out) {
  while (!form.empty()) {
    const std::size_t amp = form.find('&');
    const std::string_view pair = form.substr(0, amp);
    // The last pair needs its own case: npos + 1 wraps to 0, so substr would return the same text
    // again and the loop would never end.
    form = amp == std::string_view::npos ? std::string_view{} : form.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // Names and values are decoded only after the split, so an encoded "%26" or "%3D" inside a
    // value does not act as a separator.
    std::string name = percent_decoded(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string{} : percent_decoded(pair.substr(eq + 1));
    // emplace keeps the first value of a repeated name: side=BUY&side=SELL is judged as BUY. A
    // name without "=" counts as sent, with empty text.
    out.emplace(std::move(name), Sent{nullptr, std::move(value)});
  }
}

// Stores pointers to the object's members, so `object` must stay alive and unchanged for as long
// as `out` is used.
void read_object(const Value& object, SentValues& out) {
  for (const auto& [name, value] : object.as_object()) out.emplace(name, Sent{&value, {}});
}

std::string quoted_values(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& value : values) out += (out.empty() ? "" : ", ") + value;
  return out;
}

// Declared ahead because the two functions call each other: judge_shape hands lists to
// judge_entries, which judges each entry with judge_shape.
std::optional<std::string> judge_shape(const std::vector<Param>& params, const std::vector<Combination>& invalid,
                                       Unknown unknown, const SentValues& sent, const std::string& prefix);

// Requires that has_type has already accepted the value as a List and that `param.entries` is set;
// the parse result and the array are used below without another check. An empty list passes.
std::optional<std::string> judge_entries(const Param& param, const Sent& sent, const std::string& prefix) {
  // Kept outside the branch because `list`, and the pointers read_object stores, refer into it
  // throughout the loop.
  std::optional<Value> from_text;
  const Value* list = sent.json;
  if (list == nullptr) {
    from_text = parsed(sent.text);
    list = &*from_text;
  }
  const Value::Array& entries = list->as_array();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string at = prefix + param.name + "[" + std::to_string(i) + "].";
    // `at` ends in a dot so that a member's name can follow it; for a fault of the entry itself
    // the dot is cut off, giving "batchOrders[1] must be a JSON object".
    if (!entries[i].is_object()) return at.substr(0, at.size() - 1) + " must be a JSON object";
    SentValues values;
    read_object(entries[i], values);
    if (auto reason = judge_shape(param.entries->params, param.entries->invalid, param.entries->unknown, values, at))
      return reason;
  }
  return std::nullopt;
}

bool holds(const Condition& condition, const SentValues& sent) {
  const auto found = sent.find(condition.name);
  // A JSON null counts as not sent for conditions, although judge_shape finds the name and refuses
  // null for any declared type but Any.
  const bool there = found != sent.end() && !(found->second.json != nullptr && found->second.json->is_null());
  switch (condition.test) {
    case Condition::Test::Present: return there;
    case Condition::Test::Absent: return !there;
    case Condition::Test::OneOf:
    case Condition::Test::NoneOf: {
      bool listed = false;
      if (there)
        for (const std::string& value : condition.values) listed = listed || compared(found->second) == value;
      // NoneOf is also true when the parameter is absent, because nothing was listed; a rule that
      // needs it sent has to add a Present condition.
      return condition.test == Condition::Test::OneOf ? listed : !listed;
    }
  }
  return false;
}

// Puts the facts before the rule's reason, for example 'type "LIMIT" with price absent: ' and then
// the reason. Callers may search the result for their own wording.
std::string described(const Combination& combination, const SentValues& sent, const std::string& prefix) {
  std::string out;
  for (const Condition& condition : combination.when) {
    out += out.empty() ? "" : " with ";
    const auto found = sent.find(condition.name);
    out += prefix + condition.name;
    out += found == sent.end() ? std::string{" absent"} : " " + shown(found->second);
  }
  return out + ": " + combination.reason;
}

std::optional<std::string> judge_shape(const std::vector<Param>& params, const std::vector<Combination>& invalid,
                                       Unknown unknown, const SentValues& sent, const std::string& prefix) {
  // The first fault ends the judging: declared parameters in table order, then undeclared names,
  // then combinations. Rules can therefore rely on values that already have the declared type.
  for (const Param& param : params) {
    const auto found = sent.find(param.name);
    if (found == sent.end()) {
      if (param.required) return prefix + param.name + " is required";
      continue;
    }
    const bool json = found->second.json != nullptr;
    if (!has_type(found->second, param.type))
      return prefix + param.name + " must be " + std::string{type_words(param.type, json)} + " (sent " +
             shown(found->second) + ")";
    if (!param.allowed.empty()) {
      bool allowed = false;
      for (const std::string& value : param.allowed) allowed = allowed || compared(found->second) == value;
      if (!allowed)
        return prefix + param.name + ": " + shown(found->second) + " is not one of " + quoted_values(param.allowed);
    }
    // Must come after the type check above, which guarantees a list that judge_entries can open.
    if (param.type == Type::List && param.entries)
      if (auto reason = judge_entries(param, found->second, prefix)) return reason;
  }
  // `sent` is sorted by name, so of several undeclared parameters the alphabetically first is
  // reported, whatever the order of sending.
  if (unknown == Unknown::Refused)
    for (const auto& [name, value] : sent) {
      bool declared = false;
      for (const Param& param : params) declared = declared || param.name == name;
      if (!declared) return prefix + name + " is not a parameter the venue takes";
    }
  for (const Combination& combination : invalid) {
    // A combination without conditions would otherwise hold for every request, as nothing could
    // make `all` false.
    bool all = !combination.when.empty();
    for (const Condition& condition : combination.when) all = all && holds(condition, sent);
    if (all) return described(combination, sent, prefix);
  }
  return std::nullopt;
}

bool path_matches(std::string_view pattern, std::string_view path) {
  while (!pattern.empty() || !path.empty()) {
    // The search starts at 1 to skip the segment's own leading slash. "/order/{id}" against
    // "/order/42" compares "/order" with "/order", then lets "/{id}" match "/42".
    const std::size_t pattern_end = pattern.find('/', 1);
    const std::size_t path_end = path.find('/', 1);
    const std::string_view want = pattern.substr(0, pattern_end);
    const std::string_view got = path.substr(0, path_end);
    const bool any = want.size() > 3 && want.starts_with("/{") && want.ends_with('}');
    // A placeholder needs at least one character after the slash. If one path ends earlier, its
    // segment is empty and the comparison fails.
    if (any ? got.size() < 2 : want != got) return false;
    pattern = pattern_end == std::string_view::npos ? std::string_view{} : pattern.substr(pattern_end);
    path = path_end == std::string_view::npos ? std::string_view{} : path.substr(path_end);
  }
  return true;
}

}  // namespace declared_params_cpp

Condition present(std::string name) { return {std::move(name), Condition::Test::Present, {}}; }
Condition absent(std::string name) { return {std::move(name), Condition::Test::Absent, {}}; }
Condition is(std::string name, std::vector<std::string> values) {
  return {std::move(name), Condition::Test::OneOf, std::move(values)};
}
Condition is_not(std::string name, std::vector<std::string> values) {
  return {std::move(name), Condition::Test::NoneOf, std::move(values)};
}

// The shape is held by a shared pointer to const, so copies of the parameter made while tables are
// assembled all refer to one unchanging shape.
Param list_of(std::string name, bool required, Shape shape) {
  return Param{std::move(name), Type::List, required, {}, std::make_shared<const Shape>(std::move(shape))};
}

std::optional<std::string> breaks(const Route& route, const zt_testing::RecordedRequest& request) {
  namespace detail = declared_params_cpp;
  Carrier carrier = route.carrier;
  if (carrier == Carrier::Auto)
    carrier = request.method == "GET" || request.method == "DELETE" ? Carrier::Query : Carrier::Json;
  detail::SentValues sent;
  // Lives until the function returns because `sent` points into it; moving it into the branch
  // below would leave those pointers dangling at the last call.
  std::optional<zt_core::json::Value> body;
  // An empty body is not a JSON error: it is judged as a request with no parameters, so the answer
  // names the first required one.
  if (carrier == Carrier::Json && !request.body.empty()) {
    body = detail::parsed(request.body);
    if (!body) return std::string{"the body is not JSON"};
    // Each element is judged alone against the route's table, with "[0]." and so on as prefix; an
    // empty list breaks nothing.
    if (route.body_is_list) {
      if (!body->is_array()) return std::string{"the body must be a JSON list"};
      const auto& entries = body->as_array();
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].is_object()) return "[" + std::to_string(i) + "] must be a JSON object";
        detail::SentValues values;
        detail::read_object(entries[i], values);
        const std::string at = "[" + std::to_string(i) + "].";
        if (auto reason = detail::judge_shape(route.params, route.invalid, route.unknown, values, at)) return reason;
      }
      return std::nullopt;
    }
    if (!body->is_object()) return std::string{"the body must be a JSON object"};
    detail::read_object(*body, sent);
  }
  // The query is read first, and since the first value of a name is kept, it wins over the same
  // name in the form body.
  if (carrier == Carrier::Query || carrier == Carrier::QueryAndForm) detail::read_form(request.query, sent);
  if (carrier == Carrier::Form || carrier == Carrier::QueryAndForm) detail::read_form(request.body, sent);
  return detail::judge_shape(route.params, route.invalid, route.unknown, sent, "");
}

const Route* route_of(const std::vector<Route>& routes, const zt_testing::RecordedRequest& request) {
  // The first match wins, so a route with a fixed path must stand before one whose placeholder
  // would match it too. The pointer returned is good only while `routes` is unchanged.
  for (const Route& route : routes)
    if (route.method == request.method && declared_params_cpp::path_matches(route.path, request.path))
      return &route;
  return nullptr;
}

std::optional<std::string> judge(const std::vector<Route>& routes, const zt_testing::RecordedRequest& request) {
  const Route* route = route_of(routes, request);
  if (route == nullptr) return std::nullopt;
  return breaks(*route, request);
}

std::string json_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Puts a backslash before quotes and backslashes only, so the quoted values in a reason can
    // stand inside a JSON string.
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace declared_params
