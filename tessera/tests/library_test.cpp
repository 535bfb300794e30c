// The library's exports against the encoder simulator: over a pseudo-terminal for the serial
// and ProxUsb transports, over the scripted HID backend for port 255.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>

#include "platform/serial/serial.h"
#include "tessera/commands/commands.h"
#include "tessera/commands/trace_text.h"
#include "tessera/result.h"
#include "tessera/tests/encoder_fixture.h"
#include "wire/encoder/firmware.h"
#include "wire/encoder/link_scrambling.h"

namespace tessera::testing {
namespace {

using encodersim::Misbehaviour;
using mifare::Block;
using mifare::Key;
namespace fw = wire::encoder;

constexpr Key kFactory = mifare::kFactoryKey;
// No byte value occurs in both keys, so a swap of A and B cannot go unnoticed.
constexpr Key kHotelKeyA = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
constexpr Key kHotelKeyB = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};

// The buffer ReadData takes: key header in, data out.
std::vector<uint8_t> ReadBuffer(uint8_t key_type, const Key& key, size_t length) {
  // Room for the seven header bytes even when less data is asked for: length 0 still gives 7,
  // length 48 gives 48. The 0xEE filling makes bytes that nobody wrote stand out from the expected
  // data.
  std::vector<uint8_t> buffer(std::max<size_t>(fw::kKeyHeaderLength, length), 0xEE);
  buffer[0] = key_type;
  std::copy(key.begin(), key.end(), buffer.begin() + 1);
  return buffer;
}

// The buffer WriteData takes: key header, then the data.
std::vector<uint8_t> WriteBuffer(uint8_t key_type, const Key& key, std::span<const uint8_t> data) {
  std::vector<uint8_t> buffer(fw::kKeyHeaderLength + data.size());
  buffer[0] = key_type;
  std::copy(key.begin(), key.end(), buffer.begin() + 1);
  std::copy(data.begin(), data.end(), buffer.begin() + fw::kKeyHeaderLength);
  return buffer;
}

// Data with bytes the frame must stuff.
std::vector<uint8_t> Pattern(size_t length, uint8_t start) {
  // Needs a length of at least 2, since the first two bytes are overwritten with the frame's flag
  // and escape values. Pattern(16, 0x10) gives 7E 7D 12 13 and so on up to 1F.
  std::vector<uint8_t> data(length);
  std::iota(data.begin(), data.end(), start);
  data[0] = 0x7E;
  data[1] = 0x7D;
  return data;
}

// Builds a sector trailer in the MIFARE Classic layout: key A in bytes 0 to 5, access bits in 6 to
// 8, the general purpose byte in 9, key B in 10 to 15.
Block TrailerOf(const Key& a, std::array<uint8_t, 3> access, uint8_t gpb, const Key& b) {
  Block t{};
  std::copy(a.begin(), a.end(), t.begin());
  std::copy(access.begin(), access.end(), t.begin() + 6);
  t[9] = gpb;
  std::copy(b.begin(), b.end(), t.begin() + 10);
  return t;
}

class LibraryTest : public EncoderFixture {
 protected:
  // Changes the card by taking it off the encoder, editing it and putting it back. A failed
  // ASSERT_TRUE leaves this helper but not the test that called it.
  template <typename Change>
  void ModifyCard(Change change) {
    auto card = encoder().RemoveCard();
    ASSERT_TRUE(card);
    change(*card);
    encoder().PlaceCard(std::move(*card));
  }

