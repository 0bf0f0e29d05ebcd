// The two type registries and the Any conversions on them. Registration happens once, from this file's static
// initialiser or from the first lookup, whichever comes first; afterwards the lists are only read.
#include "management/registry.hpp"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/duration.pb.h>
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/util/time_util.h>

#include <array>
#include <atomic>
#include <climits>
#include <map>
#include <mutex>

#include "internal/json_members.hpp"
#include "management/codec.hpp"
#include "management/debug_text.hpp"
#include "management/message_json.hpp"
#include "management/protos.hpp"
#include "zt_core/json/read.hpp"

namespace management {

namespace json = zt_core::json;
namespace pb = google::protobuf;
namespace services = zt::management::services;
namespace models = zt::management::models;

namespace {

// An empty tag that carries a list of types. The register functions take one by value just to
// deduce the pack from it.
template <class... T>
struct Types {};

// Registration order: requests before their responses, in the schema's order of pairs.
using ServiceTypes = Types<
    services::CreateUserRequest, services::CreateUserResponse, services::GetUserRequest, services::GetUserResponse,
    services::GetUsersByBotRequest, services::GetUsersByBotResponse, services::DeleteUserRequest,
    services::DeleteUserResponse, services::CreateBotRequest, services::CreateBotResponse,
    services::AddParameterRequest, services::AddParameterResponse, services::RemoveParameterRequest,
    services::RemoveParameterResponse, services::SetActiveParameterRequest, services::SetActiveParameterResponse,
    services::GetBotRequest, services::GetBotResponse, services::GetBotsByUserRequest, services::GetBotsByUserResponse,
    services::AssociateUsersRequest, services::AssociateUsersResponse, services::DeleteBotRequest,
    services::DeleteBotResponse, services::CreateSecretRequest, services::CreateSecretResponse,
    services::DeleteSecretRequest, services::DeleteSecretResponse, services::AssociateSecretsByBotRequest,
    services::AssociateSecretsByBotResponse, services::GetSecretsByUserRequest, services::GetSecretsByUserResponse,
    services::GetSecretsByBotRequest, services::GetSecretsByBotResponse>;
using ModelTypes = Types<models::UserCredentials, models::User, models::Bot, models::Secret, models::SecretWithValue,
                         models::SecretNameWithUserCredentials>;
using WellKnownTypes = Types<pb::Struct, pb::Value, pb::ListValue, pb::Empty, pb::Duration, pb::Timestamp, pb::Any>;

// Gives kTypeUrlPrefix followed by the full message name as a view that registry entries can keep.
// Map nodes do not move and are not erased, so a view handed out earlier survives later
// insertions. The statics are local so that they exist even when the first call comes from a
// static initialiser.
std::string_view intern_type_url(const pb::Descriptor& descriptor) {
  static std::mutex mutex;
  static std::map<const pb::Descriptor*, std::string> urls;
  std::lock_guard lock{mutex};
  auto [it, inserted] = urls.try_emplace(&descriptor);
  // Written just once per descriptor: assigning again could move the characters under views
  // already handed out.
  if (inserted) it->second = std::string{kTypeUrlPrefix} + descriptor.full_name();
  return it->second;
}

// Keeps the DecodeError itself as payload next to its text, so the structured cause is not lost in
// the more general error type.
zt_core::Error decode_failure(const DecodeError& error) {
  return zt_core::Error::with_payload(error.to_string(), error);
}

// Instantiated for each registered type; the address of the instance is what a DecoderEntry
// stores, which lets unpack_any create the right class from a type URL alone.
template <class T>
zt_core::Result<PackableMessage> decode_as_packable(std::string_view bytes) {
  auto message = std::make_unique<T>();
  if (auto ok = decode(bytes, *message); !ok) return std::unexpected(decode_failure(ok.error()));
  return PackableMessage{std::move(message)};
}

// The reader for management messages, whose members stand directly beside "@type". It expects a
// node from which that member has been removed, as any_from_node arranges. Errors come back
// unplaced, and any_from_json places them.
template <class T>
json::Result<PackableMessage> read_as_packable(json::Node node) {
  auto message = std::make_unique<T>();
  if (auto ok = read_json(node, *message); !ok) return std::unexpected(std::move(ok.error()));
  return PackableMessage{std::move(message)};
}

// Chooses the member form in any_to_json. It sees messages that came through unpack_any, so the
// types of this package that reach it are the ones listed in WellKnownTypes.
bool is_well_known(const pb::Descriptor& d) { return d.file()->package() == "google.protobuf"; }

// Declared early for an Any inside an Any: read_well_known calls it for the inner one, while it
// reaches read_well_known through the registry.
json::Result<pb::Any> any_from_node(json::Node node);

// The well-known types carry their standard JSON form under "value" (Empty carries nothing).
template <class T>
json::Result<PackableMessage> read_well_known(json::Node node) {
  // For Empty the whole block below drops out, so the node is not looked at and a default message
  // is returned.
  auto message = std::make_unique<T>();
  if constexpr (!std::is_same_v<T, pb::Empty>) {
    // any_from_node passes objects, but the entries are also handed out by json_reader_entries, so
    // a reader can be called with any other node.
    if (!node.is_object()) return std::unexpected(json::invalid_type(node, "struct " + T::descriptor()->name()));
    json::Node value = node.find("value");
    if (!value.valid()) return std::unexpected(json::Error::missing_field("value"));
    json::Error err;
    if constexpr (std::is_same_v<T, pb::Any>) {
      // The inner Any needs its own "@type": {"@type":outer,"value":{"@type":inner,...}}. Its
      // message is packed to bytes first, and those bytes become the content of the outer one.
      auto any = any_from_node(value);
      if (!any) return std::unexpected(std::move(any.error()));
      *message = std::move(*any);
    } else if constexpr (std::is_same_v<T, pb::Duration> || std::is_same_v<T, pb::Timestamp>) {
      std::string text;
      if (!json::detail::read_string(value, text, err)) return std::unexpected(std::move(err));
      // Durations are texts such as "1.5s" and timestamps are RFC 3339 texts such as
      // "1970-01-01T00:00:00Z". TimeUtil reports text it cannot parse by returning false.
      if (!pb::util::TimeUtil::FromString(text, message.get()))
        return std::unexpected(json::Error::custom("invalid " + T::descriptor()->name() + " text"));
    } else {
      // Value, Struct and ListValue share one reader: the JSON is read as a Value, then the wanted
      // kind is moved out of it. Value itself accepts any JSON, null included.
      pb::Value parsed;
      if (!internal::read_value(value, parsed, err)) return std::unexpected(std::move(err));
      if constexpr (std::is_same_v<T, pb::Value>) {
        *message = std::move(parsed);
      } else if constexpr (std::is_same_v<T, pb::Struct>) {
        // An empty object passes, because read_value selects the struct kind before it reads
        // members; a list, scalar or null is refused.
        if (!parsed.has_struct_value()) return std::unexpected(json::invalid_type(value, "a map"));
        *message = std::move(*parsed.mutable_struct_value());
      } else {
        // This last branch stands for ListValue. Another type added to WellKnownTypes needs a
        // branch of its own, since the assignment below would not compile for it.
        if (!parsed.has_list_value()) return std::unexpected(json::invalid_type(value, "a sequence"));
        *message = std::move(*parsed.mutable_list_value());
      }
    }
  }
  return PackableMessage{std::move(message)};
}

zt_core::Result<void> write_well_known_members(const pb::Message& message, json::Writer& w) {
  const auto* d = message.GetDescriptor();
  // Returns before the key is written, so a packed Empty becomes an object with nothing but
  // "@type".
  if (d == pb::Empty::descriptor()) return {};
  w.key("value");
  if (d == pb::Any::descriptor()) {
    // Recurses to produce the inner object as finished text, which raw() then inserts; w.string
    // would turn it into a quoted string. An inner type that is not registered fails the outer
    // conversion too.
    auto inner = any_to_json(static_cast<const pb::Any&>(message));
    if (!inner) return std::unexpected(inner.error());
    w.raw(*inner);
  } else if (d == pb::Duration::descriptor()) {
    // TimeUtil writes fractions in groups of three digits: 1 second and 500000000 nanos give
    // "1.500s". read_well_known parses the same format.
    w.string(pb::util::TimeUtil::ToString(static_cast<const pb::Duration&>(message)));
  } else if (d == pb::Timestamp::descriptor()) {
    w.string(pb::util::TimeUtil::ToString(static_cast<const pb::Timestamp&>(message)));
  } else {
    // Struct and ListValue are wrapped in a Value so that write_value_json serves all three and
    // sorts struct keys. At most one of the tests below matches.
    pb::Value value;
    if (d == pb::Value::descriptor()) value = static_cast<const pb::Value&>(message);
    if (d == pb::Struct::descriptor()) *value.mutable_struct_value() = static_cast<const pb::Struct&>(message);
    if (d == pb::ListValue::descriptor()) *value.mutable_list_value() = static_cast<const pb::ListValue&>(message);
    write_value_json(value, w);
  }
  return {};
}

// ---- the registries ---------------------------------------------------------------------------------------

template <class Entry>
struct RegistryNode {
  // Filled in before the node is pushed and left alone afterwards, since readers walk the list
  // without a lock.
  Entry entry;
  const RegistryNode* next = nullptr;
};

// A linked list that grows at the front through atomic operations. It does not own its nodes, so
// they must live as long as the list. Nothing is ever removed, which is why readers can follow
// `next` without a lock.
template <class Entry>
class Registry {
 public:
  void push(RegistryNode<Entry>& node) {
    const RegistryNode<Entry>* head = head_.load(std::memory_order_acquire);
    do {
      // Set again on each round, because a failed exchange loads the current head into `head`. The
      // release order on success makes `entry` and `next` visible to a reader that acquires the
      // new head. Pushing the same node twice would link the list into a ring and the walks would
      // not end; ensure_registered prevents that.
      node.next = head;
    } while (!head_.compare_exchange_weak(head, &node, std::memory_order_release, std::memory_order_acquire));
  }
  const RegistryNode<Entry>* head() const { return head_.load(std::memory_order_acquire); }

