// A venue's rate limit as its stand-in plays it: at most `requests` in any `window` of the requests that arrive
// (all together, or each route's apart), and past it the venue's own refusal, which each fake builds from what the
// limit tells (when the window has room again, how far past it the caller went). A limit that bans refuses every
// request for the length of its ban once one went past it. Unset, it lets every request through.
//
//   zt_testing::VenueLimit limit{[](const VenueLimit::Past& past) { return FakeReply::json(R"({"code":429})", 429); }};
//   limit.set(3, std::chrono::seconds{1});            // the fourth request within a second is refused
//   if (auto refused = limit.judge(request.path)) return *refused;
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_testing/fake_http_server.hpp"

namespace zt_testing {

// How a VenueLimit counts.
struct VenueLimitOptions {
  bool per_route = false;            // each route's requests counted apart
  std::chrono::milliseconds ban{0};  // once past, every request refused this long
  std::vector<std::string> paths;    // the routes counted; empty: all
  std::string method;                // the method counted on them ("POST": placements); empty: every method
};

class VenueLimit {
 public:
  // What a request past the limit meets.
  struct Past {
    std::size_t requests = 0;          // the limit
    std::chrono::milliseconds window{};
    std::chrono::system_clock::time_point reset;  // when the window has room again
    // How many requests in a row came past the limit, this one counted: 2 and more went on after a refusal.
    std::size_t refused_in_a_row = 0;
  };
  using Refuse = std::function<FakeReply(const Past&)>;
  using Options = VenueLimitOptions;

  explicit VenueLimit(Refuse refuse) : refuse_{std::move(refuse)} {}

  // From now on, at most `requests` (0: none) in any `window`.
  void set(std::size_t requests, std::chrono::milliseconds window, Options options = {});
  // Counts a request to `path` arriving now; the venue's refusal when it is past the limit.
  [[nodiscard]] std::optional<FakeReply> judge(std::string_view path) { return judge({}, path); }
  // The same for a request by `method`, which a limit on one method's requests counts only when it is that one.
  [[nodiscard]] std::optional<FakeReply> judge(std::string_view method, std::string_view path);

 private:
  Refuse refuse_;
  std::mutex mutex_;  // the fake's handlers run on its server thread, set() on the test's
  std::optional<Past> limit_;
  Options options_;
  std::map<std::string, std::deque<std::chrono::system_clock::time_point>, std::less<>> arrived_;
  std::optional<std::chrono::system_clock::time_point> banned_until_;
  std::size_t in_a_row_ = 0;
};

}  // namespace zt_testing
