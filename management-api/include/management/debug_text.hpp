// The diagnostic text of management messages, for logs and test failures: "User { id: \"u1\", email: \"…\",
// last_logged_in_at: None, created_at: 0, updated_at: 0 }". Optional values print as Some(…) or None, enum
// values by name (a number outside the enum as the number), google.protobuf.Value values by their JSON text.
// Secret contents (passwords, stored secret values, a bot's secret) print as <redacted>.
#pragma once

#include <string>

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace management {

[[nodiscard]] std::string debug_text(const google::protobuf::Message& message);

}  // namespace management
