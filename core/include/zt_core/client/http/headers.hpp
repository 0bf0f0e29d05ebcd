// HTTP header fields as an ordered multimap: names are kept in lower case (HTTP names are case-insensitive), a
// repeated name keeps every value, and the values of one name sit together in the order of the name's first
// appearance, so printing the map is reproducible.
//
//   Headers h;  h.add("Set-Cookie", "a=1");  h.add("set-cookie", "b=2");  h.get_all("SET-COOKIE") == {"a=1", "b=2"}
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt_core::client::http {

class Headers {
 public:
  struct Field {
    std::string name;  // lower case
    std::string value;
    bool operator==(const Field&) const = default;
  };
  using const_iterator = std::vector<Field>::const_iterator;

  Headers() = default;
  Headers(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

  // Adds one value, after the values the name already has.
  void add(std::string_view name, std::string_view value);
  // Replaces every value of `name` with `value`.
  void set(std::string_view name, std::string_view value);
  // Removes every value of `name`; the number removed.
  std::size_t erase(std::string_view name);

  // The first value of `name`.
  [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;
  [[nodiscard]] std::vector<std::string_view> get_all(std::string_view name) const;
  [[nodiscard]] bool contains(std::string_view name) const { return get(name).has_value(); }

  [[nodiscard]] std::size_t size() const noexcept { return fields_.size(); }
  [[nodiscard]] bool empty() const noexcept { return fields_.empty(); }
  const_iterator begin() const noexcept { return fields_.begin(); }
  const_iterator end() const noexcept { return fields_.end(); }

  bool operator==(const Headers&) const = default;

 private:
  std::vector<Field> fields_;
};

// RFC 9110 token characters: the alphabet of header names (and of methods).
[[nodiscard]] bool is_valid_header_name(std::string_view name) noexcept;
// Visible characters, blanks and obs-text; CR, LF, NUL and other controls would split or end the message.
[[nodiscard]] bool is_valid_header_value(std::string_view value) noexcept;

}  // namespace zt_core::client::http