  // Writes straight into the card's blocks, with no key and no command to the encoder, so the
  // request log stays as it was. The data must be a whole number of 16-byte blocks, because each
  // step copies 16 bytes whatever is left.
  void SetCardBytes(int sector, int first_block, std::span<const uint8_t> data) {
    ModifyCard([&](mifare::ClassicCard& card) {
      for (size_t at = 0; at < data.size(); at += 16) {
        Block block;
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), 16, block.begin());
        card.SetRawBlock(sector, first_block + static_cast<int>(at / 16), block);
      }
    });
  }

  // Reads the card without the library, so a test can check what a write really stored. It appends
  // whole blocks: a length of 40 would return 48 bytes.
  std::vector<uint8_t> CardBytes(int sector, int first_block, size_t length) {
    std::vector<uint8_t> bytes;
    const auto card = Card();
    for (size_t at = 0; at < length; at += 16) {
      const Block block = card.RawBlock(sector, first_block + static_cast<int>(at / 16));
      bytes.insert(bytes.end(), block.begin(), block.end());
    }
    return bytes;
  }

  // A sector as the hotel prepares it: key A reads, only key B writes.
  void PrepareHotelSector(int sector) {
    ModifyCard([&](mifare::ClassicCard& card) {
      card.SetRawBlock(sector, 3, TrailerOf(kHotelKeyA, {0x08, 0x77, 0x8F}, 0xFF, kHotelKeyB));
    });
  }

  // Picks the data reads and writes out of the encoder's log, in the order they arrived. Byte 2 of
  // a request is its command; for these two commands the card type, block, sector, byte count and
  // key type follow in bytes 3 to 7, the key in 8 to 13 and written data from 14 on.
  std::vector<std::vector<uint8_t>> CardDataRequests() {
    std::vector<std::vector<uint8_t>> found;
    for (auto& request : encoder().requests()) {
      if (request[2] == fw::kReadCardData || request[2] == fw::kWriteCardData) {
        found.push_back(request);
      }
    }
    return found;
  }
};

// ---- Behaviour shared by the three transports.

class EveryTransport : public LibraryTest, public ::testing::WithParamInterface<int32_t> {};

// A 48-byte read goes out as 32 bytes from block 0 and 16 from block 2. The presence test and the
// version query happen once for the call, not once for each part.
TEST_P(EveryTransport, ReadsFortyEightBytesAsAPairOfBlocksAndOneBlock) {
  const auto data = Pattern(48, 0x40);
  SetCardBytes(1, 0, data);
  // This version keeps the link plain, so the requests below carry kKeyA and not its scrambled
  // counterpart.
  encoder().SetVersion("V4.1.4");
  auto buffer = ReadBuffer(fw::kKeyA, kFactory, 48);
  ASSERT_EQ(library().ReadData(256, 48, buffer.data(), GetParam()), kOk);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 48), data);

  EXPECT_EQ(Commands(), (std::vector<uint8_t>{fw::kReadCardId, fw::kGetVersion, fw::kReadCardData,
                                              fw::kReadCardData}));
  const auto reads = CardDataRequests();
  // card type, block, sector, count, key type
  EXPECT_EQ(std::vector<uint8_t>(reads[0].begin() + 3, reads[0].begin() + 8),
            (std::vector<uint8_t>{fw::kCardTypeRecord, 0, 1, 32, fw::kKeyA}));
  EXPECT_EQ(std::vector<uint8_t>(reads[1].begin() + 3, reads[1].begin() + 8),
            (std::vector<uint8_t>{fw::kCardTypeRecord, 2, 1, 16, fw::kKeyA}));
}

// The caller passes and receives plain bytes; scrambling exists on the link alone. The card's own
// blocks are checked between write and read, because a matching round trip would also pass if
// scrambled data had been stored.
TEST_P(EveryTransport, ScramblesKeysAndDataOnAQualifyingEncoder) {
  encoder().SetVersion("KT READER V4.1.5");
  const auto data = Pattern(32, 0x90);
  auto write = WriteBuffer(fw::kKeyA, kFactory, data);
  ASSERT_EQ(library().WriteData(2 * 256 + 1, 32, write.data(), GetParam()), kOk);
  EXPECT_EQ(CardBytes(2, 1, 32), data);

  auto read = ReadBuffer(fw::kKeyA, kFactory, 32);
  ASSERT_EQ(library().ReadData(2 * 256 + 1, 32, read.data(), GetParam()), kOk);
  EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.begin() + 32), data);

  std::array<uint8_t, 6> scrambled_key = kFactory;
  fw::ScrambleLink(scrambled_key);
  // Covers the write and the read: both must announce the scrambled key type in byte 7 and carry
  // the scrambled key from byte 8.
  for (const auto& request : CardDataRequests()) {
    EXPECT_EQ(request[7], fw::kScrambledKeyA);
    EXPECT_TRUE(std::equal(scrambled_key.begin(), scrambled_key.end(), request.begin() + 8));
  }
  // The write was sent first, so it is entry 0; its data begins at 14, after eight leading bytes
  // and six key bytes.
  const auto written = CardDataRequests().at(0);
  EXPECT_FALSE(std::equal(data.begin(), data.end(), written.begin() + 14))
      << "block data travels scrambled";
}

