// The log lines of the Binance-scheme order calls.
#include "common/binance_family_orders.hpp"

#include <algorithm>

namespace zt_exchanges::common::binance_family {

namespace {

// Enough of a URL or a parameter list to recognise the request by; the rest is counted, not written.
constexpr std::size_t kLoggedChars = 2048;

std::string bounded(std::string text) {
  if (text.size() <= kLoggedChars) return text;
  const std::size_t total = text.size();
  text.resize(kLoggedChars);
  text += "... (" + std::to_string(total) + " characters in all)";
  return text;
}

// The URL with the value of its "signature" parameter replaced: a signature is as good as the key for the
// request it signs, so it never reaches a log line.
std::string masked(std::string_view url) {
  std::string out{url};
  for (std::size_t at = out.find("signature="); at != std::string::npos; at = out.find("signature=", at)) {
    const bool parameter_start = at > 0 && (out[at - 1] == '?' || out[at - 1] == '&');
    at += 10;
    if (!parameter_start) continue;
    const std::size_t end = std::min(out.find('&', at), out.size());
    out.replace(at, end - at, "***");
  }
  return out;
}

}  // namespace

void log_signed_url(std::string_view target, std::string_view prefix, const zt_core::client::Uri& uri) {
  if (!zt_core::log::enabled(zt_core::log::Level::Debug, target)) return;
  std::string line{prefix};
  zt_core::text::debug_to(line, masked(uri.text()));
  zt_core::log::emit_message(zt_core::log::Level::Debug, target, bounded(std::move(line)));
}

void log_order_params(std::string_view target, zt_core::log::Level level, std::string_view prefix,
                      const common::Params& params) {
  if (!zt_core::log::enabled(level, target)) return;
  std::string line{prefix};
  zt_core::text::debug_to(line, params);
  zt_core::log::emit_message(level, target, bounded(std::move(line)));
}

}  // namespace zt_exchanges::common::binance_family
