/*
 * Runs TKelvDoorlock against a scripted LockCore and checks three things: what an operation
 * returns, which library calls it made with which arguments, and what it logged. A test sets
 * result codes, card numbers and messages in TheScript(), calls the driver, then reads Calls() and
 * the log file. The script and the calls are shared by all tests, so SetUp resets them, and so do
 * loops that need a fresh start for each case. Most tests get their driver from Opened(), which
 * hides the opening so that only the operation under test is seen.
 */
#include "lockgate/lock/KelvDoorlockUnit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "lockcore/LockCore.h"
#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/OptionUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/base/tests/LogReading.h"
#include "lockgate/base/tests/SettingsTestSupport.h"
#include "lockgate/base/tests/WidgetTestSupport.h"
#include "lockgate/lock/OptionFormUnit.h"
#include "lockgate/lock/tests/ScriptedLockCore.h"
#include "platform/textcodec/textcodec.h"

namespace lockgate {
namespace {

using scriptedlockcore::Calls;
using scriptedlockcore::TheScript;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class KelvDoorlockTest : public testing::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    // Drops the script and the calls an earlier test left behind.
    scriptedlockcore::Reset();
    log_ = std::make_unique<TLogFile>(dir_ / "20080501.LOG", sys_option_);
  }
  std::vector<std::string> Log() const {
    // The file may not exist while nothing has been logged, and then counts as an empty log.
    return std::filesystem::exists(log_->FileName()) ? testing::LogMessages(log_->FileName())
                                                     : std::vector<std::string>{};
  }
  std::vector<std::string> CalledFunctions() const {
    std::vector<std::string> names;
    for (const auto& call : Calls()) names.push_back(call.function);
    return names;
  }
  // A driver whose port is open, as after start-up; start-up's call and log line are dropped.
  std::unique_ptr<TKelvDoorlock> Opened() {
    auto lock = std::make_unique<TKelvDoorlock>(option_, *log_, request_lock_);
    EXPECT_TRUE(lock->OpenPort());
    // Only the calls are cleared, not the script, because tests set their results before they come
    // here. The opening itself needs an initResult of 0.
    Calls().clear();
    std::filesystem::remove(log_->FileName());
    return lock;
  }
  // Opens a new driver each time; a test that needs two operations on one driver calls Opened()
  // itself.
  bool Write(bool isCopy, int64_t& cardNo) {
    return Opened()->WriteCard("R1", "A", "03", "12", "张三", start_, end_, isCopy, cardNo);
  }

  TOption option_{"Option.ini"};
  TSysOption sys_option_{"Option.ini", "mirvek"};
  std::unique_ptr<TLogFile> log_;
  std::mutex request_lock_;
  // These two times appear in the library's arguments as one string without separators:
  // 200805011330 followed by 200805031300.
  datetime::DateTime start_ = *datetime::FromFields({2008, 5, 1, 13, 30, 0, 0});
  datetime::DateTime end_ = *datetime::FromFields({2008, 5, 3, 13, 0, 0, 0});
};

TEST_F(KelvDoorlockTest, OpenPortPassesThePortCodeAndFixedValues) {
  struct Case {
    std::string portName;
    std::string portCode;
  };
  // COM1 and COM6 pass their digit. COM7 is past the range and gets "0" like USB, and so does
  // "com1", since the names are matched with their case.
  for (const Case& c : {Case{"COM1", "1"}, Case{"COM6", "6"}, Case{"USB", "0"}, Case{"COM7", "0"},
                        Case{"usb", "0"}, Case{"com1", "0"}}) {
    SCOPED_TRACE(c.portName);
    scriptedlockcore::Reset();
    option_.PortName = c.portName;
    option_.Server = "前台(local)";
    EXPECT_TRUE(TKelvDoorlock(option_, *log_, request_lock_).OpenPort());
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].function, "Init");
    // The server name is UTF-8 in the options but reaches the library in GBK.
    EXPECT_THAT(Calls()[0].arguments, ElementsAre("30", textcodec::Utf8ToGbk("前台(local)"),
                                                  "Interface", c.portCode, "0", "5"));
    // The log file is kept from case to case, so only its last line belongs to this one.
    EXPECT_EQ(Log().back(), "串口打开成功: " + c.portName);
  }
}

TEST_F(KelvDoorlockTest, OpenPortFailsOnAnyNonZeroResult) {
  // The whole 32-bit value counts for Init, unlike the results of card operations: cut to 16 bits,
  // 0x10000 would be 0 and pass for success.
  TheScript().initResult = 0x10000;  // even where the low 16 bits are clear
  EXPECT_FALSE(TKelvDoorlock(option_, *log_, request_lock_).OpenPort());
  EXPECT_THAT(Log(), ElementsAre("串口打开失败: COM1"));
}

