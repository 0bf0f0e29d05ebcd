// Reading management messages from protobuf bytes with errors that say where they happened. The protobuf
// runtime's parser only says "failed", so the bytes are first walked against the message's schema, which
// reports the first fault with the path of records and fields it sits in; only bytes that pass are parsed.
//
//   auto response = management::decode_as<GetSecretsByUserResponse>(bytes);
//   if (!response) log(response.error().to_string());
//   // "failed to decode Protobuf message: Secret.name: SecretWithValue.secret: GetSecretsByUserResponse.secrets:
//   //  invalid string value: data is not UTF-8 encoded"
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace google::protobuf {
class Descriptor;
class Message;
}  // namespace google::protobuf

namespace management {

// How deep embedded records (map entries and nested google.protobuf.Value records included) may nest below a
// top-level message, and how deep skipped groups may nest.
inline constexpr std::uint32_t kRecursionBudget = 100;

struct DecodeError {
  std::string description;
  // (record short name, field name) of every field the error passed on its way out, innermost first.
  std::vector<std::pair<std::string, std::string>> path;

  // "failed to decode Protobuf message: " + "Record.field: " per path entry + description.
  std::string to_string() const;
};

// The first wire fault of `bytes` read as `descriptor`, or nothing when the bytes follow the wire rules.
[[nodiscard]] std::expected<void, DecodeError> check_wire(std::string_view bytes,
                                                          const google::protobuf::Descriptor& descriptor);

// Replaces `message` with the one `bytes` encode. Unknown fields are skipped and not kept. On an error the
// message is left cleared.
[[nodiscard]] std::expected<void, DecodeError> decode(std::string_view bytes, google::protobuf::Message& message);

template <class M>
[[nodiscard]] std::expected<M, DecodeError> decode_as(std::string_view bytes) {
  M message;
  if (auto ok = decode(bytes, message); !ok) return std::unexpected(std::move(ok.error()));
  return message;
}

}  // namespace management
