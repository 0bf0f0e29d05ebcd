#include "zt_testing/support.hpp"

#include <fcntl.h>
#include <sys/resource.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/system/error_code.hpp>

#include "zt_core/runtime.hpp"

namespace zt_testing {

namespace support {

std::string read_text(const std::filesystem::path& path, std::string_view what) {
  std::ifstream in{path, std::ios::binary};
  if (!in) throw std::runtime_error("missing " + std::string{what} + " " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace support

std::string load_fixture(std::string_view component, std::string_view folder, std::string_view name) {
  std::filesystem::path path{KESTRELIA_SOURCE_DIR};
  path /= std::string{component};
  path /= "tests/fixtures";
  path /= std::string{folder};
  path /= std::string{name};
  return support::read_text(path, "fixture");
}

std::string source_text(std::string_view relative) {
  return support::read_text(std::filesystem::path{KESTRELIA_SOURCE_DIR} / std::string{relative}, "source file");
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds{2});
  }
  return true;
}

std::size_t peak_resident_bytes() {
  std::ifstream status{"/proc/self/status"};
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("VmHWM:")) continue;
    std::istringstream fields{line.substr(6)};
    std::size_t kib = 0;
    fields >> kib;
    return kib * 1024;
  }
  return 0;
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("not in the text: " + std::string{from});
  return text.replace(at, from.size(), to);
}

NoDescriptorToSpare::NoDescriptorToSpare() {
  // Made first: making the runtime raises the soft limit again.
  (void)zt_core::runtime();
  // How the shortage is told, looked at once before it: UndefinedBehaviorSanitizer checks the error's categories as
  // types the first time, and under the shortage that check misfires.
  const boost::system::error_code shortage{EMFILE, boost::system::system_category()};
  (void)(shortage == boost::system::errc::too_many_files_open);
  (void)(shortage == boost::system::errc::too_many_files_open_in_system);
  (void)shortage.message();
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("NoDescriptorToSpare: getrlimit failed");
  saved_soft_ = limit.rlim_cur;
  // The kernel hands out the lowest free number below the limit: a limit at the lowest free one leaves none.
  int lowest_free = 0;
  while (fcntl(lowest_free, F_GETFD) != -1) ++lowest_free;
  limit.rlim_cur = static_cast<rlim_t>(lowest_free);
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("NoDescriptorToSpare: setrlimit failed");
}

NoDescriptorToSpare::~NoDescriptorToSpare() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = saved_soft_;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace zt_testing