TEST_P(EveryTransport, ChkCardTellsWhetherACardAnswers) {
  EXPECT_EQ(library().ChkCard(GetParam()), kOk);
  encoder().RemoveCard();
  // An encoder that answers without finding a card gives a result of its own, distinct from a
  // failed port.
  EXPECT_EQ(library().ChkCard(GetParam()), kNoCard);
}

// A reply whose checksum does not work out is treated like no reply, so the caller gets the port
// failure code although the port opened.
TEST_P(EveryTransport, ABadChecksumFailsTheExchange) {
  link().SetMisbehaviour({.bad_checksum = true});
  EXPECT_EQ(library().ChkCard(GetParam()), kPortFailed);
}

TEST_P(EveryTransport, NoiseBeforeTheFlagIsSkipped) {
  link().SetMisbehaviour({.noise = 9});
  auto buffer = ReadBuffer(fw::kKeyA, kFactory, 16);
  EXPECT_EQ(library().ReadData(256, 16, buffer.data(), GetParam()), kOk);
}

INSTANTIATE_TEST_SUITE_P(Ports, EveryTransport,
                         ::testing::Values(kSerialPort, kHidPort, kProxUsbPort),
                         [](const auto& info) {
                           // The last branch takes whatever the first two leave. Another port in
                           // the list needs its own branch, since googletest does not accept two
                           // parameters with the same name.
                           return info.param == kSerialPort ? "Serial"
                                  : info.param == kHidPort  ? "Hid"
                                                            : "ProxUsb";
                         });

// ---- Ports and the per-call pattern.

TEST_F(LibraryTest, PortsOutsideTheTableFailWithoutTouchingADevice) {
  // 254 and 256 are the neighbours of the HID port, 255, and catch a range check that is off by
  // one there.
  for (int32_t port : {33, 254, 256, -1, 1000}) {
    char version[60] = {};
    EXPECT_EQ(library().GetVersion(version, port), kPortFailed) << port;
    EXPECT_EQ(library().ChkCard(port), kPortFailed) << port;
  }
  // The failure must come from the port number itself: no request reached the encoder, no report
  // was written and no handle was left open.
  EXPECT_TRUE(encoder().requests().empty());
  EXPECT_TRUE(hid_device().written.empty());
  EXPECT_EQ(hid_device().open_handles, 0);
}

TEST_F(LibraryTest, AComPortWithoutADeviceFailsToOpen) {
  // kSerialPort is 3, so this is port 4, a COM port with nothing behind it.
  EXPECT_EQ(library().ChkCard(kSerialPort + 1), kPortFailed);
}

TEST_F(LibraryTest, AFailedPresenceTestClosesThePortAndTheNextCallOpensCleanly) {
  encoder().RemoveCard();
  auto buffer = ReadBuffer(fw::kKeyA, kFactory, 16);
  EXPECT_EQ(library().ReadData(256, 16, buffer.data(), kSerialPort), kNoCard);
  // The missing card ends the call at the presence test, before the version query and the read.
  EXPECT_EQ(Commands(), std::vector<uint8_t>{fw::kReadCardId});

  // The port is free again: an exclusive open succeeds.
  serial::Port probe;
  ASSERT_EQ(probe.Open((dir() / "COM3").string(), 19200), serial::Result::kOk);
  // Closed again at once, because the library has to open the same port for the next read.
  probe.Close();

  encoder().PlaceCard(mifare::ClassicCard::Blank(mifare::CardSize::k1K, kUid));
  // The buffer can be used again as it is: the failed call put no data over its key header.
  EXPECT_EQ(library().ReadData(256, 16, buffer.data(), kSerialPort), kOk);
  EXPECT_EQ(hid_device().open_handles, 0);
}

