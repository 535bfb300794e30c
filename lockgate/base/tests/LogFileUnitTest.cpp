/*
 * Writes log lines through a TLogFile on a scratch path and compares the file's raw bytes, so
 * stamps, GBK encoding, escapes and line ends are checked together. The fixture derives the path
 * from a start day and hands the log a clock that reads a member, which lets a test move time
 * without building a new log. Later tests make writing fail, through permissions, a missing
 * directory or injected faults, and expect the caller to notice nothing. The last one writes from
 * several threads at once.
 */
#include "lockgate/base/LogFileUnit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/base/tests/SettingsTestSupport.h"
#include "platform/file/file.h"

namespace lockgate {
namespace {

class LogFileTest : public testing::ScratchDirTest {
 protected:
  // The base class has to run first: it creates dir_, from which the path is built.
  void SetUp() override {
    ScratchDirTest::SetUp();
    log_path_ = TLogFile::PathForDay(dir_, start_day_);
  }
  // The clock captures this and reads now_ at each call, so a change to now_ reaches a log that
  // already exists. The log must not outlive the fixture.
  TLogFile Log() const {
    return TLogFile(log_path_, sys_option_, [this] { return now_; });
  }

  // Not loaded from a file here, so logging runs with its default, which is on.
  TSysOption sys_option_{"Option.ini", "mirvek"};
  datetime::DateTime start_day_ = *datetime::FromFields({2008, 5, 1, 0, 0, 0, 0});
  // The 600 milliseconds show that a stamp cuts off the fraction: 09:05:07.600 is written as
  // 09:05:07, not rounded up to 08.
  datetime::DateTime now_ = *datetime::FromFields({2008, 5, 1, 9, 5, 7, 600});
  std::filesystem::path log_path_;
};

TEST_F(LogFileTest, NamedAfterTheStartDay) {
  EXPECT_EQ(log_path_, dir_ / "20080501.LOG");
  // As part of a day, 0.99999 is about 23:59:59, so the name still carries the same date.
  EXPECT_EQ(TLogFile::PathForDay("/opt/lockgate", start_day_ + 0.99999),
            std::filesystem::path("/opt/lockgate/20080501.LOG"));
}

TEST_F(LogFileTest, LinesAreStampedGbkWithCrLf) {
  TLogFile log = Log();
  log.Write("串口打开成功: COM1");
  now_ = *datetime::FromFields({2008, 5, 2, 0, 0, 1, 0});  // past midnight: same file
  log.Write("读卡成功，卡号为：12345 😀");
  // The emoji has no GBK form and becomes a question mark. The literal is split before 12345
  // because a hex escape would take those digits as its own.
  EXPECT_EQ(Get(log_path_),
            "2008-05-01 09:05:07 \xB4\xAE\xBF\xDA\xB4\xF2\xBF\xAA\xB3\xC9\xB9\xA6: COM1\r\n"
            "2008-05-02 00:00:01 \xB6\xC1\xBF\xA8\xB3\xC9\xB9\xA6\xA3\xAC\xBF\xA8\xBA\xC5"
            "\xCE\xAA\xA3\xBA"
            "12345 ?\r\n");
}

TEST_F(LogFileTest, MessageWithLineBreaksCarriesOneStamp) {
  // WriteLines keeps the CR LF pairs inside the message, where Write would escape them.
  Log().WriteLines("收到消息: \r\n<Request type=\"ReadCard\">\r\n\t</Request>");
  EXPECT_EQ(Get(log_path_),
            "2008-05-01 09:05:07 \xCA\xD5\xB5\xBD\xCF\xFB\xCF\xA2: \r\n"
            "<Request type=\"ReadCard\">\r\n\t</Request>\r\n");
}

// Texts from a request cannot forge a line: what would start a new, stamped line is written
// escaped, and so is anything else that could move the cursor of a technician's terminal.
TEST_F(LogFileTest, ControlCharactersCannotStartALineOfTheirOwn) {
  TLogFile log = Log();
  log.Write("房间(01\r\n2008-05-01 09:00:00 发卡成功,卡号为:9)发卡失败");
  // The length is given because the text holds a NUL: built from the pointer alone, the string
  // would end there and lose the final f.
  log.Write(std::string("a\tb\x1B[2Jc\rd\ne\x7F\0f", 15));
  // WriteLines keeps a CR LF before ordinary text but escapes the one before something shaped like
  // a stamp, even behind a blank. A CR or LF standing alone is escaped too.
  log.WriteLines("收到消息: \r\n<r>\r\n 2008-05-01 09:00:00 forged\r\nx\ry\nz\x01</r>");
  EXPECT_EQ(Get(log_path_),
            "2008-05-01 09:05:07 \xB7\xBF\xBC\xE4(01\\r\\n2008-05-01 09:00:00 "
            "\xB7\xA2\xBF\xA8\xB3\xC9\xB9\xA6,\xBF\xA8\xBA\xC5\xCE\xAA:9)"
            "\xB7\xA2\xBF\xA8\xCA\xA7\xB0\xDC\r\n"
            "2008-05-01 09:05:07 a\\tb\\x1B[2Jc\\rd\\ne\\x7F\\x00f\r\n"
            "2008-05-01 09:05:07 \xCA\xD5\xB5\xBD\xCF\xFB\xCF\xA2: \r\n"
            "<r>\\r\\n 2008-05-01 09:00:00 forged\r\nx\\ry\\nz\\x01</r>\r\n");
}

TEST_F(LogFileTest, AppendsToAnEarlierRunsFileAndReopensForEveryLine) {
  Put(log_path_, "earlier run\r\n");
  TLogFile log = Log();
  log.Write("a");
  std::filesystem::remove(log_path_);  // a technician clears the log while the gateway runs
  log.Write("b");
  // With a file handle held open, "b" would have gone to the removed file and nothing would be
  // found at the path.
  EXPECT_EQ(Get(log_path_), "2008-05-01 09:05:07 b\r\n");
}

TEST_F(LogFileTest, WriteLogSwitchesTheFileOffAndOn) {
  Put(dir_ / "Option.ini", "[SysOption]\nWriteLog=0\n");
  TSysOption off(dir_ / "Option.ini", "mirvek");
  off.Load();
  TLogFile(log_path_, off, [this] { return now_; }).Write("串口打开失败: COM1");
  EXPECT_FALSE(std::filesystem::exists(log_path_));

  // "yes" is not a number, so the switch falls back to its default and the line is written.
  Put(dir_ / "Option.ini", "[SysOption]\nWriteLog=yes\n");
  TSysOption yes(dir_ / "Option.ini", "mirvek");
  yes.Load();
  TLogFile(log_path_, yes, [this] { return now_; }).Write("x");
  EXPECT_EQ(Get(log_path_), "2008-05-01 09:05:07 x\r\n");
}

TEST_F(LogFileTest, UnwritableLogIsSilentlySkipped) {
  Put(log_path_, "kept\r\n");
  std::filesystem::permissions(log_path_, std::filesystem::perms::owner_read |
                                              std::filesystem::perms::group_read |
                                              std::filesystem::perms::others_read);
  // The check passes once Write returns without throwing. It may run in a child process, so the
  // file's content is compared afterwards, out here.
  EXPECT_TRUE(testing::AsUnprivilegedUser([this] {
    Log().Write("lost");
    return true;
  }));
  EXPECT_EQ(Get(log_path_), "kept\r\n");

  // The log does not create a missing parent directory, and the write still returns quietly.
  TLogFile nowhere(dir_ / "missing" / "20080501.LOG", sys_option_);
  nowhere.Write("lost");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

TEST_F(LogFileTest, AFullDiskLosesWholeLinesAndNeverLeavesPartOfOne) {
  using platform::file::testing::Fault;
  TLogFile log = Log();
  log.Write("before");
  // One fault is armed before each write, so each costs one line. The exact comparison below also
  // shows that a short write leaves no fragment in front of "after".
  for (const Fault fault : {Fault::kDiskFull, Fault::kShortWrite}) {
    platform::file::testing::FailNext(fault);
    log.Write("lost " + std::string(200, 'x'));
  }
  log.Write("after");
  EXPECT_EQ(Get(log_path_), "2008-05-01 09:05:07 before\r\n2008-05-01 09:05:07 after\r\n");
}

TEST_F(LogFileTest, ANewLogIsReadableByAllButWritableOnlyByTheGateway) {
  // With the mask cleared, the permissions seen are those the log itself asks for, 0644. The old
  // mask is put back for the tests that follow.
  const mode_t old_mask = umask(0);
  Log().Write("x");
  umask(old_mask);
  EXPECT_EQ(std::filesystem::status(log_path_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

TEST_F(LogFileTest, SimultaneousLinesAreNeitherLostNorInterleaved) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  TLogFile log = Log();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) {
        // Long lines, so a line written in pieces would show torn.
        log.Write(std::to_string(t) + "/" + std::to_string(i) + " " + std::string(3000, 'a' + t));
      }
    });
  }
  // The threads must be finished before the file is read, or lines could still be missing.
  for (auto& thread : threads) thread.join();

  std::string text = Get(log_path_);
  std::set<std::string> seen;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    ASSERT_TRUE(line.starts_with("2008-05-01 09:05:07 ")) << line.substr(0, 40);
    // The stamp and its blank take 20 characters. What follows looks like "3/17 ddd...": stoi
    // stops at the slash and gives 3, the filler must be 3000 times 'd', and "3/17" goes into the
    // set.
    std::string message = line.substr(20);
    size_t blank = message.find(' ');
    ASSERT_NE(blank, std::string::npos);
    int thread = std::stoi(message);
    EXPECT_EQ(message.substr(blank + 1), std::string(3000, 'a' + thread));
    seen.insert(message.substr(0, blank));
  }
  // 8 threads with 200 lines each must leave 1600 different keys; a lost line would make the set
  // smaller.
  EXPECT_EQ(seen.size(), size_t{kThreads * kLines});
}

}  // namespace
}  // namespace lockgate