 private:
  // Null is the empty list.
  std::atomic<const RegistryNode<Entry>*> head_{nullptr};
};

// constinit guarantees that both lists are ready before any dynamic initialiser runs, so a lookup
// from another file's initialiser can fill them and no later initialisation empties them again.
constinit Registry<DecoderEntry> decoders;
constinit Registry<JsonReaderEntry> json_readers;

// One static node per type, so registration allocates no nodes and their addresses stay valid for
// the entries handed out.
template <class T>
RegistryNode<DecoderEntry> decoder_node{};
template <class T>
RegistryNode<JsonReaderEntry> json_reader_node{};

template <class T>
void register_decoder() {
  // The entry has to be complete before push publishes the node.
  decoder_node<T>.entry = {intern_type_url(*T::descriptor()), &decode_as_packable<T>};
  decoders.push(decoder_node<T>);
}
template <class T, bool kWellKnown>
void register_json_reader() {
  // The same type could not use both readers: the flag decides whether the content is expected
  // beside "@type" or under "value".
  if constexpr (kWellKnown) {
    json_reader_node<T>.entry = {intern_type_url(*T::descriptor()), &read_well_known<T>};
  } else {
    json_reader_node<T>.entry = {intern_type_url(*T::descriptor()), &read_as_packable<T>};
  }
  json_readers.push(json_reader_node<T>);
}

template <class... T>
void register_decoders(Types<T...>) {
  (register_decoder<T>(), ...);
}
// Reverse order, as the management messages' reader registrations run.
template <class... T>
void register_json_readers_reversed(Types<T...>) {
  // A fold expression runs its pack front to back, so the instances are first collected as
  // function pointers and then called from the end.
  constexpr std::array<void (*)(), sizeof...(T)> kRegistrations{&register_json_reader<T, false>...};
  for (auto it = kRegistrations.rbegin(); it != kRegistrations.rend(); ++it) (*it)();
}
template <class... T>
void register_well_known_readers(Types<T...>) {
  (register_json_reader<T, true>(), ...);
}

// Push adds at the front, so a walk meets the last registration first. Decoders therefore run from
// Any back to Struct, then the models and the services, each group backwards, ending with
// CreateUserRequest. JSON readers also start with Any back to Struct, but the double reversal puts
// the models in list order from UserCredentials, then the services from CreateUserRequest.
// Reordering these calls changes what decoder_entries and json_reader_entries return.
void register_all() {
  register_decoders(ServiceTypes{});
  register_json_readers_reversed(ServiceTypes{});
  register_decoders(ModelTypes{});
  register_json_readers_reversed(ModelTypes{});
  register_decoders(WellKnownTypes{});
  register_well_known_readers(WellKnownTypes{});
}

// Threads that arrive during registration wait until it is done. Nothing called from register_all
// may do a lookup, since find_entry and entries come back here and call_once would wait for
// itself.
void ensure_registered() {
  static std::once_flag once;
  std::call_once(once, register_all);
}

// Registered while the library loads, so the lists are complete before main runs.
[[maybe_unused]] const bool kRegisteredAtLoad = (ensure_registered(), true);

template <class Entry>
const Entry* find_entry(const Registry<Entry>& registry, std::string_view type_url) {
  // Needed even though registration also runs at load: another file's static initialiser may look
  // something up before this file's has run.
  ensure_registered();
  for (const auto* node = registry.head(); node != nullptr; node = node->next)
    if (node->entry.type_url.size() == type_url.size() && node->entry.type_url == type_url) return &node->entry;
  // The whole URL has to match, prefix included; the same message name behind another prefix is
  // not found.
  return nullptr;
}

// The pointers refer to the static nodes, so they stay valid after the vector is gone. The order
// is that of the list, newest registration first.
template <class Entry>
std::vector<const Entry*> entries(const Registry<Entry>& registry) {
  ensure_registered();
  std::vector<const Entry*> out;
  for (const auto* node = registry.head(); node != nullptr; node = node->next) out.push_back(&node->entry);
  return out;
}

json::Result<pb::Any> any_from_node(json::Node node) {
  if (!node.is_object()) return std::unexpected(json::invalid_type(node, "struct Any"));
  for (json::Node::Member member : node.members()) {
    // "@type" may stand anywhere in the object, and the first one found decides.
    if (member.name() != "@type") continue;
    std::string url;
    json::Error err;
    if (!json::detail::read_string(member.value, url, err)) return std::unexpected(std::move(err));
    const JsonReaderEntry* reader = find_json_reader(url);
    if (reader == nullptr) return std::unexpected(json::Error::custom("no registered message for type URL `" + url + "`"));
    // The member is taken out because a record reader would otherwise meet "@type" as a name that
    // is no field of the message.
    auto message = reader->read(node.without(member.key.entry()));
    if (!message) return std::unexpected(std::move(message.error()));
    // The result holds wire bytes, not JSON, so it no longer depends on the document the node came
    // from.
    return pack_any(*message);
  }
  // Reached when no member is named "@type", which includes the empty object.
  return std::unexpected(json::Error::missing_field("@type"));
}

}  // namespace

// Takes ownership. The members below dereference message_, so `message` must not be null.
PackableMessage::PackableMessage(std::unique_ptr<pb::Message> message) : message_{std::move(message)} {}
// A move leaves the source's message_ null, so a moved-from object may be assigned to or destroyed
// but not asked for its name, URL or bytes.
PackableMessage::PackableMessage(PackableMessage&&) noexcept = default;
PackableMessage& PackableMessage::operator=(PackableMessage&&) noexcept = default;
PackableMessage::~PackableMessage() = default;

std::string_view PackableMessage::message_name() const { return message_->GetDescriptor()->name(); }
std::string_view PackableMessage::package_name() const { return message_->GetDescriptor()->file()->package(); }
// The view comes from the interned URLs, not from this object, and so outlives it.
std::string_view PackableMessage::type_url() const { return intern_type_url(*message_->GetDescriptor()); }

// Uses this object just as a sample of the type: New() creates an empty message of the same class
// and the bytes go into that one, while the held message stays as it is.
zt_core::Result<PackableMessage> PackableMessage::decode_instance(std::string bytes) const {
  std::unique_ptr<pb::Message> fresh{message_->New()};
  if (auto ok = decode(bytes, *fresh); !ok) return std::unexpected(decode_failure(ok.error()));
  return PackableMessage{std::move(fresh)};
}

zt_core::Result<std::string> PackableMessage::encode_bytes() const {
  // The size is worked out first so that a message above 2147483647 bytes gives an error with both
  // numbers before any serialising starts.
  const std::size_t required = message_->ByteSizeLong();
  constexpr std::size_t kRemaining = INT_MAX;  // the protobuf runtime's limit on one message
  if (required > kRemaining)
    return zt_core::fail("encode error: " + std::to_string(required) + " bytes required but only " +
                         std::to_string(kRemaining) + " remaining");
  std::string bytes;
  // A message with nothing set takes zero bytes, and the empty string is its full and valid
  // encoding.
  if (required != 0) {
    bytes.reserve(required);
    message_->SerializeToString(&bytes);
  }
  return bytes;
}

// The qualifier is required: inside the class the name write_json finds this member, which hides
// the free function.
zt_core::Result<void> PackableMessage::write_json(json::Writer& w) const { return management::write_json(*message_, w); }

std::string PackableMessage::debug() const { return debug_text(*message_); }

std::vector<const DecoderEntry*> decoder_entries() { return entries(decoders); }
std::vector<const JsonReaderEntry*> json_reader_entries() { return entries(json_readers); }
const DecoderEntry* find_decoder(std::string_view type_url) { return find_entry(decoders, type_url); }
const JsonReaderEntry* find_json_reader(std::string_view type_url) { return find_entry(json_readers, type_url); }

// The inverse of unpack_any. The URL comes from the descriptor of the held message, so type and
// bytes agree.
pb::Any pack_any(const PackableMessage& message) {
  pb::Any any;
  any.set_type_url(std::string{message.type_url()});
  message.message().SerializeToString(any.mutable_value());
  return any;
}

// The type URL alone selects the decoder. An empty value is no special case here and goes to the
// decoder like other bytes.
zt_core::Result<PackableMessage> unpack_any(const pb::Any& any) {
  const DecoderEntry* decoder = find_decoder(any.type_url());
  if (decoder == nullptr) return zt_core::fail("no registered message for type URL \"" + any.type_url() + "\"");
  return decoder->decode(any.value());
}

// Decodes the bytes and writes one flat object with "@type" first. A management message continues
// with its own members, a well-known type with "value": a packed Duration of 3 seconds ends in
// `"value":"3s"`.
zt_core::Result<std::string> any_to_json(const pb::Any& any) {
  auto message = unpack_any(any);
  if (!message) return std::unexpected(message.error());
  std::string out;
  json::Writer w{out};
  w.begin_object();
  w.key("@type");
  w.string(any.type_url());
  auto ok = is_well_known(*message->message().GetDescriptor())
                ? write_well_known_members(message->message(), w)
                : internal::write_members(message->message(), w);
  // Returns while the object is still open; `out` is dropped with it, so no partial text gets out.
  if (!ok) return std::unexpected(ok.error());
  w.end_object();
  return out;
}

json::Result<pb::Any> any_from_json(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto any = any_from_node(doc->root());
  if (!any) {
    // The place must be filled in before the error is moved into the result, and while the
    // document that can work it out still exists.
    doc->place(any.error());
    return std::unexpected(std::move(any.error()));
  }
  return any;
}

}  // namespace management
