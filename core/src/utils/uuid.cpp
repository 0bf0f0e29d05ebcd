// Version 4 UUIDs from the per-thread generator, and their text forms.
#include "zt_core/utils/uuid.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "utils/internal/thread_rng.hpp"

namespace zt_core::utils {

namespace {

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

Uuid new_uuid_v4() {
  // The generator keeps a pointer to this thread's engine, which stays put when a fork reseeds it.
  thread_local boost::uuids::basic_random_generator<std::mt19937> generator{&detail::thread_rng()};
  detail::thread_rng();  // reseeds first if this is a freshly forked child
  return generator();
}

std::string uuid_text(const Uuid& uuid) { return boost::uuids::to_string(uuid); }

Result<Uuid> parse_uuid(std::string_view text) {
  std::string_view body = text;
  if (body.size() == 45 && body.substr(0, 9) == "urn:uuid:") body.remove_prefix(9);
  else if (body.size() == 38 && body.front() == '{' && body.back() == '}') body = body.substr(1, 36);
  const bool hyphenated = body.size() == 36;
  if (!hyphenated && body.size() != 32) return fail(fmt::format("invalid UUID \"{}\": wrong length", text));
  Uuid uuid{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (body[i] != '-') return fail(fmt::format("invalid UUID \"{}\": expected '-' at {}", text, i));
      continue;
    }
    const int value = hex_value(body[i]);
    if (value < 0) return fail(fmt::format("invalid UUID \"{}\": '{}' is not a hexadecimal digit", text, body[i]));
    uuid.data[nibble / 2] = static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : uuid.data[nibble / 2] | value);
    ++nibble;
  }
  return uuid;
}

}  // namespace zt_core::utils