TEST_F(KelvDoorlockTest, TheEncoderStateNamesThePortAndWhyItDidNotOpen) {
  option_.PortName = "COM3";
  TKelvDoorlock lock(option_, *log_, request_lock_);
  // Before the first attempt the port is closed but there is no failure to tell.
  EXPECT_EQ(lock.EncoderState().Open, false);
  EXPECT_EQ(lock.EncoderState().Failure, "");

  // 0x105 is 261 in decimal, and this code has a text of its own; 0x10000 below gets the general
  // one with its number, 65536.
  TheScript().initResult = 0x105;
  EXPECT_FALSE(lock.OpenPort());
  EXPECT_EQ(lock.EncoderState().PortName, "COM3");
  EXPECT_FALSE(lock.EncoderState().Open);
  EXPECT_EQ(lock.EncoderState().Failure, "编码器无应答，结果 261");

  TheScript().initResult = 0x10000;
  EXPECT_FALSE(lock.OpenPort());
  EXPECT_EQ(lock.EncoderState().Failure, "LockCore 打开失败，结果 65536");

  TheScript().initResult = 0;
  EXPECT_TRUE(lock.OpenPort());
  EXPECT_TRUE(lock.EncoderState().Open);
  // A successful opening clears the failure of the attempt before it.
  EXPECT_EQ(lock.EncoderState().Failure, "");
  option_.PortName = "COM4";  // a saved setting counts from the next opening
  EXPECT_TRUE(lock.ClosePort());
  // The state keeps the port name of the last opening, even after closing, so it does not yet show
  // COM4.
  EXPECT_EQ(lock.EncoderState().PortName, "COM3");
  EXPECT_FALSE(lock.EncoderState().Open);
}

TEST_F(KelvDoorlockTest, NewCardCallsNewKeyWithTheArgumentsInTheirPlaces) {
  // Comes out as the last argument of NewKey.
  option_.DT = "2";
  TheScript().cardNoToSet = 12345;
  int64_t cardNo = 0;
  EXPECT_TRUE(Write(false, cardNo));
  EXPECT_EQ(cardNo, 12345);
  ASSERT_THAT(CalledFunctions(), ElementsAre("NewKey"));
  // Of the values given to WriteCard, only "12", the period and the guest name are passed on;
  // "R1", "A" and "03" are not. The pointer is where the library puts the card number.
  EXPECT_THAT(Calls()[0].arguments,
              ElementsAre("12", "0", "200805011330200805031300", textcodec::Utf8ToGbk("张三"), "0",
                          "1", "0", "pointer", "0", "0", "0", "2"));
  EXPECT_THAT(Log(), ElementsAre("发卡成功,卡号为:12345"));
}

TEST_F(KelvDoorlockTest, CopyCallsDupKeyOnly) {
  // Card numbers are signed, so a negative one must come through to the caller and the log
  // unchanged.
  TheScript().cardNoToSet = -7;
  int64_t cardNo = 0;
  EXPECT_TRUE(Write(true, cardNo));
  EXPECT_EQ(cardNo, -7);
  ASSERT_THAT(CalledFunctions(), ElementsAre("DupKey"));
  EXPECT_EQ(Calls()[0].arguments[2], "200805011330200805031300");
  EXPECT_THAT(Log(), ElementsAre("发卡成功,卡号为:-7"));
}

TEST_F(KelvDoorlockTest, OnlyTheLowSixteenBitsOfAResultCount) {
  struct Case {
    int32_t result;
    bool succeeds;
    std::string line;
  };
  // The low 16 bits are read as a signed number: 0x12340008 leaves 8, 65535 becomes -1 and 0x8000
  // becomes -32768. Where they are all zero, as in 0xFFFF0000, the card counts as issued whatever
  // the high bits say.
  for (const Case& c : {Case{0x00010000, true, "发卡成功,卡号为:9"},
                        Case{static_cast<int32_t>(0xFFFF0000u), true, "发卡成功,卡号为:9"},
                        Case{65535, false, "发卡失败-1"}, Case{7, false, "发卡失败7"},
                        Case{0x12340008, false, "发卡失败8"}, Case{0x8000, false, "发卡失败-32768"},
                        Case{-4, false, "发卡失败-4"}}) {
    SCOPED_TRACE(c.result);
    scriptedlockcore::Reset();
    TheScript().cardNoToSet = 9;
    const auto lock = Opened();
    TheScript().keyResult = c.result;
    int64_t cardNo = 0;
    EXPECT_EQ(lock->WriteCard("R1", "A", "03", "12", "张三", start_, end_, false, cardNo),
              c.succeeds);
    EXPECT_EQ(Log().back(), c.line);
  }
}