// Ejecting goes without the presence test and version query that a read or write sends first.
TEST_F(LibraryTest, PopCardSendsOnlyTheEject) {
  EXPECT_EQ(library().PopCard(kSerialPort), kOk);
  EXPECT_EQ(Commands(), std::vector<uint8_t>{fw::kEjectCard});
  EXPECT_EQ(encoder().ejections(), 1);
}

// ---- The trace a tool sets.

TEST_F(LibraryTest, TheTraceReportsEveryExchangeDecodedAsItCrossesThePort) {
  std::vector<std::string> lines;
  std::vector<std::vector<uint8_t>> sent;
  TraceText text;
  encoder().SetVersion("V4.1.4");  // a plain link: keys and data show as they are
  library().SetTrace([&](const TraceEvent& event) {
    lines.push_back(text.Line(event));
    // The event's bytes live only as long as the hook call, so they are copied out here.
    if (event.kind == TraceEvent::Kind::kSent)
      sent.emplace_back(event.bytes.begin(), event.bytes.end());
  });
  const auto data = Pattern(16, 0x10);
  const auto written = WriteBuffer(fw::kKeyA, kFactory, data);
  ASSERT_EQ(library().WriteData(256 + 1, 16, written.data(), kSerialPort), kOk);
  auto read = ReadBuffer(fw::kEncoderReadKey, kFactory, 16);
  ASSERT_EQ(library().ReadData(256 + 1, 16, read.data(), kSerialPort), kOk);
  encoder().RemoveCard();
  EXPECT_EQ(library().ChkCard(kSerialPort), kNoCard);
  // An open that fails is reported as a single line with no sent frame, which keeps the count of
  // sent frames equal to the encoder's count of requests.
  EXPECT_EQ(library().ChkCard(kSerialPort + 1), kPortFailed);
  // The encoder still receives the request and logs it; what is lost is the answer.
  link().SetMisbehaviour({.silent = true});
  char version[60] = {};
  EXPECT_EQ(library().GetVersion(version, kSerialPort), kPortFailed);

  // Cuts a line before the two spaces and bracket that open its raw bytes. Where find has no
  // match, substr takes the whole line.
  const auto head = [](const std::string& line) { return line.substr(0, line.find("  [")); };
  std::vector<std::string> heads;
  for (const std::string& line : lines) heads.push_back(head(line));
  // Eight requests with their eight outcomes and one failed open make 17 lines. Both data calls
  // repeat the presence test and the version query, so nothing is remembered from the call before.
  EXPECT_EQ(heads, (std::vector<std::string>{
                       "-> READ_CARD_ID card type 0B",
                       "<- card serial C17E5A7D",
                       "-> GET_VERSION",
                       "<- version \"V4.1.4\"",
                       "-> WRITE_CARD_DATA sector 1 block 1, 16 bytes, card type 0B, key type 0 "
                       "(key A) FFFFFFFFFFFF, data 7E7D1213141516171819"
                       "1A1B1C1D1E1F",
                       "<- written",
                       "-> READ_CARD_ID card type 0B",
                       "<- card serial C17E5A7D",
                       "-> GET_VERSION",
                       "<- version \"V4.1.4\"",
                       "-> READ_CARD_DATA sector 1 block 1, 16 bytes, card type 0B, key type 2 "
                       "(encoder's read key) FFFFFFFFFFFF",
                       "<- 16 data bytes",
                       "-> READ_CARD_ID card type 0B",
                       "<- no card answers",
                       "port 4 did not open",
                       "-> GET_VERSION",
                       "<- no valid reply (result 4)",
                   }));
  // What the trace saw is what the encoder received, and each line ends in the message's bytes.
  ASSERT_EQ(sent.size(), encoder().requests().size());
  // The message without preamble and flags. Its last byte makes the sum a multiple of 256: FF + 00
  // + DF + 0B + 17 is 0x200.
  EXPECT_EQ(lines[0].substr(lines[0].find("  [")), "  [FF 00 DF 0B 17]");

  // The hook holds references to this test's local vectors, so it must be gone before they are.
  // With no hook set, a call leaves no lines.
  library().SetTrace(nullptr);
  lines.clear();
  link().SetMisbehaviour({});
  EXPECT_EQ(library().PopCard(kSerialPort), kOk);
  EXPECT_TRUE(lines.empty());
}

