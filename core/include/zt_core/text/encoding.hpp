// Byte encodings the exchange connectors sign and send: hexadecimal, Base64 (RFC 4648, standard alphabet) and
// the percent-encoding of a query value.
//
//   base64_encode("foobar");                 // "Zm9vYmFy"
//   auto key = base64_decode(secret);        // fails on anything but canonical, padded Base64
//   percent_encode(R"([{"a":"b c"}])");      // "%5B%7B%22a%22%3A%22b%20c%22%7D%5D"
#pragma once

#include <string>
#include <string_view>

#include "zt_core/error.hpp"

namespace zt_core::text {

// Lower-case hexadecimal of the bytes, high nibble first.
[[nodiscard]] std::string to_hex(std::string_view bytes);

// Standard alphabet with "=" padding.
[[nodiscard]] std::string base64_encode(std::string_view bytes);
// Strict: the length is a multiple of four, only the standard alphabet, "=" only as the last one or two
// characters, and the bits a padded group leaves over are zero (so every text has one decoding and one
// encoding). No white space. The error names the offset, never the text (it is usually a secret).
[[nodiscard]] Result<std::string> base64_decode(std::string_view text);

// Every byte other than the unreserved characters of RFC 3986 (ASCII letters, digits, "-", ".", "_", "~")
// becomes "%" and two upper-case hexadecimal digits; non-ASCII characters are encoded byte by byte.
[[nodiscard]] std::string percent_encode(std::string_view text);

}  // namespace zt_core::text