TEST_F(KelvDoorlockTest, FailedIssueLeavesTheNumberAsTheLibraryLeftIt) {
  TheScript().keyResult = 3;
  // The library does not touch the number here, so the caller's 0 must survive; the driver puts in
  // nothing of its own.
  TheScript().setsCardNo = false;
  int64_t cardNo = 0;
  EXPECT_FALSE(Write(false, cardNo));
  EXPECT_EQ(cardNo, 0);
}

// LockCore says why beside its code; the log has it after the line the Parts give.
TEST_F(KelvDoorlockTest, LockCoresMessageFollowsTheOutcomeLine) {
  // Both operations use one driver, since a second Opened() would remove the log lines of the
  // first.
  const auto lock = Opened();
  TheScript().keyResult = 1;
  TheScript().cardNoToSet = 5;
  TheScript().message = "写卡未完成，读回确认这张卡（卡号 5）已作废";
  int64_t cardNo = 0;
  EXPECT_FALSE(lock->WriteCard("R1", "A", "03", "12", "张三", start_, end_, false, cardNo));
  // The number comes back although the issue failed, so the caller can tell which card was being
  // written.
  EXPECT_EQ(cardNo, 5);
  TheScript().readResult = 3;
  // With an empty message the outcome line stands alone, with no blank line after it.
  TheScript().message = "";
  EXPECT_FALSE(lock->ReadCard(cardNo));
  EXPECT_THAT(Log(),
              ElementsAre("发卡失败1", "写卡未完成，读回确认这张卡（卡号 5）已作废", "读卡失败3"));
}

// The encoder was missing at start, or closed from the test dialog: every operation tries to
// open it first, until it opens.
TEST_F(KelvDoorlockTest, AnEncoderThatIsNotOpenIsOpenedBeforeEachOperation) {
  TKelvDoorlock lock(option_, *log_, request_lock_);
  TheScript().initResult = LOCKCORE_NO_SETTINGS;
  TheScript().message = "找不到设置文件 /opt/lockgate/bin/LockCore.ini";
  EXPECT_FALSE(lock.OpenPort());
  TheScript().keyResult = LOCKCORE_NOT_OPEN;
  int64_t cardNo = 0;
  EXPECT_FALSE(lock.WriteCard("R1", "A", "03", "12", "张三", start_, end_, false, cardNo));
  // The first Init is OpenPort, the second is WriteCard trying again. NewKey is called even though
  // that failed too, so the request ends with the library's own result, 257.
  EXPECT_THAT(CalledFunctions(), ElementsAre("Init", "Init", "NewKey"));
  EXPECT_THAT(Log(),
              ElementsAre("串口打开失败: COM1", "找不到设置文件 /opt/lockgate/bin/LockCore.ini",
                          "串口打开失败: COM1", "找不到设置文件 /opt/lockgate/bin/LockCore.ini",
                          "发卡失败257", "找不到设置文件 /opt/lockgate/bin/LockCore.ini"));

  // The reset script lets Init succeed. The first read opens the port and the second finds it
  // open, so there is one Init for two reads.
  scriptedlockcore::Reset();
  EXPECT_TRUE(lock.ReadCard(cardNo));
  EXPECT_TRUE(lock.ReadCard(cardNo));
  EXPECT_THAT(CalledFunctions(), ElementsAre("Init", "ReadCard", "ReadCard"));
  // The last three lines are the opening and the two reads.
  EXPECT_EQ(Log()[Log().size() - 3], "串口打开成功: COM1");

  scriptedlockcore::Reset();
  lock.ClosePort();
  EXPECT_TRUE(lock.EraseCard());
  // A session ended behind the driver's back is opened again too.
  TheScript().readResult = LOCKCORE_NOT_OPEN;
  EXPECT_FALSE(lock.ReadCard(cardNo));
  TheScript().readResult = 0;
  EXPECT_TRUE(lock.ReadCard(cardNo));
  EXPECT_THAT(CalledFunctions(), ElementsAre("EndSession", "Init", "ReadCard", "EraseCard",
                                             "ReadCard", "Init", "ReadCard"));
}

TEST_F(KelvDoorlockTest, ReadCardSignExtendsTheNumber) {
  struct Case {
    uint32_t onCard;
    int64_t read;
  };
  // The library gives the number as 32 unsigned bits, while the driver returns 64 signed ones.
  // Widened without the sign, 0xFFFFFFFF would read as 4294967295 and not as -1.
  for (const Case& c : {Case{0xFFFFFFFFu, -1}, Case{12345, 12345}, Case{0x80000000u, INT32_MIN},
                        Case{0x7FFFFFFF, INT32_MAX}}) {
    SCOPED_TRACE(c.onCard);
    scriptedlockcore::Reset();
    TheScript().cardNoOnCard = c.onCard;
    // A start value that no case expects, so a number left unset would show.
    int64_t cardNo = 99;
    EXPECT_TRUE(Opened()->ReadCard(cardNo));
    EXPECT_EQ(cardNo, c.read);
    EXPECT_EQ(Log().back(), "读卡成功,卡号为:" + std::to_string(c.read));
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_THAT(Calls()[0].arguments,
                ElementsAre("pointer", "pointer", "pointer", "pointer", "pointer", "0", "0",
                            "pointer", "pointer", "pointer", "pointer", "pointer"));
  }
}