// ---- Version text.

TEST_F(LibraryTest, GetVersionCopiesAtMostFiftyNineCharacters) {
  struct Case {
    std::string version;
    std::string expected;
  };
  const Case cases[] = {
      {"V4.1.5", "V4.1.5"},
      {std::string(80, 'A'), std::string(59, 'A')},
      {"", ""},
  };
  for (const Case& c : cases) {
    encoder().SetVersion(c.version);
    char version[61] = {};
    // A marker just past the 60 bytes GetVersion may fill. A version of 80 characters is cut to
    // 59, which leaves index 59 for the terminating zero and index 60 untouched.
    version[60] = 'X';
    ASSERT_EQ(library().GetVersion(version, kSerialPort), kOk) << c.version;
    EXPECT_EQ(std::string(version), c.expected);
    EXPECT_EQ(version[60], 'X') << "nothing written past the 60-byte buffer";
  }
  // One command for each of the three cases: asking for the version involves no presence test.
  EXPECT_EQ(Commands(), std::vector<uint8_t>(3, fw::kGetVersion));
}

TEST_F(LibraryTest, TheVersionTextDecidesWhetherKeysGoOutScrambled) {
  struct Case {
    const char* version;
    bool scrambled;
  };
  // The text matters, not just the number: "kt reader" qualifies with no number at all, while
  // "V4.2" does not, although "READER V4.2.0" does.
  const Case cases[] = {{"V4.1.4", false},   {"V4.1.5", true}, {"READER V4.2.0", true},
                        {"kt reader", true}, {"V4.2", false},  {"", false}};
  // With this trailer both hotel keys may read, so one sector serves the key A and the key B read
  // of each case.
  PrepareHotelSector(5);
  for (const Case& c : cases) {
    // A data read asks for the version itself, so the new text takes effect on the next call with
    // the same library.
    encoder().SetVersion(c.version);
    // Empties the log so that entries 0 and 1 below belong to this case.
    encoder().ClearRequests();
    auto by_a = ReadBuffer(fw::kKeyA, kHotelKeyA, 16);
    auto by_b = ReadBuffer(fw::kKeyB, kHotelKeyB, 16);
    // The simulated encoder takes explicit keys only in the form its version calls for, so
    // success shows that the library agreed with it.
    EXPECT_EQ(library().ReadData(5 * 256, 16, by_a.data(), kSerialPort), kOk) << c.version;
    EXPECT_EQ(library().ReadData(5 * 256, 16, by_b.data(), kSerialPort), kOk) << c.version;
    const auto requests = CardDataRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0][7], c.scrambled ? fw::kScrambledKeyA : fw::kKeyA) << c.version;
    EXPECT_EQ(requests[1][7], c.scrambled ? fw::kScrambledKeyB : fw::kKeyB) << c.version;
    // With scrambling, byte 7 and the key bytes from 8 on must change together; a scrambled key
    // type with a plain key would not match what the encoder expects.
    const bool plain_key_bytes =
        std::equal(kHotelKeyA.begin(), kHotelKeyA.end(), requests[0].begin() + 8);
    EXPECT_EQ(plain_key_bytes, !c.scrambled) << c.version;
  }
}

// ---- Block access rules.

TEST_F(LibraryTest, LengthsThatAreNotWholeBlocksAreRefusedBeforeAnyCardCommand) {
  // Half a block, two and a half blocks, and a negative length that still divides by 16, so a
  // remainder check alone would let it through.
  for (int32_t length : {8, 40, -16}) {
    encoder().ClearRequests();
    auto read = ReadBuffer(fw::kKeyA, kFactory, 48);
    auto write = WriteBuffer(fw::kKeyA, kFactory, Pattern(48, 0));
    EXPECT_EQ(library().ReadData(256, length, read.data(), kSerialPort), kBadBlockData);
    EXPECT_EQ(library().WriteData(256, length, write.data(), kSerialPort), kBadBlockData);
    // One presence test from the read and one from the write. The length is refused after that
    // test but before the version query.
    EXPECT_EQ(Commands(), std::vector<uint8_t>(2, fw::kReadCardId)) << length;
  }
}

