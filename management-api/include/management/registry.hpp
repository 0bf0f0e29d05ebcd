// The type registry of management messages. Each of the 40 top-level messages of zt.management.services and
// zt.management.models (and the seven well-known types the Any support needs) is entered, before first use, in
// two process-wide registries keyed by type URL: one decodes protobuf bytes into a new message, the other reads
// the message's JSON form. A google.protobuf.Any is packed, unpacked and converted to and from its JSON form
// ({"@type": url, members…}) through them.
//
//   auto message = management::find_decoder("type.googleapis.com/zt.management.models.Secret")->decode(bytes);
//   auto json = management::any_to_json(management::pack_any(*message));
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/error.hpp"
#include "zt_core/json/error.hpp"
#include "zt_core/json/node.hpp"
#include "zt_core/json/writer.hpp"

namespace google::protobuf {
class Any;
class Message;
}  // namespace google::protobuf

namespace management {

inline constexpr std::string_view kTypeUrlPrefix = "type.googleapis.com/";

// A registered message held through one interface, whatever its type.
class PackableMessage {
 public:
  explicit PackableMessage(std::unique_ptr<google::protobuf::Message> message);
  PackableMessage(PackableMessage&&) noexcept;
  PackableMessage& operator=(PackableMessage&&) noexcept;
  ~PackableMessage();

  // "CreateUserRequest", "zt.management.services", "type.googleapis.com/zt.management.services.CreateUserRequest"
  std::string_view message_name() const;
  std::string_view package_name() const;
  std::string_view type_url() const;

  // A new message of the same type from `bytes`; this one only selects the type. Errors carry a DecodeError.
  [[nodiscard]] zt_core::Result<PackableMessage> decode_instance(std::string bytes) const;
  // Never fails for a management message: the buffer is sized to the message.
  [[nodiscard]] zt_core::Result<std::string> encode_bytes() const;
  // The message's JSON object (see message_json.hpp).
  [[nodiscard]] zt_core::Result<void> write_json(zt_core::json::Writer& w) const;
  std::string debug() const;

  const google::protobuf::Message& message() const noexcept { return *message_; }
  google::protobuf::Message& message() noexcept { return *message_; }

 private:
  std::unique_ptr<google::protobuf::Message> message_;
};

struct DecoderEntry {
  std::string_view type_url;
  zt_core::Result<PackableMessage> (*decode)(std::string_view bytes);
};

struct JsonReaderEntry {
  std::string_view type_url;
  // Reads the JSON object of the message (without "@type") or its array form.
  zt_core::json::Result<PackableMessage> (*read)(zt_core::json::Node node);
};

// The entries in the order a walk from the registry's head meets them: the reverse of registration.
std::vector<const DecoderEntry*> decoder_entries();
std::vector<const JsonReaderEntry*> json_reader_entries();

// Exact, byte-for-byte lookups; nullptr when no entry has the URL.
const DecoderEntry* find_decoder(std::string_view type_url);
const JsonReaderEntry* find_json_reader(std::string_view type_url);

[[nodiscard]] google::protobuf::Any pack_any(const PackableMessage& message);
[[nodiscard]] zt_core::Result<PackableMessage> unpack_any(const google::protobuf::Any& any);
// {"@type": url, then the message's members}; well-known types put their standard JSON form under "value".
[[nodiscard]] zt_core::Result<std::string> any_to_json(const google::protobuf::Any& any);
[[nodiscard]] zt_core::json::Result<google::protobuf::Any> any_from_json(std::string_view text);

}  // namespace management
