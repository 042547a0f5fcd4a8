// Comments that would hold the end record's signature: anywhere in their bytes, or spelled
// together with the two bytes of their length that stand in front of them.
#include <gtest/gtest.h>

#include <string>

#include "archive/archive_comment.h"

namespace {

struct SignatureCase {
  const char* what;
  std::string comment;  // the comment's first bytes; it is filled with blanks to length
  size_t length;
  bool holds;
};

TEST(HoldsEndSignature, InTheCommentOrSpelledWithItsLength) {
  const std::string Signature("PK\x05\x06", 4);
  const SignatureCase cases[] = {
      {"an empty comment", "", 0, false},
      {"plain text", "The Board welcomes you", 22, false},
      {"the signature first", Signature + "x", 5, true},
      {"the signature inside", "ab" + Signature + "cd", 8, true},
      {"the signature last", "abc" + Signature, 7, true},
      {"three of its bytes last", "abcPK\x05", 6, false},
      {"its bytes apart", "PK\x05 \x06", 5, false},
      // Length 4B50h: its bytes are "PK", and the comment begins with the other two.
      {"the length's two bytes and two of the comment", std::string("\x05\x06", 2), 0x4B50, true},
      {"the length's two bytes and a near miss", std::string("\x05\x07", 2), 0x4B50, false},
      // Length 50xxh: its high byte is "P", the comment begins with the other three.
      {"the length's high byte and three of the comment", std::string("K\x05\x06", 3), 0x5000, true},
      {"a length whose bytes spell nothing", std::string("K\x05\x06", 3), 0x5100, false},
      // Length 0050h: its low byte is "P", but its high byte is zero.
      {"a low byte P before a zero", std::string("K\x05\x06", 3), 0x0050, false},
      {"the signature at the far end of the longest comment", std::string(65531, ' ') + Signature, 65535, true},
  };
  for (const SignatureCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string comment = c.comment;
    comment.resize(c.length, ' ');
    EXPECT_EQ(vnl::HoldsEndSignature(reinterpret_cast<const uint8_t*>(comment.data()),
                                     static_cast<uint16_t>(comment.size())),
              c.holds);
  }
}

}  // namespace
