// encoder-sim as a process: started with a COM link, driven through libtessera's C interface
// and its standard input, stopped with SIGTERM.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/cli/testing/child_process.h"
#include "sim/mifare/classic_card.h"
#include "tessera/tessera.h"

namespace {

class SimProcess : public simtesting::ChildProcess {
 public:
  explicit SimProcess(std::vector<std::string> arguments)
      : ChildProcess(ENCODER_SIM_PATH, std::move(arguments)) {}
};

class EncoderSimProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "encoder-sim-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    setenv("COMPORT_DIR", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // rdr writes its dump into the current directory.
  int32_t DumpDataCardHere(int32_t port) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    const int32_t result = rdr(port);
    std::filesystem::current_path(previous);
    return result;
  }

  std::filesystem::path dir_;
};

TEST_F(EncoderSimProcess, ServesAComPortUntilStoppedAndSavesItsCard) {
  const auto saved = dir_ / "card.mfd";
  SimProcess sim(
      {"--link", "COM7", "--version", "V4.1.4", "--uid", "0A0B0C0D", "--save", saved.string()});
  ASSERT_TRUE(sim.started());
  const std::string linked = sim.ReadLine();
  EXPECT_EQ(linked.rfind("linked " + (dir_ / "COM7").string() + " -> /dev/pts/", 0), 0u) << linked;
  const std::string ready = sim.ReadLine();
  ASSERT_EQ(ready.rfind("ready /dev/pts/", 0), 0u) << ready;
  EXPECT_EQ(std::filesystem::read_symlink(dir_ / "COM7"), ready.substr(6));

  char version[60] = {};
  ASSERT_EQ(Get_Version(version, 7), TESSERA_OK);
  EXPECT_STREQ(version, "V4.1.4");
  uint8_t write[7 + 16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::fill(write + 7, write + 23, 0x3C);
  ASSERT_EQ(WriteData(0, 4 * 256 + 1, 16, write, 7), TESSERA_OK);

  sim.Send("remove");
  EXPECT_EQ(sim.ReadLine(), "ok removed");
  EXPECT_EQ(ChkCard(7), TESSERA_NO_CARD);
  sim.Send("place " + saved.string());
  EXPECT_EQ(sim.ReadLine(), "ok placed " + saved.string());
  EXPECT_EQ(ChkCard(7), TESSERA_OK);
  sim.Send("place missing.mfd");
  EXPECT_EQ(sim.ReadLine().rfind("error missing.mfd", 0), 0u);

  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir_ / "COM7")));
  std::string error;
  const auto card = mifare::ClassicCard::Load(saved, &error);
  ASSERT_TRUE(card) << error;
  EXPECT_EQ(card->uid(), (mifare::Uid{0x0A, 0x0B, 0x0C, 0x0D}));
  EXPECT_EQ(card->RawBlock(4, 1)[0], 0x3C);
}

TEST_F(EncoderSimProcess, PacesTheLineAndMisbehavesOnRequest) {
  SimProcess sim({"--link", "COM2", "--baud", "19200", "--silent", "--only-command", "F3", "--card",
                  "blank4k"});
  ASSERT_TRUE(sim.started());
  sim.ReadLine();
  ASSERT_EQ(sim.ReadLine().rfind("ready ", 0), 0u);
  char version[60] = {};
  EXPECT_EQ(Get_Version(version, 2), TESSERA_PORT_FAILED);
  EXPECT_EQ(ChkCard(2), TESSERA_OK);
  EXPECT_EQ(sim.Stop(), 0);
}

TEST_F(EncoderSimProcess, SuppliesTheKeysItIsGivenForKeyTypesTwoAndThree) {
  // A card whose sector 4 only key B writes.
  auto card = mifare::ClassicCard::Blank(mifare::CardSize::k1K, {1, 2, 3, 4});
  card.SetRawBlock(4, 3,
                   {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x08, 0x77, 0x8F, 0xFF, 0xB0, 0xB1, 0xB2,
                    0xB3, 0xB4, 0xB5});
  const auto path = dir_ / "hotel.mfd";
  std::string error;
  ASSERT_TRUE(card.Save(path, &error)) << error;
  uint8_t write[7 + 16] = {3};  // key type 3: the encoder's own key
  for (const char* key : {"", "B:B0B1B2B3B4B5"}) {
    std::vector<std::string> arguments = {"--link", "COM4", "--card", path.string()};
    if (*key != '\0') arguments.insert(arguments.end(), {"--key", key});
    SimProcess sim(arguments);
    ASSERT_TRUE(sim.started());
    sim.ReadLine();
    ASSERT_EQ(sim.ReadLine().rfind("ready ", 0), 0u);
    EXPECT_EQ(WriteData(0, 4 * 256, 16, write, 4), *key == '\0' ? TESSERA_REFUSED : TESSERA_OK)
        << key;
    EXPECT_EQ(sim.Stop(), 0);
  }
}

TEST_F(EncoderSimProcess, ServesLockCardsWithTheHotelsKeys) {
  SimProcess sim({"--link", "COM6", "--hotel", "0123456789ABCDEF01234567", "--card", "mad1k:4"});
  ASSERT_TRUE(sim.started());
  sim.ReadLine();
  ASSERT_EQ(sim.ReadLine().rfind("ready ", 0), 0u);
  ps("0123456789ABCDEF01234567");
  const uint8_t factory[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(InitCard(0x0B, 4, factory, 6), TESSERA_OK);
  // Key mode 0: the encoder finds the sector through the MAD and writes with the hotel's key B.
  const uint8_t extra[32] = {};
  ASSERT_EQ(IssueOHGuest("800000", "0001", "00", "200808181415200808221200", extra, 6), TESSERA_OK);
  char text[35] = {};
  ASSERT_EQ(getno(text, 0, 0, 0, 6), TESSERA_OK);
  EXPECT_EQ(std::string(text), "8000000123000100151412110012161100");

  sim.Send("place data:500");
  EXPECT_EQ(sim.ReadLine(), "ok placed data:500");
  ASSERT_EQ(DumpDataCardHere(6), TESSERA_OK);
  EXPECT_EQ(std::filesystem::file_size(dir_ / "sjk.txt"), 68u + 414 * 20);
  sim.Send("place data:none:E2");
  EXPECT_EQ(sim.ReadLine(), "ok placed data:none:E2");
  EXPECT_EQ(DumpDataCardHere(6), TESSERA_NO_RECORD_COUNT);
  for (const char* bad : {"mad1k:16", "own4k:15", "data:x", "data:5:E", "disk:3"}) {
    sim.Send(std::string("place ") + bad);
    EXPECT_EQ(sim.ReadLine().rfind("error ", 0), 0u) << bad;
  }
  EXPECT_EQ(sim.Stop(), 0);
}

TEST_F(EncoderSimProcess, RefusesABadCommandLine) {
  for (std::vector<std::string> arguments : {std::vector<std::string>{"--bogus"},
                                             {"--link", "LPT1"},
                                             {"--uid", "12"},
                                             {"--hotel", "01G3"},
                                             {"--card", (dir_ / "none.mfd").string()}}) {
    SimProcess sim(arguments);
    ASSERT_TRUE(sim.started());
    EXPECT_EQ(sim.ReadErrorLine().rfind("encoder-sim: ", 0), 0u) << arguments[0];
    EXPECT_EQ(sim.Wait(), 2) << arguments[0];
  }
}

}  // namespace
