// RFC 3339 date-times and lossless float fields of the unified records.
#include "zt_core/domain/exchanges/entities/json_fields.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "domain/exchanges/entities/internal/json_readers.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/writer.hpp"

namespace zt_core::domain::exchanges::entities {

namespace {

constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kTooLong = "trailing input";
constexpr std::string_view kOutOfRange = "input is out of range";

// A left-to-right reader of the text; the first failure sticks and later steps do nothing.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_{text} {}

  bool failed() const noexcept { return !error_.empty(); }
  std::string_view error() const noexcept { return error_; }
  bool at_end() const noexcept { return pos_ == text_.size(); }
  char peek() const noexcept { return at_end() ? '\0' : text_[pos_]; }

  // Exactly `count` decimal digits.
  int digits(std::size_t count) {
    int value = 0;
    for (std::size_t i = 0; i < count && !failed(); ++i) {
      if (at_end()) return fail(kTooShort);
      const char c = text_[pos_];
      if (c < '0' || c > '9') return fail(kInvalid);
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return value;
  }
  // One of the characters of `accepted`; gives the one met.
  char one_of(std::string_view accepted) {
    if (failed()) return '\0';
    if (at_end()) return static_cast<char>(fail(kTooShort));
    const char c = text_[pos_];
    if (accepted.find(c) == std::string_view::npos) return static_cast<char>(fail(kInvalid));
    ++pos_;
    return c;
  }
  bool take(char c) {
    if (failed() || at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // Digits after a decimal point as nanoseconds: at least one, the first nine count, the rest are dropped.
  std::int64_t fraction() {
    std::int64_t nanos = 0;
    std::size_t count = 0;
    while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (count < 9) nanos = nanos * 10 + (text_[pos_] - '0');
      ++count;
      ++pos_;
    }
    if (count == 0) return fail(at_end() ? kTooShort : kInvalid);
    for (; count < 9; ++count) nanos *= 10;
    return nanos;
  }
  int fail(std::string_view message) {
    if (error_.empty()) error_ = message;
    return 0;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string_view error_;
};

// The offset east of UTC in seconds: "Z", "z", or a sign, two digits of hours and two of minutes with or
// without a colon.
std::int64_t scan_offset(Scanner& in) {
  const char sign = in.one_of("Zz+-");
  if (in.failed() || sign == 'Z' || sign == 'z') return 0;
  const int hours = in.digits(2);
  in.take(':');
  const int minutes = in.digits(2);
  if (hours > 23 || minutes > 59) in.fail(kOutOfRange);
  const std::int64_t offset = hours * 3600 + minutes * 60;
  return sign == '-' ? -offset : offset;
}

}  // namespace

std::string format_date_time(DateTime time) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  const auto nanos = clock.subseconds().count();
  if (nanos % 1'000'000 == 0 && nanos != 0) {
    out += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0 && nanos != 0) {
    out += fmt::format(".{:06}", nanos / 1'000);
  } else if (nanos != 0) {
    out += fmt::format(".{:09}", nanos);
  }
  out += 'Z';
  return out;
}

Result<DateTime> parse_date_time(std::string_view text) {
  using namespace std::chrono;
  Scanner in{text};
  const int y = in.digits(4);
  in.one_of("-");
  const int mo = in.digits(2);
  in.one_of("-");
  const int d = in.digits(2);
  in.one_of("Tt ");
  const int h = in.digits(2);
  in.one_of(":");
  const int mi = in.digits(2);
  in.one_of(":");
  const int s = in.digits(2);
  const std::int64_t nanos = in.take('.') ? in.fraction() : 0;
  const std::int64_t offset = scan_offset(in);
  if (!in.failed() && !in.at_end()) in.fail(kTooLong);
  if (in.failed()) return fail(std::string{in.error()});

  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // A leap second (:60) counts as the first second of the next minute.
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return fail(std::string{kOutOfRange});
  const std::int64_t seconds =
      sys_days{date}.time_since_epoch().count() * 86'400 + h * 3'600 + mi * 60 + s - offset;
  const __int128 total = static_cast<__int128>(seconds) * 1'000'000'000 + nanos;
  if (total < std::numeric_limits<std::int64_t>::min() || total > std::numeric_limits<std::int64_t>::max())
    return fail(std::string{kOutOfRange});
  return DateTime{nanoseconds{static_cast<std::int64_t>(total)}};
}

namespace float_field {

json::Result<double> read(json::Node node) {
  if (node.kind() == json::Kind::String) {
    const std::string_view text = node.as_str();
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == "inf") return std::numeric_limits<double>::infinity();
    if (text == "-inf") return -std::numeric_limits<double>::infinity();
  }
  // Any other value is the plain float reader's, which refuses everything but a number in its own words.
  return json::read<double>(node);
}

void write(const double& value, json::Writer& w) {
  if (std::isfinite(value)) {
    w.f64(value);
  } else if (std::isnan(value)) {
    w.string("NaN");
  } else {
    w.string(value > 0 ? "inf" : "-inf");
  }
}

json::Result<std::optional<double>> read_opt(json::Node node) {
  if (node.is_null()) return std::optional<double>{};
  auto value = read(node);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<double>{*value};
}

void write_opt(const std::optional<double>& value, json::Writer& w) {
  if (value) {
    write(*value, w);
  } else {
    w.null();
  }
}

}  // namespace float_field

}  // namespace zt_core::domain::exchanges::entities

namespace zt_core::json {

using utils::time::DateTime;

Result<DateTime> Codec<DateTime>::read(Node node) {
  if (node.kind() != Kind::String) {
    return std::unexpected(invalid_type(node, "a formatted date and time string or a unix timestamp"));
  }
  auto time = domain::exchanges::entities::parse_date_time(node.as_str());
  if (!time) {
    return std::unexpected(
        domain::exchanges::entities::internal::placed_after(node, Error::custom(time.error().message())));
  }
  return *time;
}

void Codec<DateTime>::write(const DateTime& value, Writer& w) {
  w.string(domain::exchanges::entities::format_date_time(value));
}

void Codec<DateTime>::debug(const DateTime& value, std::string& out) {
  out += domain::exchanges::entities::format_date_time(value);
}

}  // namespace zt_core::json
