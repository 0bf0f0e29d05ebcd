// Building rows: one sort of the field names, one allocation for their texts, and the JSON reader that fills a
// row straight from the parsed tape.
#include "kestrelia/datasource/rows.hpp"

#include <algorithm>
#include <numeric>

#include "zt_core/json/read.hpp"
#include "zt_core/immortal.hpp"
#include "zt_core/json/writer.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::datasource {

namespace {

// Rows have a handful of fields, so an insertion sort beats std::stable_sort (which also allocates); both
// keep equal names in input order, which is what lets the last value win below.
void sort_by_name(std::span<const Row::Input> fields, std::vector<std::uint32_t>& order) {
  order.resize(fields.size());
  std::iota(order.begin(), order.end(), 0u);
  const auto less = [&](std::uint32_t a, std::uint32_t b) { return fields[a].first < fields[b].first; };
  if (order.size() > 32) {
    std::stable_sort(order.begin(), order.end(), less);
    return;
  }
  for (std::size_t i = 1; i < order.size(); ++i) {
    const std::uint32_t moving = order[i];
    std::size_t j = i;
    while (j > 0 && less(moving, order[j - 1])) {
      order[j] = order[j - 1];
      --j;
    }
    order[j] = moving;
  }
}

}  // namespace

RowPtr Row::make(std::span<const Input> fields) {
  if (fields.empty()) return empty_row();
  thread_local std::vector<std::uint32_t> order;
  sort_by_name(fields, order);

  std::size_t kept = 0;
  std::size_t total = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Input& field = fields[order[i]];
    if (i + 1 < order.size() && fields[order[i + 1]].first == field.first) continue;  // a later value wins
    order[kept++] = order[i];
    total += field.first.size() + field.second.size();
  }

  std::string text;
  text.reserve(total);
  std::vector<Span> spans;
  spans.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    const Input& field = fields[order[i]];
    spans.push_back(Span{static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(field.first.size()),
                         static_cast<std::uint32_t>(field.second.size())});
    text.append(field.first);
    text.append(field.second);
  }
  return std::make_shared<const Row>(std::move(text), std::move(spans));
}

const RowPtr& Row::empty_row() {
  // Immortal: a row handed on by an I/O thread at process exit may be this one, copied while static destructors
  // run.
  static const zt_core::Immortal<RowPtr> row{std::make_shared<const Row>(std::string{}, std::vector<Span>{})};
  return *row;
}

Row::Field Row::at(std::size_t index) const noexcept {
  const Span& span = spans_[index];
  // The spans were cut from this text when the row was made: no bounds to check again on every read.
  const char* name = text_.data() + span.name_offset;
  return Field{std::string_view{name, span.name_size}, std::string_view{name + span.name_size, span.value_size}};
}

std::optional<std::string_view> Row::get(std::string_view name) const noexcept {
  std::size_t low = 0;
  std::size_t high = spans_.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const Field field = at(mid);
    const int order = field.name.compare(name);
    if (order == 0) return field.value;
    if (order < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return std::nullopt;
}

std::map<std::string, std::string> Row::to_map() const {
  std::map<std::string, std::string> out;
  for (const Field field : *this) out.emplace_hint(out.end(), field.name, field.value);
  return out;
}

bool Row::operator==(const Row& other) const noexcept {
  if (size() != other.size()) return false;
  for (std::size_t i = 0; i < size(); ++i)
    if (at(i) != other.at(i)) return false;
  return true;
}

}  // namespace kestrelia::datasource

namespace zt_core::json {

using kestrelia::datasource::Row;
using kestrelia::datasource::RowPtr;

Result<RowPtr> Codec<RowPtr>::read(Node node) {
  Error err;
  if (!detail::expect_kind(node, Kind::Object, "a map", err)) return std::unexpected(std::move(err));
  // Views into the parsed document; Row::make copies them once into the row's own storage.
  thread_local std::vector<Row::Input> fields;
  fields.clear();
  for (const Node::Member member : node.members()) {
    if (!member.value.is_string()) {
      std::string unused;
      detail::read_string(member.value, unused, err);  // serde's "invalid type: …, expected a string"
      detail::place_in_map(member.value, err);
      return std::unexpected(std::move(err));
    }
    fields.emplace_back(member.name(), member.value.as_str());
  }
  return Row::make(fields);
}

void Codec<RowPtr>::write(const RowPtr& row, Writer& writer) {
  writer.begin_object();
  if (row) {
    for (const Row::Field field : *row) {
      writer.key(field.name);
      writer.string(field.value);
    }
  }
  writer.end_object();
}

void Codec<RowPtr>::debug(const RowPtr& row, std::string& out) {
  out += '{';
  if (row) {
    bool first = true;
    for (const Row::Field field : *row) {
      if (!first) out += ", ";
      first = false;
      text::append_debug_str(out, field.name);
      out += ": ";
      text::append_debug_str(out, field.value);
    }
  }
  out += '}';
}

}  // namespace zt_core::json
