// The wire walk behind decode(): the published protobuf encoding, checked field by field against the schema,
// with a nesting budget carried downwards and every error annotated with the fields it passes through.
#include "management/codec.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>

#include <optional>

namespace management {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

enum class WireType : std::uint8_t { Varint = 0, SixtyFourBit = 1, LengthDelimited = 2, StartGroup = 3, EndGroup = 4, ThirtyTwoBit = 5 };

std::string_view wire_type_name(WireType type) {
  switch (type) {
    case WireType::Varint: return "Varint";
    case WireType::SixtyFourBit: return "SixtyFourBit";
    case WireType::LengthDelimited: return "LengthDelimited";
    case WireType::StartGroup: return "StartGroup";
    case WireType::EndGroup: return "EndGroup";
    case WireType::ThirtyTwoBit: return "ThirtyTwoBit";
  }
  return "?";
}

WireType wire_type_of(const FieldDescriptor& field) {
  switch (field.type()) {
    case FieldDescriptor::TYPE_DOUBLE:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64: return WireType::SixtyFourBit;
    case FieldDescriptor::TYPE_FLOAT:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32: return WireType::ThirtyTwoBit;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE: return WireType::LengthDelimited;
    case FieldDescriptor::TYPE_GROUP: return WireType::StartGroup;
    default: return WireType::Varint;
  }
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra = 0;
    unsigned low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    if (p[1] < low || p[1] > high) return false;
    for (int i = 2; i <= extra; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    p += extra + 1;
  }
  return true;
}

class WireWalk {
 public:
  explicit WireWalk(std::string_view bytes)
      : pos_{reinterpret_cast<const std::uint8_t*>(bytes.data())}, end_{pos_ + bytes.size()} {}

  // The fields of one record up to `limit`; a field that reads past it overran the record's length.
  bool record(const Descriptor& descriptor, const std::uint8_t* limit, std::uint32_t budget) {
    while (pos_ < limit) {
      std::uint32_t number = 0;
      WireType type{};
      if (!key(number, type)) return false;
      if (!field(descriptor, number, type, budget)) return false;
    }
    if (pos_ != limit) return fail("delimited length exceeded");
    return true;
  }

  const std::uint8_t* end() const { return end_; }
  DecodeError take_error() { return std::move(*error_); }

