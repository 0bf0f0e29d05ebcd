// Clock readings and UTC calendar text, built on <chrono>'s civil calendar rather than strftime so that neither
// the locale nor TZ of the process can change a signature time stamp or an option symbol.
#include "zt_core/utils/time.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "zt_core/log.hpp"
#include "zt_core/text/duration.hpp"
#include "zt_core/text/timestamp.hpp"

namespace zt_core::utils::time {

namespace {

using std::chrono::system_clock;

constexpr const char* kTarget = "zt_core::utils::time";
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

template <class Unit>
Result<std::uint64_t> since_epoch(system_clock::time_point time) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  if (elapsed.count() < 0)
    return fail(fmt::format("the system clock reads a time before 1970-01-01T00:00:00Z ({} from it), which Unix "
                            "time stamps cannot show",
                            text::duration_debug(elapsed)));
  return static_cast<std::uint64_t>(std::chrono::floor<Unit>(elapsed).count());
}

void append_two_digits(std::string& out, unsigned value, char pad) {
  out.push_back(value < 10 ? pad : static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// An optional sign and ASCII digits, nothing else (std::from_chars alone refuses '+').
Result<std::int64_t> parse_millis(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  const bool in_range = magnitude <= static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || !in_range)
    return fail(fmt::format("delivery time \"{}\" is not a signed 64-bit integer of milliseconds", text));
  return negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
}

}  // namespace

Result<std::uint64_t> unix_milliseconds(system_clock::time_point time) {
  return since_epoch<std::chrono::milliseconds>(time);
}
Result<std::uint64_t> unix_nanoseconds(system_clock::time_point time) {
  return since_epoch<std::chrono::nanoseconds>(time);
}
Result<std::uint64_t> unix_seconds(system_clock::time_point time) { return since_epoch<std::chrono::seconds>(time); }

Result<std::uint64_t> get_current_milliseconds() { return unix_milliseconds(system_clock::now()); }
Result<std::uint64_t> get_current_nanoseconds() { return unix_nanoseconds(system_clock::now()); }
Result<std::uint64_t> get_current_timestamp_in_seconds() { return unix_seconds(system_clock::now()); }

Result<std::string> get_current_timestamp() {
  auto millis = get_current_milliseconds();
  if (!millis) return std::unexpected(millis.error());
  return text::rfc3339_millis(DateTime{std::chrono::milliseconds{static_cast<std::int64_t>(*millis)}});
}

Result<DateTime> get_datetime_from_millis(std::int64_t milliseconds) {
  constexpr std::int64_t kLimit = INT64_MAX / 1'000'000;
  if (milliseconds > kLimit || milliseconds < -kLimit)
    return fail(
        fmt::format("{} ms since 1970 lies outside the supported dates 1677-09-21 to 2262-04-11", milliseconds));
  return DateTime{std::chrono::milliseconds{milliseconds}};
}

Result<std::string> format_utc(DateTime time, std::string_view pattern) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<seconds>(time - day)};
  const int year = static_cast<int>(date.year());
  const unsigned month = static_cast<unsigned>(date.month());
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out.push_back(pattern[i]);
      continue;
    }
    if (++i == pattern.size()) return fail(fmt::format("date pattern \"{}\" ends in a lone %", pattern));
    if (pattern[i] == '-') {
      // glibc's "%-d": the day of the month without padding.
      if (++i == pattern.size() || pattern[i] != 'd')
        return fail(fmt::format("date pattern \"{}\" uses an unsupported \"%-\" specifier", pattern));
      out += std::to_string(static_cast<unsigned>(date.day()));
      continue;
    }
    switch (pattern[i]) {
      case 'Y': out += fmt::format("{:04}", year); break;
      case 'y': append_two_digits(out, static_cast<unsigned>((year % 100 + 100) % 100), '0'); break;
      case 'm': append_two_digits(out, month, '0'); break;
      case 'd': append_two_digits(out, static_cast<unsigned>(date.day()), '0'); break;
      case 'e': append_two_digits(out, static_cast<unsigned>(date.day()), ' '); break;
      case 'b': out += kMonths[month - 1]; break;
      case 'H': append_two_digits(out, static_cast<unsigned>(clock.hours().count()), '0'); break;
      case 'M': append_two_digits(out, static_cast<unsigned>(clock.minutes().count()), '0'); break;
      case 'S': append_two_digits(out, static_cast<unsigned>(clock.seconds().count()), '0'); break;
      case '%': out.push_back('%'); break;
      default: return fail(fmt::format("date pattern \"{}\" uses the unsupported specifier %{}", pattern, pattern[i]));
    }
  }
  return out;
}

Result<std::string> format_option_date(DateTime time, OptionDateFormat format) {
  switch (format) {
    case OptionDateFormat::YyMmDd: return format_utc(time, "%y%m%d");
    case OptionDateFormat::YyyyMmDd: return format_utc(time, "%Y%m%d");
    case OptionDateFormat::DayMonYy: {
      // Bybit writes the day without padding ("BTC-5JAN24-40000-C"); a padded " 5JAN24" names no instrument
      // and puts a space into request URIs.
      auto text = format_utc(time, "%-d%b%y");
      if (text)
        for (char& ch : *text)
          if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      return text;
    }
  }
  return fail("unknown option date format");
}

Result<std::string> get_option_delivery_date(std::string_view delivery_time, std::optional<OptionDateFormat> format) {
  if (!format) {
    ZT_LOG_WARN(kTarget, "Only option need delivery date");
    return std::string{"NOTIMPLEMENTED"};
  }
  auto millis = parse_millis(delivery_time);
  if (!millis) return std::unexpected(millis.error());
  auto time = get_datetime_from_millis(*millis);
  if (!time) return std::unexpected(time.error());
  return format_option_date(*time, *format);
}

}  // namespace zt_core::utils::time
