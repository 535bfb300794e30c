/*
 * Checks the access byte codec on its own, then the card's authentication, block rules and dump
 * files. Each card test builds its own card with Blank, so no test depends on another. Most go
 * through Authenticate and the checked calls and compare both the status and the whole block.
 * SetRawBlock and RawBlock serve where a test needs a state, or a look at the keys, that the
 * checked calls would not give directly.
 */
#include "sim/mifare/classic_card.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

namespace mifare {
namespace {

constexpr Uid kUid = {0x12, 0x34, 0x56, 0x78};
// Both keys differ from each other and from the factory key in every byte, so a mixed-up slot or
// offset cannot pass unnoticed.
constexpr Key kKeyA = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
constexpr Key kKeyB = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};

// Passing {} for a key leaves zeros there, which is how a hidden key looks in the result of
// ReadBlock.
Block Trailer(const Key& a, std::array<uint8_t, 3> access, uint8_t gpb, const Key& b) {
  Block t{};
  std::copy(a.begin(), a.end(), t.begin());
  std::copy(access.begin(), access.end(), t.begin() + kAccessBytesOffset);
  t[kGeneralPurposeOffset] = gpb;
  std::copy(b.begin(), b.end(), t.begin() + kKeyBOffset);
  return t;
}

Block Filled(uint8_t value) {
  Block b;
  b.fill(value);
  return b;
}

TEST(AccessBytes, DecodesTheKnownConfigurationsAndRefusesBrokenCopies) {
  struct Case {
    std::array<uint8_t, 3> bytes;
    std::optional<AccessConditions> expected;
  };
  // In 08 77 8F, C1 is 7, C2 is F and C3 is 8. Group 0 takes bit 0 of each, 1 1 0, which is 6;
  // group 3 takes bit 3, 0 1 1, which is 3. In FF 07 00 the plain C3 is 0 while its inverted copy
  // 7 stands for 8, so decoding refuses it.
  const Case cases[] = {
      {{0xFF, 0x07, 0x80}, AccessConditions{{0, 0, 0, 1}}},  // transport
      {{0x08, 0x77, 0x8F}, AccessConditions{{6, 6, 6, 3}}},  // read A|B, write B; keys by B
      {{0xFF, 0x07, 0x00}, std::nullopt},
      {{0x08, 0x77, 0x00}, std::nullopt},
      {{0x00, 0x00, 0x00}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeAccessBytes(c.bytes), c.expected)
        << std::hex << int(c.bytes[0]) << " " << int(c.bytes[1]) << " " << int(c.bytes[2]);
  }
}

TEST(AccessBytes, EveryCombinationSurvivesEncodeAndDecode) {
  for (int combination = 0; combination < 8 * 8 * 8 * 8; ++combination) {
    AccessConditions conditions;
    for (int group = 0; group < kGroupCount; ++group) {
      // Each group takes three bits of the counter: 513 gives code 1 to groups 0 and 3 and code 0
      // to the others. The loop so covers all 4096 combinations.
      conditions.code[group] = static_cast<AccessCode>((combination >> (3 * group)) & 7);
    }
    const auto bytes = EncodeAccessBytes(conditions);
    // ASSERT ends the test at the first mismatch instead of reporting thousands of them.
    ASSERT_EQ(DecodeAccessBytes(bytes), conditions) << combination;
  }
}

TEST(ClassicCard, FactoryCardReadsAndWritesWithKeyAAndHidesKeyA) {
  ClassicCard card = ClassicCard::Blank(CardSize::k1K, kUid);
  EXPECT_EQ(card.uid(), kUid);
  ASSERT_EQ(card.Authenticate(1, KeySlot::kA, kFactoryKey), Status::kOk);
  EXPECT_EQ(card.WriteBlock(1, 2, Filled(0x42)), Status::kOk);
  Block out;
  ASSERT_EQ(card.ReadBlock(1, 2, out), Status::kOk);
  EXPECT_EQ(out, Filled(0x42));

  ASSERT_EQ(card.ReadBlock(1, 3, out), Status::kOk);
  EXPECT_EQ(out, Trailer({}, kTransportAccessBytes, kFactoryGeneralPurpose, kFactoryKey))
      << "key A reads as zeros; key B is readable data under the transport configuration";

  // Readable key B cannot serve: the card answers the authentication, then refuses access.
  ASSERT_EQ(card.Authenticate(1, KeySlot::kB, kFactoryKey), Status::kOk);
  EXPECT_EQ(card.ReadBlock(1, 0, out), Status::kDenied);
}

TEST(ClassicCard, AuthenticationCoversOneSectorWithTheRightKey) {
  ClassicCard card = ClassicCard::Blank(CardSize::k1K, kUid);
  Block out;
  EXPECT_EQ(card.ReadBlock(1, 0, out), Status::kNotAuthenticated);
  EXPECT_EQ(card.Authenticate(1, KeySlot::kA, kKeyA), Status::kAuthFailed);
  // The failed attempt must not leave a session behind.
  EXPECT_EQ(card.ReadBlock(1, 0, out), Status::kNotAuthenticated);
  ASSERT_EQ(card.Authenticate(1, KeySlot::kA, kFactoryKey), Status::kOk);
  EXPECT_EQ(card.ReadBlock(2, 0, out), Status::kNotAuthenticated);
  // A session for sector 1 is open here, so this status comes from the block number: a small
  // sector ends at block 3.
  EXPECT_EQ(card.ReadBlock(1, 4, out), Status::kNoSuchBlock);
  // A 1K card has sectors 0..15, so 16 is the first one outside.
  EXPECT_EQ(card.Authenticate(16, KeySlot::kA, kFactoryKey), Status::kNoSuchBlock);
}

TEST(ClassicCard, HotelTrailerLetsKeyAReadAndOnlyKeyBWrite) {
  ClassicCard card = ClassicCard::Blank(CardSize::k1K, kUid);
  ASSERT_EQ(card.Authenticate(4, KeySlot::kA, kFactoryKey), Status::kOk);
  // The transport trailer lets key A change every part, so this one write installs both new keys
  // and the new conditions.
  ASSERT_EQ(card.WriteBlock(4, 3, Trailer(kKeyA, {0x08, 0x77, 0x8F}, 0xFF, kKeyB)), Status::kOk);

  Block out;
  ASSERT_EQ(card.Authenticate(4, KeySlot::kA, kKeyA), Status::kOk);
  EXPECT_EQ(card.ReadBlock(4, 0, out), Status::kOk);
  EXPECT_EQ(card.WriteBlock(4, 0, Filled(1)), Status::kDenied);
  // Trailer code 3 gives key A no part to change, so the write as a whole is refused rather than
  // quietly doing nothing.
  EXPECT_EQ(card.WriteBlock(4, 3, Trailer(kFactoryKey, kTransportAccessBytes, 0x69, kFactoryKey)),
            Status::kDenied);

  ASSERT_EQ(card.Authenticate(4, KeySlot::kB, kKeyB), Status::kOk);
  EXPECT_EQ(card.WriteBlock(4, 1, Filled(7)), Status::kOk);
  ASSERT_EQ(card.ReadBlock(4, 3, out), Status::kOk);
  EXPECT_EQ(out, Trailer({}, {0x08, 0x77, 0x8F}, 0xFF, {})) << "neither key reads back";

  // Key B returns the sector to the transport configuration.
  ASSERT_EQ(card.WriteBlock(4, 3, Trailer(kFactoryKey, kTransportAccessBytes, 0x69, kFactoryKey)),
            Status::kOk);
  // Succeeds only if the write above really put the factory key A back; the data written under key
  // B must then still be there.
  EXPECT_EQ(card.Authenticate(4, KeySlot::kA, kFactoryKey), Status::kOk);
  EXPECT_EQ(card.ReadBlock(4, 1, out), Status::kOk);
  EXPECT_EQ(out, Filled(7));
}

TEST(ClassicCard, TrailerWriteKeepsThePartsTheKeyMayNotChange) {
  ClassicCard card = ClassicCard::Blank(CardSize::k1K, kUid);
  // Trailer 100: keys changed by key B, access bytes frozen.
  AccessConditions frozen{{0, 0, 0, 4}};
  // Placed directly so that the test begins under code 4, with a general purpose byte that differs
  // from the one written below.
  card.SetRawBlock(5, 3, Trailer(kKeyA, EncodeAccessBytes(frozen), 0x00, kKeyB));
  ASSERT_EQ(card.Authenticate(5, KeySlot::kB, kKeyB), Status::kOk);
  // Returns kOk although the access bytes are not taken, because changing the two keys is enough
  // for success.
  ASSERT_EQ(card.WriteBlock(5, 3, Trailer(kFactoryKey, kTransportAccessBytes, 0x69, kFactoryKey)),
            Status::kOk);
  // Compared through RawBlock, since ReadBlock would never show key A. The general purpose byte
  // stays 0x00, which shows that it is frozen together with the access bytes.
  EXPECT_EQ(card.RawBlock(5, 3),
            Trailer(kFactoryKey, EncodeAccessBytes(frozen), 0x00, kFactoryKey));
}

TEST(ClassicCard, InconsistentAccessBytesLockTheSectorAndBlockZeroStaysPut) {
  ClassicCard card = ClassicCard::Blank(CardSize::k1K, kUid);
  ASSERT_EQ(card.Authenticate(0, KeySlot::kA, kFactoryKey), Status::kOk);
  EXPECT_EQ(card.WriteBlock(0, 0, Filled(0)), Status::kDenied);
  ASSERT_EQ(card.Authenticate(2, KeySlot::kA, kFactoryKey), Status::kOk);
  // The write is accepted: WriteBlock stores access bytes without checking that they decode.
  ASSERT_EQ(card.WriteBlock(2, 3, Trailer(kFactoryKey, {0xFF, 0x07, 0x00}, 0x69, kFactoryKey)),
            Status::kOk);
  // The key is the right one; the refusal comes from the undecodable access bytes, which are
  // checked before the key.
  EXPECT_EQ(card.Authenticate(2, KeySlot::kA, kFactoryKey), Status::kAuthFailed);
}

TEST(ClassicCard, LargeSectorsOfA4KCardUseFiveBlockGroups) {
  ClassicCard card = ClassicCard::Blank(CardSize::k4K, kUid);
  EXPECT_EQ(card.image().size(), 4096u);
  EXPECT_EQ(card.RawBlock(0, 0)[5], 0x18);  // SAK of a 4K card
  // Data groups 0 and 1 writable with key A, group 2 read-only (010).
  AccessConditions conditions{{0, 0, 2, 1}};
  // Sector 39 is the last of a 4K card, and block 15 is the trailer of a 16-block sector.
  card.SetRawBlock(39, 15, Trailer(kFactoryKey, EncodeAccessBytes(conditions), 0x69, kFactoryKey));
  ASSERT_EQ(card.Authenticate(39, KeySlot::kA, kFactoryKey), Status::kOk);
  // Blocks 9 and 10 lie on either side of a group border: 9 / 5 = 1 has code 0, 10 / 5 = 2 has
  // code 2. Block 14 is the last of group 2.
  EXPECT_EQ(card.WriteBlock(39, 9, Filled(9)), Status::kOk);
  EXPECT_EQ(card.WriteBlock(39, 10, Filled(10)), Status::kDenied);
  EXPECT_EQ(card.WriteBlock(39, 14, Filled(14)), Status::kDenied);
  Block out;
  EXPECT_EQ(card.ReadBlock(39, 16, out), Status::kNoSuchBlock);
}

TEST(ClassicCard, DumpFilesRoundTripAndWrongSizesAreRefused) {
  // The process id keeps test runs going on at the same time out of each other's files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("classic-card-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string error;
  for (CardSize size : {CardSize::k1K, CardSize::k4K}) {
    ClassicCard card = ClassicCard::Blank(size, kUid);
    // A block that differs from the factory state, so the comparison covers more than a blank
    // card.
    card.SetRawBlock(3, 1, Filled(0x33));
    const auto path = dir / "card.mfd";
    // The second round saves a 4K card over the 1K file of the first, so replacing an existing
    // dump is tested too.
    ASSERT_TRUE(card.Save(path, &error)) << error;
    EXPECT_EQ(std::filesystem::file_size(path), ImageSize(size));
    auto loaded = ClassicCard::Load(path, &error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(loaded->size(), size);
    EXPECT_EQ(loaded->uid(), kUid);
    EXPECT_TRUE(std::ranges::equal(loaded->image(), card.image()));
  }
  // An empty file, the sizes just around 1024, and 4097, which is as many bytes as Load ever
  // reads.
  for (size_t bytes : {0u, 1023u, 1025u, 4097u}) {
    // The unnamed stream is destroyed at the end of the statement, which closes the file before
    // Load opens it.
    std::ofstream(dir / "bad.mfd", std::ios::binary) << std::string(bytes, '\0');
    EXPECT_FALSE(ClassicCard::Load(dir / "bad.mfd", &error)) << bytes;
    EXPECT_NE(error.find("1024 or 4096"), std::string::npos);
  }
  // Fails on opening rather than on size, so the message about the two sizes is not expected here.
  EXPECT_FALSE(ClassicCard::Load(dir / "missing.mfd", &error));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mifare
