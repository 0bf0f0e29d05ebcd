// Performance records and the backtest result file.
#include "kestrelia/statistics.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "kestrelia/datasource/topic.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/utils/random.hpp"

namespace kestrelia::statistics {

namespace {

using zt_core::json::Writer;

void write_trade(const trader::Trade& trade, Writer& w) {
  w.begin_object();
  w.key("quantity");
  w.f64(trade.quantity);
  w.key("side");
  w.string(zt_core::domain::exchanges::entities::to_string(trade.side));
  w.key("price");
  w.f64(trade.entry_price);
  w.key("time");
  w.string(unix_millis_text(trade.entry_time));
  w.end_object();
}

void write_record(const Performance& record, Writer& w) {
  w.begin_object();
  w.key("id");
  w.string(record.id);
  w.key("params");
  if (record.params)
    w.string(*record.params);
  else
    w.null();
  w.key("symbols");
  w.begin_array();
  for (const CurrencyPair& pair : record.symbols) w.string(pair.to_string());
  w.end_array();
  w.key("initial_capital");
  w.f64(record.initial_capital);
  w.key("intervals");
  w.begin_object();
  for (const auto& [pair, intervals] : record.intervals) {
    w.key(pair.to_string());
    zt_core::json::write(intervals, w);
  }
  w.end_object();
  w.key("trades");
  w.begin_object();
  for (const auto& [pair, trades] : record.trades) {
    w.key(pair.to_string());
    w.begin_array();
    for (const trader::Trade& trade : trades) write_trade(trade, w);
    w.end_array();
  }
  w.end_object();
  w.key("start_time");
  w.string(record.start_time);
  w.key("end_time");
  w.string(record.end_time);
  w.key("version");
  w.string(record.version);
  w.end_object();
}

Error io_error(std::string_view what, const std::filesystem::path& path, int error) {
  return Error{std::string{what} + " " + path.string() + ": " + std::system_category().message(error)};
}

// Writes all of `text` to a new file at `path` and makes it durable before it is renamed into place. Errors
// name `shown`, the file the user asked for: the hidden temporary means nothing to them.
Result<> write_new_file(const std::filesystem::path& path, const std::filesystem::path& shown, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(io_error("Unable to write", shown, errno));
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(io_error("Unable to write", shown, error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(io_error("Unable to write", shown, error));
  }
  if (::close(fd) != 0) return std::unexpected(io_error("Unable to write", shown, errno));
  return {};
}

}  // namespace

Result<Performance> Performance::create(std::string id, std::optional<std::string> params,
                                        const std::vector<std::string>& topics, DateTime start, DateTime end,
                                        double initial_capital) {
  Performance record;
  record.id = std::move(id);
  record.params = std::move(params);
  record.initial_capital = initial_capital;
  for (const std::string& topic : topics) {
    auto pair = datasource::parse_topic_symbol(topic);
    if (!pair) return std::unexpected(pair.error());
    auto interval = datasource::parse_topic_interval(topic);
    if (!interval) return std::unexpected(interval.error());
    if (std::find(record.symbols.begin(), record.symbols.end(), *pair) == record.symbols.end())
      record.symbols.push_back(*pair);
    record.trades.try_emplace(*pair);
    std::vector<Interval>& intervals = record.intervals[*pair];
    if (std::find(intervals.begin(), intervals.end(), *interval) == intervals.end()) intervals.push_back(*interval);
  }
  record.start_time = unix_millis_text(start);
  record.end_time = unix_millis_text(end);
  return record;
}

std::string unix_millis_text(DateTime time) {
  return std::to_string(std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count());
}

std::string performance_json(const std::vector<Performance>& permutations) {
  std::string out;
  Writer w{out};
  w.begin_array();
  for (const Performance& record : permutations) write_record(record, w);
  w.end_array();
  return out;
}

Result<> write_performance_file(const std::vector<Performance>& permutations, const std::filesystem::path& path) {
  const std::string text = performance_json(permutations);
  // Hidden, unique and beside the target, so the rename stays within one file system.
  std::string name{"."};
  name += path.filename().string();
  name += '.';
  name += zt_core::utils::random_alphanumeric(8);
  name += ".tmp";
  std::filesystem::path temporary = path;
  temporary.replace_filename(name);
  if (auto written = write_new_file(temporary, path, text); !written) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return written;
  }
  std::error_code renamed;
  std::filesystem::rename(temporary, path, renamed);
  if (renamed) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return fail("Unable to replace " + path.string() + ": " + renamed.message());
  }
  return {};
}

}  // namespace kestrelia::statistics
