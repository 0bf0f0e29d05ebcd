// Number-as-string writers, the id reader and the readers of unread fields shared by the exchange models.
#include "zt_exchanges/common/json_text.hpp"

#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "zt_core/json/read.hpp"
#include "zt_core/text/float.hpp"

namespace zt_exchanges::common {

void write_decimal_text(const double& value, zt_core::json::Writer& w) {
  w.string(zt_core::text::display_float(value));
}

void write_integer_text(const std::uint64_t& value, zt_core::json::Writer& w) { w.string(std::to_string(value)); }

zt_core::json::Result<double> read_unbounded(zt_core::json::Node node) {
  if (node.is_null()) return std::numeric_limits<double>::infinity();
  return zt_core::utils::deserializer::string_or_float::deserialize(node);
}

void write_unbounded(const double& value, zt_core::json::Writer& w) {
  if (value == std::numeric_limits<double>::infinity()) {
    w.null();
  } else {
    write_decimal_text(value, w);
  }
}

zt_core::json::Result<std::string> id_text(zt_core::json::Node node) {
  using zt_core::json::Kind;
  switch (node.kind()) {
    case Kind::String: return std::string{node.as_str()};
    case Kind::Uint: return std::to_string(node.as_uint());
    case Kind::Int: return std::to_string(node.as_int());
    default: return std::unexpected(zt_core::json::Error::invalid_type(node.unexpected(), "a string or an integer"));
  }
}

namespace json_text {

using zt_core::json::Kind;
using zt_core::json::Node;
namespace deserializer = zt_core::utils::deserializer;

// The field as T, or nullopt for a form it cannot take.
template <class T>
std::optional<T> taken(Node node) {
  const auto value_of = [](auto read) -> std::optional<T> {
    if (!read) return std::nullopt;
    return static_cast<T>(*read);
  };
  if constexpr (std::is_same_v<T, double>) {
    return value_of(deserializer::string_or_float::deserialize(node));
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return value_of(deserializer::string_or_u64::deserialize(node));
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return value_of(deserializer::string_or_i64::deserialize(node));
  } else if constexpr (std::is_same_v<T, bool>) {
    return value_of(deserializer::string_or_bool::deserialize(node));
  } else if constexpr (std::is_same_v<T, unsigned __int128>) {
    if (node.is_string()) return value_of(deserializer::detail::parse_integer<unsigned __int128>(node.as_str()));
    return value_of(zt_core::json::read<unsigned __int128>(node));
  } else {
    static_assert(std::is_same_v<T, std::string>);
    switch (node.kind()) {
      case Kind::String: return std::string{node.as_str()};
      case Kind::Uint: return std::to_string(node.as_uint());
      case Kind::Int: return std::to_string(node.as_int());
      case Kind::Float: return std::string{node.number_text()};
      default: return std::nullopt;
    }
  }
}

template <class T>
struct Spare {
  static T read(Node node) { return taken<T>(node).value_or(T{}); }
};
template <class T>
struct Spare<std::optional<T>> {
  static std::optional<T> read(Node node) {
    if (node.is_null()) return std::nullopt;
    return taken<T>(node);
  }
};

}  // namespace json_text

template <class T>
zt_core::json::Result<T> spare(zt_core::json::Node node) {
  return json_text::Spare<T>::read(node);
}

template zt_core::json::Result<double> spare<double>(zt_core::json::Node);
template zt_core::json::Result<std::uint64_t> spare<std::uint64_t>(zt_core::json::Node);
template zt_core::json::Result<std::int64_t> spare<std::int64_t>(zt_core::json::Node);
template zt_core::json::Result<unsigned __int128> spare<unsigned __int128>(zt_core::json::Node);
template zt_core::json::Result<bool> spare<bool>(zt_core::json::Node);
template zt_core::json::Result<std::string> spare<std::string>(zt_core::json::Node);
template zt_core::json::Result<std::optional<double>> spare<std::optional<double>>(zt_core::json::Node);
template zt_core::json::Result<std::optional<std::uint64_t>> spare<std::optional<std::uint64_t>>(zt_core::json::Node);
template zt_core::json::Result<std::optional<bool>> spare<std::optional<bool>>(zt_core::json::Node);
template zt_core::json::Result<std::optional<std::string>> spare<std::optional<std::string>>(zt_core::json::Node);

}  // namespace zt_exchanges::common
