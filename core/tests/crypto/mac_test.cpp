// The MAC and digest helpers against published vectors: RFC 4231 for HMAC-SHA256/512, FIPS 180-2 for SHA-512.
#include "zt_core/crypto/mac.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "zt_core/text/encoding.hpp"

namespace {

using zt_core::crypto::Mac;

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string{hex.substr(i, 2)}, nullptr, 16)));
  return out;
}

// RFC 4231 section 4: test cases 1, 2, 3, 4, 6 and 7 (case 5 is truncated output). Keys and data in hex.
struct Vector {
  std::string_view name;
  std::string key;
  std::string data;
  std::string_view sha256;
  std::string_view sha512;
};

std::vector<Vector> rfc4231() {
  const std::string aa131(131, '\xaa');
  return {
      {"case 1", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
      {"case 2: a key shorter than the tag", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {"case 3", std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
      {"case 4", from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
      {"case 6: a key longer than the block", aa131, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
      {"case 7", aa131,
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
  };
}

TEST(Mac, MatchesRfc4231InHexAndBase64) {
  for (const Vector& v : rfc4231()) {
    SCOPED_TRACE(v.name);
    const Mac sha256{Mac::Sha256, v.key};
    const Mac sha512{Mac::Sha512, v.key};
    EXPECT_EQ(sha256.hex(v.data).value(), v.sha256);
    EXPECT_EQ(sha512.hex(v.data).value(), v.sha512);
    // Base64 is the same tag in the other text form.
    EXPECT_EQ(sha256.base64(v.data).value(), zt_core::text::base64_encode(from_hex(v.sha256)));
    EXPECT_EQ(sha512.digest(v.data).value(), from_hex(v.sha512));
  }
}

TEST(Mac, KnownBase64TagsAndTheEmptyKey) {
  // Outside values: HMAC-SHA256 of the empty message under the empty key, and a Base64 tag as the OKX-style
  // signers send it.
  EXPECT_EQ(Mac(Mac::Sha256, "").hex("").value(), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_EQ(Mac(Mac::Sha256, "Jefe").base64("what do ya want for nothing?").value(),
            "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=");
}

TEST(Mac, OneKeyServesConcurrentCallers) {
  const Mac mac{Mac::Sha512, "Jefe"};
  const Mac copy = mac;
  std::vector<std::thread> threads;
  std::vector<std::string> tags(8);
  for (std::size_t i = 0; i < tags.size(); ++i)
    threads.emplace_back([&, i] { tags[i] = (i % 2 ? copy : mac).hex("what do ya want for nothing?").value(); });
  for (auto& t : threads) t.join();
  for (const auto& tag : tags) EXPECT_EQ(tag, rfc4231()[1].sha512);
}

TEST(Sha512, MatchesFips180Vectors) {
  EXPECT_EQ(zt_core::crypto::sha512_hex("").value(),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  EXPECT_EQ(zt_core::crypto::sha512_hex("abc").value(),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

}  // namespace
