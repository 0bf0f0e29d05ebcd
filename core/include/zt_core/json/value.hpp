// An owned, dynamically typed JSON value with serde_json::Value's behaviour: objects keep their keys sorted (a
// later duplicate key replaces an earlier one) and numbers are held as u64, i64 or f64. Used for raw `orig`
// records and free-form parameters; it writes with sorted keys.
//
//   json::Value v = json::Value::object({{"b", 1}, {"a", "x"}});
//   json::to_string(v);   // {"a":"x","b":1}
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zt_core::json {

class Number {
 public:
  enum class Kind : std::uint8_t { PosInt, NegInt, Float };
  constexpr Number() = default;
  static constexpr Number from_u64(std::uint64_t v) { return Number{Kind::PosInt, v, 0, 0}; }
  // A non-negative i64 is held as PosInt, as serde_json does.
  static constexpr Number from_i64(std::int64_t v) {
    return v < 0 ? Number{Kind::NegInt, 0, v, 0} : from_u64(static_cast<std::uint64_t>(v));
  }
  // Non-finite floats have no JSON form: they become null in a Value (see Value(double)).
  static constexpr Number from_f64(double v) { return Number{Kind::Float, 0, 0, v}; }

  constexpr Kind kind() const { return kind_; }
  constexpr bool is_u64() const { return kind_ == Kind::PosInt; }
  constexpr bool is_i64() const { return kind_ == Kind::NegInt || (kind_ == Kind::PosInt && u_ <= INT64_MAX); }
  constexpr bool is_f64() const { return kind_ == Kind::Float; }
  constexpr std::uint64_t as_u64() const { return u_; }
  constexpr std::int64_t as_i64() const { return kind_ == Kind::NegInt ? i_ : static_cast<std::int64_t>(u_); }
  constexpr double as_f64() const {
    return kind_ == Kind::Float ? f_ : kind_ == Kind::NegInt ? static_cast<double>(i_) : static_cast<double>(u_);
  }
  // serde_json's text: integers in decimal, floats in JSON float text ("1.0", "1e16").
  std::string to_string() const;

  friend constexpr bool operator==(const Number& a, const Number& b) {
    return a.kind_ == b.kind_ && (a.kind_ == Kind::PosInt ? a.u_ == b.u_
                                  : a.kind_ == Kind::NegInt ? a.i_ == b.i_
                                                            : a.f_ == b.f_);
  }

 private:
  constexpr Number(Kind k, std::uint64_t u, std::int64_t i, double f) : kind_{k}, u_{u}, i_{i}, f_{f} {}
  Kind kind_ = Kind::PosInt;
  std::uint64_t u_ = 0;
  std::int64_t i_ = 0;
  double f_ = 0;
};

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_{b} {}
  Value(int v) : data_{Number::from_i64(v)} {}
  Value(long v) : data_{Number::from_i64(v)} {}
  Value(long long v) : data_{Number::from_i64(v)} {}
  Value(unsigned v) : data_{Number::from_u64(v)} {}
  Value(unsigned long v) : data_{Number::from_u64(v)} {}
  Value(unsigned long long v) : data_{Number::from_u64(v)} {}
  Value(double v);  // null when not finite, as serde_json's json!(f64::NAN)
  Value(Number n) : data_{n} {}
  Value(const char* s) : data_{std::string{s}} {}
  Value(std::string_view s) : data_{std::string{s}} {}
  Value(std::string s) : data_{std::move(s)} {}
  Value(Array a) : data_{std::move(a)} {}
  Value(Object o) : data_{std::move(o)} {}

  static Value object(std::initializer_list<std::pair<const std::string, Value>> members) {
    return Value{Object{members}};
  }
  static Value array(std::initializer_list<Value> items) { return Value{Array{items}}; }

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_number() const noexcept { return kind() == Kind::Number; }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  // Accessors; each requires the matching kind.
  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The member with this key, or nullptr (also when this is not an object).
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

}  // namespace zt_core::json
