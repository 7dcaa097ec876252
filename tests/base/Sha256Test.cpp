// SHA-256, HMAC-SHA-256 and PBKDF2-HMAC-SHA-256 against published vectors:
// FIPS 180-4 examples, RFC 4231 (HMAC), RFC 7914 section 11 and the
// well-known PBKDF2-HMAC-SHA-256 vectors.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "efi/Sha256.h"

namespace {

// Goes by the string's length, so embedded NUL bytes are kept.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::vector<std::uint8_t> Repeat(std::uint8_t value, std::size_t count) { return std::vector<std::uint8_t>(count, value); }
// Writes two lowercase digits per byte, high half first, to match the spelling of the expected
// values: 0xB0 gives "b0".
std::string Hex(const std::uint8_t* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// The digest is 64 lowercase hex digits, compared as text with what Hex returns.
struct HashCase {
  std::vector<std::uint8_t> data;
  const char* digest;
};

TEST(Sha256, PublishedDigests) {
  const HashCase cases[] = {
      {Bytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Repeat('a', 1000000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    UINT8 digest[SHA256_DIGEST_SIZE];
    Sha256(c.data.data(), c.data.size(), digest);
    EXPECT_EQ(Hex(digest, sizeof(digest)), c.digest) << c.data.size() << " bytes";
  }
}

TEST(Sha256, PiecewiseUpdatesGiveTheSameDigest) {
  const auto data = Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
  // The text is 56 bytes long, so 0 and 56 make one of the two updates empty, while 1 and 55 leave
  // a partly filled 64-byte block between the calls. 55 is also the longest message whose padding
  // (one marker byte and an 8-byte length) still fits in a single block; at 56 the padding spills
  // into a second one.
  for (std::size_t split : {0u, 1u, 55u, 56u}) {
    // A new context for each split, so no state carries over from the round before.
    Sha256Context context;
    Sha256Init(&context);
    Sha256Update(&context, data.data(), split);
    Sha256Update(&context, data.data() + split, data.size() - split);
    UINT8 digest[SHA256_DIGEST_SIZE];
    Sha256Final(&context, digest);
    EXPECT_EQ(Hex(digest, sizeof(digest)), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1")
        << "split at " << split;
  }
}

// One vector. The length of mac decides how many bytes of the result are compared.
struct HmacCase {
  const char* name;
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> data;
  const char* mac;  // a truncated MAC compares only its leading bytes
};

TEST(HmacSha256, Rfc4231Vectors) {
  std::vector<std::uint8_t> key4;
  // Builds the 25-byte key 0x01, 0x02, up to 0x19.
  for (std::uint8_t i = 1; i <= 25; ++i) key4.push_back(i);
  const HmacCase cases[] = {
      {"1", Repeat(0x0b, 20), Bytes("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", Bytes("Jefe"), Bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", Repeat(0xaa, 20), Repeat(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", key4, Repeat(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"5", Repeat(0x0c, 20), Bytes("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {"6", Repeat(0xaa, 131), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", Repeat(0xaa, 131),
       Bytes("This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
             "be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    UINT8 mac[SHA256_DIGEST_SIZE];
    // Stops the test on failure, because mac is uninitialised and must not be compared unless the
    // call filled it.
    ASSERT_EQ(HmacSha256(c.key.data(), c.key.size(), c.data.data(), c.data.size(), mac), EFI_SUCCESS);
    const std::string expected = c.mac;
    // Two digits stand for one byte, so case 5 with its 32 digits checks the first 16 bytes and
    // the others check all 32.
    EXPECT_EQ(Hex(mac, expected.size() / 2), expected) << "test case " << c.name;
  }
}

// Password and salt are std::string and not char pointers, so that their length can cover a NUL
// byte inside them.
struct Pbkdf2Case {
  std::string password;
  std::string salt;
  UINT32 iterations;
  const char* key;
};

// The s suffix matters in the last vector: "pass\0word"s is 9 bytes long, while the same literal
// without it would be cut to "pass" when converted to std::string. The vectors also vary the key
// length, because PBKDF2 builds its output from 32-byte blocks: 16 bytes use part of one block, 40
// bytes take one block and 8 bytes of the next, and 64 bytes take two whole blocks.
TEST(Pbkdf2HmacSha256, PublishedVectors) {
  using namespace std::string_literals;
  const Pbkdf2Case cases[] = {
      // RFC 7914, section 11
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd"
       "509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1d07"
       "8478f62b397f33c8d"},
      // The well-known PBKDF2-HMAC-SHA-256 vectors
      {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {"pass\0word"s, "sa\0lt"s, 4096, "89b69d0516f829893c696226650a8687"},
  };
  for (const auto& c : cases) {
    const std::string expected = c.key;
    // The expected text sets the requested length: 80 digits ask for a 40-byte key.
    std::vector<UINT8> key(expected.size() / 2);
    ASSERT_EQ(Pbkdf2HmacSha256(c.password.data(), c.password.size(), c.salt.data(), c.salt.size(), c.iterations,
                               key.data(), key.size()),
              EFI_SUCCESS);
    EXPECT_EQ(Hex(key.data(), key.size()), expected) << c.password << " / " << c.iterations;
  }
}

TEST(Pbkdf2HmacSha256, RefusesBadArguments) {
  // Starts at zero so that the loop below can tell whether a refused call touched it.
  UINT8 key[32] = {};
  const char password[] = "pw";
  const char salt[] = "salt";
  // Each of these five calls breaks one argument and keeps the others valid, so a refusal points
  // to one check: output pointer, iteration count, output length, password, salt.
  EXPECT_EQ(Pbkdf2HmacSha256(password, 2, salt, 4, 1, nullptr, 32), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pbkdf2HmacSha256(password, 2, salt, 4, 0, key, 32), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pbkdf2HmacSha256(password, 2, salt, 4, 1, key, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pbkdf2HmacSha256(nullptr, 2, salt, 4, 1, key, 32), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pbkdf2HmacSha256(password, 2, nullptr, 4, 1, key, 32), EFI_INVALID_PARAMETER);
  for (UINT8 b : key) EXPECT_EQ(b, 0) << "a refused call wrote the output";
  // Empty password and salt are allowed.
  EXPECT_EQ(Pbkdf2HmacSha256(nullptr, 0, nullptr, 0, 1, key, 32), EFI_SUCCESS);
  // May stay uninitialised, since the calls that receive it are expected to refuse and nothing
  // reads it.
  UINT8 mac[32];
  EXPECT_EQ(HmacSha256(nullptr, 1, "x", 1, mac), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HmacSha256("k", 1, nullptr, 1, mac), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HmacSha256("k", 1, "x", 1, nullptr), EFI_INVALID_PARAMETER);
}

// The arrays differ in their last byte alone, so a comparison that stopped early would call them
// equal at length 4. At length 3 the difference lies outside the range and must not count.
TEST(ConstantTimeEqual, ComparesEveryByte) {
  const UINT8 a[4] = {1, 2, 3, 4};
  const UINT8 b[4] = {1, 2, 3, 5};
  EXPECT_TRUE(ConstantTimeEqual(a, a, 4));
  EXPECT_FALSE(ConstantTimeEqual(a, b, 4));
  EXPECT_TRUE(ConstantTimeEqual(a, b, 3));
}

}  // namespace
