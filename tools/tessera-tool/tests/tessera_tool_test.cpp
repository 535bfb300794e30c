// tessera-tool run as a process against the encoder simulator, reached as COM9.
#include <stdlib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "sim/encoder/encoder_on_pty.h"
#include "sim/lockcards/lock_cards.h"

namespace {

constexpr const char* kHotel = "0123456789ABCDEF01234567";
constexpr lockcards::HotelCode kHotelBytes{0x01, 0x23};
constexpr mifare::Uid kUid = {0x21, 0x43, 0x65, 0x87};

struct ToolRun {
  int status;
  std::string out;  // standard output and error together
};

class TesseraToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessera-tool-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    setenv("COMPORT_DIR", dir_.c_str(), 1);
    std::string error;
    sim_ = encodersim::EncoderOnPty::Start(&error);
    ASSERT_TRUE(sim_) << error;
    ASSERT_TRUE(sim_->host().Link(dir_ / "COM9", &error)) << error;
    sim_->encoder().SetKeySupplier(lockcards::HotelKeys(kHotelBytes));
    auto card = mifare::ClassicCard::Blank(mifare::CardSize::k1K, kUid);
    lockcards::WriteMad(card, lockcards::MadVersion::k1, 3);
    sim_->encoder().PlaceCard(card);
  }

  void TearDown() override {
    sim_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Runs the tool with --port 9 and the hotel code before `arguments`.
  static ToolRun Tool(const std::string& arguments) {
    return Invoke(std::string("--port 9 --hotel ") + kHotel + " " + arguments);
  }

  static ToolRun Invoke(const std::string& arguments) {
    const std::string command = std::string(TESSERA_TOOL_PATH) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, ""};
    std::string out;
    std::array<char, 512> chunk;
    while (size_t got = fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), got);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }

  encodersim::Encoder& encoder() { return sim_->encoder(); }

  std::filesystem::path dir_;
  std::unique_ptr<encodersim::EncoderOnPty> sim_;
};

TEST_F(TesseraToolTest, IssuesReadsAndCancelsAGuestCard) {
  EXPECT_EQ(Tool("init 3").status, 0);
  const ToolRun issued = Tool("issue-guest 800000 200808181415200808221200 --word 0001");
  ASSERT_EQ(issued.status, 0) << issued.out;
  const ToolRun read = Tool("read");
  ASSERT_EQ(read.status, 0) << read.out;
  EXPECT_EQ(read.out,
            "text  8000000123000100"
            "1514"
            "180808"
            "0012"
            "220808"
            "\nmode  0\nvalue 0\n");
  EXPECT_EQ(Tool("number").out, "8000000123000100151412110012161100\n");
  EXPECT_EQ(Tool("cancel").status, 0);
  const ToolRun blank = Tool("read");
  EXPECT_EQ(blank.status, 1);
  EXPECT_EQ(blank.out, "tessera-tool: read: the card is blank (result 7)\n");
  EXPECT_EQ(Tool("--key-mode 1 uninit 3").status, 0);
  EXPECT_EQ(encoder().Card()->RawBlock(3, 3)[9], 0x69);
}

TEST_F(TesseraToolTest, ReadsAndWritesRawBlocks) {
  const ToolRun written =
      Tool("write-blocks 4:1 00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF");
  ASSERT_EQ(written.status, 0) << written.out;
  const ToolRun read = Tool("read-blocks 4:1 32 --key-type 0 --key FFFFFFFFFFFF");
  EXPECT_EQ(read.out, "00112233445566778899AABBCCDDEEFF\n00112233445566778899AABBCCDDEEFF\n");
  // The library's trailer guard, reported with its meaning.
  const ToolRun guarded = Tool("write-blocks 4:3 FFFFFFFFFFFF08770069FFFFFFFFFFFF");
  EXPECT_EQ(guarded.status, 1);
  EXPECT_NE(guarded.out.find("(result 14)"), std::string::npos) << guarded.out;
}

TEST_F(TesseraToolTest, DumpsADataCardIntoTheGivenDirectory) {
  encoder().RemoveCard();
  encoder().PlaceCard(lockcards::DataCard({.uid = kUid, .hotel = kHotelBytes, .record_count = 2}));
  const ToolRun dumped = Tool("dump --dir " + dir_.string());
  ASSERT_EQ(dumped.status, 0) << dumped.out;
  EXPECT_EQ(dumped.out, "dumped to " + dir_.string() + "/sjk.txt\n");
  EXPECT_EQ(std::filesystem::file_size(dir_ / "sjk.txt"), 68u + 2 * 20);
}

TEST_F(TesseraToolTest, RefusesBadInputBeforeTouchingTheEncoder) {
  for (const char* arguments :
       {"", "frobnicate", "issue-guest 800000 2008081814",
        "issue-guest 400000 20080818141520080822", "issue-guest 80000 200808181415200808221200",
        "init 40", "init 3 FFFF", "read-blocks 4:4 16", "read-blocks 4:0 20",
        "write-blocks 4:0 0011", "read --bogus 1"}) {
    encoder().ClearRequests();
    const ToolRun run = Tool(arguments);
    EXPECT_EQ(run.status, 2) << arguments << "\n" << run.out;
    EXPECT_EQ(run.out.rfind("tessera-tool: ", 0), 0u) << arguments;
    EXPECT_TRUE(encoder().requests().empty()) << arguments;
  }
  for (const char* arguments : {"--port 9 read", "--hotel 0123 --port 9 read", "--port 256 read"}) {
    EXPECT_EQ(Invoke(arguments).status, 2) << arguments;
  }
  EXPECT_TRUE(encoder().requests().empty());
}

}  // namespace
