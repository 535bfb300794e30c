#include "wire/encoder/link_scrambling.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "wire/encoder/firmware.h"

namespace wire::encoder {
namespace {

TEST(VersionQualification, FollowsTheVersionNumberAndTheReaderFamily) {
  struct Case {
    std::string version;
    bool qualifies;
  };
  const Case cases[] = {
      {"V4.1.4", false},
      {"V4.1.5", true},
      {"V4.2.0", true},
      {"READER V4.2.0", true},  // the number after other text
      {"kt reader", true},      // the family, in any case
      {"KT READER V1.0.0", true},
      {"V4.2", false},  // shorter than six characters
      {"", false},
      {"READER", false},  // no V at all
      {"v4.1.5", true},
      {"VX V4.1.5 ", true},       // a V without a full stop two on is passed over
      {"VERSION V3.9.9", false},  // a V with fewer than six after it ends the scan
      {std::string("V4.1.4\0KT READER", 16), false},  // the text ends at its NUL
      {"ABC V4.2", true},  // a V with fewer than six after it is taken as it is
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VersionQualifiesForScrambling(c.version), c.qualifies) << '"' << c.version << '"';
  }
}

TEST(LinkScrambling, ChainsTheBytesInTwoPasses) {
  // Worked by hand from the seed and the step: two passes over two bytes.
  std::vector<uint8_t> bytes = {0x10, 0x20};
  ScrambleLink(bytes);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x54, 0x23}));

  std::vector<uint8_t> one = {0x10};
  ScrambleLink(one);
  EXPECT_EQ(one[0], 0x10 ^ kLinkMask);
}

TEST(LinkScrambling, DescramblingRestoresEveryLength) {
  for (size_t n = 0; n <= 40; ++n) {
    std::vector<uint8_t> plain(n);
    std::iota(plain.begin(), plain.end(), static_cast<uint8_t>(n * 7));
    std::vector<uint8_t> bytes = plain;
    ScrambleLink(bytes);
    if (n > 0) {
      EXPECT_NE(bytes, plain) << n;
    }
    DescrambleLink(bytes);
    EXPECT_EQ(bytes, plain) << n;
  }
}

}  // namespace
}  // namespace wire::encoder