// Zero is a whole number of blocks, so the call succeeds with nothing to read. The buffer still
// carries the full seven-byte key header.
TEST_F(LibraryTest, ReadOfLengthZeroSendsOnlyThePresenceTestAndTheVersionQuery) {
  auto buffer = ReadBuffer(fw::kKeyA, kFactory, 0);
  EXPECT_EQ(library().ReadData(256, 0, buffer.data(), kSerialPort), kOk);
  EXPECT_EQ(Commands(), (std::vector<uint8_t>{fw::kReadCardId, fw::kGetVersion}));
}

// The access bits are stored twice, plain and inverted, and the copies must agree. In FF 07 80 the
// low half of the second byte is 7 and the high half of the third is 8, each the inverse of the
// other. In FF 07 00 they are 7 and 0, so the trailer is refused.
TEST_F(LibraryTest, TrailerWritesNeedConsistentAccessBytes) {
  struct Case {
    int sector;
    std::array<uint8_t, 3> access;
    int32_t result;
  };
  const Case cases[] = {
      {4, {0xFF, 0x07, 0x80}, kOk},
      {5, {0xFF, 0x07, 0x00}, kBadBlockData},
      {6, {0x08, 0x77, 0x8F}, kOk},
      {7, {0x08, 0x77, 0x00}, kBadBlockData},
  };
  for (const Case& c : cases) {
    encoder().ClearRequests();
    const Block trailer = TrailerOf(kFactory, c.access, 0x69, kHotelKeyB);
    auto buffer = WriteBuffer(fw::kKeyA, kFactory, trailer);
    EXPECT_EQ(library().WriteData(c.sector * 256 + 3, 16, buffer.data(), kSerialPort), c.result)
        << c.sector;
    // Looks at the card itself, since the result code alone does not show whether the trailer
    // reached it.
    const Block stored = Card().RawBlock(c.sector, 3);
    const bool written = std::equal(c.access.begin(), c.access.end(), stored.begin() + 6);
    EXPECT_EQ(written, c.result == kOk) << c.sector;
    // The refusal has to come from the library before anything is sent: a MIFARE Classic card that
    // stores inconsistent access bits locks the sector for good.
    if (c.result != kOk) {
      EXPECT_EQ(Commands(), std::vector<uint8_t>{fw::kReadCardId});
    }
  }
}

// Two different causes give the same result: key A is correct but has no right to write, and the
// factory key is simply not this sector's key B. The last write, with the real key B, shows that
// the sector itself is writable.
TEST_F(LibraryTest, AWriteTheCardRefusesGivesRefused) {
  PrepareHotelSector(8);
  const auto data = Pattern(16, 0);
  auto by_a = WriteBuffer(fw::kKeyA, kHotelKeyA, data);
  EXPECT_EQ(library().WriteData(8 * 256, 16, by_a.data(), kSerialPort), kRefused);
  auto wrong = WriteBuffer(fw::kKeyB, kFactory, data);
  EXPECT_EQ(library().WriteData(8 * 256, 16, wrong.data(), kSerialPort), kRefused);
  auto by_b = WriteBuffer(fw::kKeyB, kHotelKeyB, data);
  EXPECT_EQ(library().WriteData(8 * 256, 16, by_b.data(), kSerialPort), kOk);
  EXPECT_EQ(CardBytes(8, 0, 16), data);
}

TEST_F(LibraryTest, AReadTheCardRefusesGivesRefused) {
  PrepareHotelSector(9);
  // The sector no longer has the factory key, so authentication fails.
  auto buffer = ReadBuffer(fw::kKeyA, kFactory, 32);
  EXPECT_EQ(library().ReadData(9 * 256, 32, buffer.data(), kSerialPort), kRefused);
  // Two blocks from the last one run past the sector.
  auto past_end = ReadBuffer(fw::kKeyA, kHotelKeyA, 32);
  // The key is correct this time, so the refusal comes from the range: two blocks starting at
  // block 3 of a four-block sector.
  EXPECT_EQ(library().ReadData(9 * 256 + 3, 32, past_end.data(), kSerialPort), kRefused);
}

