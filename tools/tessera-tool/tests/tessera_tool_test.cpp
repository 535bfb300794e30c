// tessera-tool run as a process against the encoder simulator, reached as COM9.
#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/textcodec/textcodec.h"
#include "sim/encoder/encoder_on_pty.h"
#include "sim/lockcards/lock_cards.h"
#include "tools/testing/program_run.h"

namespace {

using ::testing::HasSubstr;
using tooltest::ProgramRun;

// Runs the tool as a child process against a simulated encoder and checks both ends: the tool's
// output and exit status, and the simulator's card and recorded requests. The fixture links the
// simulator's terminal as COM9 in a temporary directory and passes that directory on through the
// environment. Each test begins with a blank card in the field whose directory names sector 3, and
// drives it through one or more separate runs of the tool, with the card keeping its state between
// them.
constexpr const char* kHotel = "0123456789ABCDEF01234567";
// The same two bytes as the first four digits of kHotel; the two must agree for the simulated
// encoder and the tool to mean the same hotel.
constexpr lockcards::HotelCode kHotelBytes{0x01, 0x23};
// Shows up again in the trace test as card serial 21436587.
constexpr mifare::Uid kUid = {0x21, 0x43, 0x65, 0x87};

class TesseraToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessera-tool-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and the
    // final name is known only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The tool inherits this variable when started, so it has to be set before the first run.
    setenv("COMPORT_DIR", dir_.c_str(), 1);
    std::string error;
    sim_ = encodersim::EncoderOnPty::Start(&error);
    ASSERT_TRUE(sim_) << error;
    ASSERT_TRUE(sim_->host().Link(dir_ / "COM9", &error)) << error;
    sim_->encoder().SetKeySupplier(lockcards::HotelKeys(kHotelBytes));
    auto card = mifare::ClassicCard::Blank(mifare::CardSize::k1K, kUid);
    // Lets the tool find sector 3 through the card's directory, since the tests leave --sector at
    // 0.
    lockcards::WriteMad(card, lockcards::MadVersion::k1, 3);
    sim_->encoder().PlaceCard(card);
  }

  void TearDown() override {
    // The simulator goes first, as its link lies in the directory removed next.
    sim_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Runs the tool with --port 9 and the hotel code before `arguments`.
  static ProgramRun Tool(const std::string& arguments) {
    return Invoke(std::string("--port 9 --hotel ") + kHotel + " " + arguments);
  }

  // For tests that need to choose or omit the global options themselves.
  static ProgramRun Invoke(const std::string& arguments) {
    return tooltest::RunProgram(TESSERA_TOOL_PATH, tooltest::Words(arguments));
  }

  encodersim::Encoder& encoder() { return sim_->encoder(); }

  std::filesystem::path dir_;
  std::unique_ptr<encodersim::EncoderOnPty> sim_;
};

TEST_F(TesseraToolTest, IssuesReadsAndCancelsAGuestCard) {
  // The sector needs the hotel's keys before a guest card can be issued on it.
  EXPECT_EQ(Tool("init 3").status, 0);
  const ProgramRun issued = Tool("issue-guest 800000 200808181415200808221200 --word 0001");
  ASSERT_EQ(issued.status, 0) << issued.err;
  const ProgramRun read = Tool("read --raw");
  ASSERT_EQ(read.status, 0) << read.err;
  // The first line is type 800000, hotel 0123, word 0001 and flag 00. Each end of the period
  // follows as minute, hour, day, month and year: 14:15 on 18 August 2008 is 1514 180808.
  EXPECT_EQ(read.out,
            "text  8000000123000100"
            "1514"
            "180808"
            "0012"
            "220808"
            "\nmode  0\nvalue 0\n");
  EXPECT_EQ(Tool("number").out, "8000000123000100151412110012161100\n");
  EXPECT_EQ(Tool("cancel").status, 0);
  // After cancelling, the card stays in place but reads as blank, which counts as a failure.
  const ProgramRun blank = Tool("read");
  EXPECT_EQ(blank.status, 1);
  EXPECT_EQ(blank.err, "tessera-tool: read: the card is blank (result 7)\n");
  EXPECT_EQ(Tool("--key-mode 1 uninit 3").status, 0);
  // Byte 9 of the sector trailer is the last of the four between key A and key B; 69 is its
  // factory value.
  EXPECT_EQ(encoder().Card()->RawBlock(3, 3)[9], 0x69);
}

TEST_F(TesseraToolTest, ReadsAndWritesRawBlocks) {
  // Two blocks from 4:1 on fill 4:1 and 4:2 and stop short of the trailer, 4:3.
  const ProgramRun written =
      Tool("write-blocks 4:1 00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF");
  ASSERT_EQ(written.status, 0) << written.err;
  const ProgramRun read = Tool("read-blocks 4:1 32 --key-type 0 --key FFFFFFFFFFFF");
  EXPECT_EQ(read.out, "00112233445566778899AABBCCDDEEFF\n00112233445566778899AABBCCDDEEFF\n");
  // The library's trailer guard, reported with its meaning.
  const ProgramRun guarded = Tool("write-blocks 4:3 FFFFFFFFFFFF08770069FFFFFFFFFFFF");
  EXPECT_EQ(guarded.status, 1);
  EXPECT_THAT(guarded.err, HasSubstr("(result 14)"));
}

