// SHA-256 against the test vectors of FIPS 180-4's examples, whole and fed in pieces.
#include "archive/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Hex(const vnl::Sha256Digest& digest) {
  std::string text;
  // Two hex digits and the terminating zero. The 02 in the format keeps a leading zero, so the
  // byte 0x0a gives 0a and a 32-byte digest gives 64 characters.
  char pair[3];
  for (const uint8_t byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

struct Vector {
  std::string Message;
  const char* Digest;
};

// A million bytes are exactly 15625 blocks of 64, so the padding there takes a block of its own.
const Vector Vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    // 55, 56 and 64 bytes: the length's padding falls in the last block, or needs one more.
    {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
    {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
    {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
};

TEST(Sha256, GivesTheStandardsDigests) {
  for (const Vector& vector : Vectors) {
    EXPECT_EQ(Hex(vnl::Sha256Of(Bytes(vector.Message), vector.Message.size())), vector.Digest)
        << vector.Message.size() << " bytes";
  }
}

TEST(Sha256, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  for (const size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 1000u}) {
    std::string message;
    // The alphabet repeats every 26 bytes, which does not divide 64, so neighbouring blocks differ
    // and a lost or swapped block would change the digest.
    for (size_t i = 0; i < length; ++i) message += static_cast<char>('a' + i % 26);
    const vnl::Sha256Digest whole = vnl::Sha256Of(Bytes(message), message.size());
    // Pieces smaller than a block, equal to it and larger. 127 bytes in pieces of 63 go in as 63,
    // 63 and 1; at length 0 Add is never called and Finish works on nothing.
    for (const size_t piece : {1u, 3u, 63u, 64u, 100u}) {
      vnl::Sha256 hash;
      for (size_t at = 0; at < message.size(); at += piece)
        hash.Add(Bytes(message) + at, std::min(piece, message.size() - at));
      EXPECT_EQ(Hex(hash.Finish()), Hex(whole)) << length << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
