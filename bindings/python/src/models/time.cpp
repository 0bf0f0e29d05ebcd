// UTC times: aware datetime objects to and from the model Timestamp, and its two JSON texts (RFC 3339,
// nanoseconds).
// Python datetimes carry microseconds, so a stored time reads back rounded down to the microsecond and a Python
// time enters with whole microseconds.
#include <Python.h>
#include <datetime.h>

#include "models/record.hpp"

namespace kestrelia::models::binding {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

bool datetime_api() {
  if (PyDateTimeAPI == nullptr) PyDateTime_IMPORT;
  return PyDateTimeAPI != nullptr;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
  std::int64_t second_of_day;
};

// The proleptic Gregorian date and second of the day of `time` (H. Hinnant's algorithm).
Civil civil(const Timestamp& time) {
  std::int64_t days = time.seconds / kSecondsPerDay;
  std::int64_t second_of_day = time.seconds % kSecondsPerDay;
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return Civil{static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day, second_of_day};
}

void append_digits(std::string& out, std::int64_t value, int width) {
  char buffer[24];
  int n = 0;
  do {
    buffer[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 || n < width);
  while (n > 0) out += buffer[--n];
}

}  // namespace

void write_rfc3339(Json& json, const Timestamp& time) {
  const Civil c = civil(time);
  std::string text;
  text.reserve(32);
  append_digits(text, c.year, 4);
  text += '-';
  append_digits(text, c.month, 2);
  text += '-';
  append_digits(text, c.day, 2);
  text += 'T';
  append_digits(text, c.second_of_day / 3600, 2);
  text += ':';
  append_digits(text, c.second_of_day / 60 % 60, 2);
  text += ':';
  append_digits(text, c.second_of_day % 60, 2);
  if (time.nanos != 0) {
    // The fewest of 3, 6 or 9 digits that show every non-zero digit.
    std::uint32_t fraction = time.nanos;
    int digits = 9;
    while (digits > 3 && fraction % 1000 == 0) {
      fraction /= 1000;
      digits -= 3;
    }
    text += '.';
    append_digits(text, fraction, digits);
  }
  text += 'Z';
  json.w().string(text);
}

bool write_nanos_string(Json& json, const Timestamp& time) {
  const auto nanos = time.unix_nanos();
  if (!nanos) {
    return json.fail("the time cannot be written as nanoseconds: it lies outside the signed 64-bit range "
                     "1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z");
  }
  json.w().string(std::to_string(*nanos));
  return true;
}

PyObject* python_timestamp(const Timestamp& time) {
  if (!datetime_api()) return nullptr;
  const Civil c = civil(time);
  if (c.year < 1 || c.year > 9999) {
    PyErr_Format(PyExc_OverflowError, "the time %lld s after 1970 lies outside the years 1 to 9999 of datetime",
                 static_cast<long long>(time.seconds));
    return nullptr;
  }
  return PyDateTimeAPI->DateTime_FromDateAndTime(
      static_cast<int>(c.year), static_cast<int>(c.month), static_cast<int>(c.day),
      static_cast<int>(c.second_of_day / 3600), static_cast<int>(c.second_of_day / 60 % 60),
      static_cast<int>(c.second_of_day % 60),
      static_cast<int>(time.nanos / 1000), PyDateTime_TimeZone_UTC, PyDateTimeAPI->DateTimeType);
}

// Any aware datetime is the instant it names, whatever its time zone (timezone.utc, ZoneInfo("UTC"), a fixed
// offset, ZoneInfo("Europe/Berlin") with its fold): its wall time less its offset from UTC. A naive one names no
// instant, so it is refused rather than read in some zone it was never said to be in.
bool timestamp_from_python(PyObject* value, Timestamp& out) {
  if (!datetime_api()) return false;
  if (!PyDateTime_Check(value)) return conversion_error(value, "datetime");
  PyObject* offset = PyObject_CallMethod(value, "utcoffset", nullptr);
  if (offset == nullptr) return false;
  if (offset == Py_None || !PyDelta_Check(offset)) {
    Py_DECREF(offset);
    PyErr_SetString(PyExc_TypeError, "Not an aware datetime: one without a time zone names no instant; give it one, "
                                     "such as tzinfo=datetime.timezone.utc");
    return false;
  }
  const std::int64_t offset_micros =
      (static_cast<std::int64_t>(PyDateTime_DELTA_GET_DAYS(offset)) * kSecondsPerDay +
       PyDateTime_DELTA_GET_SECONDS(offset)) * 1'000'000 + PyDateTime_DELTA_GET_MICROSECONDS(offset);
  Py_DECREF(offset);
  const std::int64_t days = days_from_civil(PyDateTime_GET_YEAR(value), PyDateTime_GET_MONTH(value),
                                            PyDateTime_GET_DAY(value));
  const std::int64_t wall_micros =
      (days * kSecondsPerDay + PyDateTime_DATE_GET_HOUR(value) * 3600 + PyDateTime_DATE_GET_MINUTE(value) * 60 +
       PyDateTime_DATE_GET_SECOND(value)) * 1'000'000 + PyDateTime_DATE_GET_MICROSECOND(value);
  // An offset is under a day, and a datetime's years 1 to 9999 are far inside 64 bits of microseconds.
  const std::int64_t micros = wall_micros - offset_micros;
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t fraction = micros % 1'000'000;
  if (fraction < 0) {
    fraction += 1'000'000;
    --seconds;
  }
  out.seconds = seconds;
  out.nanos = static_cast<std::uint32_t>(fraction) * 1000;
  return true;
}

}  // namespace kestrelia::models::binding
