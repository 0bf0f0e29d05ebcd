// The documentation page renders in a real browser (headless Chromium, installed by scripts/bootstrap.sh) from
// the server alone, under its own content policy, without a console message.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kestrelia/runtime/channels.hpp"
#include "server/support.hpp"
#include "zt_core/runtime.hpp"

namespace kestrelia::testing {
namespace {

struct Browsed {
  int status = -1;
  std::string dom;
  std::string log;
};

// Loads `url` in headless Chromium and returns the DOM after the page's scripts ran, and the browser's log.
Browsed browse(const std::string& url) {
  static std::atomic<int> counter{0};
  const auto dir = std::filesystem::temp_directory_path() /
                   fmt::format("kestrelia-docs-{}-{}", ::getpid(), counter.fetch_add(1));
  std::filesystem::create_directories(dir);
  const auto log_path = dir / "chromium.log";
  // --no-sandbox: CI runs as root, where Chromium's sandbox refuses to start.
  const std::string command = fmt::format(
      "chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --no-first-run "
      "--user-data-dir='{}' --enable-logging=stderr --v=0 --virtual-time-budget=5000 --dump-dom '{}' 2>'{}'",
      (dir / "profile").string(), url, log_path.string());
  Browsed out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.dom.append(chunk, n);
    out.status = ::pclose(pipe);
  }
  std::ifstream log{log_path};
  std::stringstream text;
  text << log.rdbuf();
  out.log = text.str();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return out;
}

// Lines where the page spoke to the console: an uncaught error, a refused resource, a console call.
std::vector<std::string> console_lines(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream lines{log};
  for (std::string line; std::getline(lines, line);)
    if (line.find(":CONSOLE") != std::string::npos) out.push_back(line);
  return out;
}

TEST(DocsPage, RendersInAHeadlessBrowserWithoutConsoleMessages) {
  ASSERT_EQ(std::system("command -v chromium >/dev/null"), 0) << "chromium is missing: run scripts/bootstrap.sh";
  auto requests = zt_core::sync::broadcast<strategy::StrategyRequest>(4);
  server::ServerOptions options;
  options.bind_address = asio::ip::address_v4::loopback();
  options.port = 0;
  auto server = server::Server::create(requests.second.resubscribe(), no_responses(), {}, options);
  auto serving = zt_core::spawn("server", [server]() -> asio::awaitable<void> { (void)co_await server.start_server(); });
  ASSERT_TRUE(zt_testing::wait_until([&] { return server.local_port().has_value(); }));

  const Browsed page = browse(fmt::format("http://127.0.0.1:{}/docs", *server.local_port()));
  ASSERT_EQ(page.status, 0) << page.log;
  EXPECT_NE(page.dom.find(R"(data-state="rendered")"), std::string::npos) << page.dom;
  // Rendered from the embedded document: its title and every route appear as page text.
  EXPECT_NE(page.dom.find("<h1>Kestrelia Runtime Server</h1>"), std::string::npos);
  for (std::string_view path : {">/ping<", ">/license<", ">/specs<", ">/docs<", ">/followers<"})
    EXPECT_NE(page.dom.find(path), std::string::npos) << path;
  EXPECT_EQ(console_lines(page.log), std::vector<std::string>{});
}

TEST(DocsPage, TheBrowserCheckSeesAFailingPage) {
  // The same check on a page with a script error, so a broken docs page cannot pass unnoticed.
  const auto path = std::filesystem::temp_directory_path() / fmt::format("kestrelia-broken-{}.html", ::getpid());
  std::ofstream{path} << R"(<html><body data-state="loading"><script>missing();</script></body></html>)";
  const Browsed page = browse("file://" + path.string());
  std::filesystem::remove(path);
  EXPECT_EQ(page.dom.find(R"(data-state="rendered")"), std::string::npos);
  ASSERT_EQ(console_lines(page.log).size(), 1u) << page.log;
  EXPECT_NE(console_lines(page.log).front().find("Uncaught ReferenceError"), std::string::npos);
}

}  // namespace
}  // namespace kestrelia::testing
