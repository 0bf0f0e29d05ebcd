// Base64 against RFC 4648's vectors with the strict decoder's refusals, percent-encoding and hexadecimal.
#include "zt_core/text/encoding.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zt_core::text;

TEST(Base64, RoundTripsRfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [bytes, text] : vectors) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64_encode(bytes), text);
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(*decoded, bytes);
  }
  // Bytes the ASCII vectors do not reach: zeros, high bytes and both "+" and "/".
  const std::string binary{"\x00\xfb\xff\xfe\x00", 5};
  EXPECT_EQ(base64_encode(binary), "APv//gA=");
  EXPECT_EQ(base64_decode("APv//gA=").value(), binary);
}

TEST(Base64, DecoderRefusesAllButCanonicalText) {
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"Zg", "the length is not a multiple of four at offset 2"},
      {"Zg=", "the length is not a multiple of four at offset 3"},
      {"Zm9v\nYmFy", "the length is not a multiple of four at offset 9"},
      {"Zm9 ", "a character outside the alphabet at offset 3"},
      {"Zm-_", "a character outside the alphabet at offset 2"},  // the URL-safe alphabet
      {"Zg==Zg==", "padding before the end at offset 2"},
      {"A===", "padding before the end at offset 1"},
      {"====", "padding before the end at offset 0"},
      {"Zh==", "non-zero padding bits at offset 1"},  // would also decode to "f"
      {"Zm9=", "non-zero padding bits at offset 2"},
  };
  for (const auto& [text, why] : refused) {
    SCOPED_TRACE(text);
    auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), "invalid Base64: " + std::string{why});
  }
}

TEST(PercentEncoding, EncodesAllButUnreservedBytes) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode(R"([{"symbol":"BTCUSDT","price":"1.5"}])"),
            "%5B%7B%22symbol%22%3A%22BTCUSDT%22%2C%22price%22%3A%221.5%22%7D%5D");
  EXPECT_EQ(percent_encode("a b&c=d/e?f#g%h+i"), "a%20b%26c%3Dd%2Fe%3Ff%23g%25h%2Bi");
  EXPECT_EQ(percent_encode("\xc3\xa9\n"), "%C3%A9%0A");
  EXPECT_EQ(percent_encode(""), "");
}

TEST(Hex, WritesLowerCaseHighNibbleFirst) {
  EXPECT_EQ(to_hex(std::string{"\x00\x0f\xf0\xab", 4}), "000ff0ab");
  EXPECT_EQ(to_hex(""), "");
}

}  // namespace
