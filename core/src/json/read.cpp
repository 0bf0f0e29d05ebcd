// The non-template half of the readers: scalars, containers and records, with serde's messages and with errors
// placed where serde_json places them (see Anchor). Enums are in enum.cpp.
#include "zt_core/json/read.hpp"

#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "json/internal.hpp"

namespace zt_core::json {
namespace detail {

const Entry& entry_of(Node n) { return n.tape()->entries[n.entry()]; }

Error out_of_range(Node n) {
  Error e = Error::syntax("number out of range", Error::Category::Syntax, 0, 0);
  place(e, n, Anchor::End);
  return e;
}

bool is_out_of_range(Node n) { return n.kind() == Kind::Float && (entry_of(n).flags & kOutOfRange) != 0; }

// serde_json's complaint about a value of the wrong kind; a number it cannot even parse fails as such first.
Error type_error(Node n, std::string_view expected) {
  if (is_out_of_range(n)) return out_of_range(n);
  return placed(Error::invalid_type(n.unexpected(), expected), n, value_anchor(n));
}

// serde_json's "expected value", a syntax error, which it raises when an enum is neither a string nor an object.
Error expected_value(Node n, Anchor anchor) {
  Error e = Error::syntax("expected value", Error::Category::Syntax, 0, 0);
  place(e, n, anchor);
  return e;
}

namespace {

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

std::string record_expecting(const RecordInfo& info) {
  if (!info.expecting.empty()) return std::string{info.expecting};
  return "struct " + std::string{info.name};
}

std::size_t find_field(const RecordInfo& info, std::string_view key, std::size_t hint) {
  auto matches = [&](const FieldInfo& f) {
    if (f.name == key) return true;
    for (std::string_view alias : *f.aliases)
      if (alias == key) return true;
    return false;
  };
  for (std::size_t i = hint; i < info.count; ++i)
    if (matches(info.fields[i])) return i;
  for (std::size_t i = 0; i < hint && i < info.count; ++i)
    if (matches(info.fields[i])) return i;
  return kNotFound;
}

class Seen {
 public:
  explicit Seen(std::size_t count) {
    if (count > kInline * 64) heap_.resize((count + 63) / 64);
  }
  bool test_and_set(std::size_t i) {
    std::uint64_t& word = heap_.empty() ? inline_[i / 64] : heap_[i / 64];
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    const bool was = (word & bit) != 0;
    word |= bit;
    return was;
  }
  bool test(std::size_t i) const {
    const std::uint64_t word = heap_.empty() ? inline_[i / 64] : heap_[i / 64];
    return (word & (std::uint64_t{1} << (i % 64))) != 0;
  }

