// The debug text of a UUID in records and logs: its hyphenated lower-case form, without quotes.
#pragma once

#include <string>

#include "zt_core/json/describe.hpp"
#include "zt_core/utils/uuid.hpp"

template <>
struct zt_core::json::Codec<zt_core::utils::Uuid> {
  static void debug(const zt_core::utils::Uuid& id, std::string& out) { out += zt_core::utils::uuid_text(id); }
};
