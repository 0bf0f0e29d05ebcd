// Pieces of the JSON form shared with the type registry, which writes "@type" before a message's own members.
#pragma once

#include "management/message_json.hpp"

namespace google::protobuf {
class Value;
}  // namespace google::protobuf

namespace management::internal {

// The members of `message`'s JSON object, without the braces.
[[nodiscard]] zt_core::Result<void> write_members(const google::protobuf::Message& message, zt_core::json::Writer& w);
// Any JSON value as a google.protobuf.Value (a later duplicate key wins).
[[nodiscard]] bool read_value(zt_core::json::Node node, google::protobuf::Value& out, zt_core::json::Error& err);

}  // namespace management::internal