 private:
  static constexpr std::size_t kInline = 2;
  std::array<std::uint64_t, kInline> inline_{};
  std::vector<std::uint64_t> heap_;
};

bool record_from_object(Node n, const RecordInfo& info, void* record, Error& err) {
  Seen seen{info.count};
  std::size_t hint = 0;
  for (Node::Member m : n.members()) {
    const std::size_t i = find_field(info, m.name(), hint);
    if (i == kNotFound) {
      if (!info.deny_unknown_fields) continue;
      std::vector<std::string_view> names;
      for (std::size_t k = 0; k < info.count; ++k) names.push_back(info.fields[k].name);
      err = placed(Error::unknown_field(m.name(), names), m.key, Anchor::EndMap);
      return false;
    }
    const FieldInfo& f = info.fields[i];
    if (seen.test_and_set(i)) {
      err = placed(Error::duplicate_field(f.name), m.key, Anchor::EndMap);
      return false;
    }
    if (!f.read(m.value, record, err)) {
      place(err, m.value, Anchor::EndMap);
      return false;
    }
    hint = i + 1;
  }
  for (std::size_t i = 0; i < info.count; ++i) {
    if (seen.test(i)) continue;
    const FieldInfo& f = info.fields[i];
    if (f.flags & kDefaultIfMissing) continue;
    if (f.when_missing != nullptr) {
      f.when_missing(record);
      continue;
    }
    err = placed(Error::missing_field(f.name), n, Anchor::End);
    return false;
  }
  return true;
}

bool record_from_array(Node n, const RecordInfo& info, void* record, Error& err) {
  auto it = n.elements().begin();
  const auto end = n.elements().end();
  std::size_t got = 0;
  for (std::size_t i = 0; i < info.count; ++i) {
    const FieldInfo& f = info.fields[i];
    if (it == end) {
      if (f.flags & kDefaultIfMissing) continue;
      std::string expected = record_expecting(info);
      expected += " with " + std::to_string(info.count) + (info.count == 1 ? " element" : " elements");
      // serde counts the member's place, not the values read: defaults skipped before it still count.
      err = seq_too_short(n, i, expected);
      return false;
    }
    if (!f.read(*it, record, err)) {
      place_in_seq(*it, err);
      return false;
    }
    ++it;
    ++got;
  }
  if (it != end) {
    err = seq_too_long(n, got, *it);
    return false;
  }
  return true;
}

}  // namespace

bool check_numbers(Node n, Error& err) {
  if (n.origin() != Origin::Text || !n.tape()->has_out_of_range) return true;
  const Entry* entries = n.tape()->entries;
  for (std::uint32_t i = n.entry(); i < n.next_entry(); ++i) {
    if (entries[i].kind == Kind::Float && (entries[i].flags & kOutOfRange) != 0) {
      err = out_of_range(Node{n.tape(), i, Origin::Text});
      return false;
    }
  }
  return true;
}

bool read_bool(Node n, bool& out, Error& err) {
  if (n.kind() == Kind::Bool) {
    out = n.as_bool();
    return true;
  }
  err = type_error(n, "a boolean");
  return false;
}

bool read_unsigned(Node n, std::uint64_t max, std::string_view expected, std::uint64_t& out, Error& err) {
  switch (n.kind()) {
    case Kind::Uint:
      if (n.as_uint() <= max) {
        out = n.as_uint();
        return true;
      }
      err = placed(Error::invalid_value(Unexpected::of_unsigned(n.as_uint()), expected), n, Anchor::End);
      return false;
    case Kind::Int:
      err = placed(Error::invalid_value(Unexpected::of_signed(n.as_int()), expected), n, Anchor::End);
      return false;
    default: err = type_error(n, expected); return false;
  }
}

bool read_signed(Node n, std::int64_t min, std::int64_t max, std::string_view expected, std::int64_t& out,
                 Error& err) {
  switch (n.kind()) {
    case Kind::Uint:
      if (n.as_uint() <= static_cast<std::uint64_t>(max)) {
        out = static_cast<std::int64_t>(n.as_uint());
        return true;
      }
      err = placed(Error::invalid_value(Unexpected::of_unsigned(n.as_uint()), expected), n, Anchor::End);
      return false;
    case Kind::Int:
      if (n.as_int() >= min) {
        out = n.as_int();
        return true;
      }
      err = placed(Error::invalid_value(Unexpected::of_signed(n.as_int()), expected), n, Anchor::End);
      return false;
    default: err = type_error(n, expected); return false;
  }
}

namespace {
// An integer beyond 64 bits is held as a Float whose text has only digits.
bool big_integer(Node n, bool allow_negative, unsigned __int128& magnitude, bool& negative, Error& err,
                 std::string_view expected) {
  std::string_view t = n.number_text();
  negative = !t.empty() && t.front() == '-';
  if (negative) t.remove_prefix(1);
  if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) {
    err = type_error(n, expected);
    return false;
  }
  magnitude = 0;
  const unsigned __int128 limit = allow_negative ? (static_cast<unsigned __int128>(1) << 127) : ~static_cast<unsigned __int128>(0);
  for (char c : t) {
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (magnitude > (limit - digit) / 10) {
      err = out_of_range(n);
      return false;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (negative && !allow_negative && magnitude != 0) {
    err = out_of_range(n);
    return false;
  }
  return true;
}
}  // namespace

bool read_u128(Node n, unsigned __int128& out, Error& err) {
  switch (n.kind()) {
    case Kind::Uint: out = n.as_uint(); return true;
    case Kind::Int: err = out_of_range(n); return false;
    case Kind::Float: {
      bool negative = false;
      return big_integer(n, false, out, negative, err, "u128");
    }
    default: err = type_error(n, "u128"); return false;
  }
}

bool read_i128(Node n, __int128& out, Error& err) {
  switch (n.kind()) {
    case Kind::Uint: out = n.as_uint(); return true;
    case Kind::Int: out = n.as_int(); return true;
    case Kind::Float: {
      unsigned __int128 magnitude = 0;
      bool negative = false;
      if (!big_integer(n, true, magnitude, negative, err, "i128")) return false;
      if (!negative && magnitude > (static_cast<unsigned __int128>(1) << 127) - 1) {
        err = out_of_range(n);
        return false;
      }
      out = negative ? static_cast<__int128>(-magnitude) : static_cast<__int128>(magnitude);
      return true;
    }
    default: err = type_error(n, "i128"); return false;
  }
}

bool read_f64(Node n, std::string_view expected, double& out, Error& err) {
  switch (n.kind()) {
    case Kind::Uint: out = static_cast<double>(n.as_uint()); return true;
    case Kind::Int: out = static_cast<double>(n.as_int()); return true;
    case Kind::Float:
      if (is_out_of_range(n) || !number_to_f64(n.number_text(), out)) {
        err = out_of_range(n);
        return false;
      }
      return true;
    default: err = type_error(n, expected); return false;
  }
}

bool read_string(Node n, std::string& out, Error& err) {
  if (n.kind() == Kind::String) {
    out.assign(n.as_str());
    return true;
  }
  err = type_error(n, "a string");
  return false;
}

bool read_unit(Node n, Error& err) {
  if (n.is_null()) return true;
  err = type_error(n, "unit");
  return false;
}

bool read_value(Node n, Value& out, Error& err) {
  switch (n.kind()) {
    case Kind::Null: out = Value{}; return true;
    case Kind::Bool: out = Value{n.as_bool()}; return true;
    case Kind::Uint: out = Value{Number::from_u64(n.as_uint())}; return true;
    case Kind::Int: out = Value{Number::from_i64(n.as_int())}; return true;
    case Kind::Float: {
      double d = 0;
      if (!read_f64(n, "f64", d, err)) return false;
      out = Value{Number::from_f64(d)};
      return true;
    }
    case Kind::String: out = Value{std::string{n.as_str()}}; return true;
    case Kind::Array: {
      Value::Array items;
      items.reserve(n.size());
      for (Node e : n.elements()) {
        if (!read_value(e, items.emplace_back(), err)) return false;
      }
      out = Value{std::move(items)};
      return true;
    }
    case Kind::Object: {
      Value::Object members;
      for (Node::Member m : n.members()) {
        Value v;
        if (!read_value(m.value, v, err)) return false;
        members.insert_or_assign(std::string{m.name()}, std::move(v));  // a later duplicate wins
      }
      out = Value{std::move(members)};
      return true;
    }
  }
  return false;
}

bool read_map_key(Node key, std::uint64_t max, std::int64_t min, bool is_signed, std::string_view expected,
                  std::uint64_t& out, Error& err) {
  const std::string_view t = key.as_str();
  const bool negative = !t.empty() && t.front() == '-';
  const std::string_view digits = negative ? t.substr(1) : t;
  const bool integer_text = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos &&
                            (digits.size() == 1 || digits.front() != '0');
  if (!integer_text) {
    err = placed(Error::custom("invalid value: expected key to be a number in quotes"), key, Anchor::Peek);
    return false;
  }
  if (negative) {
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc{} || !is_signed || v < min) {
      err = ec == std::errc{} ? placed(Error::invalid_value(Unexpected::of_signed(v), expected), key, Anchor::End)
                              : out_of_range(key);
      return false;
    }
    out = static_cast<std::uint64_t>(v);
    return true;
  }
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc{} || v > max) {
    err = ec == std::errc{} ? placed(Error::invalid_value(Unexpected::of_unsigned(v), expected), key, Anchor::End)
                            : out_of_range(key);
    return false;
  }
  out = v;
  return true;
}

bool expect_kind(Node n, Kind kind, std::string_view expected, Error& err) {
  if (n.kind() == kind) return true;
  err = type_error(n, expected);
  return false;
}

void place_in_seq(Node element, Error& err) { place(err, element, Anchor::EndSeq); }
void place_in_map(Node value, Error& err) { place(err, value, Anchor::EndMap); }

Error seq_too_short(Node array, std::size_t got, std::string_view expected) {
  return placed(Error::invalid_length(got, expected), array, Anchor::End);
}

Error seq_too_long(Node array, std::size_t want, Node first_extra) {
  switch (array.origin()) {
    case Origin::Text: {
      // serde_json reads exactly the elements it wants, then finds more where it expected ']'.
      Error e = Error::syntax("trailing characters", Error::Category::Syntax, 0, 0);
      place(e, first_extra, Anchor::Peek);
      return e;
    }
    case Origin::Buffered:
      return Error::invalid_length(array.size(),
                                   std::to_string(want) + (want == 1 ? " element in sequence" : " elements in sequence"));
    case Origin::Value: return Error::invalid_length(array.size(), "fewer elements in array");
  }
  return Error::custom("trailing characters");
}

bool read_record(Node n, const RecordInfo& info, void* record, Error& err) {
  switch (n.kind()) {
    case Kind::Object: return record_from_object(n, info, record, err);
    case Kind::Array: return record_from_array(n, info, record, err);
    default: err = type_error(n, record_expecting(info)); return false;
  }
}

}  // namespace detail

Error invalid_type(Node node, std::string_view expected) { return detail::type_error(node, expected); }

}  // namespace zt_core::json
