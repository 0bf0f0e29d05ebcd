// Random (version 4) UUIDs and their canonical text.
//
//   auto id = zt_core::utils::new_uuid_v4();
//   std::string text = zt_core::utils::uuid_text(id);  // "3f2b8c1e-9a4d-4e2f-8b1a-0c5d6e7f8a9b"
#pragma once

#include <string>
#include <string_view>

#include <boost/uuid/uuid.hpp>

#include "zt_core/error.hpp"
#include "zt_core/json/describe.hpp"

namespace zt_core::utils {

using Uuid = boost::uuids::uuid;

// A version 4 UUID from the calling thread's generator (the one random_alphanumeric uses).
Uuid new_uuid_v4();
// 36 characters: lower-case hexadecimal in the 8-4-4-4-12 grouping with hyphens.
std::string uuid_text(const Uuid& uuid);
// The hyphenated form (either case), the 32-digit simple form, "{hyphenated}" and "urn:uuid:hyphenated".
[[nodiscard]] Result<Uuid> parse_uuid(std::string_view text);

}  // namespace zt_core::utils

// Debug text in records and log lines: the hyphenated lower-case form, without quotes.
template <>
struct zt_core::json::Codec<zt_core::utils::Uuid> {
  static void debug(const zt_core::utils::Uuid& id, std::string& out) { out += zt_core::utils::uuid_text(id); }
};
