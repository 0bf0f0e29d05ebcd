// What a live stream's service replays after a reconnection, told in one line per reconnection: how many candles
// the run had taken came again (per topic, first and last start), and how many new ones it took. Each row keeps
// the connection that brought it, so a row held while its topic's gap is fetched counts in its own
// reconnection's line however late it is looked at, and the line waits for it.
//
//   report.reconnected(1);                          // rows of connection 1 are its replay's
//   if (!report.skipped(connection, topic, start)) warn_on_its_own();
//   report.moment_called_back();                     // the replays open now have had their first moment
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

namespace kestrelia::runtime::detail::live {

class ReplayReport {
 public:
  ReplayReport() = default;
  ReplayReport(const ReplayReport&) = delete;
  ReplayReport& operator=(const ReplayReport&) = delete;
  // A run that stops tells what its open replays brought so far.
  ~ReplayReport();

  // Opens the replay of `reconnection`; every earlier one is over once its held rows are looked at.
  void reconnected(std::uint64_t reconnection);
  // A candle the run had taken came again on `connection`: true when its replay counts it, false when no open
  // replay is that connection's, and the caller tells it on its own.
  bool skipped(std::uint64_t connection, std::string_view topic, std::uint64_t start);
  // A new candle of `connection` taken: counted by its replay, if open.
  void taken(std::uint64_t connection);
  // A row of `connection` waits while its topic's gap is fetched; its replay's line waits for it.
  void held(std::uint64_t connection);
  void released(std::uint64_t connection);
  // A moment has been called back: every replay open now is over once its held rows are looked at.
  void moment_called_back();

 private:
  struct Replay {
    std::map<std::string, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>, std::less<>> skipped;
    std::uint64_t taken = 0;
    std::uint64_t held = 0;
    bool ended = false;
  };
  // Writes the lines of the replays that are over, oldest first, so that the lines come in reconnection order.
  void flush();
  static void tell(std::uint64_t reconnection, const Replay& replay);

  std::map<std::uint64_t, Replay> open_;
};

}  // namespace kestrelia::runtime::detail::live
