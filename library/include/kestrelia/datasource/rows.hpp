// The data the market-data service delivers: rows of text fields, shared immutably so that ring buffers, the
// strategy callbacks and Python dicts can all hold the same row without copying it.
//
//   RowPtr row = Row::make({{"close", "101.5"}, {"start", "1700000000000"}});
//   if (auto close = row->get("close")) use(*close);   // fields iterate sorted by name
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zt_core/json/describe.hpp"

namespace kestrelia::datasource {

class Row;
using RowPtr = std::shared_ptr<const Row>;

// A map from field name to text value. Immutable once made; the names are unique and kept sorted, so lookups
// are a binary search and every printed form is reproducible.
class Row {
 public:
  struct Field {
    std::string_view name;
    std::string_view value;
    bool operator==(const Field&) const = default;
  };
  using Input = std::pair<std::string_view, std::string_view>;

  // A row of these fields; when a name repeats, its last value wins (as when the service repeats a member).
  [[nodiscard]] static RowPtr make(std::span<const Input> fields);
  [[nodiscard]] static RowPtr make(std::initializer_list<Input> fields) {
    return make(std::span<const Input>{fields.begin(), fields.size()});
  }
  // The one shared empty row.
  [[nodiscard]] static const RowPtr& empty_row();

  [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const noexcept;
  [[nodiscard]] bool contains(std::string_view name) const noexcept { return get(name).has_value(); }
  [[nodiscard]] std::size_t size() const noexcept { return spans_.size(); }
  [[nodiscard]] bool empty() const noexcept { return spans_.empty(); }
  [[nodiscard]] Field at(std::size_t index) const noexcept;

  class const_iterator {
   public:
    using value_type = Field;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(const Row* row, std::size_t index) : row_{row}, index_{index} {}
    Field operator*() const noexcept { return row_->at(index_); }
    const_iterator& operator++() noexcept {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator old = *this;
      ++index_;
      return old;
    }
    bool operator==(const const_iterator& other) const noexcept { return index_ == other.index_; }

   private:
    const Row* row_ = nullptr;
    std::size_t index_ = 0;
  };
  const_iterator begin() const noexcept { return {this, 0}; }
  const_iterator end() const noexcept { return {this, spans_.size()}; }

  // An owning copy as a plain map, for code that keeps rows as std::map.
  [[nodiscard]] std::map<std::string, std::string> to_map() const;

  bool operator==(const Row& other) const noexcept;

  // Where one field's name and value sit in text_. Public only so that make() can be a plain function.
  struct Span {
    std::uint32_t name_offset;
    std::uint32_t name_size;
    std::uint32_t value_size;  // the value follows the name directly
  };
  Row(std::string text, std::vector<Span> spans) : text_{std::move(text)}, spans_{std::move(spans)} {}

 private:
  std::string text_;  // every name and value back to back: one allocation for the texts of a row
  std::vector<Span> spans_;
};

// The rows of one topic in the order the service sent them.
using TopicRows = std::vector<RowPtr>;
// What a historical retrieval returns: topic -> its rows.
using RowsByTopic = std::map<std::string, TopicRows, std::less<>>;

// One data message of the live stream.
struct TopicRow {
  std::string topic;
  RowPtr row;
};
// What the live streams yield per message: a topic and its row, or nothing (a control frame, an unreadable
// frame, the moment after a reconnection).
using StreamItem = std::optional<TopicRow>;

// The placeholder topic of an error object the service sent on the stream; its row holds the service's text
// under kServiceErrorField.
inline constexpr std::string_view kInvalidTopic = "invalid_topic";
inline constexpr std::string_view kServiceErrorField = "_error";

}  // namespace kestrelia::datasource

// A row reads from a JSON object whose member values are all strings (anything else fails the whole message
// with serde's "invalid type" text), writes as that object and prints as {"name": "value", ...}.
template <>
struct zt_core::json::Codec<kestrelia::datasource::RowPtr> {
  static Result<kestrelia::datasource::RowPtr> read(Node node);
  static void write(const kestrelia::datasource::RowPtr& row, Writer& writer);
  static void debug(const kestrelia::datasource::RowPtr& row, std::string& out);
};
