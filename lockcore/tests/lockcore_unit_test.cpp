/*
 * Checks how card numbers are handed out, how a stay period and a card's extra data are validated
 * and packed, and how LockCore.ini is loaded, all without an encoder. Tests that touch the disk
 * build on one fixture with a scratch directory, and those for the shared number sequence add a
 * PostgreSQL database to it. Number sources are driven through Take, and Note is read straight
 * after, because it speaks of the latest Take. Two tests fork several processes that take numbers
 * at once, write them to files in the scratch directory and leave the comparing to the parent.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "lockcore/card_numbers.h"
#include "lockcore/guest_card.h"
#include "lockcore/settings.h"
#include "platform/file/file.h"
#include "platform/pgsql/tests/test_server.h"

namespace lockcore {
namespace {

// Gives each test a new, empty directory and removes it with its contents afterwards, so no
// counter or settings file carries over from one test to the next.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string, and dir_ is set from it only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "lockcore-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Put(const std::string& name, const std::string& text) {
    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // code under test finds the complete text.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // A file that does not exist reads as an empty string, the same as an empty one.
  std::string Get(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path dir_;
};

// A period is two YYYYMMDDHHMM stamps, start then end. The second accepted one lasts a single
// minute, the shortest stay there can be.
TEST(PeriodTest, TakesOnlyTwentyFourDigitsOfRealMinutesInThisCenturyEndingAfterTheStart) {
  EXPECT_TRUE(IsPeriod("200805011330200805031300"));
  EXPECT_TRUE(IsPeriod("200805011330200805011331"));
  // In order: an end in 2000 after a start in 2099, an end equal to the start, an end one minute
  // before it, 23 digits, 25 digits, a letter, the year 1999, month 13, day 0, hour 24, minute 60,
  // an end in 2100, and nothing at all.
  for (const char* bad :
       {"209912312359200001010000", "200805011330200805011330", "200805011330200805011329",
        "20080501133020080503130", "2008050113302008050313000", "20080501133020080503130x",
        "199905011330200805031300", "200813011330200805031300", "200805001330200805031300",
        "200805012430200805031300", "200805011360200805031300", "200805011330210005031300", ""}) {
    EXPECT_FALSE(IsPeriod(bad)) << bad;
  }
}

TEST(ExtraDataTest, CarriesNumberRoomAndGuestInTheirFields) {
  const auto extra = MakeExtraData(0x01020304, "A0312", "Li");
  ASSERT_TRUE(extra);
  // The number is stored low byte first in bytes 0 to 3, the room is padded with zeros to fill
  // bytes 4 to 11, and the guest name starts at byte 12. The array's unlisted elements are zero,
  // so the padding after the name is checked too.
  const uint8_t expected[kExtraDataSize] = {4, 3, 2, 1, 'A', '0', '3', '1', '2', 0, 0, 0, 'L', 'i'};
  EXPECT_THAT(*extra, ::testing::ElementsAreArray(expected));
}

TEST(ExtraDataTest, CutsALongGuestNameBetweenCharacters) {
  // "a" and ten two-byte GBK characters: 21 bytes, so the last character does not fit.
  std::string name = "a";
  for (int i = 0; i < 10; ++i) name += "\xD5\xC5";
  const auto extra = MakeExtraData(1, "01", name);
  ASSERT_TRUE(extra);
  const std::string stored(extra->begin() + 12, extra->end());
  // The name field holds 20 bytes. "a" and nine characters take 19; the tenth would need bytes 20
  // and 21, so it is dropped whole and a zero fills the last place, rather than half a character.
  EXPECT_EQ(stored, name.substr(0, 19) + std::string(1, '\0'));
}

// The room field has eight bytes. A longer room is refused, not cut as a guest name is, since a
// shortened room number could name another room.
TEST(ExtraDataTest, RefusesARoomThatDoesNotFit) {
  EXPECT_FALSE(MakeExtraData(1, "", "x"));
  EXPECT_FALSE(MakeExtraData(1, "123456789", "x"));
  EXPECT_TRUE(MakeExtraData(1, "12345678", "x"));
}

using CardNumberTest = ScratchDir;

TEST_F(CardNumberTest, CountsUpFromOneAndRemembersInTheFileAndItsCopy) {
  const auto file = dir_ / "LockCore.cardno";
  CounterFile numbers(file);
  EXPECT_EQ(numbers.Take(), 1u);
  EXPECT_THAT(numbers.Note(), ::testing::HasSubstr("新建卡号文件 " + file.string()));
  EXPECT_EQ(numbers.Take(), 2u);
  // The note about the new file belonged to the first Take; an uneventful one leaves the note
  // empty.
  EXPECT_EQ(numbers.Note(), "");
  EXPECT_EQ(Get("LockCore.cardno"), "0000000002\n");
  EXPECT_EQ(Get("LockCore.cardno.copy"), "0000000002\n");
  // The file now says 41000 while the copy still says 2, and numbering follows the file.
  Put("LockCore.cardno", "0000041000\n");
  EXPECT_EQ(CounterFile(file).Take(), 41001u);
}

// The counter deleted by a technician, or damaged: numbering goes on where it was.
TEST_F(CardNumberTest, ALostOrDamagedFileNeverBringsANumberBack) {
  const auto file = dir_ / "LockCore.cardno";
  CounterFile numbers(file);
  for (int i = 0; i < 5; ++i) numbers.Take();
  // Both files hold 5 here, so with the main one gone the copy alone must lead to 6.
  std::filesystem::remove(file);
  EXPECT_EQ(numbers.Take(), 6u);
  EXPECT_THAT(numbers.Note(), ::testing::HasSubstr("已按另一个恢复"));
  // The previous Take wrote the main file anew with 6, so it can now stand in for the damaged
  // copy, which the next Take repairs.
  Put("LockCore.cardno.copy", "garbage");
  EXPECT_EQ(numbers.Take(), 7u);
  EXPECT_EQ(Get("LockCore.cardno.copy"), "0000000007\n");
}

TEST_F(CardNumberTest, NeverGuessesAfterDamagedFilesOrTheLastNumber) {
  const auto file = dir_ / "LockCore.cardno";
  // There is no copy to fall back on. The contents are too short, not all digits, the last number
  // there is (nothing may follow it), and a value beyond that.
  for (const std::string& content : {std::string("12\n"), std::string("00000000x2\n"),
                                     std::string("2147483647\n"), std::string("4294967295\n")}) {
    Put("LockCore.cardno", content);
    CounterFile numbers(file);
    EXPECT_EQ(numbers.Take(), std::nullopt) << content;
    EXPECT_THAT(numbers.Note(), ::testing::HasSubstr(file.string()));
    // A refused Take leaves the content as it was, neither reset nor repaired.
    EXPECT_EQ(Get("LockCore.cardno"), content);
  }
  EXPECT_EQ(CounterFile(dir_ / "no-such-dir" / "LockCore.cardno").Take(), std::nullopt);
}

TEST_F(CardNumberTest, AFullDiskHandsOutNothingAndTheCountNeverGoesBack) {
  using platform::file::testing::Fault;
  const auto file = dir_ / "LockCore.cardno";
  Put("LockCore.cardno", "0000000999\n");
  uint32_t highest = 999;
  for (const Fault fault : {Fault::kDiskFull, Fault::kShortWrite}) {
    // The fault hits the next Take, which must return nothing; the one after it works again. A new
    // CounterFile each time means the count has to come from disk and not from memory.
    platform::file::testing::FailNext(fault);
    EXPECT_EQ(CounterFile(file).Take(), std::nullopt);
    const auto next = CounterFile(file).Take();
    ASSERT_TRUE(next);
    // Greater, not exactly one more: a failed Take may use up a number, but no number may come
    // twice.
    EXPECT_GT(*next, highest);
    highest = *next;
  }
}

// Takes kTakes numbers in each of kProcesses processes, each with a source of its own from
// makeSource; every number taken, in no particular order.
template <typename MakeSource>
std::vector<uint32_t> TakeInProcesses(const std::filesystem::path& dir, MakeSource makeSource) {
  constexpr int kProcesses = 4;
  constexpr int kTakes = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    if (child == 0) {
      std::ofstream out(dir / ("taken" + std::to_string(p)));
      // Made after the fork, so each process has its own file handles or database connection and
      // the processes meet only in the shared store.
      const std::unique_ptr<CardNumberSource> source = makeSource();
      for (int i = 0; i < kTakes; ++i) {
        const auto number = source->Take();
        if (!number) _exit(1);
        out << *number << "\n";
      }
      // _exit runs no destructors, so the stream must be closed first or buffered numbers would be
      // lost. A plain return would let the child carry on with the test run and remove the
      // directory the others still use.
      out.close();
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<uint32_t> taken;
  for (int p = 0; p < kProcesses; ++p) {
    std::ifstream lines(dir / ("taken" + std::to_string(p)));
    for (uint32_t number; lines >> number;) taken.push_back(number);
  }
  // Without this count, a short or empty list would still pass the callers' check for distinct
  // numbers.
  EXPECT_EQ(taken.size(), static_cast<size_t>(kProcesses * kTakes));
  return taken;
}

std::set<uint32_t> Distinct(const std::vector<uint32_t>& numbers) {
  return std::set<uint32_t>(numbers.begin(), numbers.end());
}

TEST_F(CardNumberTest, ProcessesSharingTheFileNeverGetTheSameNumber) {
  const auto file = dir_ / "LockCore.cardno";
  const auto taken = TakeInProcesses(dir_, [&] { return std::make_unique<CounterFile>(file); });
  EXPECT_EQ(Distinct(taken).size(), taken.size());
  // The set is sorted, so its last element is the highest number: 100 distinct numbers from a new
  // file ending at 100 means none was skipped.
  EXPECT_EQ(*Distinct(taken).rbegin(), taken.size());
}

// Each case has a database of its own on the program's server.
class CardNumberSequenceTest : public ScratchDir {
 protected:
  pgsql::testing::Server& server() { return pgsql::testing::ProgramServer(); }
  // Called by the tests themselves and not in SetUp, so that one of them can start with a database
  // that has no sequence yet.
  int ApplySchema(std::string* output = nullptr) {
    return server().ApplyScript(LOCKCORE_SEQUENCE_SCHEMA, database_.name, database_.owner, output);
  }
  std::string Store() { return server().ConnectionString(database_.name, database_.owner); }
  // Callers use the result without a null check, so the store passed in must be one that
  // OpenCardNumberSource accepts.
  std::unique_ptr<CardNumberSource> Source(const std::string& store) {
    Settings settings;
    settings.cardNumberStore = store;
    return OpenCardNumberSource(settings, dir_);
  }

  const pgsql::testing::OwnDatabase database_ = pgsql::testing::CreateOwnDatabase();
};

TEST_F(CardNumberSequenceTest, TheScriptAppliesAsTheDatabasesOwner) {
  std::string output;
  EXPECT_EQ(ApplySchema(&output), 0) << output;
  EXPECT_EQ(output, "");
  EXPECT_EQ(Source(Store())->Take(), 1u);
}

TEST_F(CardNumberSequenceTest, DesksSharingTheSequenceNeverGetTheSameNumber) {
  ASSERT_EQ(ApplySchema(), 0);
  const auto taken = TakeInProcesses(dir_, [&] { return Source(Store()); });
  // Only distinctness is checked, as a PostgreSQL sequence may leave gaps.
  EXPECT_EQ(Distinct(taken).size(), taken.size());
}

TEST_F(CardNumberSequenceTest, NumbersGoOnAfterARestartAndACrashOfTheServer) {
  ASSERT_EQ(ApplySchema(), 0);
  const auto source = Source(Store());
  std::vector<uint32_t> taken;
  auto take = [&] {
    const auto number = source->Take();
    if (number) taken.push_back(*number);
    return number.has_value();
  };
  ASSERT_TRUE(take());
  ASSERT_TRUE(take());
  // A fast stop is an orderly shutdown; an immediate one skips it, so the server has to go through
  // crash recovery at the next start.
  for (const auto mode :
       {pgsql::testing::Server::StopMode::kFast, pgsql::testing::Server::StopMode::kImmediate}) {
    server().Stop(mode);
    EXPECT_FALSE(take());
    server().Start();
    // The same source, without being told: the connection the server dropped is replaced.
    EXPECT_TRUE(take());
    EXPECT_TRUE(take());
  }
  // And a restart it never saw while idle between two numbers.
  server().Stop(pgsql::testing::Server::StopMode::kFast);
  // No Take ran while the server was down, so the source first meets its dead connection in the
  // next call, which must reconnect and still deliver a number.
  server().Start();
  EXPECT_TRUE(take());
  EXPECT_EQ(Distinct(taken).size(), taken.size());
  // is_sorted lets equal neighbours pass; together with the check for distinct numbers it proves
  // that they strictly rise. Gaps are allowed, since a crash may make a sequence skip values.
  EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()));
}

TEST_F(CardNumberSequenceTest, NothingIsTakenWithoutTheSequenceOrPastItsEnd) {
  const auto source = Source(Store());
  EXPECT_EQ(source->Take(), std::nullopt);  // the script was not applied yet
  ASSERT_EQ(ApplySchema(), 0);
  EXPECT_EQ(source->Take(), 1u);
  // setval marks 2147483646 as already used, so the next number is 2147483647, the last one. The
  // Take after that must fail and not start over from 1.
  server().Execute(database_.name, "select setval('LockCoreCardNo', 2147483646)");
  EXPECT_EQ(source->Take(), kLastCardNumber);
  EXPECT_EQ(source->Take(), std::nullopt);
  // An unknown user is no fault in the connection string: the source is still created, and it is
  // Take that fails.
  EXPECT_EQ(Source(server().ConnectionString(database_.name, "nobody_we_know"))->Take(),
            std::nullopt);
}

TEST_F(CardNumberSequenceTest, TheSettingChoosesTheSource) {
  ASSERT_EQ(ApplySchema(), 0);
  Settings settings;
  settings.cardNoFile = dir_ / "LockCore.cardno";
  Put("LockCore.cardno", "0000000500\n");
  EXPECT_EQ(OpenCardNumberSource(settings, dir_)->Take(), 501u);
  settings.cardNumberStore = Store();
  // The sequence starts at 1 whatever the counter file says; a store that is set takes precedence
  // over cardNoFile.
  EXPECT_EQ(OpenCardNumberSource(settings, dir_)->Take(), 1u);
  // Each string is the working store plus one unacceptable entry, a password or an unknown
  // keyword, so that entry alone causes the refusal.
  for (const std::string& unusable : {Store() + " password=x", Store() + " hots=db"}) {
    settings.cardNumberStore = unusable;
    EXPECT_EQ(OpenCardNumberSource(settings, dir_), nullptr) << unusable;
  }
  // Still 501 from the first Take: neither the sequence nor the refused settings fell back on the
  // file.
  EXPECT_EQ(Get("LockCore.cardno"), "0000000501\n");
}

using SettingsTest = ScratchDir;

TEST_F(SettingsTest, DefaultsBesideTheHotelCode) {
  Put("LockCore.ini", "[LockCore]\nHotelCode=0123456789abcdef01234567\n");
  const auto loaded = LoadSettings(dir_);
  ASSERT_TRUE(std::holds_alternative<Settings>(loaded));
  const Settings& settings = std::get<Settings>(loaded);
  EXPECT_EQ(settings.hotelCode, "0123456789abcdef01234567");
  EXPECT_EQ(settings.sector, 1);
  EXPECT_EQ(settings.keyMode, 0);
  EXPECT_EQ(settings.word, "0000");
  EXPECT_EQ(settings.cardNoFile, dir_ / "LockCore.cardno");
  EXPECT_EQ(settings.cardNumberStore, "");
}

TEST_F(SettingsTest, EveryKeyRead) {
  // Blanks around the store's value are trimmed, while the blank and the equals signs inside it
  // are kept.
  Put("LockCore.ini",
      "[LockCore]\nHotelCode=0123456789ABCDEF01234567\nSector=0\nKeyMode=1\nWord=12AB\n"
      "CardNoFile=/var/lib/lockcore/numbers\nCardNumberStore = host=db dbname=hotel \n");
  const Settings settings = std::get<Settings>(LoadSettings(dir_));
  EXPECT_EQ(settings.sector, 0);
  EXPECT_EQ(settings.keyMode, 1);
  EXPECT_EQ(settings.word, "12AB");
  EXPECT_EQ(settings.cardNoFile, "/var/lib/lockcore/numbers");
  EXPECT_EQ(settings.cardNumberStore, "host=db dbname=hotel");
}

// Each refusal names the file and the key, for the log of whoever calls Init.
TEST_F(SettingsTest, MissingOrWrongSettingsAreRefusedNamingFileAndKey) {
  const std::string ini = (dir_ / "LockCore.ini").string();
  SettingsError error = std::get<SettingsError>(LoadSettings(dir_));
  EXPECT_EQ(error.kind, SettingsError::Kind::kMissing);
  EXPECT_EQ(error.text, "找不到设置文件 " + ini);
  // A file without HotelCode counts as missing, not malformed, even though it holds another key.
  Put("LockCore.ini", "[LockCore]\nSector=2\n");
  error = std::get<SettingsError>(LoadSettings(dir_));
  EXPECT_EQ(error.kind, SettingsError::Kind::kMissing);
  EXPECT_EQ(error.text, "设置文件 " + ini + " 的 [LockCore] 中没有 HotelCode");
  struct Case {
    std::string body;
    std::string named;
  };
  const std::string code = "HotelCode=0123456789ABCDEF01234567\n";
  // The blank after each named value makes the match end there, so a message quoting a longer
  // value would fail. Sector 40 is one past the last sector of a 4K card, which are numbered 0 to
  // 39.
  for (const Case& c : std::vector<Case>{
           {"HotelCode=0123456789ABCDEF0123456\n", "HotelCode=0123456789ABCDEF0123456 "},
           {"HotelCode=0123456789ABCDEF0123456G\n", "HotelCode=0123456789ABCDEF0123456G "},
           {code + "Sector=40\n", "Sector=40 "},
           {code + "Sector=-1\n", "Sector=-1 "},
           {code + "Sector=one\n", "Sector=one "},
           {code + "KeyMode=x\n", "KeyMode=x "},
           {code + "Word=12\n", "Word=12 "},
           {code + "Word=XYZW\n", "Word=XYZW "}}) {
    Put("LockCore.ini", "[LockCore]\n" + c.body);
    const auto loaded = LoadSettings(dir_);
    ASSERT_TRUE(std::holds_alternative<SettingsError>(loaded)) << c.body;
    EXPECT_EQ(std::get<SettingsError>(loaded).kind, SettingsError::Kind::kMalformed) << c.body;
    EXPECT_THAT(std::get<SettingsError>(loaded).text,
                ::testing::StartsWith("设置文件 " + ini + " 中 " + c.named));
  }
  // Numbers may be written in hexadecimal, and a key with nothing after the equals sign keeps its
  // default.
  Put("LockCore.ini", "[LockCore]\n" + code + "Sector=0x2\nKeyMode=\n");
  const Settings settings = std::get<Settings>(LoadSettings(dir_));
  EXPECT_EQ(settings.sector, 2);
  EXPECT_EQ(settings.keyMode, 0);
}

}  // namespace
}  // namespace lockcore