// ---- Lines that misbehave.

class StreamTransport : public LibraryTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(StreamTransport, AnEchoingLineStillYieldsTheReply) {
  // The library's own request comes back on the line ahead of the answer and must not be taken for
  // the reply.
  link().SetMisbehaviour({.echo = true});
  const auto data = Pattern(48, 0x10);
  SetCardBytes(1, 0, data);
  auto buffer = ReadBuffer(fw::kKeyA, kFactory, 48);
  ASSERT_EQ(library().ReadData(256, 48, buffer.data(), GetParam()), kOk);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 48), data);
}

// The lower bounds show that the call really waits, 200 ms on serial and 100 ms on ProxUsb,
// instead of failing for some quicker reason. The upper bound tells this timeout from the long
// one.
TEST_P(StreamTransport, ASilentLineFailsGetVersionAfterItsShortTimeout) {
  link().SetMisbehaviour({.silent = true});
  char version[60] = {};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(library().GetVersion(version, GetParam()), kPortFailed);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, GetParam() == kSerialPort ? std::chrono::milliseconds(200)
                                              : std::chrono::milliseconds(100));
  // Far below the 3000 ms other commands get, with room for a loaded machine.
  EXPECT_LT(waited, std::chrono::milliseconds(2500));
}

// Every broken line is followed by a normal exchange on the same port, so bytes left from the
// failed reply must not spoil the next one.
TEST_P(StreamTransport, BrokenRepliesFailAndLeaveTheNextCallClean) {
  struct Case {
    const char* name;
    std::vector<uint8_t> line;
  };
  std::vector<uint8_t> too_long = {0x7E};
  too_long.insert(too_long.end(), 299, 0x01);
  // Gives the long frame a correct checksum, so that its length is the reason it fails: 299 % 256
  // is 43, 256 - 43 is 213, and 299 + 213 is 512, a multiple of 256.
  too_long.push_back(static_cast<uint8_t>(256 - 299 % 256));
  too_long.push_back(0x7E);
  std::vector<uint8_t> forever = {0x7E};
  // Neither a flag nor an escape occurs in this run, so the frame stays open however much arrives.
  forever.insert(forever.end(), 16384, 0x11);
  // The first line stops without a closing flag. In the third, the escape is followed directly by
  // the flag and so has no byte to restore.
  const Case cases[] = {
      {"cut short", {0x7E, 0x00, 0xDF, 0x12}},
      {"too long", too_long},
      {"escape at the end", {0x7E, 0x00, 0xDF, 0x7D, 0x7E}},
      {"arriving forever", forever},
  };
  for (const Case& c : cases) {
    int answered = 0;
    link().SetMisbehaviour(
        {.raw_answer = [&](std::span<const uint8_t>) -> std::optional<std::vector<uint8_t>> {
          // Only the first request of a case gets the broken line. An empty optional leaves the
          // answer to the simulator, which is why the second ChkCard succeeds.
          if (answered++ > 0) return std::nullopt;
          return c.line;
        }});
    EXPECT_EQ(library().ChkCard(GetParam()), kPortFailed) << c.name;
    EXPECT_EQ(library().ChkCard(GetParam()), kOk) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Ports, StreamTransport, ::testing::Values(kSerialPort, kProxUsbPort),
                         [](const auto& info) {
                           return info.param == kSerialPort ? "Serial" : "ProxUsb";
                         });

// The limit applies to the gap between chunks, not to the whole reply. An answer with 32 data
// bytes needs at least seven chunks of 5, hence six pauses or about 300 ms, and still arrives; a
// single gap of 400 ms ends the exchange.
TEST_F(LibraryTest, ASerialReplyInSlowChunksArrivesWithinTheInterByteLimit) {
  const auto data = Pattern(48, 0x20);
  SetCardBytes(1, 0, data);
  link().SetMisbehaviour({.chunk = 5, .chunk_pause = std::chrono::milliseconds(50)});
  auto buffer = ReadBuffer(fw::kKeyA, kFactory, 48);
  ASSERT_EQ(library().ReadData(256, 48, buffer.data(), kSerialPort), kOk);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 48), data);

  link().SetMisbehaviour({.chunk = 5, .chunk_pause = std::chrono::milliseconds(400)});
  EXPECT_EQ(library().ChkCard(kSerialPort), kPortFailed);
}

