// The JSON form of management messages: every field under its declared snake_case name, always written (absent
// values as null), int64 as plain numbers, google.protobuf.Value by its standard mapping and the strategy enum
// by six texts of its own. Reading takes an object (every non-optional key required, a repeated key refused,
// unknown keys skipped) or an array of the field values in declaration order.
//
//   auto text = management::to_json(user);   // {"id":"u1","email":"a@b.c","last_logged_in_at":null,...}
//   zt::management::models::User back;
//   auto ok = management::from_json(*text, back);
#pragma once

#include <string>
#include <string_view>

#include "zt_core/error.hpp"
#include "zt_core/json/error.hpp"
#include "zt_core/json/node.hpp"
#include "zt_core/json/writer.hpp"

namespace google::protobuf {
class Message;
class Value;
}  // namespace google::protobuf

namespace management {

// Fails only for a strategy_type without a text: "Unknown variant <n>".
[[nodiscard]] zt_core::Result<void> write_json(const google::protobuf::Message& message, zt_core::json::Writer& w);
[[nodiscard]] zt_core::Result<std::string> to_json(const google::protobuf::Message& message);

// Replaces `message` with the one `node` holds; on an error the message is left cleared.
[[nodiscard]] zt_core::json::Result<void> read_json(zt_core::json::Node node, google::protobuf::Message& message);
// The same from text, with the error's line and column.
[[nodiscard]] zt_core::json::Result<void> from_json(std::string_view text, google::protobuf::Message& message);

// google.protobuf.Value by the standard JSON mapping: a value without a kind is null.
void write_value_json(const google::protobuf::Value& value, zt_core::json::Writer& w);

}  // namespace management