TEST_F(KelvDoorlockTest, FailedReadLeavesTheNumberAlone) {
  // The low 16 bits of 0x00050003 are 3, the code in the log line; reads follow the same rule as
  // issues.
  TheScript().readResult = 0x00050003;
  int64_t cardNo = 42;
  EXPECT_FALSE(Opened()->ReadCard(cardNo));
  EXPECT_EQ(cardNo, 42);
  EXPECT_THAT(Log(), ElementsAre("读卡失败3"));
}

TEST_F(KelvDoorlockTest, EraseCancelsTheCardByTheNumberItCarries) {
  // Erasing takes no number from the caller: it reads the card first and passes on what it finds,
  // here 0xFFFFFFFE as -2.
  TheScript().cardNoOnCard = 0xFFFFFFFEu;
  EXPECT_TRUE(Opened()->EraseCard());
  ASSERT_THAT(CalledFunctions(), ElementsAre("ReadCard", "EraseCard"));
  EXPECT_THAT(Calls()[1].arguments, ElementsAre("-2", "0", "0", "pointer"));
  EXPECT_THAT(Log(), IsEmpty());  // no success line of its own
}

TEST_F(KelvDoorlockTest, EraseWithNoCardStopsAtTheRead) {
  TheScript().readResult = 3;
  EXPECT_FALSE(Opened()->EraseCard());
  EXPECT_THAT(CalledFunctions(), ElementsAre("ReadCard"));
  // The read inside an erase logs its failure as a failed erase, not as a failed read.
  EXPECT_THAT(Log(), ElementsAre("销卡失败3"));
}

TEST_F(KelvDoorlockTest, EraseRefusedByTheLibraryIsLogged) {
  // The read before it succeeds, so this result is EraseCard's own; 0xFFFF is logged as -1.
  TheScript().eraseResult = 0xFFFF;
  EXPECT_FALSE(Opened()->EraseCard());
  EXPECT_THAT(Log(), ElementsAre("销卡失败-1"));
}

TEST_F(KelvDoorlockTest, ClosePortEndsTheSessionWhateverItAnswers) {
  TheScript().endResult = 5;
  // This driver was never opened, and the library answers 5, yet the session is ended and the call
  // succeeds.
  EXPECT_TRUE(TKelvDoorlock(option_, *log_, request_lock_).ClosePort());
  EXPECT_THAT(CalledFunctions(), ElementsAre("EndSession"));
}

TEST_F(KelvDoorlockTest, ShowOptionsOpensTheLockSettingsDialogOnItsOwn) {
  testing::ModalSteps steps;
  steps.Then<TOptionForm>([](TOptionForm& form) {
    EXPECT_EQ(form.parentWidget(), nullptr);
    form.reject();
  });
  // The steps have to be started before ShowOptions, which does not return until the modal dialog
  // is closed; the reject() above closes it.
  steps.Start();
  TKelvDoorlock(option_, *log_, request_lock_).ShowOptions();
  EXPECT_TRUE(steps.AllRan());
  EXPECT_THAT(Calls(), IsEmpty());  // the dialog does not touch the encoder
}

TEST_F(KelvDoorlockTest, AnErrorInsideAnOperationIsLoggedAsFailure) {
  const auto lock = Opened();
  // Set only after Opened(), or the opening would throw as well.
  TheScript().onCall = [](const std::string& function) {
    throw std::runtime_error(function + " lost the encoder");
  };
  int64_t cardNo = 0;
  EXPECT_FALSE(lock->WriteCard("", "", "", "12", "", start_, end_, false, cardNo));
  EXPECT_FALSE(lock->ReadCard(cardNo));
  EXPECT_FALSE(lock->EraseCard());
  EXPECT_FALSE(lock->OpenPort());
  // The exception's text takes the place of the usual outcome line, and the operation returns
  // false. EraseCard fails in its read, so ReadCard is named twice. No Init stands between the
  // operations: an exception does not make the driver take the port as closed.
  EXPECT_THAT(Log(), ElementsAre("NewKey lost the encoder", "ReadCard lost the encoder",
                                 "ReadCard lost the encoder", "Init lost the encoder"));
}

}  // namespace
}  // namespace lockgate
