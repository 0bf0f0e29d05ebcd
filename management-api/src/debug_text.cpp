// Diagnostic text of management messages by reflection, in the project's Rust-like debug form.
#include "management/debug_text.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/struct.pb.h>

#include <array>
#include <map>
#include <string_view>

#include "management/message_json.hpp"
#include "zt_core/text/debug.hpp"

namespace management {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Fields whose values are secrets: shown as <redacted>, whatever they hold.
constexpr std::array<std::string_view, 7> kSecretFields{
    "zt.management.models.UserCredentials.password",
    "zt.management.models.SecretWithValue.values",
    "zt.management.services.CreateUserRequest.password",
    "zt.management.services.CreateBotResponse.secret",
    "zt.management.services.CreateSecretRequest.StoredSecret.data",
    "zt.management.services.CreateSecretResponse.values",
    "zt.management.services.DeleteSecretResponse.values",
};

bool is_secret(const FieldDescriptor& f) {
  for (std::string_view name : kSecretFields)
    if (f.full_name() == name) return true;
  return false;
}

// STRATEGY_LIQUIDITY_PROVIDER -> LiquidityProvider: the value name without the enum's prefix, in UpperCamel.
std::string enum_text(const FieldDescriptor& f, int number) {
  const auto* value = f.enum_type()->FindValueByNumber(number);
  if (value == nullptr) return std::to_string(number);
  std::string_view name = value->name();
  if (const auto underscore = name.find('_'); underscore != std::string_view::npos && name.starts_with("STRATEGY_"))
    name.remove_prefix(underscore + 1);
  std::string out;
  bool upper = true;
  for (char c : name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? c : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    upper = false;
  }
  return out;
}

void append_message(std::string& out, const Message& m);

void append_value(std::string& out, const Message& m, const FieldDescriptor& f, int index) {
  const auto& r = *m.GetReflection();
  const bool repeated = index >= 0;
  switch (f.cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      zt_core::text::append_debug_str(out, repeated ? r.GetRepeatedString(m, &f, index) : r.GetString(m, &f));
      return;
    case FieldDescriptor::CPPTYPE_INT64:
      out += std::to_string(repeated ? r.GetRepeatedInt64(m, &f, index) : r.GetInt64(m, &f));
      return;
    case FieldDescriptor::CPPTYPE_INT32:
      out += std::to_string(repeated ? r.GetRepeatedInt32(m, &f, index) : r.GetInt32(m, &f));
      return;
    case FieldDescriptor::CPPTYPE_BOOL:
      out += (repeated ? r.GetRepeatedBool(m, &f, index) : r.GetBool(m, &f)) ? "true" : "false";
      return;
    case FieldDescriptor::CPPTYPE_ENUM:
      out += enum_text(f, repeated ? r.GetRepeatedEnumValue(m, &f, index) : r.GetEnumValue(m, &f));
      return;
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      const Message& inner = repeated ? r.GetRepeatedMessage(m, &f, index) : r.GetMessage(m, &f);
      if (f.message_type() == google::protobuf::Value::descriptor()) {
        zt_core::json::Writer w{out};
        write_value_json(static_cast<const google::protobuf::Value&>(inner), w);
      } else {
        append_message(out, inner);
      }
      return;
    }
    default: out += "?"; return;
  }
}

void append_field(std::string& out, const Message& m, const FieldDescriptor& f) {
  const auto& r = *m.GetReflection();
  if (is_secret(f)) {
    out += "<redacted>";
    return;
  }
  if (f.is_map()) {
    // Sorted by key, so the same map always prints the same.
    std::map<std::string, int> order;
    for (int i = 0, n = r.FieldSize(m, &f); i < n; ++i) {
      const Message& entry = r.GetRepeatedMessage(m, &f, i);
      order[entry.GetReflection()->GetString(entry, f.message_type()->map_key())] = i;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, i] : order) {
      if (!first) out += ", ";
      first = false;
      const Message& entry = r.GetRepeatedMessage(m, &f, i);
      zt_core::text::append_debug_str(out, key);
      out += ": ";
      append_value(out, entry, *f.message_type()->map_value(), -1);
    }
    out += '}';
    return;
  }
  if (f.is_repeated()) {
    out += '[';
    for (int i = 0, n = r.FieldSize(m, &f); i < n; ++i) {
      if (i != 0) out += ", ";
      append_value(out, m, f, i);
    }
    out += ']';
    return;
  }
  if (!f.is_repeated() && f.has_presence()) {
    if (!r.HasField(m, &f)) {
      out += "None";
      return;
    }
    out += "Some(";
    append_value(out, m, f, -1);
    out += ')';
    return;
  }
  append_value(out, m, f, -1);
}

void append_message(std::string& out, const Message& m) {
  const auto& d = *m.GetDescriptor();
  out += d.name();
  if (d.field_count() == 0) return;
  out += " { ";
  for (int i = 0; i < d.field_count(); ++i) {
    if (i != 0) out += ", ";
    out += d.field(i)->name();
    out += ": ";
    append_field(out, m, *d.field(i));
  }
  out += " }";
}

}  // namespace

std::string debug_text(const Message& message) {
  std::string out;
  append_message(out, message);
  return out;
}

}  // namespace management