TEST_F(TesseraToolTest, DumpsADataCardIntoTheGivenDirectory) {
  // The fixture's blank card has to make room for the data card.
  encoder().RemoveCard();
  encoder().PlaceCard(lockcards::DataCard({.uid = kUid, .hotel = kHotelBytes, .record_count = 2}));
  const ProgramRun dumped = Tool("dump --dir " + dir_.string());
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  EXPECT_EQ(dumped.out, "dumped to " + dir_.string() + "/sjk.txt\n");
  // With two records the expected size is 68 + 40 = 108 bytes.
  EXPECT_EQ(std::filesystem::file_size(dir_ / "sjk.txt"), 68u + 2 * 20);
}

TEST_F(TesseraToolTest, RefusesBadInputBeforeTouchingTheEncoder) {
  for (const char* arguments :
       {"", "frobnicate", "issue-guest 800000 2008081814",
        "issue-guest 400000 20080818141520080822", "issue-guest 80000 200808181415200808221200",
        "init 40", "init 3 FFFF", "read-blocks 4:4 16", "read-blocks 4:0 20",
        "write-blocks 4:0 0011", "read --bogus 1"}) {
    // Cleared for each case, so a request found below belongs to this run.
    encoder().ClearRequests();
    const ProgramRun run = Tool(arguments);
    EXPECT_EQ(run.status, 2) << arguments << "\n" << run.err;
    EXPECT_EQ(run.err.rfind("tessera-tool: ", 0), 0u) << arguments;
    EXPECT_TRUE(encoder().requests().empty()) << arguments;
  }
  // In turn: no hotel code, one too short, a port above 255, and one in the unserved gap.
  for (const char* arguments :
       {"--port 9 read", "--hotel 0123 --port 9 read", "--port 256 read", "--port 33 read"}) {
    EXPECT_EQ(Invoke(arguments).status, 2) << arguments;
  }
  EXPECT_TRUE(encoder().requests().empty());
}

// The extra data LockCore writes into a guest card: card number, room code, guest name (GBK).
std::string LockCoreExtraHex(uint32_t cardNo, const std::string& room, const std::string& guest) {
  std::string bytes(32, '\0');
  // Lowest byte first: 17 becomes 11 00 00 00.
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(cardNo >> (8 * i));
  // The room has the 8 bytes up to the name at 12, and the name the last 20. Longer texts would
  // overwrite the name's place or lengthen the result past 64 digits.
  bytes.replace(4, room.size(), room);
  const std::string name = textcodec::Utf8ToGbk(guest);
  bytes.replace(12, name.size(), name);
  std::string hex;
  char digits[3];
  // Unsigned, because a negative char would be widened and print as eight digits.
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", c);
    hex += digits;
  }
  return hex;
}

TEST_F(TesseraToolTest, ReadDecodesAGuestCardOfTheLockSystem) {
  const std::string issue = "issue-guest 900000 203005011400203005031200 --flag 01 --extra " +
                            LockCoreExtraHex(17, "0312", "张三");
  ASSERT_EQ(Tool(issue).status, 0);
  const ProgramRun read = Tool("read");
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out,
            "kind    guest card, a copy\n"
            "card    17\n"
            "room    0312\n"
            "guest   张三\n"
            "period  2030-05-01 14:00 to 2030-05-03 12:00\n");

  // Same class of card but no extra data, so read falls back to the class and record text.
  ASSERT_EQ(Tool("issue-guest 800000 200808181415200808221200").status, 0);
  EXPECT_EQ(Tool("read").out,
            "kind    class 8 card, validity mode 0 (not a guest card of the lock system)\n"
            "text    800000012300000015141808080012220808\n");
}

TEST_F(TesseraToolTest, TraceShowsEveryFrameDecodedOnStandardError) {
  encoder().SetVersion("V4.1.4");
  const ProgramRun run = Tool("--trace version");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "V4.1.4\n");
  // The last byte of each frame brings its sum to a multiple of 256: FF + 00 + F3 + 00 + 0E is 200
  // in hex.
  EXPECT_EQ(run.err,
            "[COM9] -> GET_VERSION  [FF 00 F3 00 0E]\n"
            "[COM9] <- version \"V4.1.4\"  [00 F3 56 34 2E 31 2E 34 C2]\n");

  const ProgramRun check = Tool("--trace check");
  EXPECT_THAT(check.err, HasSubstr("[COM9] -> READ_CARD_ID card type 0B  [FF 00 DF 0B 17]\n"
                                   "[COM9] <- card serial 21436587"));
}

TEST_F(TesseraToolTest, AFailedOpenNamesTheDeviceItTried) {
  const std::string missing = (dir_ / "COM7").string();
  const ProgramRun run = Invoke(std::string("--port 7 --hotel ") + kHotel + " --trace check");
  EXPECT_EQ(run.status, 1);
  // The first line is the trace's, the second the final report; both name the missing device.
  EXPECT_EQ(run.err, "[COM7] cannot open " + missing +
                         "\ntessera-tool: check: the port did not open or the encoder did not "
                         "answer (result 4): cannot open " +
                         missing + "\n");

  encoder().SetVersion("V4.1.4");
  // The port now opens but nothing comes back: the same result 4, with the other explanation.
  sim_->link().SetMisbehaviour({.silent = true});
  EXPECT_THAT(Tool("version").err, HasSubstr("(result 4): no valid reply from the encoder on " +
                                             (dir_ / "COM9").string()));
}

}  // namespace