 private:
  bool fail(std::string description) {
    error_ = DecodeError{std::move(description), {}};
    return false;
  }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - pos_); }

  bool varint(std::uint64_t& out) {
    if (pos_ < end_ && *pos_ < 0x80) {
      out = *pos_++;
      return true;
    }
    out = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ == end_) return fail("invalid varint");
      const std::uint8_t byte = *pos_++;
      if (i == 9 && byte > 1) return fail("invalid varint");
      out |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if (byte < 0x80) return true;
    }
    return fail("invalid varint");
  }

  bool key(std::uint32_t& number, WireType& type) {
    std::uint64_t raw = 0;
    if (!varint(raw)) return false;
    if (raw > 0xFFFFFFFFull) return fail("invalid key value: " + std::to_string(raw));
    const auto wire = static_cast<unsigned>(raw & 7);
    if (wire > 5) return fail("invalid wire type value: " + std::to_string(wire));
    number = static_cast<std::uint32_t>(raw >> 3);
    if (number == 0) return fail("invalid tag value: 0");
    type = static_cast<WireType>(wire);
    return true;
  }

  bool skip_bytes(std::size_t count) {
    if (count > remaining()) return fail("buffer underflow");
    pos_ += count;
    return true;
  }

  bool length_prefixed(std::string_view& payload) {
    std::uint64_t length = 0;
    if (!varint(length)) return false;
    if (length > remaining()) return fail("buffer underflow");
    payload = {reinterpret_cast<const char*>(pos_), static_cast<std::size_t>(length)};
    pos_ += length;
    return true;
  }

  // An unknown field: consumed and dropped, with the same budget check as an embedded record.
  bool skip(WireType type, std::uint32_t number, std::uint32_t budget) {
    if (budget == 0) return fail("recursion limit reached");
    std::uint64_t ignored = 0;
    std::string_view payload;
    switch (type) {
      case WireType::Varint: return varint(ignored);
      case WireType::SixtyFourBit: return skip_bytes(8);
      case WireType::ThirtyTwoBit: return skip_bytes(4);
      case WireType::LengthDelimited: return length_prefixed(payload);
      case WireType::EndGroup: return fail("unexpected end group tag");
      case WireType::StartGroup:
        for (;;) {
          std::uint32_t inner = 0;
          WireType inner_type{};
          if (!key(inner, inner_type)) return false;
          if (inner_type == WireType::EndGroup) {
            if (inner != number) return fail("unexpected end group tag");
            return true;
          }
          if (!skip(inner_type, inner, budget - 1)) return false;
        }
    }
    return true;
  }

  // Map entries are the containing field's own business: their errors carry only the map field's name.
  bool annotate(const Descriptor& record, const FieldDescriptor& field) {
    if (record.options().map_entry()) return false;
    const auto* oneof = field.real_containing_oneof();
    error_->path.emplace_back(record.name(), oneof != nullptr ? oneof->name() : field.name());
    return false;
  }

  bool field(const Descriptor& record, std::uint32_t number, WireType type, std::uint32_t budget) {
    const FieldDescriptor* f = record.FindFieldByNumber(static_cast<int>(number));
    if (f == nullptr) return skip(type, number, budget);
    const WireType expected = wire_type_of(*f);
    const bool packed = f->is_packable() && type == WireType::LengthDelimited;
    if (type != expected && !packed) {
      fail("invalid wire type: " + std::string{wire_type_name(type)} + " (expected " +
           std::string{wire_type_name(expected)} + ")");
      return annotate(record, *f);
    }
    if (!value(*f, type, budget)) return annotate(record, *f);
    return true;
  }

  bool value(const FieldDescriptor& f, WireType type, std::uint32_t budget) {
    std::uint64_t ignored = 0;
    std::string_view payload;
    if (f.type() == FieldDescriptor::TYPE_MESSAGE) {
      if (budget == 0) return fail("recursion limit reached");
      if (!varint(ignored)) return false;
      if (ignored > remaining()) return fail("buffer underflow");
      return record(*f.message_type(), pos_ + ignored, budget - 1);
    }
    switch (type) {
      case WireType::Varint: return varint(ignored);
      case WireType::SixtyFourBit: return skip_bytes(8);
      case WireType::ThirtyTwoBit: return skip_bytes(4);
      case WireType::LengthDelimited:
        if (!length_prefixed(payload)) return false;
        if (f.type() == FieldDescriptor::TYPE_STRING && !is_utf8(payload))
          return fail("invalid string value: data is not UTF-8 encoded");
        return true;  // packed scalars: the length is all the walk needs
      default: return fail("unexpected end group tag");
    }
  }

  const std::uint8_t* pos_;
  const std::uint8_t* end_;
  std::optional<DecodeError> error_;
};

}  // namespace

std::string DecodeError::to_string() const {
  std::string text = "failed to decode Protobuf message: ";
  for (const auto& [record, field] : path) text += record + "." + field + ": ";
  text += description;
  return text;
}

std::expected<void, DecodeError> check_wire(std::string_view bytes, const Descriptor& descriptor) {
  WireWalk walk{bytes};
  // Each field of the whole message starts with the full budget.
  if (!walk.record(descriptor, walk.end(), kRecursionBudget)) return std::unexpected(walk.take_error());
  return {};
}

std::expected<void, DecodeError> decode(std::string_view bytes, google::protobuf::Message& message) {
  message.Clear();
  if (auto ok = check_wire(bytes, *message.GetDescriptor()); !ok) return ok;
  google::protobuf::io::CodedInputStream input{reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               static_cast<int>(bytes.size())};
  // The walk has bounded the nesting already; the runtime's own, lower-counted limit must not refuse it.
  input.SetRecursionLimit(static_cast<int>(4 * kRecursionBudget));
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX) || !message.ParseFromCodedStream(&input) ||
      !input.ConsumedEntireMessage()) {
    message.Clear();
    return std::unexpected(DecodeError{"the protobuf runtime refused the message", {}});
  }
  message.DiscardUnknownFields();
  return {};
}

}  // namespace management
