// The error text of a batch with failed entries.
#include "zt_exchanges/common/batch.hpp"

#include <fmt/format.h>

namespace zt_exchanges::common {

std::string failed_entries_text(std::string_view what, std::size_t entries, const std::vector<FailedEntry>& failed) {
  std::string text = fmt::format("{}: {} of {} entries failed: ", what, failed.size(), entries);
  for (std::size_t i = 0; i < failed.size(); ++i) {
    const FailedEntry& entry = failed[i];
    if (i > 0) text += "; ";
    fmt::format_to(std::back_inserter(text), "entry {}", entry.index);
    if (entry.code) fmt::format_to(std::back_inserter(text), ": code {}", *entry.code);
    if (!entry.message.empty()) fmt::format_to(std::back_inserter(text), ": {}", entry.message);
  }
  return text;
}

}  // namespace zt_exchanges::common