// ProxUsb is stricter than serial: a gap of 60 ms already ends the reply, whereas serial accepts
// 50 ms between chunks.
TEST_F(LibraryTest, AProxUsbReplyMustNotPauseForTwentyMilliseconds) {
  link().SetMisbehaviour({.chunk = 5, .chunk_pause = std::chrono::milliseconds(60)});
  EXPECT_EQ(library().ChkCard(kProxUsbPort), kPortFailed);
}

// The stale closing flag stands right before the opening flag of the real answer. Taken as a pair
// they would enclose a frame of no bytes, so the receiver has to go on to the frame that has
// content.
TEST_F(LibraryTest, AFlagLeftOverFromALateReplyDoesNotPassForAnEmptyReply) {
  int answered = 0;
  link().SetMisbehaviour(
      {.raw_answer = [&](std::span<const uint8_t> message) -> std::optional<std::vector<uint8_t>> {
        if (answered++ > 0) return std::nullopt;
        // The tail of an earlier frame, then the real answer right behind it.
        std::vector<uint8_t> line = {0x12, 0x7E};
        // The simulator handles the request as usual; the test merely puts the two stale bytes in
        // front of its framed answer.
        const auto answer = encodersim::FrameAnswer(encoder().Handle(message));
        line.insert(line.end(), answer.begin(), answer.end());
        return line;
      }});
  EXPECT_EQ(library().ChkCard(kSerialPort), kOk);
}

// ---- The HID transport's own rules.

TEST_F(LibraryTest, HidWithoutTheEncoderPresentFailsToOpen) {
  hid::FakeBackend empty;
  // The product id is one above the encoder's 003A, so a match on the vendor alone would wrongly
  // open this device.
  empty.AddDevice(0x04DA, 0x003B);
  Library library(MakePortOpener(empty));
  EXPECT_EQ(library.ChkCard(kHidPort), kPortFailed);
}

// Three failed writes fit into the retry window and the caller notices nothing. When writing keeps
// failing, the call runs for the whole window, half a second, and returns kRefused, which sets it
// apart from a reply that does not come.
TEST_F(LibraryTest, HidRetriesAFailedWriteAndGivesUpWithRefused) {
  hid_device().failing_writes = 3;
  EXPECT_EQ(library().ChkCard(kHidPort), kOk);
  hid_device().failing_writes = std::numeric_limits<int>::max();
  EXPECT_EQ(library().ChkCard(kHidPort), kRefused);
}

TEST_F(LibraryTest, HidReadsTwelveTimesBeforeGivingUp) {
  link().SetMisbehaviour({.silent = true});
  EXPECT_EQ(library().ChkCard(kHidPort), kPortFailed);
  EXPECT_EQ(hid_device().read_attempts, 12);
  link().SetMisbehaviour({});
  // One failure fewer than the limit, so the twelfth and last attempt brings the reply.
  hid_device().failing_reads = 11;
  EXPECT_EQ(library().ChkCard(kHidPort), kOk);
}

TEST_F(LibraryTest, HidReportsCarryTheFrameWithoutItsPreamble) {
  EXPECT_EQ(library().ChkCard(kHidPort), kOk);
  ASSERT_EQ(hid_device().written.size(), 1u);
  const hid::Report& report = hid_device().written[0];
  // Report id 0, the opening flag, the message with its checksum 17, the closing flag, and the
  // first of the zeros that fill up the report.
  const uint8_t expected[] = {0x00, 0x7E, 0xFF, 0x00, 0xDF, 0x0B, 0x17, 0x7E, 0x00};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), report.begin()));
}

}  // namespace
}  // namespace tessera::testing
